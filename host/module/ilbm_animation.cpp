#include "ilbm_animation.h"

#include "color_cycling.h"
#include "host_services.h"
#include "png/held_memory.h"

#include "formats/be_bitmap.h"
#include "formats/options.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Takes the add-on's B_CMAP8 bitmap of indices and keeps its pixels whole,
// one byte a pixel, with the memory taken from the budget.
class IndexCapture final : public BPositionIO {
public:
    ssize_t Write(const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const uint8*>(data);
        size_t left = size;
        while (left > 0) {
            if (fHeaderFilled < kBitmapHeaderBytes) {
                const size_t part = std::min(left, kBitmapHeaderBytes - fHeaderFilled);
                std::memcpy(fHeader + fHeaderFilled, bytes, part);
                fHeaderFilled += part;
                bytes += part;
                left -= part;
                if (fHeaderFilled == kBitmapHeaderBytes && !Allocate())
                    return B_ERROR;
                continue;
            }
            const uint64 total = uint64(fRowBytes) * fHeight;
            if (fFilled >= total)
                return B_ERROR;
            const uint64 row = fFilled / fRowBytes;
            const uint64 column = fFilled % fRowBytes;
            const size_t part = size_t(std::min<uint64>(left, fRowBytes - column));
            if (column < fWidth) {
                const size_t kept = size_t(std::min<uint64>(part, fWidth - column));
                std::memcpy(fPixels.get() + row * fWidth + column, bytes, kept);
            }
            fFilled += part;
            bytes += part;
            left -= part;
        }
        fPosition += off_t(size);
        return ssize_t(size);
    }

    ssize_t Read(void*, size_t) override { return B_ERROR; }
    ssize_t WriteAt(off_t, const void*, size_t) override { return B_ERROR; }
    off_t Seek(off_t position, uint32 seekMode) override
    {
        if ((seekMode == SEEK_SET && position == fPosition) || (seekMode == SEEK_CUR && position == 0))
            return fPosition;
        return B_ERROR;
    }
    off_t Position() const override { return fPosition; }

    bool Complete() const { return fPixels != nullptr && fFilled == uint64(fRowBytes) * fHeight; }
    uint32 Width() const { return fWidth; }
    uint32 Height() const { return fHeight; }
    const uint8* Pixels() const { return fPixels.get(); }

private:
    bool Allocate()
    {
        const TranslatorBitmap header = DecodeBitmapHeader(fHeader);
        if (header.colors != B_CMAP8 || header.bounds.right < header.bounds.left
            || header.bounds.bottom < header.bounds.top)
            return false;
        fWidth = uint32(header.bounds.right - header.bounds.left + 1);
        fHeight = uint32(header.bounds.bottom - header.bounds.top + 1);
        fRowBytes = header.rowBytes;
        if (fRowBytes < fWidth || fWidth == 0 || fHeight == 0)
            return false;
        if (!fHeld.Reserve(uint64(fWidth) * fHeight))
            return false;
        fPixels.reset(new uint8[size_t(fWidth) * fHeight]);
        return true;
    }

    unsigned char fHeader[kBitmapHeaderBytes] = {};
    size_t fHeaderFilled = 0;
    uint32 fWidth = 0;
    uint32 fHeight = 0;
    uint32 fRowBytes = 0;
    uint64 fFilled = 0;
    off_t fPosition = 0;
    HeldMemory fHeld;
    std::unique_ptr<uint8[]> fPixels;
};

// A frame's time in a fcTL: 1/60 s exactly while it fits, else whole
// seconds.
PngFrameDelay DelayOfTicks(uint64 ticks)
{
    if (ticks <= 0xFFFF)
        return { uint16(ticks), uint16(kTicksPerSecond) };
    return { uint16(std::min<uint64>((ticks + kTicksPerSecond / 2) / kTicksPerSecond, 0xFFFF)), 1 };
}

