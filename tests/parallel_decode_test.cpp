// Rows unpacked and converted on several threads: the decoder must write the
// very rows, in the very writes, that it writes on one, for every kind of
// ILBM and output, and after a source that ends or fails, or a destination
// that refuses, anywhere, leave the same bytes and answer the same.

#include "addon/exports.h"
#include "formats/options.h"
#include "formats/ilbm.h"
#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"
#include "support/recording_stream.h"
#include "support/sample_images.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8>;

// BMHD masking 3, a lasso: no plane of its own, and no alpha.
constexpr uint8 kLassoMasking = 3;

struct Decoded {
    status_t status;
    std::vector<size_t> reads;
    std::vector<WriteOperation> writes;
};

// The options a decode is asked for, beside the thread count.
struct OutputCase {
    const char* name;
    bool alpha;
    bool indices;
};

constexpr OutputCase kOutputs[] = {
    { "rgb32", false, false },
    { "alpha", true, false },
    { "indices", false, true },
    { "indices_alpha", true, true },
};

BMessage MakeExtension(const OutputCase& output, std::optional<int32> threads)
{
    BMessage message;
    if (output.alpha)
        message.AddBool(options::kAlpha, true);
    if (output.indices)
        message.AddBool(options::kIndices, true);
    if (threads)
        message.AddInt32(options::kThreads, *threads);
    return message;
}

status_t Decode(BPositionIO& source, BMessage& message, BPositionIO& destination)
{
    translator_info info = {};
    info.type = kIlbmId;
    return Translate(&source, &info, message.IsEmpty() ? nullptr : &message, B_TRANSLATOR_BITMAP,
        &destination);
}

// Decodes `ilbm` with every call on both streams recorded.
Decoded DecodeRecorded(const Bytes& ilbm, BMessage message)
{
    RecordingStream source(ilbm);
    RecordingStream destination;
    const status_t status = Decode(source, message, destination);
    return { status, source.Requests(), destination.Operations() };
}

void ExpectSameWrites(const Decoded& have, const Decoded& want)
{
    EXPECT_EQ(have.status, want.status);
    ASSERT_EQ(have.writes.size(), want.writes.size());
    for (size_t at = 0; at < want.writes.size(); ++at) {
        SCOPED_TRACE(testing::Message() << "write " << at);
        EXPECT_EQ(have.writes[at].position, want.writes[at].position);
        ASSERT_EQ(have.writes[at].bytes, want.writes[at].bytes);
    }
}

// Pixel values of `planes` bits: noise, with runs of equal values so that
// ByteRun1 has both kinds of run to pack.
std::vector<uint32> NoisyPixels(uint32 width, uint32 height, uint32 planes, uint32 seed)
{
    const uint32 mask = planes >= 32 ? ~uint32(0) : (uint32(1) << planes) - 1;
    std::vector<uint32> pixels(size_t(width) * height);
    uint32 state = seed * 0x9E3779B1u + 1;
    for (size_t index = 0; index < pixels.size(); ++index) {
        state = state * 1664525u + 1013904223u;
        pixels[index] = (index / 9 % 3 == 0 ? uint32(index / 27) * 0x01030507u : state >> 7) & mask;
    }
    return pixels;
}

struct ImageCase {
    std::string name;
    Bytes ilbm;
};

