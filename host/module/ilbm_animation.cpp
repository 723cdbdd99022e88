/*
 * Turns an indexed ILBM into a looping APNG, GIF or WebP, or into a still when nothing moves.
 * ConvertIlbmToAnimation has the add-on decode the indices into an IndexCapture, reads back the
 * palette that it left in the message, has PlanCycle lay out the frames, and passes all of it to
 * one of three writers. Each writer puts out the image at tick 0, then steps a CycleClock forward
 * from frame to frame and draws the same indices through the clock's register map. Between frames
 * they ask whether the host wants to stop, and report that as "interrupted".
 */
#include "ilbm_animation.h"

#include "color_cycling.h"
#include "host_services.h"
#include "png/held_memory.h"

#include "formats/be_bitmap.h"
#include "formats/options.h"
#include "streams/sequential_output.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Takes the add-on's B_CMAP8 bitmap of indices and keeps its pixels whole,
// one byte a pixel, with the memory taken from the budget.
class IndexCapture final : public SequentialOutput {
public:
    // Accepts the bitmap in pieces of whatever size: fHeaderFilled and fFilled remember between
    // calls how far the header and the rows have come. The header has to be whole before the first
    // pixel byte is placed, since the size of the rows comes from it.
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
            // The total counts row padding as well. Bytes beyond it are refused, and as a total of
            // 0 is refused too, the divisions by fRowBytes below are not reached with an empty
            // row.
            const uint64 total = uint64(fRowBytes) * fHeight;
            if (fFilled >= total)
                return B_ERROR;
            const uint64 row = fFilled / fRowBytes;
            const uint64 column = fFilled % fRowBytes;
            // Cuts the piece at the end of its row, so that each pass lies in one row. With a
            // width of 5 and 8 bytes a row, 10 bytes arriving at fFilled 3 become a piece of 5, of
            // which 2 are pixels and 3 padding, and then a piece of 5 pixels for row 1, stored
            // from offset 5.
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

    off_t Position() const override { return fPosition; }

