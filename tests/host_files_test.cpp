// The host's pieces that bound what a file can make it do: how many batch
// workers start, what of a stream is kept, interlaced PNGs held at their
// own depth, and the memory that whole images share.

#include "host/cli/batch.h"
#include "host/cli/batch_plan.h"
#include "host/conversion/stream_keeping.h"
#include "host/conversion/sub_stream.h"
#include "host/files/input_file.h"
#include "host/process/interruption.h"
#include "host/process/memory_budget.h"

#include "formats/be_bitmap.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <png.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(BatchWorkerCount, NeverMoreThanFilesNorFourPerCore)
{
    struct Case {
        unsigned requested;
        size_t files;
        unsigned cores;
        unsigned want;
    };
    const Case cases[] = {
        { 0, 100, 15, 15 },    // one per core
        { 0, 3, 15, 3 },       // no more than files
        { 200, 1000, 15, 60 }, // four per core
        { 200, 1000, 2, 16 },  // but at least the floor
        { 5, 1000, 15, 5 },
        { 0, 0, 15, 1 },
        { 0, 10, 0, 1 }, // the core count unknown
        { 4000000000u, 4000000000u, 15, 60 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.requested) + " asked, " + std::to_string(test.files)
            + " files, " + std::to_string(test.cores) + " cores");
        EXPECT_EQ(BatchWorkerCount(test.requested, test.files, test.cores), test.want);
    }
}