// The kinds of the shared samples at sizes that take several batches (the
// decoder's batches hold at most 256 rows, or about 1 MiB of input and
// output), at widths of partial plane words; the transparent colour and
// lasso maskings, which the samples lack; and the smallest images.
std::vector<ImageCase> MakeImages()
{
    std::vector<ImageCase> images;
    uint32 seed = 1;
    for (const IlbmRecipe& recipe : SampleIlbmRecipes()) {
        BitmapHeader header = recipe.header;
        header.w = header.nPlanes == kTrueColorPlanes ? 1111 : 333;
        header.h = 600;
        const std::vector<uint32> pixels = NoisyPixels(header.w, header.h, header.nPlanes, seed++);
        images.push_back({ recipe.name + "_" + std::to_string(header.w) + "x600",
            MakeIlbm(header, recipe.palette, pixels, recipe.displayMode) });
    }
    std::vector<ColorRegister> palette(256);
    for (size_t index = 0; index < palette.size(); ++index)
        palette[index] = { uint8(index), uint8(index * 5), uint8(255 - index) };
    const auto add = [&](const std::string& name, BitmapHeader header,
                         std::optional<uint32> mode = std::nullopt) {
        const std::vector<uint32> pixels = NoisyPixels(header.w, header.h, header.nPlanes, seed++);
        images.push_back({ name, MakeIlbm(header, palette, pixels, mode) });
    };
    BitmapHeader transparent = MakeIlbmHeader(250, 300, 8, kCompressionByteRun1, kMaskingHasTransparentColor);
    transparent.transparentColor = 3;
    add("palette8_250x300_transparent_packed", transparent);
    BitmapHeader hamTransparent = MakeIlbmHeader(97, 270, 6, kCompressionNone, kMaskingHasTransparentColor);
    hamTransparent.transparentColor = 5;
    add("ham6_97x270_transparent_unpacked", hamTransparent, kCamgHamFlag);
    add("palette8_130x260_lasso_packed", MakeIlbmHeader(130, 260, 8, kCompressionByteRun1, kLassoMasking));
    add("true24_4099x20_packed", MakeIlbmHeader(4099, 20, 24));
    add("palette2_1x1000_packed", MakeIlbmHeader(1, 1000, 2));
    add("palette4_1x1_packed", MakeIlbmHeader(1, 1, 4));
    add("true24_77x1_unpacked", MakeIlbmHeader(77, 1, 24, kCompressionNone));
    add("palette3_5x2_unpacked", MakeIlbmHeader(5, 2, 3, kCompressionNone));
    for (const SampleImage& sample : SampleIlbms())
        images.push_back({ sample.name, sample.bytes });
    return images;
}

TEST(Threads, RowsDecodedOnSeveralThreadsAreWrittenAsOnOne)
{
    for (const ImageCase& image : MakeImages()) {
        for (const OutputCase& output : kOutputs) {
            const Decoded sequential = DecodeRecorded(image.ilbm, MakeExtension(output, std::nullopt));
            ASSERT_EQ(sequential.status, B_OK) << image.name;
            for (int32 threads : { 1, 2, 3, 8 }) {
                SCOPED_TRACE(testing::Message() << image.name << ", " << output.name << ", "
                                                << threads << " threads");
                const Decoded parallel = DecodeRecorded(image.ilbm, MakeExtension(output, threads));
                ExpectSameWrites(parallel, sequential);
                if (threads == 1) {
                    EXPECT_EQ(parallel.reads, sequential.reads) << "one thread reads as today";
                }
            }
        }
    }
}

TEST(Threads, DecodeThreadCountBelowTwoOrOfAnotherTypeDecodesAsToday)
{
    const BitmapHeader header = MakeIlbmHeader(300, 400, 24);
    const Bytes ilbm = MakeIlbm(header, {}, NoisyPixels(300, 400, 24, 3));
    const Decoded plain = DecodeRecorded(ilbm, BMessage());
    ASSERT_EQ(plain.status, B_OK);
    for (int32 threads : { 1, 0, -1, INT32_MIN }) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const Decoded decoded = DecodeRecorded(ilbm, MakeExtension(kOutputs[0], threads));
        EXPECT_EQ(decoded.reads, plain.reads);
        ExpectSameWrites(decoded, plain);
    }
    BMessage wrongType;
    wrongType.AddBool(options::kThreads, true);
    const Decoded decoded = DecodeRecorded(ilbm, wrongType);
    EXPECT_EQ(decoded.reads, plain.reads);
    ExpectSameWrites(decoded, plain);
    // The parallel path reads in larger pieces: this test would pass for
    // nothing if the count were never read.
    EXPECT_NE(DecodeRecorded(ilbm, MakeExtension(kOutputs[0], 4)).reads, plain.reads);
}

// Decodes with the source or the destination misbehaving as `plan` says;
// the status and what the destination holds.
std::pair<status_t, Bytes> DecodeFaulty(const Bytes& ilbm, std::optional<int32> threads,
    const FaultPlan& plan, const OutputCase& output = kOutputs[0])
{
    FaultyStream source(plan, ilbm);
    FaultyStream destination({ .writeLimit = plan.writeLimit, .writeFault = plan.writeFault });
    BMessage message = MakeExtension(output, threads);
    const status_t status = Decode(source, message, destination);
    return { status, Bytes(destination.Buffer().begin(), destination.Buffer().end()) };
}