    // A decode that stopped early leaves fFilled short of the total, padding included, so success
    // from the add-on is not enough by itself.
    bool Complete() const { return fPixels != nullptr && fFilled == uint64(fRowBytes) * fHeight; }
    uint32 Width() const { return fWidth; }
    uint32 Height() const { return fHeight; }
    const uint8* Pixels() const { return fPixels.get(); }

private:
    // Checks the header and sets up the pixel buffer; false makes the Write that completed the
    // header fail, which tells the add-on to stop.
    bool Allocate()
    {
        const TranslatorBitmap header = DecodeBitmapHeader(fHeader);
        if (header.colors != B_CMAP8 || header.bounds.right < header.bounds.left
            || header.bounds.bottom < header.bounds.top)
            return false;
        // Be bounds include their last pixel: 0 to 319 is a width of 320.
        fWidth = uint32(header.bounds.right - header.bounds.left + 1);
        fHeight = uint32(header.bounds.bottom - header.bounds.top + 1);
        fRowBytes = header.rowBytes;
        if (fRowBytes < fWidth || fWidth == 0 || fHeight == 0)
            return false;
        // Reserved before it is allocated, so that an image over the budget is refused without
        // touching the memory. The row padding is not stored and so not counted.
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
    // Declared before fPixels and so destroyed after it: the reservation outlives the buffer that
    // it covers.
    HeldMemory fHeld;
    std::unique_ptr<uint8[]> fPixels;
};

// A frame's time in a fcTL: 1/60 s exactly while it fits, else whole
// seconds.
PngFrameDelay DelayOfTicks(uint64 ticks)
{
    if (ticks <= 0xFFFF)
        return { uint16(ticks), uint16(kTicksPerSecond) };
    // For example 65536 ticks do not fit 16 bits and become (65536 + 30) / 60 = 1092 whole
    // seconds; the seconds themselves stop at 65535.
    return { uint16(std::min<uint64>((ticks + kTicksPerSecond / 2) / kTicksPerSecond, 0xFFFF)), 1 };
}

// The rectangle of pixels whose shown register differs between two tables;
// empty (width 0) when none does.
PngFrameControl ChangedRectangle(const uint8* pixels, uint32 width, uint32 height,
    const RegisterMap& before, const RegisterMap& after)
{
    // Comparing the 256 table entries once leaves a single lookup for each pixel. A register that
    // differs but that no pixel holds does not widen the rectangle.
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
        // Needs no bound: the scan from the left found a differing pixel in this row, so this one
        // stops there at the latest.
        while (!differs[row[last]])
            --last;
        left = std::min(left, x);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    // `left` still at its starting value means that no row had a difference.
    if (left == width)
        return {};
    // The edges are inclusive, hence the + 1. Changes at columns 3 to 7 of row 10 and 5 to 9 of
    // row 12 give x 3, y 10, width 7 and height 3. The delay stays empty for the caller to fill
    // in.
    return { left, top, right - left + 1, bottom - top + 1, {} };
}

// Expects an image that PlanIlbmPng did not plan as indexed; the last reason is what remains once
// the three checks have failed. The order decides for an image with several obstacles: a HAM image
// with a mask plane is reported as HAM.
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

// Writes the whole image as the first frame and then, for each later frame, the rectangle that
// changed. `cycle` must hold at least one frame, since the first one's delay goes into the format
// before anything is written.
AnimationOutcome WriteApng(const IndexCapture& image, const IlbmPngPlan& plan,
    std::span<const uint8> palette, const std::vector<CyclingRange>& ranges,
    const CyclePlan& cycle, const ConversionOptions& options, BPositionIO* output,
    std::string& error)
{
    const uint32 width = image.Width();
    const uint32 height = image.Height();
    std::vector<uint8> transparency;
    if (plan.transparentIndex.has_value()) {
        // One alpha byte for each entry up to the transparent one; entries after it are opaque by
        // default. Index 5 gives five bytes of 0xFF and then 0x00.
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
    // The frame count is declared up front, so the loop below has to write exactly the frames that
    // the plan holds. A play count of 0 repeats for ever.
    format.animation = PngAnimation { uint32(cycle.frames.size()), 0,
        DelayOfTicks(cycle.frames.front().ticks) };
    const uint64 rowBytes = PngRowBytes(format);
    // One changed rectangle, at most the whole image.
    HeldMemory held;
    // Taken at the size of the full image, so that one buffer serves the rectangle of every later
    // frame.
    if (!held.Reserve(rowBytes * height)) {
        error = "interrupted";
        return AnimationOutcome::kFailed;
    }
    std::unique_ptr<uint8[]> rectangle(new uint8[size_t(rowBytes * height)]);

    ParallelPngWriter writer(options.png);
    if (!writer.Start(output, format, error))
        return AnimationOutcome::kFailed;
    // The first frame takes the indices as they were decoded, without a table, because at tick 0
    // each register still shows its own colour.
    for (uint32 y = 0; y < height; ++y) {
        if (!writer.WriteRow(std::span<const uint8>(image.Pixels() + size_t(y) * width, width),
                error))
            return AnimationOutcome::kFailed;
    }
    if (!writer.EndFirstFrame(error))
        return AnimationOutcome::kFailed;

    CycleClock clock(ranges);
    // A copy, because the clock moves on while this table has to stay as the previous frame showed
    // it.
    RegisterMap before = clock.Map();
    uint64 tick = 0;
    for (size_t frame = 1; frame < cycle.frames.size(); ++frame) {
        if (HostInterruptRequested()) {
            error = "interrupted";
            return AnimationOutcome::kFailed;
        }
        // The clock only runs forward, one tick at a time, so the frames must come in rising order
        // of tick. A frame that starts at tick 12 after one at tick 8 takes four steps.
        while (tick < cycle.frames[frame].tick) {
            clock.Tick();
            ++tick;
        }
        const RegisterMap& after = clock.Map();
        PngFrameControl control = ChangedRectangle(image.Pixels(), width, height, before, after);
        control.delay = DelayOfTicks(cycle.frames[frame].ticks);
        uint8* shown = rectangle.get();
        // Packs the rectangle's rows one after another without a gap, which is why the span below
        // is width times height bytes and not whole image rows.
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

// Calls `draw(frame, before, after)` for each frame after the first, with
// the tables of the frame before and of this one.
template <typename Draw>
bool ForEachLaterFrame(const std::vector<CyclingRange>& ranges, const CyclePlan& cycle,
    std::string& error, Draw&& draw)
{
    CycleClock clock(ranges);
    RegisterMap before = clock.Map();
    uint64 tick = 0;
    for (size_t frame = 1; frame < cycle.frames.size(); ++frame) {
        if (HostInterruptRequested()) {
            // Sets the error itself, whereas a `draw` that returns false leaves the reason to its
            // caller. WriteGif tells the two apart by whether `error` is empty.
            error = "interrupted";
            return false;
        }
        while (tick < cycle.frames[frame].tick) {
            clock.Tick();
            ++tick;
        }
        if (!draw(frame, before, clock.Map()))
            return false;
        before = clock.Map();
    }
    return true;
}

// GIF counts hundredths of a second, and browsers show a delay of 1 or 0
// as 10: each delay is at least 2, and the rounding of each is carried
// into the next, so that the whole loop keeps its length where it can.
class GifDelays {
public:
    uint16 Next(uint64 endTick)
    {
        // The end of the frame in hundredths, measured from the start of the loop, so rounding
        // does not add up. Frames of 4 ticks end at 7, 13 and 20 and get delays of 7, 6 and 7: 0.2
        // s for 12 ticks. Frames of 1 tick are held at the minimum of 2 each, and there the loop
        // does run longer. Call it once for each frame, in order, with rising end ticks.
        const uint64 target = (endTick * 100 + kTicksPerSecond / 2) / kTicksPerSecond;
        const uint64 delay = std::clamp<uint64>(target > fShown ? target - fShown : 0, 2, 0xFFFF);
        fShown += delay;
        return uint16(delay);
    }

private:
    uint64 fShown = 0; // hundredths given so far
};

// The library's output callback. It reports a short or failed write as 0 bytes, and the library
// takes a count other than the one it asked for as a write error.
int WriteGifBytes(GifFileType* gif, const GifByteType* bytes, int count)
{
    auto* output = static_cast<BPositionIO*>(gif->UserData);
    return output->Write(bytes, size_t(count)) == ssize_t(count) ? count : 0;
}

// Closes the file on the paths that return early. Their error is already set, so the status is
// dropped; the path that succeeds releases the pointer and closes the file itself to see the
// status.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int status = 0;
        EGifCloseFile(gif, &status);
    }
};

struct ColorMapFree {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Writes one global colour map and animates by changing the indices, not the colours. It also
// takes a plan of a single frame, which gives a GIF that does not move.
AnimationOutcome WriteGif(const IndexCapture& image, const IlbmPngPlan& plan,
    std::span<const uint8> palette, const std::vector<CyclingRange>& ranges,
    const CyclePlan& cycle, BPositionIO* output, std::string& error)
{
    const uint32 width = image.Width();
    const uint32 height = image.Height();
    if (width > 0xFFFF || height > 0xFFFF) {
        error = "the image is too large for a GIF (at most 65535 x 65535 pixels)";
        return AnimationOutcome::kFailed;
    }
    // A transparent register keeps its transparency only while no range
    // moves it: a GIF frame's transparent pixels show the frame under it.
    std::optional<uint8> transparent = plan.transparentIndex;
    for (const CyclingRange& range : ranges) {
        if (transparent
            && std::find(range.registers.begin(), range.registers.end(), *transparent)
                != range.registers.end())
            transparent.reset();
    }
    const size_t entries = palette.size() / 3;
    // The library makes colour maps only in powers of two: 20 entries need a map of 32, and a
    // single entry still needs 2. The caller has limited the palette to 256 entries, so the map
    // does not outgrow a GIF. The slots left over are black.
    int mapSize = 2;
    while (size_t(mapSize) < entries)
        mapSize *= 2;
    std::unique_ptr<ColorMapObject, ColorMapFree> map(GifMakeMapObject(mapSize, nullptr));
    if (map == nullptr) {
        error = "out of memory";
        return AnimationOutcome::kFailed;
    }
    for (int index = 0; index < mapSize; ++index) {
        GifColorType& colour = map->Colors[index];
        colour = { 0, 0, 0 };
        if (size_t(index) < entries)
            colour = { palette[index * 3], palette[index * 3 + 1], palette[index * 3 + 2] };
    }
    int status = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(output, WriteGifBytes, &status));
    if (gif == nullptr) {
        error = "out of memory";
        return AnimationOutcome::kFailed;
    }
    // Extensions belong to GIF89a. The version has to be chosen before the screen descriptor,
    // since the file's signature is written with it.
    EGifSetGifVersion(gif.get(), true);
    const auto failed = [&] {
        error = std::string("cannot write the GIF: ") + GifErrorString(gif->Error);
        return AnimationOutcome::kFailed;
    };
    if (EGifPutScreenDesc(gif.get(), int(width), int(height), 8, 0, map.get()) != GIF_OK)
        return failed();
    // Loops for ever.
    static const GifByteType kLoop[] = { 1, 0, 0 };
    // The loop extension applies to the whole file and so stands after the screen descriptor and
    // before the first frame.
    if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) != GIF_OK
        || EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0") != GIF_OK
        || EGifPutExtensionBlock(gif.get(), sizeof(kLoop), kLoop) != GIF_OK
        || EGifPutExtensionTrailer(gif.get()) != GIF_OK)
        return failed();

