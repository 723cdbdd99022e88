// Conversions on many threads at once, both ways, while the settings view's
// window keeps switching the compression setting: a toggling thread ticks
// and unticks the "Compression" box, and the window's thread stores the
// setting. Each result must equal the single-threaded conversion of the same
// image with the setting that the conversion read, which its BMHD
// compression byte tells. And conversions with different translation
// options at once, each with its own message, which must never see another's
// options. And the PBM add-on's conversions while its own view switches its
// own setting, which the ILBM add-on's conversions must not take.

#include "addon/exports.h"
#include "formats/options.h"
#include "addon/setting.h"
#include "formats/ilbm.h"
#include "formats/pbm.h"
#include "pbm_addon/setting.h"
#include "pbm_addon/translator.h"
#include "support/bitmap_builder.h"
#include "support/message_contents.h"
#include "support/sample_images.h"

#include "Control.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <string>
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

    // The view as a host shows it: made by MakeConfig, in a window of its
    // own, whose thread handles the box's messages.
    BView* view = nullptr;
    BRect extent;
    ASSERT_EQ(MakeConfig(nullptr, &view, &extent), B_OK);
    auto* box = dynamic_cast<BControl*>(view);
    ASSERT_NE(box, nullptr);
    BWindow window(BRect(0.0f, 0.0f, extent.right, extent.bottom), "Tarnwick settings");
    window.AddChild(view);
    window.Show();

    // Each worker makes at least kRounds conversions, and all keep going
    // until the box has been toggled kMinimumToggles times, so that the
    // setting changes many times while conversions run.
    constexpr size_t kWorkers = 8;
    constexpr size_t kRounds = 200;
    constexpr size_t kMinimumToggles = 500;
    std::atomic<bool> workersDone { false };
    std::atomic<bool> togglerStopped { false };
    std::atomic<size_t> toggles { 0 };
    std::thread toggler([&] {
        while (!workersDone.load()) {
            // A click: the value flips, and the box sends its message.
            window.Lock();
            box->SetValue(box->Value() == B_CONTROL_ON ? B_CONTROL_OFF : B_CONTROL_ON);
            const status_t invoked = box->Invoke();
            window.Unlock();
            if (invoked != B_OK || !window.WaitForPostedMessages())
                break;
            toggles.fetch_add(1);
        }
        togglerStopped.store(true);
    });

    std::vector<WorkerCounts> counts(kWorkers);
    std::vector<std::thread> workers;
    for (size_t worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            WorkerCounts& mine = counts[worker];
            for (size_t round = 0;
                 round < kRounds || (toggles.load() < kMinimumToggles && !togglerStopped.load());
                 ++round) {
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
    window.Quit();
    compression_setting.store(1);

    WorkerCounts total;
    for (const WorkerCounts& mine : counts) {
        total.encodes[0] += mine.encodes[0];
        total.encodes[1] += mine.encodes[1];
        total.decodes += mine.decodes;
        total.mismatches += mine.mismatches;
    }
    const size_t conversions = total.encodes[0] + total.encodes[1] + total.decodes;
    EXPECT_EQ(total.mismatches, 0u);
    EXPECT_FALSE(togglerStopped.load() && toggles.load() < kMinimumToggles)
        << "the box stopped toggling after " << toggles.load();
    // The box was toggled throughout, so both settings were met.
    EXPECT_GT(total.encodes[0], 0u);
    EXPECT_GT(total.encodes[1], 0u);
    RecordProperty("conversions", int(conversions));
    RecordProperty("toggles", int(toggles.load()));
    std::printf("%zu conversions (%zu unpacked and %zu packed encodes, %zu decodes), %zu toggles\n",
        conversions, total.encodes[0], total.encodes[1], total.decodes, toggles.load());
}

// One call with the options `flags` on: Translate to a Be bitmap, or with
// describe Identify. The result is the output's bytes (or the info record's)
// and the message's contents afterwards.
struct OptionResult {
    status_t status;
    std::vector<uint8> bytes;
    std::string message;
    bool operator==(const OptionResult&) const = default;
};

OptionResult ConvertWithOptions(std::span<const uint8> ilbm, const std::vector<const char*>& flags)
{
    BMessage message;
    bool describe = false;
    for (const char* flag : flags) {
        message.AddBool(flag, true);
        describe = describe || std::string(flag) == options::kDescribe;
    }
    MemoryIO source(ilbm);
    translator_info info = {};
    if (describe) {
        const status_t status = Identify(&source, nullptr, &message, &info, 0);
        const auto* infoBytes = reinterpret_cast<const uint8*>(&info);
        return { status, { infoBytes, infoBytes + sizeof(info) }, MessageContents(message) };
    }
    MemoryIO destination;
    info.type = kIlbmId;
    const status_t status = Translate(&source, &info, &message, B_TRANSLATOR_BITMAP, &destination);
    return { status, { destination.Buffer().begin(), destination.Buffer().end() },
        MessageContents(message) };
}

TEST(Threads, ConversionsWithDifferentOptionsNeverMix)
{
    const std::vector<std::vector<const char*>> variants = {
        {},
        { options::kAlpha },
        { options::kIndices },
        { options::kAlpha, options::kIndices },
        { options::kDescribe },
    };
    const std::vector<SampleImage> images = SampleIlbms();
    // expected[variant][image], one thread.
    std::vector<std::vector<OptionResult>> expected(variants.size());
    for (size_t variant = 0; variant < variants.size(); ++variant) {
        for (const SampleImage& image : images) {
            expected[variant].push_back(ConvertWithOptions(image.bytes, variants[variant]));
            ASSERT_EQ(expected[variant].back().status, B_OK) << image.name;
        }
    }
    // The options do change the results, so a conversion that took another
    // thread's options would show.
    for (size_t variant = 1; variant < variants.size(); ++variant)
        EXPECT_NE(expected[variant], expected[0]) << "variant " << variant;

    // Each worker keeps to one variant; neighbours take different ones.
    constexpr size_t kWorkers = 10;
    constexpr size_t kRounds = 300;
    std::atomic<size_t> mismatches { 0 };
    std::vector<std::thread> workers;
    for (size_t worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            const size_t variant = worker % variants.size();
            for (size_t round = 0; round < kRounds; ++round) {
                const size_t image = (worker * 3 + round) % images.size();
                if (ConvertWithOptions(images[image].bytes, variants[variant]) != expected[variant][image])
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(mismatches.load(), 0u);
}

} // namespace

namespace {

std::optional<std::vector<uint8>> PbmTranslateBytes(std::span<const uint8> input,
    uint32 sourceType, uint32 requestedType)
{
    MemoryIO source(input);
    MemoryIO destination;
    translator_info info = {};
    info.type = sourceType;
    if (PbmTranslate(&source, &info, nullptr, requestedType, &destination) != B_OK)
        return std::nullopt;
    return std::vector<uint8>(destination.Buffer().begin(), destination.Buffer().end());
}

// The PBM add-on's conversions on many threads while its own settings view
// keeps switching its setting: each PBM equals the single-threaded one of
// the setting its BMHD tells, each decode the single-threaded decode, and
// the ILBM add-on's writes, made at the same time, keep their own setting.
TEST(Threads, PbmConversionsFollowTheirOwnSettingView)
{
    std::vector<EncodeJob> encodeJobs;
    std::vector<DecodeJob> decodeJobs;
    for (const SampleImage& image : SampleBitmaps()) {
        const color_space colors = BitmapHeaderAt(image.bytes).colors;
        if (colors != B_CMAP8 && colors != B_GRAY1)
            continue;
        EncodeJob job { image.bytes, {} };
        for (uint8 setting : { uint8(0), uint8(1) }) {
            pbm_compression_setting.store(setting);
            std::optional<std::vector<uint8>> pbm
                = PbmTranslateBytes(image.bytes, B_TRANSLATOR_BITMAP, kPbmId);
            ASSERT_TRUE(pbm.has_value()) << image.name;
            std::optional<std::vector<uint8>> decoded
                = PbmTranslateBytes(*pbm, kPbmId, B_TRANSLATOR_BITMAP);
            ASSERT_TRUE(decoded.has_value()) << image.name;
            decodeJobs.push_back({ *pbm, *decoded });
            job.ilbm[setting] = std::move(*pbm);
        }
        encodeJobs.push_back(std::move(job));
    }
    pbm_compression_setting.store(1);
    ASSERT_FALSE(encodeJobs.empty());

    BView* view = nullptr;
    BRect extent;
    ASSERT_EQ(PbmMakeConfig(nullptr, &view, &extent), B_OK);
    auto* box = dynamic_cast<BControl*>(view);
    ASSERT_NE(box, nullptr);
    BWindow window(BRect(0.0f, 0.0f, extent.right, extent.bottom), "TarnwickPbm settings");
    window.AddChild(view);
    window.Show();

    constexpr size_t kWorkers = 8;
    constexpr size_t kRounds = 200;
    constexpr size_t kMinimumToggles = 300;
    std::atomic<bool> workersDone { false };
    std::atomic<bool> togglerStopped { false };
    std::atomic<size_t> toggles { 0 };
    std::thread toggler([&] {
        while (!workersDone.load()) {
            window.Lock();
            box->SetValue(box->Value() == B_CONTROL_ON ? B_CONTROL_OFF : B_CONTROL_ON);
            const status_t invoked = box->Invoke();
            window.Unlock();
            if (invoked != B_OK || !window.WaitForPostedMessages())
                break;
            toggles.fetch_add(1);
        }
        togglerStopped.store(true);
    });

    std::vector<WorkerCounts> counts(kWorkers);
    std::atomic<size_t> unpackedIlbms { 0 };
    std::vector<std::thread> workers;
    for (size_t worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            WorkerCounts& mine = counts[worker];
            for (size_t round = 0;
                 round < kRounds || (toggles.load() < kMinimumToggles && !togglerStopped.load());
                 ++round) {
                const size_t pick = worker * 7 + round;
                const EncodeJob& encode = encodeJobs[pick / 3 % encodeJobs.size()];
                if (pick % 3 == 0) {
                    std::optional<std::vector<uint8>> pbm
                        = PbmTranslateBytes(encode.bitmap, B_TRANSLATOR_BITMAP, kPbmId);
                    const uint8 setting = pbm && pbm->size() > kCompressionOffset
                        ? (*pbm)[kCompressionOffset]
                        : 2;
                    if (setting > 1 || *pbm != encode.ilbm[setting]) {
                        ++mine.mismatches;
                        continue;
                    }
                    ++mine.encodes[setting];
                } else if (pick % 3 == 1) {
                    const DecodeJob& job = decodeJobs[pick / 3 % decodeJobs.size()];
                    std::optional<std::vector<uint8>> bitmap
                        = PbmTranslateBytes(job.ilbm, kPbmId, B_TRANSLATOR_BITMAP);
                    if (!bitmap || *bitmap != job.bitmap) {
                        ++mine.mismatches;
                        continue;
                    }
                    ++mine.decodes;
                } else {
                    std::optional<std::vector<uint8>> ilbm
                        = TranslateBytes(encode.bitmap, B_TRANSLATOR_BITMAP, kIlbmId);
                    if (!ilbm || ilbm->size() <= kCompressionOffset
                        || (*ilbm)[kCompressionOffset] != 1)
                        unpackedIlbms.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    workersDone.store(true);
    toggler.join();
    window.Quit();
    pbm_compression_setting.store(1);

    WorkerCounts total;
    for (const WorkerCounts& mine : counts) {
        total.encodes[0] += mine.encodes[0];
        total.encodes[1] += mine.encodes[1];
        total.decodes += mine.decodes;
        total.mismatches += mine.mismatches;
    }
    EXPECT_EQ(total.mismatches, 0u);
    EXPECT_EQ(unpackedIlbms.load(), 0u) << "the ILBM add-on took the PBM add-on's setting";
    EXPECT_FALSE(togglerStopped.load() && toggles.load() < kMinimumToggles)
        << "the box stopped toggling after " << toggles.load();
    EXPECT_GT(total.encodes[0], 0u);
    EXPECT_GT(total.encodes[1], 0u);
    EXPECT_GT(total.decodes, 0u);
}

} // namespace
