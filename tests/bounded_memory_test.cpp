// Memory and output that stay bounded whatever an image announces. A
// conversion holds one row and one input buffer, never the image, so its
// peak resident memory stays within a few megabytes of where it started,
// however wide or tall the image; and a tiny file that announces a huge
// image produces output only as its stream delivers data.

#include "addon/exports.h"
#include "formats/options.h"
#include "addon/setting.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/pbm.h"
#include "pbm_addon/setting.h"
#include "pbm_addon/translator.h"
#include "support/bitmap_builder.h"
#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"
#include "support/synthetic_streams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8> ChunkHeader(uint32 id, uint32 size)
{
    std::vector<uint8> bytes(kChunkHeaderBytes);
    WriteBigEndian32(bytes.data(), id);
    WriteBigEndian32(bytes.data() + 4, size);
    return bytes;
}

// The bytes of an ILBM up to its BODY data: FORM, BMHD and the BODY header.
std::vector<uint8> IlbmPrefix(const BitmapHeader& header, uint32 bodyBytes)
{
    return IlbmBuilder().Header(header).Raw(ChunkHeader(kBodyId, bodyBytes)).Bytes();
}

// One image row of BODY data: plane rows of varied bytes, packed on their
// own when the header says so.
std::vector<uint8> IlbmRow(const BitmapHeader& header)
{
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    std::vector<uint8> planeRows(PlanesPerRow(header) * planeRowBytes);
    for (size_t index = 0; index < planeRows.size(); ++index)
        planeRows[index] = uint8(index / 3 * 29 + index / 1000);
    BitmapHeader oneRow = header;
    oneRow.h = 1;
    return MakeBody(oneRow, planeRows);
}

std::vector<uint8> BitmapRow(uint32 rowBytes)
{
    std::vector<uint8> row(rowBytes);
    for (size_t index = 0; index < row.size(); ++index)
        row[index] = uint8(index * 13 + index / 64);
    return row;
}

status_t TranslateStreams(BPositionIO& source, uint32 sourceType, uint32 requestedType,
    BPositionIO& destination, BMessage* extension = nullptr)
{
    translator_info info = {};
    info.type = sourceType;
    return Translate(&source, &info, extension, requestedType, &destination);
}

long PeakResidentKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct MemoryUse {
    long baselineKilobytes = -1;
    long peakKilobytes = -1;
    bool converted = false;
};

// Runs `conversion` in a forked child, so that nothing this process did
// before counts towards the child's peak: a fresh child's peak starts at its
// resident size when it is created.
MemoryUse MeasureInChild(const std::function<bool()>& conversion)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        MemoryUse use;
        use.baselineKilobytes = PeakResidentKilobytes();
        use.converted = conversion();
        use.peakKilobytes = PeakResidentKilobytes();
        const bool sent = write(pipeEnds[1], &use, sizeof(use)) == ssize_t(sizeof(use));
        _exit(sent ? 0 : 1);
    }
    close(pipeEnds[1]);
    MemoryUse use;
    if (child > 0 && read(pipeEnds[0], &use, sizeof(use)) != ssize_t(sizeof(use)))
        use = {};
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return use;
}

// A row and an input buffer of the widest image are well under a megabyte
// each; the images below produce or consume tens of megabytes, so holding
// any of them whole would show.
constexpr long kGrowthBoundKilobytes = 8 * 1024;

// What the child measured of a conversion named `name`: it converted, and,
// where `bounded`, grew at most kGrowthBoundKilobytes above its baseline;
// printed either way.
void ExpectBoundedGrowth(const MemoryUse& use, const std::string& name, bool bounded = true)
{
    ASSERT_GE(use.baselineKilobytes, 0) << "the child reported nothing";
    EXPECT_TRUE(use.converted);
    const long growth = use.peakKilobytes - use.baselineKilobytes;
    if (bounded) {
        EXPECT_LE(growth, kGrowthBoundKilobytes)
            << "have " << growth << " KB above the baseline, want at most "
            << kGrowthBoundKilobytes;
    }
    std::printf("%s: baseline %ld KB, peak %ld KB, growth %ld KB\n", name.c_str(),
        use.baselineKilobytes, use.peakKilobytes, growth);
}

// ThreadSanitizer keeps shadow memory for what each thread touches, and
// state of its own for each thread, resident beside the conversion's: in
// its build the bound holds for conversions on one thread, and those on
// several run for the races alone.
#if defined(__SANITIZE_THREAD__)
constexpr bool kBoundHoldsOnThreads = false;
#else
constexpr bool kBoundHoldsOnThreads = true;
#endif

