// Rows sliced and packed on several threads: the encoder must make the very
// stream calls it makes on one, in the same order, for every image shape
// and thread count, fail at the same row, and refuse a count below one
// before writing.

#include "addon/exports.h"
#include "formats/options.h"
#include "addon/setting.h"
#include "formats/ilbm.h"
#include "support/faulty_stream.h"
#include "support/recording_stream.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8>;

struct Recorded {
    status_t status;
    std::vector<size_t> reads;
    std::vector<WriteOperation> writes;
    Bytes output;
};

// Translates a Be bitmap stream to ILBM with `threads` (none: the field is
// not there), recording the calls on both streams.
Recorded EncodeRecorded(const Bytes& stream, uint8 compression, std::optional<int32> threads,
    const BMessage& base = {})
{
    const uint8 saved = compression_setting.load();
    compression_setting.store(compression);
    BMessage message = base;
    if (threads) {
        EXPECT_EQ(message.AddInt32(options::kThreads, *threads), B_OK);
    }
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    RecordingStream source(stream);
    RecordingStream destination;
    const status_t status = Translate(&source, &info, message.IsEmpty() ? nullptr : &message,
        kIlbmId, &destination);
    compression_setting.store(saved);
    return { status, source.Requests(), destination.Operations(),
        Bytes(destination.Buffer().begin(), destination.Buffer().end()) };
}

void ExpectSameCalls(const Recorded& have, const Recorded& want)
{
    EXPECT_EQ(have.status, want.status);
    EXPECT_EQ(have.reads, want.reads) << "the source was read in other pieces";
    ASSERT_EQ(have.writes.size(), want.writes.size());
    for (size_t at = 0; at < want.writes.size(); ++at) {
        SCOPED_TRACE(testing::Message() << "write " << at);
        EXPECT_EQ(have.writes[at].position, want.writes[at].position);
        EXPECT_EQ(have.writes[at].bytes, want.writes[at].bytes);
    }
    EXPECT_EQ(have.output, want.output);
}

struct ShapeCase {
    const char* name;
    TestBitmap bitmap;
    BMessage extension;
};

std::vector<ShapeCase> MakeShapes()
{
    std::vector<ShapeCase> shapes;
    // Rows of 300 pixels come 256 to a batch: three batches, the last short.
    shapes.push_back({ "rgb32_300x600_noise", MakeTestBitmap(B_RGB32, 300, 600, Content::kNoise, 1), {} });
    // Plane rows of 1 KiB, which the slicers place apart; padded source rows.
    shapes.push_back({ "rgb32_8192x9_gradient_padded",
        MakeTestBitmap(B_RGB32, 8192, 9, Content::kGradient, 2, 8192 * 4 + 12), {} });
    // Rows so long that a batch holds only a few: more threads than rows in it.
    shapes.push_back({ "rgb32_30000x70_runs", MakeTestBitmap(B_RGB32, 30000, 70, Content::kRuns, 3), {} });
    shapes.push_back({ "cmap8_517x300_runs", MakeTestBitmap(B_CMAP8, 517, 300, Content::kRuns, 4), {} });
    // Fewer planes, a palette of its own and the other header options.
    TestBitmap indexed = MakeTestBitmap(B_CMAP8, 61, 400, Content::kNoise, 5);
    for (uint8& index : indexed.pixels)
        index &= 31;
    std::vector<uint8> palette(3 * 32);
    for (size_t at = 0; at < palette.size(); ++at)
        palette[at] = uint8(at * 7 + 1);
    BMessage extension;
    extension.AddData(options::kPalette, B_RAW_TYPE, palette.data(), ssize_t(palette.size()));
    extension.AddInt32(options::kPlanes, 5);
    extension.AddInt32(options::kTransparentColor, 3);
    shapes.push_back({ "cmap8_61x400_5planes_options", std::move(indexed), extension });
    // One row, and B_GRAY1: the count changes nothing, whoever packs.
    shapes.push_back({ "rgb32_40x1", MakeTestBitmap(B_RGB32, 40, 1, Content::kNoise, 6), {} });
    shapes.push_back({ "gray1_77x50", MakeTestBitmap(B_GRAY1, 77, 50, Content::kNoise, 7), {} });
    return shapes;
}

TEST(Threads, RowsPackedOnSeveralThreadsMakeTheSameStreamCalls)
{
    for (const ShapeCase& shape : MakeShapes()) {
        const Bytes stream = BitmapStream(shape.bitmap);
        for (uint8 compression : { 0, 1 }) {
            const Recorded sequential = EncodeRecorded(stream, compression, std::nullopt, shape.extension);
            ASSERT_EQ(sequential.status, B_OK) << shape.name;
            for (int32 threads : { 1, 2, 3, 4, 8, 1000 }) {
                SCOPED_TRACE(testing::Message() << shape.name << ", compression " << int(compression)
                                                << ", " << threads << " threads");
                ExpectSameCalls(EncodeRecorded(stream, compression, threads, shape.extension), sequential);
            }
        }
    }
}