    HeldMemory held;
    if (!held.Reserve(width)) {
        error = "interrupted";
        return AnimationOutcome::kFailed;
    }
    std::unique_ptr<GifPixelType[]> row(new GifPixelType[width]);
    GifDelays delays;
    // Writes one frame: its control extension, which applies to the image that follows it, then
    // the descriptor and the rows. `delays` keeps a running total, so this must be called in frame
    // order and once a frame.
    const auto putFrame = [&](const PngFrameControl& rectangle, uint64 endTick,
                              const RegisterMap& shown) {
        GraphicsControlBlock control {};
        // Leaves the frame on the screen, which is what allows the next one to hold only the
        // rectangle that changed.
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        control.DelayTime = delays.Next(endTick);
        control.TransparentColor = transparent ? int(*transparent) : NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const size_t extensionBytes = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(extensionBytes), extension)
                != GIF_OK
            || EGifPutImageDesc(gif.get(), int(rectangle.x), int(rectangle.y),
                   int(rectangle.width), int(rectangle.height), false, nullptr)
                != GIF_OK)
            return false;
        for (uint32 y = 0; y < rectangle.height; ++y) {
            const uint8* source = image.Pixels() + size_t(rectangle.y + y) * width + rectangle.x;
            for (uint32 x = 0; x < rectangle.width; ++x)
                row[x] = shown[source[x]];
            if (EGifPutLine(gif.get(), row.get(), int(rectangle.width)) != GIF_OK)
                return false;
        }
        return true;
    };
    // The table at tick 0, so that the first frame goes through the same code as the others.
    const RegisterMap identity = MapAtTick(ranges, 0);
    // The first frame starts at tick 0, so its length is also its end; later frames pass their
    // start plus their length.
    if (!putFrame({ 0, 0, width, height, {} }, cycle.frames.front().ticks, identity))
        return failed();
    bool written = ForEachLaterFrame(ranges, cycle, error,
        [&](size_t frame, const RegisterMap& before, const RegisterMap& after) {
            const CycleFrame& timing = cycle.frames[frame];
            return putFrame(ChangedRectangle(image.Pixels(), width, height, before, after),
                timing.tick + timing.ticks, after);
        });
    // An empty error means that the library refused a frame, and its own code then gives the
    // reason; otherwise the host's interruption has already been noted.
    if (!written)
        return error.empty() ? failed() : AnimationOutcome::kFailed;
    // Released first, so that the deleter does not close the file a second time. Closing writes
    // the GIF's trailer and can still fail. It frees the handle as well, so the reason is read
    // from `status` and not from the handle.
    GifFileType* closing = gif.release();
    if (EGifCloseFile(closing, &status) != GIF_OK) {
        error = std::string("cannot write the GIF: ") + GifErrorString(status);
        return AnimationOutcome::kFailed;
    }
    return AnimationOutcome::kAnimated;
}