// A worker holds at most its input, its output with its folder, and a
// moment's descriptor; a finishing thread the next input and two outputs
// more. Whatever the descriptors, one worker runs as long as a conversion
// fits: its input, its output and the output's folder.
TEST(ShapeBatch, AsManyWorkersAsTheFreeDescriptorsHold)
{
    struct Case {
        const char* name;
        unsigned workers;
        unsigned cores;
        size_t free;
        size_t perOutput;
        unsigned wantWorkers;
        bool wantFinisher;
    };
    const Case cases[] = {
        { "no limit, a worker a core", 15, 15, SIZE_MAX, 2, 15, false },
        { "no limit, cores to spare", 4, 15, SIZE_MAX, 2, 4, true },
        { "the core count unknown", 4, 0, SIZE_MAX, 2, 4, false },
        { "room for all", 4, 15, 37, 2, 4, true },
        { "room for all, not their finishers", 4, 15, 36, 2, 4, false },
        { "ulimit -n 16", 15, 15, 13, 2, 3, false },
        { "ulimit -n 16, one job", 1, 15, 13, 2, 1, true },
        { "ulimit -n 16, ILBMs to devices", 15, 15, 13, 3, 2, false },
        { "ulimit -n 8", 15, 15, 5, 2, 1, false },
        { "one conversion", 15, 15, 3, 2, 1, false },
        { "too few", 15, 15, 2, 2, 0, false },
        { "none", 15, 15, 0, 2, 0, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const BatchShape shape = ShapeBatch(test.workers, test.cores, test.free, test.perOutput);
        EXPECT_EQ(shape.workers, test.wantWorkers);
        EXPECT_EQ(shape.finishElsewhere, test.wantFinisher);
    }
}

TEST(RoomForDescriptors, CountsTheOpenOnesBelowTheLimit)
{
    const DescriptorRoom before = RoomForDescriptors();
    ASSERT_NE(before.limit, SIZE_MAX) << "no limit on open files";
    int opened[3];
    for (int& descriptor : opened)
        ASSERT_GE(descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
    const DescriptorRoom after = RoomForDescriptors();
    for (const int descriptor : opened)
        close(descriptor);
    EXPECT_EQ(after.limit, before.limit);
    EXPECT_EQ(after.free, before.free - 3);
}

// The output names follow std::filesystem's stem and its / operator, which
// the host no longer links; it is the oracle here.
TEST(BatchOutputPath, NamesAsStdFilesystemWould)
{
    const char* const inputs[] = { "image.iff", "in/image.iff", "/abs/in/image.iff", "a.b.iff",
        "noextension", ".iff", "..iff", ".hidden.iff", "name.", "in/", "in//x.iff", ".", "..",
        "in/..", "" };
    const char* const folders[] = { "out", "out/", "out//", "/", "", "a/b", "." };
    for (const char* input : inputs) {
        for (const char* folder : folders) {
            SCOPED_TRACE(std::string("input \"") + input + "\", folder \"" + folder + "\"");
            std::filesystem::path want(folder);
            want /= std::filesystem::path(input).stem();
            want += ".bits";
            EXPECT_EQ(BatchOutputPath(input, folder, ImageFormat::kBitmap), want.string());
        }
    }
}

std::vector<uint8> Bytes(const std::string& text)
{
    return std::vector<uint8>(text.begin(), text.end());
}

TEST(StreamBytesToKeep, FollowsWhatTheHeaderAnnounces)
{
    const std::vector<uint8> form = IlbmBuilder().FormSize(1000).Bytes();
    const std::vector<uint8> cat = MakeIffGroup(kCatId, kIlbmId, { form });
    const std::vector<uint8> list = MakeIffGroup(kListId, kIlbmId, { form });
    const std::vector<uint8> bitmap
        = MakeBitmapStream(MakeBitmapHeader(10, 5, B_RGB32, 40), std::vector<uint8>(200));
    TranslatorBitmap inflated = MakeBitmapHeader(1, 1, B_RGB32, 4);
    inflated.dataSize = 0xFFFFFFF0;
    const std::vector<uint8> inflatedBitmap = MakeBitmapStream(inflated, std::vector<uint8>(4));
    PngPicture picture;
    picture.width = 100;
    picture.height = 20;
    picture.colorType = PNG_COLOR_TYPE_GRAY;
    picture.samples.assign(2000, 7);
    const std::vector<uint8> png = MakePng(picture);
    // An ILBM whose FORM claims 4 GiB, far more than its BODY can take: a
    // CMAP and a chunk of text before the BODY, junk after it.
    auto ilbm = [](const BitmapHeader& header, uint32 formSize = 0xFFFFFFF0u) {
        const std::vector<uint8> text(7, 'a');
        const ColorRegister registers[4] = {};
        return IlbmBuilder()
            .FormSize(formSize)
            .Header(header)
            .ColorMap(registers)
            .Chunk(FourCharCode("ANNO"), text)
            .Body(std::vector<uint8>(4000, 0x55))
            .Bytes();
    };
    // FORM header, BMHD, CMAP of 4 registers, ANNO of 7 bytes and its pad,
    // BODY header.
    constexpr uint64 kBeforeBody = 12 + (8 + 20) + (8 + 12) + (8 + 8) + 8;
    BitmapHeader twelvePlanes = MakeIlbmHeader(16, 1, 12);
    BitmapHeader unknownCompression = MakeIlbmHeader(16, 1, 2);
    unknownCompression.compression = 2;
    const std::vector<uint8> bodyFirst = IlbmBuilder()
                                             .FormSize(0xFFFFFFF0u)
                                             .Body(std::vector<uint8>(100))
                                             .Header(MakeIlbmHeader(16, 1, 1))
                                             .Bytes();
    const std::vector<uint8> negativeChunk
        = IlbmBuilder()
              .FormSize(0xFFFFFFF0u)
              .Raw(Bytes("JUNK\xff\xff\xff\xf0"))
              .Raw(std::vector<uint8>(100))
              .Bytes();
    auto head = [](const std::vector<uint8>& bytes) {
        return std::vector<uint8>(bytes.begin(),
            bytes.begin() + ptrdiff_t(std::min(bytes.size(), kStreamHeadBytes)));
    };
    struct Case {
        const char* name;
        std::vector<uint8> head;
        uint64 maxPixels;
        uint64 want;
    };
    const Case cases[] = {
        { "FORM: its size, header and pad", head(form), UINT64_MAX, 8 + 1000 + 1 },
        { "CAT: its size, header and pad", head(cat), UINT64_MAX, 8 + 4 + form.size() + 1 },
        { "LIST: its size, header and pad", head(list), UINT64_MAX, 8 + 4 + form.size() + 1 },
        { "Be bitmap: header and data", head(bitmap), UINT64_MAX, 32 + 200 },
        { "Be bitmap over the pixel limit", head(bitmap), 49, 33 },
        { "Be bitmap whose dataSize its rows do not give", head(inflatedBitmap), UINT64_MAX, 33 },
        // 20 rows of a filter byte and 100 pixels of up to 4 samples of 8 bits.
        { "PNG: twice its raw data and the other chunks", head(png), UINT64_MAX,
            2 * 20 * (1 + 400) + (uint64(64) << 20) },
        { "PNG over the pixel limit", head(png), 1999, 33 },
        { "nothing known", Bytes("hello, this is not an image at all"), UINT64_MAX, 33 },
        { "short", Bytes("FOR"), UINT64_MAX, 3 },
        { "empty", {}, UINT64_MAX, 0 },
        // 1 row of 5 plane rows of 14 bytes, each packed into at most 15.
        { "ILBM: up to the largest packed BODY its BMHD allows",
            ilbm(MakeIlbmHeader(100, 1, 5)), UINT64_MAX, kBeforeBody + 1 * 5 * 15 },
        // 3 rows of 2 planes and a mask plane, 4 bytes each.
        { "ILBM: up to the unpacked BODY with its mask plane",
            ilbm(MakeIlbmHeader(17, 3, 2, kCompressionNone, kMaskingHasMask)), UINT64_MAX,
            kBeforeBody + 3 * 3 * 4 },
        // 300 rows of 24 plane rows of 80 bytes, each packed into at most 81.
        { "ILBM: a true-colour BODY", ilbm(MakeIlbmHeader(640, 300, 24)), UINT64_MAX,
            kBeforeBody + 300 * 24 * 81 },
        { "ILBM of no planes: no BODY data", ilbm(MakeIlbmHeader(16, 16, 0)), UINT64_MAX,
            kBeforeBody },
        { "ILBM whose FORM ends before its BODY could", ilbm(MakeIlbmHeader(100, 1, 5), 100),
            UINT64_MAX, 8 + 100 + 1 },
        { "ILBM over the pixel limit: up to the BODY's header",
            ilbm(MakeIlbmHeader(100, 10, 5)), 999, kBeforeBody },
        { "ILBM of 12 planes: up to its BMHD", ilbm(twelvePlanes), UINT64_MAX, 12 + 8 + 20 },
        { "ILBM of an unknown compression: up to its BMHD", ilbm(unknownCompression), UINT64_MAX,
            12 + 8 + 20 },
        // Up to the first chunk's header, which is within the head looked at.
        { "ILBM with its BODY before the BMHD: the head", bodyFirst, UINT64_MAX, 33 },
        { "ILBM with a chunk of negative size: the head", negativeChunk, UINT64_MAX, 33 },
        { "ILBM that ends among its chunks: all of it", head(ilbm(MakeIlbmHeader(100, 1, 5))),
            UINT64_MAX, 8 + 0xFFFFFFF0u + 1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(StreamBytesToKeep(test.head, test.maxPixels), test.want);
    }
}

// A window onto bytes 3 to 9 of a stream of 0, 1, 2, ...: it reads those
// bytes as 0 to 6, never past its end, wherever the stream below stands,
// and seeks as a file of 6 bytes does.
TEST(SubStream, ReadsOnlyItsWindow)
{
    std::vector<uint8> bytes(16);
    for (size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = uint8(index);
    MemoryIO base(bytes);
    SubStream window(&base, 3, 6);
    uint8 read[16] = {};
    base.Seek(14, SEEK_SET);
    ASSERT_EQ(window.Read(read, 4), 4);
    EXPECT_EQ(std::vector<uint8>(read, read + 4), (std::vector<uint8> { 3, 4, 5, 6 }));
    EXPECT_EQ(window.Position(), 4);
    ASSERT_EQ(window.Read(read, 16), 2);
    EXPECT_EQ(read[0], 7);
    EXPECT_EQ(read[1], 8);
    EXPECT_EQ(window.Read(read, 16), 0);

    struct Case {
        off_t offset;
        uint32 mode;
        off_t want; // the position, or an error
    };
    const Case seeks[] = {
        { 2, SEEK_SET, 2 },
        { 3, SEEK_CUR, 5 },
        { -1, SEEK_END, 5 },
        { 4, SEEK_END, 10 }, // beyond the end, as on a file: reads give 0
        { -11, SEEK_CUR, B_BAD_VALUE },
        { -7, SEEK_END, B_BAD_VALUE },
    };
    for (const Case& seek : seeks) {
        SCOPED_TRACE(std::to_string(seek.offset) + " from " + std::to_string(seek.mode));
        const off_t before = window.Position();
        const off_t have = window.Seek(seek.offset, seek.mode);
        EXPECT_EQ(have < 0 ? off_t(B_BAD_VALUE) : have, seek.want);
        EXPECT_EQ(window.Position(), seek.want < 0 ? before : seek.want);
    }
    EXPECT_EQ(window.Read(read, 1), 0);
    window.Seek(5, SEEK_SET);
    ASSERT_EQ(window.Read(read, 16), 1);
    EXPECT_EQ(read[0], 8);
    EXPECT_LT(window.Write(read, 1), 0);
    EXPECT_LT(window.WriteAt(0, read, 1), 0);
    EXPECT_EQ(bytes[3], 3);
}

// A second interruption removes every named temporary file, also while
// other threads are adding and removing theirs.
TEST(TemporaryNameRecord, AllAreRemovedWhileOtherThreadsChangeTheList)
{
    ScratchDirectory directory;
    std::atomic<bool> done { false };
    std::vector<std::thread> churners;
    for (int index = 0; index < 4; ++index) {
        churners.emplace_back([&, index] {
            TemporaryNameRecord record;
            const std::string unused = directory.File("never-made-" + std::to_string(index));
            while (!done) {
                EXPECT_TRUE(record.Register(unused));
                record.Unregister();
            }
        });
    }
    int left = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::string path = directory.File("temporary");
        WriteWholeFile(path, "x");
        TemporaryNameRecord record;
        ASSERT_TRUE(record.Register(path));
        RemoveRegisteredNames();
        left += access(path.c_str(), F_OK) == 0 ? 1 : 0;
        unlink(path.c_str());
    }
    done = true;
    for (std::thread& churner : churners)
        churner.join();
    EXPECT_EQ(left, 0) << "of 2000 rounds";
}

TEST(MemoryBudget, AReservationWaitsWhileTheBudgetIsHeld)
{
    ASSERT_TRUE(ReserveMemory(MemoryBudgetBytes()));
    std::atomic<bool> released { false };
    std::atomic<bool> reservedBeforeRelease { false };
    std::thread other([&] {
        EXPECT_TRUE(ReserveMemory(1));
        reservedBeforeRelease = !released;
        ReleaseMemory(1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    ReleaseMemory(MemoryBudgetBytes());
    other.join();
    EXPECT_FALSE(reservedBeforeRelease);

    // Alone, a reservation beyond the budget proceeds: the pixel limit
    // bounds it, and waiting would wait for ever.
    EXPECT_TRUE(ReserveMemory(2 * MemoryBudgetBytes()));
    ReleaseMemory(2 * MemoryBudgetBytes());
}

} // namespace