TEST(Threads, IndexTooLargeFailsAtItsRowOnSeveralThreads)
{
    // 4 planes of indices; one index of 16 spoils its row, in the first
    // batch, a later one or the last row.
    const uint16 width = 45;
    const uint16 height = 700;
    BMessage extension;
    extension.AddInt32(options::kPlanes, 4);
    std::vector<uint8> palette(3 * 16, 0x40);
    extension.AddData(options::kPalette, B_RAW_TYPE, palette.data(), ssize_t(palette.size()));
    for (uint32 badRow : { 0u, 1u, 255u, 256u, 600u, 699u }) {
        TestBitmap bitmap = MakeTestBitmap(B_CMAP8, width, height, Content::kRuns, 9);
        for (uint8& index : bitmap.pixels)
            index &= 15;
        bitmap.pixels[size_t(badRow) * bitmap.header.rowBytes + width / 2] = 16;
        const Bytes stream = BitmapStream(bitmap);
        for (uint8 compression : { 0, 1 }) {
            const Recorded sequential = EncodeRecorded(stream, compression, std::nullopt, extension);
            ASSERT_EQ(sequential.status, B_NO_TRANSLATOR);
            for (int32 threads : { 2, 5 }) {
                SCOPED_TRACE(testing::Message() << "bad row " << badRow << ", compression "
                                                << int(compression) << ", " << threads << " threads");
                const Recorded parallel = EncodeRecorded(stream, compression, threads, extension);
                // The rows after the bad one may have been read ahead; the
                // writes are what the sequential conversion made.
                EXPECT_EQ(parallel.status, B_NO_TRANSLATOR);
                EXPECT_EQ(parallel.output, sequential.output);
                EXPECT_EQ(parallel.writes.size(), sequential.writes.size());
            }
        }
    }
}

// Translates with the source ending or failing at `limit` bytes, or the
// destination refusing past `writeLimit`; the status and what was written.
std::pair<status_t, Bytes> EncodeFaulty(const Bytes& stream, uint8 compression,
    std::optional<int32> threads, const FaultPlan& plan)
{
    const uint8 saved = compression_setting.load();
    compression_setting.store(compression);
    BMessage message;
    if (threads) {
        EXPECT_EQ(message.AddInt32(options::kThreads, *threads), B_OK);
    }
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    FaultyStream source(plan, stream);
    FaultyStream destination({ .writeLimit = plan.writeLimit, .writeFault = plan.writeFault });
    const status_t status = Translate(&source, &info, threads ? &message : nullptr, kIlbmId,
        &destination);
    compression_setting.store(saved);
    return { status, Bytes(destination.Buffer().begin(), destination.Buffer().end()) };
}

TEST(Threads, FaultsLeaveWhatTheSequentialConversionLeaves)
{
    // Three batches of rows; the source ends or fails in each, at a row's
    // start or inside it, and the destination refuses in each.
    const TestBitmap bitmap = MakeTestBitmap(B_RGB32, 50, 600, Content::kRuns, 11);
    const Bytes stream = BitmapStream(bitmap);
    const size_t rowBytes = bitmap.header.rowBytes;
    const size_t headerBytes = stream.size() - 600 * rowBytes;
    for (uint8 compression : { 0, 1 }) {
        const size_t outputBytes = EncodeFaulty(stream, compression, std::nullopt, {}).second.size();
        for (size_t row : { 0, 1, 200, 255, 256, 257, 511, 512, 599 }) {
            for (size_t into : { size_t(0), size_t(13) }) {
                for (ReadFault fault : { ReadFault::kEnd, ReadFault::kError }) {
                    const FaultPlan plan = { .readLimit = headerBytes + row * rowBytes + into,
                        .readFault = fault };
                    const auto sequential = EncodeFaulty(stream, compression, std::nullopt, plan);
                    ASSERT_EQ(sequential.first, B_NO_TRANSLATOR);
                    for (int32 threads : { 2, 4 }) {
                        SCOPED_TRACE(testing::Message() << "compression " << int(compression)
                            << ", source stops in row " << row << " at byte " << into << ", "
                            << threads << " threads");
                        const auto parallel = EncodeFaulty(stream, compression, threads, plan);
                        EXPECT_EQ(parallel.first, B_NO_TRANSLATOR);
                        EXPECT_EQ(parallel.second, sequential.second)
                            << "have " << parallel.second.size() << " bytes, want "
                            << sequential.second.size();
                    }
                }
            }
        }
        for (size_t limit : { size_t(0), size_t(100), outputBytes / 3, outputBytes / 2 + 7,
                 outputBytes - 1, outputBytes }) {
            for (WriteFault fault : { WriteFault::kShortCount, WriteFault::kError }) {
                const FaultPlan plan = { .writeLimit = limit, .writeFault = fault };
                const auto sequential = EncodeFaulty(stream, compression, std::nullopt, plan);
                for (int32 threads : { 2, 4 }) {
                    SCOPED_TRACE(testing::Message() << "compression " << int(compression)
                        << ", destination takes " << limit << " bytes, " << threads << " threads");
                    const auto parallel = EncodeFaulty(stream, compression, threads, plan);
                    EXPECT_EQ(parallel.first, sequential.first);
                    EXPECT_EQ(parallel.second, sequential.second);
                }
            }
        }
    }
}