struct AnimEncoderDelete {
    void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

// The time of a tick in milliseconds, rounded: each frame's length comes
// from the difference of two, so that no rounding adds up.
int MillisecondsOfTick(uint64 tick)
{
    return int(std::min<uint64>((tick * 1000 + kTicksPerSecond / 2) / kTicksPerSecond, INT32_MAX));
}

// Hands the encoder each frame as a full ARGB picture with its start time, and writes the
// assembled file to `output` in one piece at the end. Until then nothing reaches `output`.
AnimationOutcome WriteWebp(const IndexCapture& image, const IlbmPngPlan& plan,
    std::span<const uint8> palette, const std::vector<CyclingRange>& ranges,
    const CyclePlan& cycle, BPositionIO* output, std::string& error)
{
    const uint32 width = image.Width();
    const uint32 height = image.Height();
    if (width > uint32(WEBP_MAX_DIMENSION) || height > uint32(WEBP_MAX_DIMENSION)) {
        error = "the image is too large for a WebP (at most 16383 x 16383 pixels)";
        return AnimationOutcome::kFailed;
    }
    // The palette as ARGB, the transparent register at alpha 0.
    std::array<uint32, 256> argb {};
    // An entry of 0x11, 0x22, 0x33 becomes 0xFF112233. Entries beyond the palette keep the value 0
    // and are thus transparent.
    for (size_t index = 0; index < palette.size() / 3; ++index)
        argb[index] = 0xFF000000u | uint32(palette[index * 3]) << 16
            | uint32(palette[index * 3 + 1]) << 8 | palette[index * 3 + 2];
    if (plan.transparentIndex)
        argb[*plan.transparentIndex] = 0;

    WebPAnimEncoderOptions encoderOptions;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&encoderOptions) || !WebPConfigInit(&config)) {
        error = "the WebP library does not match the one built with";
        return AnimationOutcome::kFailed;
    }
    // A loop count of 0 repeats for ever.
    encoderOptions.anim_params.loop_count = 0;
    // Lossless keeps the palette's colours as they are; lossy coding would blur the edges between
    // the registers.
    config.lossless = 1;
    HeldMemory held;
    // Four bytes a pixel for the ARGB picture, which all frames share.
    if (!held.Reserve(uint64(width) * height * 4)) {
        error = "interrupted";
        return AnimationOutcome::kFailed;
    }
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDelete> encoder(
        WebPAnimEncoderNew(int(width), int(height), &encoderOptions));
    WebPPicture picture;
    if (encoder == nullptr || !WebPPictureInit(&picture)) {
        error = "out of memory";
        return AnimationOutcome::kFailed;
    }
    // Set before the allocation, which picks the ARGB or the YUV planes by it.
    picture.use_argb = 1;
    picture.width = int(width);
    picture.height = int(height);
    if (!WebPPictureAlloc(&picture)) {
        error = "out of memory";
        return AnimationOutcome::kFailed;
    }
    // Owns only the pixel buffer: the deleter frees what WebPPictureAlloc took, and the struct
    // itself stays on the stack. Taken after the allocation has succeeded.
    std::unique_ptr<WebPPicture, PictureFree> ownedPicture(&picture);
    const auto addFrame = [&](uint64 tick, const RegisterMap& shown) {
        for (uint32 y = 0; y < height; ++y) {
            const uint8* source = image.Pixels() + size_t(y) * width;
            // The stride is counted in pixels, not bytes, and may be larger than the width.
            uint32* target = picture.argb + size_t(y) * size_t(picture.argb_stride);
            for (uint32 x = 0; x < width; ++x)
                target[x] = argb[shown[source[x]]];
        }
        // The time given is the frame's start; how long it shows follows from the time of the next
        // call.
        if (WebPAnimEncoderAdd(encoder.get(), &picture, MillisecondsOfTick(tick), &config))
            return true;
        error = std::string("cannot write the WebP: ") + WebPAnimEncoderGetError(encoder.get());
        return false;
    };
    if (!addFrame(0, MapAtTick(ranges, 0)))
        return AnimationOutcome::kFailed;
    if (!ForEachLaterFrame(ranges, cycle, error,
            [&](size_t frame, const RegisterMap&, const RegisterMap& after) {
                return addFrame(cycle.frames[frame].tick, after);
            }))
        return AnimationOutcome::kFailed;
    WebPData assembled;
    WebPDataInit(&assembled);
    // A call without a picture gives the time at which the last frame ends. Without it the encoder
    // would have to guess that frame's length, and the loop would not last loopTicks.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, MillisecondsOfTick(cycle.loopTicks), nullptr)
        || !WebPAnimEncoderAssemble(encoder.get(), &assembled)) {
        error = std::string("cannot write the WebP: ") + WebPAnimEncoderGetError(encoder.get());
        return AnimationOutcome::kFailed;
    }
    const bool written
        = output->Write(assembled.bytes, assembled.size) == ssize_t(assembled.size);
    // The assembled bytes belong to this function and are freed whether or not the write
    // succeeded.
    WebPDataClear(&assembled);
    if (!written) {
        error = "write error";
        return AnimationOutcome::kFailed;
    }
    return AnimationOutcome::kAnimated;
}