struct MemoryCase {
    std::string name;
    uint32 sourceType;
    std::vector<uint8> prefix;
    std::vector<uint8> row;
    uint32 rows;
    uint8 setting;
    uint64 outputBytes; // what the conversion writes in all
    int32 threads = 0;  // the threads asked for; 0: no options
};

MemoryCase DecodeCase(const std::string& name, const BitmapHeader& header, int32 threads = 0)
{
    std::vector<uint8> row = IlbmRow(header);
    return { name, kIlbmId, IlbmPrefix(header, uint32(row.size() * header.h)), row, header.h, 1,
        kBitmapHeaderBytes + 4 * uint64(header.w) * header.h, threads };
}

MemoryCase EncodeCase(const std::string& name, uint32 width, uint32 height, color_space colors,
    uint32 rowBytes, uint8 setting, int32 threads = 0)
{
    const uint32 planes = colors == B_RGB32 ? 24 : colors == B_CMAP8 ? 8 : 1;
    const uint64 fixedBytes = colors == B_RGB32 ? 48 : colors == B_CMAP8 ? 824 : 62;
    const uint64 unpackedBytes = fixedBytes + uint64(planes) * PlaneRowBytes(width) * height;
    return { name, B_TRANSLATOR_BITMAP,
        MakeBitmapStream(MakeBitmapHeader(width, height, colors, rowBytes)), BitmapRow(rowBytes),
        height, setting, setting == 1 ? 0 : unpackedBytes, threads };
}

TEST(BoundedMemory, PeakResidentMemoryStaysNearBaseline)
{
    const std::vector<MemoryCase> cases = {
        DecodeCase("decode 65535 x 128, 24 planes and a mask, unpacked",
            MakeIlbmHeader(65535, 128, 24, kCompressionNone, kMaskingHasMask)),
        DecodeCase("decode 65535 x 128, 24 planes, packed", MakeIlbmHeader(65535, 128, 24)),
        DecodeCase("decode 640 x 60000, 8 planes, packed", MakeIlbmHeader(640, 60000, 8)),
        // Rows unpacked and converted on several threads, in batches of rows.
        DecodeCase("decode 65535 x 128, 24 planes and a mask, unpacked, 16 threads",
            MakeIlbmHeader(65535, 128, 24, kCompressionNone, kMaskingHasMask), 16),
        DecodeCase("decode 65535 x 128, 24 planes, packed, 16 threads",
            MakeIlbmHeader(65535, 128, 24), 16),
        DecodeCase("decode 640 x 60000, 8 planes, packed, 8 threads",
            MakeIlbmHeader(640, 60000, 8), 8),
        EncodeCase("encode B_RGB32 65535 x 128, unpacked", 65535, 128, B_RGB32, 4 * 65535, 0),
        EncodeCase("encode B_RGB32 65535 x 128, packed", 65535, 128, B_RGB32, 4 * 65535, 1),
        EncodeCase("encode B_CMAP8 320 x 60000, packed", 320, 60000, B_CMAP8, 320, 1),
        EncodeCase("encode B_GRAY1 65535 x 2000, unpacked", 65535, 2000, B_GRAY1, 8192, 0),
        // Rows packed on several threads, in batches of rows.
        EncodeCase("encode B_RGB32 65535 x 128, packed, 16 threads", 65535, 128, B_RGB32,
            4 * 65535, 1, 16),
        EncodeCase("encode B_RGB32 65535 x 128, unpacked, 16 threads", 65535, 128, B_RGB32,
            4 * 65535, 0, 16),
        EncodeCase("encode B_CMAP8 320 x 60000, packed, 8 threads", 320, 60000, B_CMAP8, 320,
            1, 8),
    };
    for (const MemoryCase& memoryCase : cases) {
        SCOPED_TRACE(memoryCase.name);
        // The streams exist before the child starts, so only the conversion
        // itself counts.
        RepeatingStream source(memoryCase.prefix, memoryCase.row, memoryCase.rows);
        SinkStream destination;
        const uint32 requestedType
            = memoryCase.sourceType == kIlbmId ? B_TRANSLATOR_BITMAP : kIlbmId;
        BMessage extension;
        if (memoryCase.threads != 0) {
            ASSERT_EQ(extension.AddInt32(options::kThreads, memoryCase.threads), B_OK);
        }
        compression_setting.store(memoryCase.setting);
        const MemoryUse use = MeasureInChild([&] {
            return TranslateStreams(source, memoryCase.sourceType, requestedType, destination,
                       memoryCase.threads != 0 ? &extension : nullptr)
                == B_OK
                && (memoryCase.outputBytes == 0 || destination.Length() == memoryCase.outputBytes);
        });
        compression_setting.store(1);
        ASSERT_NO_FATAL_FAILURE(ExpectBoundedGrowth(use, memoryCase.name,
            kBoundHoldsOnThreads || memoryCase.threads < 2));
    }
}

