// Conversions on many threads at once, both ways, while another thread keeps
// switching the compression setting. Each result must equal the
// single-threaded conversion of the same image with the setting that the
// conversion read, which its BMHD compression byte tells.

#include "addon/exports.h"
#include "addon/setting.h"
#include "formats/ilbm.h"
#include "support/sample_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace {

std::optional<std::vector<uint8>> TranslateBytes(std::span<const uint8> input, uint32 sourceType,
    uint32 requestedType)
{
    MemoryIO source(input);
    MemoryIO destination;
    translator_info info = {};
    info.type = sourceType;
    if (Translate(&source, &info, nullptr, requestedType, &destination) != B_OK)
        return std::nullopt;
    return std::vector<uint8>(destination.Buffer().begin(), destination.Buffer().end());
}

struct EncodeJob {
    std::vector<uint8> bitmap;
    std::vector<uint8> ilbm[2]; // by compression byte
};

struct DecodeJob {
    std::vector<uint8> ilbm;
    std::vector<uint8> bitmap;
};

// The BMHD's compression byte: FORM header, BMHD chunk header, then w, h, x,
// y, nPlanes and masking come before it.
constexpr size_t kCompressionOffset = kFormHeaderBytes + kChunkHeaderBytes + 10;

struct WorkerCounts {
    size_t encodes[2] = {};
    size_t decodes = 0;
    size_t mismatches = 0;
};

TEST(Threads, ConcurrentConversionsMatchSingleThreadedOnes)
{
    // The expected results, one thread, each setting in turn.
    std::vector<EncodeJob> encodeJobs;
    std::vector<DecodeJob> decodeJobs;
    for (const SampleImage& image : SampleBitmaps()) {
        EncodeJob job { image.bytes, {} };
        for (uint8 setting : { uint8(0), uint8(1) }) {
            compression_setting.store(setting);
            std::optional<std::vector<uint8>> ilbm
                = TranslateBytes(image.bytes, B_TRANSLATOR_BITMAP, kIlbmId);
            ASSERT_TRUE(ilbm.has_value()) << image.name;
            std::optional<std::vector<uint8>> decoded
                = TranslateBytes(*ilbm, kIlbmId, B_TRANSLATOR_BITMAP);
            ASSERT_TRUE(decoded.has_value()) << image.name;
            decodeJobs.push_back({ *ilbm, *decoded });
            job.ilbm[setting] = std::move(*ilbm);
        }
        encodeJobs.push_back(std::move(job));
    }
    compression_setting.store(1);

    constexpr size_t kWorkers = 8;
    constexpr size_t kRounds = 60;
    std::atomic<bool> workersDone { false };
    size_t toggles = 0;
    std::thread toggler([&] {
        while (!workersDone.load()) {
            compression_setting.store(uint8(1 - compression_setting.load()));
            ++toggles;
            std::this_thread::yield();
        }
    });

    std::vector<WorkerCounts> counts(kWorkers);
    std::vector<std::thread> workers;
    for (size_t worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            WorkerCounts& mine = counts[worker];
            for (size_t round = 0; round < kRounds; ++round) {
                // Neighbouring workers take different images and directions.
                const size_t pick = worker * 7 + round;
                if (pick % 2 == 0) {
                    const EncodeJob& job = encodeJobs[pick / 2 % encodeJobs.size()];
                    std::optional<std::vector<uint8>> ilbm
                        = TranslateBytes(job.bitmap, B_TRANSLATOR_BITMAP, kIlbmId);
                    const uint8 setting = ilbm && ilbm->size() > kCompressionOffset
                        ? (*ilbm)[kCompressionOffset]
                        : 2;
                    if (setting > 1 || *ilbm != job.ilbm[setting]) {
                        ++mine.mismatches;
                        continue;
                    }
                    ++mine.encodes[setting];
                } else {
                    const DecodeJob& job = decodeJobs[pick / 2 % decodeJobs.size()];
                    std::optional<std::vector<uint8>> bitmap
                        = TranslateBytes(job.ilbm, kIlbmId, B_TRANSLATOR_BITMAP);
                    if (!bitmap || *bitmap != job.bitmap) {
                        ++mine.mismatches;
                        continue;
                    }
                    ++mine.decodes;
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    workersDone.store(true);
    toggler.join();
    compression_setting.store(1);

    WorkerCounts total;
    for (const WorkerCounts& mine : counts) {
        total.encodes[0] += mine.encodes[0];
        total.encodes[1] += mine.encodes[1];
        total.decodes += mine.decodes;
        total.mismatches += mine.mismatches;
    }
    EXPECT_EQ(total.mismatches, 0u);
    // The toggler ran throughout, so both settings were met.
    EXPECT_GT(total.encodes[0], 0u);
    EXPECT_GT(total.encodes[1], 0u);
    EXPECT_EQ(total.encodes[0] + total.encodes[1] + total.decodes + total.mismatches,
        kWorkers * kRounds);
    RecordProperty("conversions", int(kWorkers * kRounds));
    RecordProperty("toggles", int(toggles));
    std::printf("%zu conversions (%zu unpacked and %zu packed encodes, %zu decodes), %zu toggles\n",
        kWorkers * kRounds, total.encodes[0], total.encodes[1], total.decodes, toggles);
}

} // namespace