// The rectangle of pixels whose shown register differs between two tables;
// empty (width 0) when none does.
PngFrameControl ChangedRectangle(const uint8* pixels, uint32 width, uint32 height,
    const RegisterMap& before, const RegisterMap& after)
{
    std::array<bool, 256> differs {};
    for (size_t index = 0; index < differs.size(); ++index)
        differs[index] = before[index] != after[index];
    uint32 left = width, right = 0, top = height, bottom = 0;
    for (uint32 y = 0; y < height; ++y) {
        const uint8* row = pixels + size_t(y) * width;
        uint32 x = 0;
        while (x < width && !differs[row[x]])
            ++x;
        if (x == width)
            continue;
        uint32 last = width - 1;
        while (!differs[row[last]])
            --last;
        left = std::min(left, x);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (left == width)
        return {};
    return { left, top, right - left + 1, bottom - top + 1, {} };
}

const char* NoRegistersReason(const IlbmFacts& ilbm)
{
    if (ilbm.ham)
        return "a HAM image's pixels hold no registers to cycle (only its base colours would move)";
    if (ilbm.linePalette)
        return "its registers change from line to line, which a cycling frame cannot show";
    if (ilbm.masking == kMaskingHasMask)
        return "an image with a mask plane is not animated";
    return "a true-colour image has no registers to cycle";
}

AnimationOutcome WriteApng(const IndexCapture& image, const IlbmPngPlan& plan,
    std::span<const uint8> palette, const std::vector<CyclingRange>& ranges,
    const CyclePlan& cycle, const ConversionOptions& options, BPositionIO* output,
    std::string& error)
{
    const uint32 width = image.Width();
    const uint32 height = image.Height();
    std::vector<uint8> transparency;
    if (plan.transparentIndex.has_value()) {
        transparency.assign(size_t(*plan.transparentIndex) + 1, 0xFF);
        transparency.back() = 0x00;
    }
    PngFormat format;
    format.width = width;
    format.height = height;
    format.colorType = PngColorType::kPalette;
    // A byte an index whatever the planes: ffmpeg's reader of APNG places
    // the rectangles of lower depths wrongly, and deflate takes back most
    // of what the unused bits cost.
    format.bitDepth = 8;
    format.palette = palette;
    format.transparency = transparency;
    format.physicalSize = plan.physicalSize;
    format.ancillary = plan.ancillary;
    format.animation = PngAnimation { uint32(cycle.frames.size()), 0,
        DelayOfTicks(cycle.frames.front().ticks) };
    const uint64 rowBytes = PngRowBytes(format);
    // One changed rectangle, at most the whole image.
    HeldMemory held;
    if (!held.Reserve(rowBytes * height)) {
        error = "interrupted";
        return AnimationOutcome::kFailed;
    }
    std::unique_ptr<uint8[]> rectangle(new uint8[size_t(rowBytes * height)]);

    ParallelPngWriter writer(options.png);
    if (!writer.Start(output, format, error))
        return AnimationOutcome::kFailed;
    for (uint32 y = 0; y < height; ++y) {
        if (!writer.WriteRow(std::span<const uint8>(image.Pixels() + size_t(y) * width, width),
                error))
            return AnimationOutcome::kFailed;
    }
    if (!writer.EndFirstFrame(error))
        return AnimationOutcome::kFailed;

    CycleClock clock(ranges);
    RegisterMap before = clock.Map();
    uint64 tick = 0;
    for (size_t frame = 1; frame < cycle.frames.size(); ++frame) {
        if (HostInterruptRequested()) {
            error = "interrupted";
            return AnimationOutcome::kFailed;
        }
        while (tick < cycle.frames[frame].tick) {
            clock.Tick();
            ++tick;
        }
        const RegisterMap& after = clock.Map();
        PngFrameControl control = ChangedRectangle(image.Pixels(), width, height, before, after);
        control.delay = DelayOfTicks(cycle.frames[frame].ticks);
        uint8* shown = rectangle.get();
        for (uint32 row = 0; row < control.height; ++row) {
            const uint8* source = image.Pixels() + size_t(control.y + row) * width + control.x;
            for (uint32 x = 0; x < control.width; ++x)
                *shown++ = after[source[x]];
        }
        if (!writer.WriteFrame(control,
                std::span<const uint8>(rectangle.get(), size_t(control.width) * control.height),
                error))
            return AnimationOutcome::kFailed;
        before = after;
    }
    if (!writer.Finish(error))
        return AnimationOutcome::kFailed;
    return AnimationOutcome::kAnimated;
}

// The still image, as a conversion without animation writes it.
AnimationOutcome WriteStill(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
    const ConversionOptions& options, BPositionIO* output, std::string& error)
{
    const IlbmPngRequest request { options.opaque, false, options.png };
    if (options.animation.kind != AnimationKind::kPng) {
        error = "has no colour cycling to animate";
        return AnimationOutcome::kFailed;
    }
    return ConvertIlbmToPng(addon, input, facts, request, output, error)
            == IlbmPngOutcome::kConverted
        ? AnimationOutcome::kStill
        : AnimationOutcome::kFailed;
}

std::string Seconds(uint64 ticks)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", double(ticks) / kTicksPerSecond);
    return text;
}

} // namespace