// The still image, as a conversion without animation writes it.
AnimationOutcome WriteStillPng(const LoadedAddon& addon, BPositionIO* input,
    const ImageFacts& facts, const ConversionOptions& options, BPositionIO* output,
    std::string& error)
{
    const IlbmPngRequest request { options.opaque, false, options.png };
    return ConvertIlbmToPng(addon, input, facts, request, output, error)
            == IlbmPngOutcome::kConverted
        ? AnimationOutcome::kStill
        : AnimationOutcome::kFailed;
}

// For the note on a loop that was cut: 90 ticks read "1.50 s".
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
    const bool png = options.animation.kind == AnimationKind::kPng;
    // Animating needs pixels that are register numbers, which only the indexed plan has. A PNG can
    // still hold the other images as stills, so that request is met and the note gives the reason.
    if (plan.kind != IlbmPngKind::kIndexed) {
        if (!png) {
            // A GIF or WebP of it would not be an animation, and a GIF not
            // even the image.
            error = std::string("cannot animate: ") + NoRegistersReason(ilbm)
                + "; convert it to a PNG";
            return AnimationOutcome::kFailed;
        }
        note = std::string("written as a still image: ") + NoRegistersReason(ilbm);
        return WriteStillPng(addon, input, facts, options, output, error);
    }
    // The register count follows from the planes: 5 planes have 32.
    const std::vector<CyclingRange> ranges = MovingRanges(ilbm.extras, uint32(1) << ilbm.planes);
    // A PNG can go to the still path at once, without decoding the indices. A GIF or WebP has no
    // such path and goes on to be written with one frame.
    if (ranges.empty() && png) {
        note = "written as a still image: no colour range moves";
        return WriteStillPng(addon, input, facts, options, output, error);
    }

    // The message works in both directions: it asks the add-on for indices, and the add-on puts
    // the palette that it decoded with into it.
    BMessage extension;
    extension.AddBool(options::kIndices, true);
    if (ilbm.display)
        extension.AddBool(options::kDisplay, true);
    if (ilbm.ocsColors)
        extension.AddBool(options::kOcsColors, true);
    IndexCapture image;
    input->Seek(0, SEEK_SET);
    // Success from the add-on counts only together with a full bitmap. `error` stays empty here
    // and for an unusable palette below, so the caller can tell a failed decode from the failures
    // that have a text.
    if (addon.translate(input, &facts.info, &extension, kBitmapType, &image) != B_OK
        || !image.Complete())
        return AnimationOutcome::kFailed;
    const void* paletteData = nullptr;
    ssize_t paletteBytes = 0;
    // Wants whole RGB triples, and no more of them than the plan's bit depth can number. At most 8
    // bits means at most 256 entries, which the writers' tables rely on.
    if (extension.FindData(options::kPalette, B_RAW_TYPE, &paletteData, &paletteBytes) != B_OK
        || paletteBytes <= 0 || paletteBytes % 3 != 0
        || size_t(paletteBytes) / 3 > (size_t(1) << plan.bitDepth))
        return AnimationOutcome::kFailed;
    const std::span<const uint8> palette(static_cast<const uint8*>(paletteData),
        size_t(paletteBytes));

    // Marks the registers that at least one pixel holds. PlanCycle gets them because a range can
    // move without a change in the picture when no pixel uses its registers.
    std::array<bool, 256> used {};
    const size_t pixels = size_t(image.Width()) * image.Height();
    for (size_t index = 0; index < pixels; ++index)
        used[image.Pixels()[index]] = true;
    const CyclePlan cycle = PlanCycle(ranges, used, options.animation.maxFrames);
    // One frame means that nothing visible moves. A PNG is then converted as a still, while a GIF
    // or WebP is written below with its single frame and keeps this note.
    if (cycle.frames.size() < 2) {
        note = ranges.empty() ? "written as a still image: no colour range moves"
                              : "written as a still image: no pixel holds a register that moves";
        if (png)
            return WriteStillPng(addon, input, facts, options, output, error);
    }
    AnimationOutcome outcome = AnimationOutcome::kFailed;
    switch (options.animation.kind) {
    case AnimationKind::kPng:
    case AnimationKind::kNone:
        outcome = WriteApng(image, plan, palette, ranges, cycle, options, output, error);
        break;
    case AnimationKind::kGif:
        outcome = WriteGif(image, plan, palette, ranges, cycle, output, error);
        break;
    case AnimationKind::kWebp:
        outcome = WriteWebp(image, plan, palette, ranges, cycle, output, error);
        break;
    }
    // The GIF and WebP writers report kAnimated even for a single frame; that is corrected here,
    // and the note set above stays.
    if (outcome == AnimationOutcome::kAnimated && cycle.frames.size() < 2)
        return AnimationOutcome::kStill;
    // Only a finished animation gets this note. It names the frames actually written and the time
    // after which the shortened loop begins again.
    if (outcome == AnimationOutcome::kAnimated && cycle.capped)
        note = "the colour cycle is longer than " + std::to_string(cycle.frames.size())
            + " frames (--max-frames): the animation stops after " + Seconds(cycle.loopTicks)
            + " and starts over";
    return outcome;
}