void ExpectSameFaultResult(const Bytes& ilbm, const FaultPlan& plan,
    const OutputCase& output = kOutputs[0])
{
    const auto sequential = DecodeFaulty(ilbm, std::nullopt, plan, output);
    for (int32 threads : { 2, 4 }) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const auto parallel = DecodeFaulty(ilbm, threads, plan, output);
        EXPECT_EQ(parallel.first, sequential.first);
        EXPECT_EQ(parallel.second, sequential.second)
            << "have " << parallel.second.size() << " bytes, want " << sequential.second.size();
    }
}

// Where the BODY data starts in a stream that MakeIlbm built: BODY is its
// last chunk.
size_t BodyStart(const Bytes& ilbm, size_t bodyBytes)
{
    return ilbm.size() - bodyBytes - (bodyBytes & 1);
}

TEST(Threads, TruncatedOrFailingSourceLeavesTheRowsOfOneThread)
{
    // 700 rows of 61 pixels: three batches, the last short. The source ends
    // or fails in each, at a row's start and inside one.
    for (uint8 compression : { kCompressionNone, kCompressionByteRun1 }) {
        const BitmapHeader header = MakeIlbmHeader(61, 700, 8, compression);
        const std::vector<uint32> pixels = NoisyPixels(61, 700, 8, 21);
        const Bytes planeRows = MakePlaneRows(header, pixels);
        const Bytes body = MakeBody(header, planeRows);
        const Bytes ilbm = MakeIlbm(header, {}, pixels);
        const size_t bodyStart = BodyStart(ilbm, body.size());
        for (size_t fraction : { 0, 1, 200, 255, 256, 257, 400, 511, 512, 513, 699 }) {
            for (size_t into : { size_t(0), size_t(5) }) {
                const size_t limit = bodyStart + body.size() * fraction / 700 + into;
                for (ReadFault fault : { ReadFault::kEnd, ReadFault::kError }) {
                    for (size_t cap : { SIZE_MAX, size_t(7), size_t(4000) }) {
                        SCOPED_TRACE(testing::Message() << "compression " << int(compression)
                            << ", source " << (fault == ReadFault::kEnd ? "ends" : "fails")
                            << " at " << limit << ", reads of at most " << cap);
                        ExpectSameFaultResult(ilbm,
                            { .maxBytesPerRead = cap, .readLimit = limit, .readFault = fault });
                    }
                }
            }
        }
        // Right at the end of the data, and just before it.
        for (size_t limit : { ilbm.size() - 1, bodyStart + body.size() - 1, bodyStart + body.size() }) {
            SCOPED_TRACE(testing::Message() << "compression " << int(compression) << ", source ends at "
                                            << limit);
            ExpectSameFaultResult(ilbm, { .readLimit = limit, .readFault = ReadFault::kError });
        }
    }
}

TEST(Threads, RefusingDestinationLeavesTheBytesOfOneThread)
{
    const BitmapHeader header = MakeIlbmHeader(45, 600, 6, kCompressionByteRun1, kMaskingHasMask);
    const Bytes ilbm = MakeIlbm(header, {}, NoisyPixels(45, 600, 6, 22));
    const size_t outputBytes = DecodeFaulty(ilbm, std::nullopt, {}).second.size();
    ASSERT_EQ(outputBytes, 32 + 4 * 45 * 600u);
    for (size_t limit : { size_t(0), size_t(31), size_t(32), size_t(33), outputBytes / 3,
             size_t(32 + 4 * 45 * 256), outputBytes / 2 + 7, outputBytes - 1, outputBytes }) {
        for (WriteFault fault : { WriteFault::kShortCount, WriteFault::kError }) {
            for (const OutputCase& output : { kOutputs[0], kOutputs[1] }) {
                SCOPED_TRACE(testing::Message() << "destination takes " << limit << " bytes, "
                                                << output.name);
                ExpectSameFaultResult(ilbm, { .writeLimit = limit, .writeFault = fault }, output);
            }
        }
    }
}

