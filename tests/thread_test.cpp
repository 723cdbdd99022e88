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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

// One conversion by `translate`, the ILBM add-on's Translate or the PBM
// add-on's, without options.
std::optional<std::vector<uint8>> TranslateBytes(TranslateFunction translate,
    std::span<const uint8> input, uint32 sourceType, uint32 requestedType)
{
    MemoryIO source(input);
    MemoryIO destination;
    translator_info info = {};
    info.type = sourceType;
    if (translate(&source, &info, nullptr, requestedType, &destination) != B_OK)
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

// Runs `round(worker, round, mine)` on `workers` threads at once, each
// with counts of its own, for at least `rounds` rounds each and then while
// `goOn()`; returns the counts summed once all threads are done.
template <typename Round, typename GoOn>
WorkerCounts RunWorkers(size_t workers, size_t rounds, GoOn goOn, Round round)
{
    std::vector<WorkerCounts> counts(workers);
    std::vector<std::thread> threads;
    for (size_t worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&, worker] {
            for (size_t index = 0; index < rounds || goOn(); ++index)
                round(worker, index, counts[worker]);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    WorkerCounts total;
    for (const WorkerCounts& mine : counts) {
        total.encodes[0] += mine.encodes[0];
        total.encodes[1] += mine.encodes[1];
        total.decodes += mine.decodes;
        total.mismatches += mine.mismatches;
    }
    return total;
}

// The expected results, one thread, each value of `setting` in turn: each
// image written as `fileType` by `translate`, and each file decoded back.
void MakeExpectedJobs(const std::vector<SampleImage>& images, std::atomic<uint8>& setting,
    TranslateFunction translate, uint32 fileType, std::vector<EncodeJob>& encodeJobs,
    std::vector<DecodeJob>& decodeJobs)
{
    for (const SampleImage& image : images) {
        EncodeJob job { image.bytes, {} };
        for (uint8 value : { uint8(0), uint8(1) }) {
            setting.store(value);
            std::optional<std::vector<uint8>> file
                = TranslateBytes(translate, image.bytes, B_TRANSLATOR_BITMAP, fileType);
            ASSERT_TRUE(file.has_value()) << image.name;
            std::optional<std::vector<uint8>> decoded
                = TranslateBytes(translate, *file, fileType, B_TRANSLATOR_BITMAP);
            ASSERT_TRUE(decoded.has_value()) << image.name;
            decodeJobs.push_back({ *file, *decoded });
            job.ilbm[value] = std::move(*file);
        }
        encodeJobs.push_back(std::move(job));
    }
    setting.store(1);
}

// A write made on a worker: it must equal the single-threaded write with
// the setting that its BMHD's compression byte tells.
void CountEncode(const std::optional<std::vector<uint8>>& file, const EncodeJob& job,
    WorkerCounts& mine)
{
    const uint8 setting
        = file && file->size() > kCompressionOffset ? (*file)[kCompressionOffset] : 2;
    if (setting > 1 || *file != job.ilbm[setting]) {
        ++mine.mismatches;
        return;
    }
    ++mine.encodes[setting];
}

// A decode made on a worker: it must equal the single-threaded one.
void CountDecode(const std::optional<std::vector<uint8>>& bitmap, const DecodeJob& job,
    WorkerCounts& mine)
{
    if (!bitmap || *bitmap != job.bitmap) {
        ++mine.mismatches;
        return;
    }
    ++mine.decodes;
}

// The settings view as a host shows it: made by an add-on's MakeConfig, in
// a window of its own, whose thread handles the box's messages; and a
// toggling thread that clicks the box, so that the value flips and the box
// sends its message, until Stop.
class ClickedSettingView {
public:
    ~ClickedSettingView() { Stop(); }

    void Open(MakeConfigFunction makeConfig, const char* title)
    {
        BView* view = nullptr;
        BRect extent;
        ASSERT_EQ(makeConfig(nullptr, &view, &extent), B_OK);
        auto* box = dynamic_cast<BControl*>(view);
        ASSERT_NE(box, nullptr);
        fWindow = std::make_unique<BWindow>(BRect(0.0f, 0.0f, extent.right, extent.bottom), title);
        fWindow->AddChild(view);
        fWindow->Show();
        fToggler = std::thread([this, box] {
            while (!fDone.load()) {
                fWindow->Lock();
                box->SetValue(box->Value() == B_CONTROL_ON ? B_CONTROL_OFF : B_CONTROL_ON);
                const status_t invoked = box->Invoke();
                fWindow->Unlock();
                if (invoked != B_OK || !fWindow->WaitForPostedMessages())
                    break;
                fToggles.fetch_add(1);
            }
            fStopped.store(true);
        });
    }

    // Ends the clicks, then the window.
    void Stop()
    {
        fDone.store(true);
        if (fToggler.joinable())
            fToggler.join();
        if (fWindow != nullptr)
            fWindow->Quit();
    }

    size_t Toggles() const { return fToggles.load(); }
    bool TogglerStopped() const { return fStopped.load(); }
    // The box is still being toggled and has not been `toggles` times yet.
    bool WantsToggles(size_t toggles) const { return Toggles() < toggles && !TogglerStopped(); }

private:
    std::unique_ptr<BWindow> fWindow;
    std::thread fToggler;
    std::atomic<bool> fDone { false };
    std::atomic<bool> fStopped { false };
    std::atomic<size_t> fToggles { 0 };
};

TEST(Threads, ConcurrentConversionsMatchSingleThreadedOnes)
{
    std::vector<EncodeJob> encodeJobs;
    std::vector<DecodeJob> decodeJobs;
    ASSERT_NO_FATAL_FAILURE(MakeExpectedJobs(SampleBitmaps(), compression_setting, Translate,
        kIlbmId, encodeJobs, decodeJobs));

    ClickedSettingView settings;
    ASSERT_NO_FATAL_FAILURE(settings.Open(MakeConfig, "Tarnwick settings"));

    // Each worker makes at least kRounds conversions, and all keep going
    // until the box has been toggled kMinimumToggles times, so that the
    // setting changes many times while conversions run.
    constexpr size_t kWorkers = 8;
    constexpr size_t kRounds = 200;
    constexpr size_t kMinimumToggles = 500;
    const WorkerCounts total = RunWorkers(
        kWorkers, kRounds, [&] { return settings.WantsToggles(kMinimumToggles); },
        [&](size_t worker, size_t round, WorkerCounts& mine) {
            // Neighbouring workers take different images and directions.
            const size_t pick = worker * 7 + round;
            if (pick % 2 == 0) {
                const EncodeJob& job = encodeJobs[pick / 2 % encodeJobs.size()];
                CountEncode(TranslateBytes(Translate, job.bitmap, B_TRANSLATOR_BITMAP, kIlbmId),
                    job, mine);
            } else {
                const DecodeJob& job = decodeJobs[pick / 2 % decodeJobs.size()];
                CountDecode(TranslateBytes(Translate, job.ilbm, kIlbmId, B_TRANSLATOR_BITMAP),
                    job, mine);
            }
        });
    settings.Stop();
    compression_setting.store(1);

    const size_t conversions = total.encodes[0] + total.encodes[1] + total.decodes;
    EXPECT_EQ(total.mismatches, 0u);
    EXPECT_FALSE(settings.TogglerStopped() && settings.Toggles() < kMinimumToggles)
        << "the box stopped toggling after " << settings.Toggles();
    // The box was toggled throughout, so both settings were met.
    EXPECT_GT(total.encodes[0], 0u);
    EXPECT_GT(total.encodes[1], 0u);
    RecordProperty("conversions", int(conversions));
    RecordProperty("toggles", int(settings.Toggles()));
    std::printf("%zu conversions (%zu unpacked and %zu packed encodes, %zu decodes), %zu toggles\n",
        conversions, total.encodes[0], total.encodes[1], total.decodes, settings.Toggles());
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

// The PBM add-on's conversions on many threads while its own settings view
// keeps switching its setting: each PBM equals the single-threaded one of
// the setting its BMHD tells, each decode the single-threaded decode, and
// the ILBM add-on's writes, made at the same time, keep their own setting.
TEST(Threads, PbmConversionsFollowTheirOwnSettingView)
{
    std::vector<SampleImage> images;
    for (const SampleImage& image : SampleBitmaps()) {
        const color_space colors = BitmapHeaderAt(image.bytes).colors;
        if (colors == B_CMAP8 || colors == B_GRAY1)
            images.push_back(image);
    }
    std::vector<EncodeJob> encodeJobs;
    std::vector<DecodeJob> decodeJobs;
    ASSERT_NO_FATAL_FAILURE(MakeExpectedJobs(images, pbm_compression_setting, PbmTranslate, kPbmId,
        encodeJobs, decodeJobs));
    ASSERT_FALSE(encodeJobs.empty());

    ClickedSettingView settings;
    ASSERT_NO_FATAL_FAILURE(settings.Open(PbmMakeConfig, "TarnwickPbm settings"));

    constexpr size_t kWorkers = 8;
    constexpr size_t kRounds = 200;
    constexpr size_t kMinimumToggles = 300;
    std::atomic<size_t> unpackedIlbms { 0 };
    const WorkerCounts total = RunWorkers(
        kWorkers, kRounds, [&] { return settings.WantsToggles(kMinimumToggles); },
        [&](size_t worker, size_t round, WorkerCounts& mine) {
            const size_t pick = worker * 7 + round;
            const EncodeJob& encode = encodeJobs[pick / 3 % encodeJobs.size()];
            if (pick % 3 == 0) {
                CountEncode(TranslateBytes(PbmTranslate, encode.bitmap, B_TRANSLATOR_BITMAP, kPbmId),
                    encode, mine);
            } else if (pick % 3 == 1) {
                const DecodeJob& job = decodeJobs[pick / 3 % decodeJobs.size()];
                CountDecode(TranslateBytes(PbmTranslate, job.ilbm, kPbmId, B_TRANSLATOR_BITMAP),
                    job, mine);
            } else {
                std::optional<std::vector<uint8>> ilbm
                    = TranslateBytes(Translate, encode.bitmap, B_TRANSLATOR_BITMAP, kIlbmId);
                if (!ilbm || ilbm->size() <= kCompressionOffset
                    || (*ilbm)[kCompressionOffset] != 1)
                    unpackedIlbms.fetch_add(1);
            }
        });
    settings.Stop();
    pbm_compression_setting.store(1);

    EXPECT_EQ(total.mismatches, 0u);
    EXPECT_EQ(unpackedIlbms.load(), 0u) << "the ILBM add-on took the PBM add-on's setting";
    EXPECT_FALSE(settings.TogglerStopped() && settings.Toggles() < kMinimumToggles)
        << "the box stopped toggling after " << settings.Toggles();
    EXPECT_GT(total.encodes[0], 0u);
    EXPECT_GT(total.encodes[1], 0u);
    EXPECT_GT(total.decodes, 0u);
}

} // namespace