// The source of a conversion through a destination that refuses past
// `writeLimit`, or from a source that ends at `readLimit`: the status, the
// size of each read and where the source stands.
struct SourceAfterFault {
    status_t status;
    std::vector<size_t> reads;
    off_t position;
};

SourceAfterFault EncodeWatchingSource(const Bytes& stream, std::optional<int32> threads,
    size_t readLimit, size_t writeLimit)
{
    BMessage message;
    if (threads) {
        EXPECT_EQ(message.AddInt32(options::kThreads, *threads), B_OK);
    }
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    RecordingStream source(std::span<const uint8>(stream).first(std::min(readLimit, stream.size())));
    FaultyStream destination({ .writeLimit = writeLimit });
    const status_t status = Translate(&source, &info, threads ? &message : nullptr, kIlbmId,
        &destination);
    return { status, source.Requests(), source.Position() };
}

// What holds with several threads when a stream fails: a source that ends
// leaves both streams as one thread does; a destination that fails leaves
// the same bytes written, the source read in the same pieces but up to two
// batches of rows (256 rows each at most) further on.
TEST(Threads, AFailedWriteLeavesTheSourceAtMostTwoBatchesAhead)
{
    const TestBitmap bitmap = MakeTestBitmap(B_RGB32, 50, 1200, Content::kNoise, 12);
    const Bytes stream = BitmapStream(bitmap);
    const size_t rowBytes = bitmap.header.rowBytes;
    const size_t headerBytes = stream.size() - 1200 * rowBytes;
    constexpr size_t kMaxRowsAhead = 2 * 256;
    for (int32 threads : { 2, 4 }) {
        for (size_t row : { 0, 255, 256, 700, 1199 }) {
            SCOPED_TRACE(testing::Message() << threads << " threads, source ends in row " << row);
            const size_t readLimit = headerBytes + row * rowBytes + 7;
            const SourceAfterFault sequential
                = EncodeWatchingSource(stream, std::nullopt, readLimit, SIZE_MAX);
            const SourceAfterFault parallel
                = EncodeWatchingSource(stream, threads, readLimit, SIZE_MAX);
            EXPECT_EQ(parallel.status, B_NO_TRANSLATOR);
            EXPECT_EQ(parallel.reads, sequential.reads);
            EXPECT_EQ(parallel.position, sequential.position);
        }
        for (size_t writeLimit : { 10, 2000, 40000, 100000 }) {
            SCOPED_TRACE(testing::Message() << threads << " threads, destination takes "
                                            << writeLimit << " bytes");
            const SourceAfterFault sequential
                = EncodeWatchingSource(stream, std::nullopt, SIZE_MAX, writeLimit);
            const SourceAfterFault parallel
                = EncodeWatchingSource(stream, threads, SIZE_MAX, writeLimit);
            ASSERT_EQ(sequential.status, B_NO_TRANSLATOR);
            EXPECT_EQ(parallel.status, B_NO_TRANSLATOR);
            ASSERT_GE(parallel.reads.size(), sequential.reads.size());
            EXPECT_TRUE(std::equal(sequential.reads.begin(), sequential.reads.end(),
                parallel.reads.begin()))
                << "the source was read in other pieces";
            EXPECT_GE(parallel.position, sequential.position);
            EXPECT_LE(parallel.position, sequential.position + off_t(kMaxRowsAhead * rowBytes));
        }
    }
}

TEST(Threads, ThreadCountBelowOneOrOfAnotherTypeIsRefusedBeforeWriting)
{
    const Bytes stream = BitmapStream(MakeTestBitmap(B_RGB32, 20, 20, Content::kNoise, 10));
    for (int32 threads : { 0, -1, INT32_MIN }) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const Recorded refused = EncodeRecorded(stream, 1, threads);
        EXPECT_EQ(refused.status, B_NO_TRANSLATOR);
        EXPECT_TRUE(refused.writes.empty());
    }
    BMessage wrongType;
    wrongType.AddBool(options::kThreads, true);
    const Recorded refused = EncodeRecorded(stream, 1, std::nullopt, wrongType);
    EXPECT_EQ(refused.status, B_NO_TRANSLATOR);
    EXPECT_TRUE(refused.writes.empty());
}

} // namespace