// A packed row may hold any number of no-op control bytes, so no input of a
// batch holds every row whole: one that outgrows it is read and unpacked
// the plain way, and the rows around it go on in batches.
TEST(Threads, RowLongerThanABatchOfInputIsDecodedAsOnOne)
{
    const uint16 width = 30;
    const uint16 height = 600;
    const BitmapHeader header = MakeIlbmHeader(width, height, 4);
    const std::vector<uint32> pixels = NoisyPixels(width, height, 4, 23);
    const Bytes planeRows = MakePlaneRows(header, pixels);
    const size_t rowBytes = 4 * PlaneRowBytes(width);
    // Rows 0, 300 and 599 start with 40000 no-ops, more than a batch of
    // these rows holds.
    Bytes body;
    for (size_t row = 0; row < height; ++row) {
        if (row == 0 || row == 300 || row == height - 1)
            body.insert(body.end(), 40000, uint8(kByteRun1NoOp));
        BitmapHeader oneRow = header;
        oneRow.h = 1;
        const Bytes packed = MakeBody(oneRow,
            std::span<const uint8>(planeRows).subspan(row * rowBytes, rowBytes));
        body.insert(body.end(), packed.begin(), packed.end());
    }
    const Bytes ilbm = IlbmBuilder().Header(header).Body(body).Bytes();
    const Decoded sequential = DecodeRecorded(ilbm, BMessage());
    ASSERT_EQ(sequential.status, B_OK);
    ASSERT_EQ(sequential.writes.size(), 1u + height);
    for (int32 threads : { 2, 3, 8 }) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ExpectSameWrites(DecodeRecorded(ilbm, MakeExtension(kOutputs[0], threads)), sequential);
    }
    // Cut inside each long row, and in the rows after it.
    const size_t bodyStart = BodyStart(ilbm, body.size());
    for (size_t offset : { size_t(100), size_t(39999), size_t(40010), size_t(40000 + 290 * 60),
             body.size() / 2 + 20000, body.size() - 20000, body.size() - 1 }) {
        for (size_t cap : { SIZE_MAX, size_t(7) }) {
            SCOPED_TRACE(testing::Message() << "source ends " << offset << " bytes into the BODY"
                                            << ", reads of at most " << cap);
            ExpectSameFaultResult(ilbm, { .maxBytesPerRead = cap, .readLimit = bodyStart + offset });
        }
    }
}

// Random bytes as ByteRun1 data: runs that overrun their plane row (a
// literal run's surplus is read as control bytes, a replicate run's is
// dropped), no-ops, and data that ends inside a row. Wherever the rows end,
// they are the ones that one thread finds.
TEST(Threads, ArbitraryControlBytesAreReadAsOnOne)
{
    struct Shape {
        uint16 width;
        uint16 height;
        uint8 planes;
        uint8 masking;
    };
    const Shape shapes[] = { { 30, 900, 4, 0 }, { 1, 3000, 1, 0 }, { 200, 700, 24, kMaskingHasMask },
        { 517, 400, 8, kMaskingHasTransparentColor } };
    uint32 state = 77;
    for (const Shape& shape : shapes) {
        const BitmapHeader header
            = MakeIlbmHeader(shape.width, shape.height, shape.planes, kCompressionByteRun1, shape.masking);
        // Enough bytes for about half the rows: a run takes 2 to 129 bytes
        // for 1 to 128 of a row.
        const size_t rowBytes = PlanesPerRow(header) * PlaneRowBytes(shape.width);
        Bytes body(rowBytes * shape.height / 2);
        for (uint8& byte : body) {
            state = state * 1664525u + 1013904223u;
            byte = uint8(state >> 24);
        }
        const Bytes ilbm = IlbmBuilder().Header(header).Body(body).Bytes();
        for (const OutputCase& output : { kOutputs[0], kOutputs[1] }) {
            const Decoded sequential = DecodeRecorded(ilbm, MakeExtension(output, std::nullopt));
            ASSERT_GT(sequential.writes.size(), 2u) << "too few rows to compare";
            for (int32 threads : { 2, 3, 8 }) {
                SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height << ", "
                                                << int(shape.planes) << " planes, " << output.name
                                                << ", " << threads << " threads");
                ExpectSameWrites(DecodeRecorded(ilbm, MakeExtension(output, threads)), sequential);
            }
        }
    }
}

} // namespace