AnimationOutcome ConvertIlbmToAnimation(const LoadedAddon& addon, BPositionIO* input,
    const ImageFacts& facts, const ConversionOptions& options, BPositionIO* output,
    std::string& note, std::string& error)
{
    note.clear();
    error.clear();
    const IlbmFacts& ilbm = facts.ilbm;
    const IlbmPngPlan plan = PlanIlbmPng(ilbm);
    if (plan.kind != IlbmPngKind::kIndexed) {
        note = std::string("written as a still image: ") + NoRegistersReason(ilbm);
        return WriteStill(addon, input, facts, options, output, error);
    }
    const std::vector<CyclingRange> ranges = MovingRanges(ilbm.extras, uint32(1) << ilbm.planes);
    if (ranges.empty()) {
        note = "written as a still image: no colour range moves";
        return WriteStill(addon, input, facts, options, output, error);
    }

    BMessage extension;
    extension.AddBool(options::kIndices, true);
    if (ilbm.display)
        extension.AddBool(options::kDisplay, true);
    IndexCapture image;
    input->Seek(0, SEEK_SET);
    if (addon.translate(input, &facts.info, &extension, kBitmapType, &image) != B_OK
        || !image.Complete())
        return AnimationOutcome::kFailed;
    const void* paletteData = nullptr;
    ssize_t paletteBytes = 0;
    if (extension.FindData(options::kPalette, B_RAW_TYPE, &paletteData, &paletteBytes) != B_OK
        || paletteBytes <= 0 || paletteBytes % 3 != 0
        || size_t(paletteBytes) / 3 > (size_t(1) << plan.bitDepth))
        return AnimationOutcome::kFailed;
    const std::span<const uint8> palette(static_cast<const uint8*>(paletteData),
        size_t(paletteBytes));

    std::array<bool, 256> used {};
    const size_t pixels = size_t(image.Width()) * image.Height();
    for (size_t index = 0; index < pixels; ++index)
        used[image.Pixels()[index]] = true;
    const CyclePlan cycle = PlanCycle(ranges, used, options.animation.maxFrames);
    if (cycle.frames.size() < 2) {
        note = "written as a still image: no pixel holds a register that moves";
        return WriteStill(addon, input, facts, options, output, error);
    }
    AnimationOutcome outcome = AnimationOutcome::kFailed;
    switch (options.animation.kind) {
    case AnimationKind::kPng:
    case AnimationKind::kNone:
        outcome = WriteApng(image, plan, palette, ranges, cycle, options, output, error);
        break;
    case AnimationKind::kGif:
    case AnimationKind::kWebp:
        error = "this animation format is not written yet";
        return AnimationOutcome::kFailed;
    }
    if (outcome == AnimationOutcome::kAnimated && cycle.capped)
        note = "the colour cycle is longer than " + std::to_string(cycle.frames.size())
            + " frames (--max-frames): the animation stops after " + Seconds(cycle.loopTicks)
            + " and starts over";
    return outcome;
}