// The PBM add-on holds a row and an input buffer for PBM, and a band of
// rows of every plane for ACBM, never the image.
TEST(BoundedMemory, PbmAddOnPeakStaysNearBaseline)
{
    struct PbmCase {
        std::string name;
        uint32 sourceType;
        std::vector<uint8> prefix;
        std::vector<uint8> period;
        uint64 repeats;
        uint8 setting;
        uint64 outputBytes; // 0: not known here
    };
    std::vector<PbmCase> cases;
    for (const uint8 compression : { kCompressionNone, kCompressionByteRun1 }) {
        const BitmapHeader header = MakeIlbmHeader(65535, 200, 8, compression);
        std::vector<uint8> pixels(ChunkyRowBytes(header.w));
        for (size_t index = 0; index < header.w; ++index)
            pixels[index] = uint8(index / 3 * 29 + index / 1000);
        const std::vector<uint8> row = compression == kCompressionNone ? pixels : PackByteRun1(pixels);
        cases.push_back({ std::string("decode PBM 65535 x 200, ")
                + (compression == kCompressionNone ? "unpacked" : "packed"),
            kPbmId, IlbmBuilder(kPbmId).Header(header).Raw(ChunkHeader(kBodyId, uint32(row.size() * header.h))).Bytes(),
            row, header.h, 1, kBitmapHeaderBytes + 4 * uint64(header.w) * header.h });
    }
    // Every plane's rows are as alike as the ABIT data allows: one plane row
    // repeated for all planes and rows.
    const BitmapHeader acbm = MakeIlbmHeader(65535, 2000, 8, kCompressionNone);
    std::vector<uint8> planeRow(PlaneRowBytes(acbm.w));
    for (size_t index = 0; index < planeRow.size(); ++index)
        planeRow[index] = uint8(index * 13);
    cases.push_back({ "decode ACBM 65535 x 2000, 8 planes", kAcbmId,
        IlbmBuilder(kAcbmId).Header(acbm)
            .Raw(ChunkHeader(kAbitId, uint32(AbitPlaneBytes(acbm.w, acbm.h) * acbm.nPlanes))).Bytes(),
        planeRow, uint64(acbm.h) * acbm.nPlanes, 1, kBitmapHeaderBytes + 4 * uint64(acbm.w) * acbm.h });
    for (const uint8 setting : { uint8(0), uint8(1) }) {
        cases.push_back({ std::string("encode B_CMAP8 65535 x 300 as PBM, ")
                + (setting == 1 ? "packed" : "unpacked"),
            B_TRANSLATOR_BITMAP, MakeBitmapStream(MakeBitmapHeader(65535, 300, B_CMAP8, 65535)),
            BitmapRow(65535), 300, setting, 0 });
    }
    cases.push_back({ "encode B_GRAY1 65535 x 2000 as PBM, packed", B_TRANSLATOR_BITMAP,
        MakeBitmapStream(MakeBitmapHeader(65535, 2000, B_GRAY1, 8192)), BitmapRow(8192), 2000, 1,
        0 });
    for (const PbmCase& memoryCase : cases) {
        SCOPED_TRACE(memoryCase.name);
        RepeatingStream source(memoryCase.prefix, memoryCase.period, memoryCase.repeats);
        SinkStream destination;
        const uint32 requestedType
            = memoryCase.sourceType == B_TRANSLATOR_BITMAP ? kPbmId : B_TRANSLATOR_BITMAP;
        pbm_compression_setting.store(memoryCase.setting);
        const MemoryUse use = MeasureInChild([&] {
            translator_info info = {};
            info.type = memoryCase.sourceType;
            return PbmTranslate(&source, &info, nullptr, requestedType, &destination) == B_OK
                && (memoryCase.outputBytes == 0 || destination.Length() == memoryCase.outputBytes);
        });
        pbm_compression_setting.store(1);
        ASSERT_NO_FATAL_FAILURE(ExpectBoundedGrowth(use, memoryCase.name));
    }
}

// The measurement itself: a conversion into a memory destination, which
// holds the whole output, must show.
TEST(BoundedMemory, MeasurementSeesAnImageHeldInMemory)
{
    const MemoryCase held = DecodeCase("decode 65535 x 128 into memory",
        MakeIlbmHeader(65535, 128, 24, kCompressionNone));
    RepeatingStream source(held.prefix, held.row, held.rows);
    const MemoryUse use = MeasureInChild([&] {
        MemoryIO destination;
        return TranslateStreams(source, kIlbmId, B_TRANSLATOR_BITMAP, destination) == B_OK
            && destination.BufferLength() == held.outputBytes;
    });
    ASSERT_GE(use.baselineKilobytes, 0) << "the child reported nothing";
    EXPECT_TRUE(use.converted);
    EXPECT_GE(use.peakKilobytes - use.baselineKilobytes, long(held.outputBytes / 1024))
        << "have " << use.peakKilobytes - use.baselineKilobytes << " KB above the baseline";
}

// The largest image the decoder accepts: its B_RGB32 pixel data, 4 * w * h
// bytes, must fit the Be bitmap's 32-bit dataSize, so 65535 x 16384.
constexpr uint16 kLargestWidth = 65535;
constexpr uint16 kLargestHeight = 16384;
static_assert(4ull * kLargestWidth * kLargestHeight <= UINT32_MAX);
static_assert(4ull * kLargestWidth * (kLargestHeight + 1) > UINT32_MAX);

TEST(DecompressionBomb, TinyIlbmYieldsOnlyTheRowsItsDataHold)
{
    struct Case {
        const char* name;
        uint8 compression;
        uint8 masking;
        size_t bodyBytes; // the BODY data actually in the file
        size_t readCap;
    };
    // Packed, a plane row of 8192 zero bytes is 64 replicate runs of 128,
    // two bytes each, so an image row of 24 or 25 plane rows takes 3072 or
    // 3200 bytes; unpacked it takes 196608 or 204800.
    const Case cases[] = {
        { "packed, a few bytes", kCompressionByteRun1, 0, 100, SIZE_MAX },
        { "packed, three rows and a bit", kCompressionByteRun1, 0, 3 * 3072 + 1000, SIZE_MAX },
        { "packed with a mask, two rows, reads of one byte", kCompressionByteRun1,
            kMaskingHasMask, 2 * 3200 + 10, 1 },
        { "unpacked, a few bytes", kCompressionNone, 0, 4000, SIZE_MAX },
        { "unpacked, reads of one byte", kCompressionNone, kMaskingHasMask, 500, 1 },
    };
    for (const Case& bomb : cases) {
        SCOPED_TRACE(bomb.name);
        const BitmapHeader header
            = MakeIlbmHeader(kLargestWidth, kLargestHeight, 24, bomb.compression, bomb.masking);
        const size_t planeRows = PlanesPerRow(header);
        const size_t rowBytes = bomb.compression == kCompressionNone
            ? planeRows * PlaneRowBytes(kLargestWidth)
            : planeRows * PlaneRowBytes(kLargestWidth) / 128 * 2;
        std::vector<uint8> file = IlbmPrefix(header, uint32(rowBytes * kLargestHeight));
        for (size_t index = 0; index < bomb.bodyBytes; ++index)
            file.push_back(bomb.compression == kCompressionNone ? 0 : index % 2 == 0 ? 0x81 : 0);

        FaultyStream source({ .maxBytesPerRead = bomb.readCap }, file);
        MemoryIO destination;
        EXPECT_EQ(TranslateStreams(source, kIlbmId, B_TRANSLATOR_BITMAP, destination),
            B_NO_TRANSLATOR);
        const size_t rows = bomb.bodyBytes / rowBytes;
        const size_t want = kBitmapHeaderBytes + rows * 4 * size_t(kLargestWidth);
        EXPECT_EQ(destination.BufferLength(), want)
            << "have " << destination.BufferLength() << " bytes, want " << want << " ("
            << rows << " rows)";
        // Every read but the last delivered data.
        EXPECT_LE(source.ReadCalls(), file.size() + 1);
    }
}

// The largest Be bitmap: 65535 B_RGB32 pixels a row, and as many rows as a
// 32-bit dataSize can hold.
TEST(DecompressionBomb, TinyBitmapYieldsOnlyTheRowsItsDataHold)
{
    constexpr uint32 kRowBytes = 4 * uint32(kLargestWidth);
    constexpr size_t kIlbmHeaderBytes = kFormHeaderBytes + kChunkHeaderBytes + kBmhdBytes
        + kChunkHeaderBytes; // no CMAP for 24 planes
    constexpr size_t kPlaneRowBytes = PlaneRowBytes(kLargestWidth);
    struct Case {
        const char* name;
        uint8 setting;
        size_t pixelBytes; // the pixel data actually in the file
        size_t readCap;
        size_t rowOutputBytes; // one row of zero pixels in ILBM
    };
    // Packed, a plane row of zeros is 64 replicate runs of two bytes.
    const Case cases[] = {
        { "unpacked, a few bytes", 0, 100, SIZE_MAX, 24 * kPlaneRowBytes },
        { "unpacked, two rows and a bit", 0, 2 * kRowBytes + 7, SIZE_MAX, 24 * kPlaneRowBytes },
        { "packed, one row and a bit, reads of one byte", 1, kRowBytes + 1000, 1,
            24 * kPlaneRowBytes / 128 * 2 },
    };
    for (const Case& bomb : cases) {
        SCOPED_TRACE(bomb.name);
        std::vector<uint8> file
            = MakeBitmapStream(MakeBitmapHeader(kLargestWidth, kLargestHeight, B_RGB32, kRowBytes));
        file.resize(file.size() + bomb.pixelBytes, 0);

        FaultyStream source({ .maxBytesPerRead = bomb.readCap }, file);
        MemoryIO destination;
        compression_setting.store(bomb.setting);
        EXPECT_EQ(TranslateStreams(source, B_TRANSLATOR_BITMAP, kIlbmId, destination),
            B_NO_TRANSLATOR);
        compression_setting.store(1);
        const size_t rows = bomb.pixelBytes / kRowBytes;
        const size_t want = kIlbmHeaderBytes + rows * bomb.rowOutputBytes;
        EXPECT_EQ(destination.BufferLength(), want)
            << "have " << destination.BufferLength() << " bytes, want " << want << " ("
            << rows << " rows)";
        EXPECT_LE(source.ReadCalls(), file.size() + 1);
    }
}

// A tiny PBM or ACBM that announces the largest image writes only the rows
// its data hold, and a huge ABIT that is not there fails at its first read.
TEST(DecompressionBomb, TinyPbmAndAcbmYieldOnlyTheRowsTheirDataHold)
{
    const BitmapHeader packed = MakeIlbmHeader(kLargestWidth, kLargestHeight, 8);
    // 65536 zero bytes a row, in 512 replicate runs of 128.
    std::vector<uint8> pbm = IlbmBuilder(kPbmId).Header(packed).Raw(ChunkHeader(kBodyId, 0)).Bytes();
    for (size_t index = 0; index < 2 * 512 * 3 + 10; ++index)
        pbm.push_back(index % 2 == 0 ? 0x81 : 0);
    const BitmapHeader plain = MakeIlbmHeader(kLargestWidth, kLargestHeight, 8, kCompressionNone);
    std::vector<uint8> acbm = IlbmBuilder(kAcbmId).Header(plain).Raw(ChunkHeader(kAbitId, 0)).Bytes();
    acbm.resize(acbm.size() + 100000);
    struct Case {
        const char* name;
        const std::vector<uint8>& file;
        uint32 form;
        size_t rows;
    };
    const Case cases[] = {
        { "PBM, three rows and a bit", pbm, kPbmId, 3 },
        { "ACBM, a few rows of plane 0", acbm, kAcbmId, 0 },
    };
    for (const Case& bomb : cases) {
        SCOPED_TRACE(bomb.name);
        FaultyStream source({}, bomb.file);
        MemoryIO destination;
        translator_info info = {};
        info.type = bomb.form;
        EXPECT_EQ(PbmTranslate(&source, &info, nullptr, B_TRANSLATOR_BITMAP, &destination),
            B_NO_TRANSLATOR);
        const size_t want = kBitmapHeaderBytes + bomb.rows * 4 * size_t(kLargestWidth);
        EXPECT_EQ(destination.BufferLength(), want)
            << "have " << destination.BufferLength() << " bytes, want " << want;
    }
}

} // namespace
