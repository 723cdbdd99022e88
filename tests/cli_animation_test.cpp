// ILBM colour cycling as an animation, end to end: an ILBM made here with
// a forward and a reverse CRNG and a CCRT at three speeds becomes an APNG
// whose every frame, read by a small APNG reader below, by libpng (the
// first frame) and by ffmpeg where it is installed, shows the registers
// rotated by hand to that frame's time; each frame holds only the
// rectangle that changed, and the delays fill the loop. The GIF and the
// WebP carry the same frames, read by giflib and ffmpeg, and by libwebp's
// animation decoder and webpmux. Images that do not
// animate are still images with a note; the options' misuse is refused.

#include "formats/pbm.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <gif_lib.h>
#include <webp/demux.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

// An odd width leaves each row ending inside a byte: 19 pixels at four bits are 76 bits, nine and
// a half bytes. Row padding is therefore part of what the readers below have to get right.
constexpr uint16 kWidth = 19;
constexpr uint16 kHeight = 6;
constexpr uint8 kPlanes = 4;

struct Rect {
    uint32 x, y, width, height;
    // Member by member equality lets a test compare a whole rectangle with EXPECT_EQ instead of
    // four separate numbers.
    bool operator==(const Rect&) const = default;
};

// What the ranges do, stated once for the fixture and the expectations:
// registers first..last, the CRNG rate (CCRT: made from its step time),
// reverse or not.
struct RangeFacts {
    int first, last;
    // Counted so that 16384 is one step a tick, a tick being a sixtieth of a second. A range steps
    // every 16384 / rate ticks: 8192 gives every 2 ticks, 4096 every 4 and 2048 every 8.
    uint32 rate;
    bool reverse;
};
// These facts must agree with the Crng and Ccrt calls in CyclingIlbm, which state the same ranges
// in the file's own terms. Changing one side alone makes FrameByHand expect something the image
// does not say.
constexpr RangeFacts kRanges[] = {
    { 1, 4, 8192, false }, // CRNG forward, 30 steps a second
    { 5, 7, 4096, true },  // CRNG reverse, 15 steps a second
    { 8, 9, 2048, false }, // CCRT forward, a step every 0.133333 s: 7.5 a second
};
// A range is back where it began after its register count times the ticks of one step: 4 x 2 = 8,
// 3 x 4 = 12 and 2 x 8 = 16. The whole picture repeats at the first tick that all three divide,
// 48, which is 0.8 seconds.
constexpr uint64 kLoopTicks = 48; // lcm(8, 12, 16)

// Each range's registers in a block of its own; 0 and 10..15 elsewhere.
uint32 PixelAt(uint32 x, uint32 y)
{
    // The three blocks do not overlap, so the rectangle that changes between two frames tells
    // which ranges moved. This one covers columns 3 to 8 and rows 1 to 3, the rectangle that the
    // APNG test expects of its second frame.
    if (x >= 3 && x <= 8 && y >= 1 && y <= 3)
        return 1 + (x + y) % 4;
    if (x >= 9 && x <= 14 && y >= 2 && y <= 4)
        return 5 + (x + 2 * y) % 3;
    // There is no test of y here, so this block runs the full height of the picture. When its
    // range steps, the changed rectangle reaches the first and the last row.
    if (x >= 15 && x <= 17)
        return 8 + (x + y) % 2;
    // None of these registers lies in a range that moves, so these pixels keep their colour for
    // the whole loop.
    return (x + y) % 3 == 0 ? 0 : 10 + (x * y) % 6;
}

// Sixteen colours that all differ, since red alone rises by 16 an entry. A register that receives
// its neighbour's colour therefore always shows as a changed pixel. No component leaves its byte:
// the last entry is 240, 60, 108.
std::vector<ColorRegister> Palette()
{
    std::vector<ColorRegister> palette;
    for (int index = 0; index < 16; ++index)
        palette.push_back({ uint8(index * 16), uint8(255 - index * 13), uint8(index * 7 + 3) });
    return palette;
}

// Builds the fixture in memory. The pixels and the sixteen colours are the same whatever the
// arguments; with more than four planes the upper planes are simply zero, since no pixel exceeds
// 15.
std::vector<uint8> CyclingIlbm(bool withRanges = true, uint8 planes = kPlanes,
    std::optional<uint32> displayMode = std::nullopt,
    std::optional<uint16> transparentColor = std::nullopt)
{
    // The masking field says whether the transparent colour counts at all, so it is set only when
    // the caller gives one. Without it the zero stored below does not make register 0 transparent.
    BitmapHeader header = MakeIlbmHeader(kWidth, kHeight, planes, kCompressionByteRun1,
        transparentColor ? kMaskingHasTransparentColor : 0);
    header.transparentColor = transparentColor.value_or(0);
    std::vector<uint32> pixels;
    for (uint32 y = 0; y < kHeight; ++y) {
        for (uint32 x = 0; x < kWidth; ++x)
            pixels.push_back(PixelAt(x, y));
    }
    const std::vector<ColorRegister> palette = Palette();
    IlbmBuilder builder;
    builder.Header(header).ColorMap(palette);
    if (displayMode)
        builder.DisplayMode(*displayMode);
    if (withRanges) {
        // The arguments are rate, flags, first and last register. Flags 1 is active and 3 is
        // active and reversed. The third range has flags 0, so it is inactive: were it followed,
        // registers 10 to 15 would step on every tick and no frame would match FrameByHand, which
        // leaves them alone.
        builder.Crng(8192, 1, 1, 4).Crng(4096, 3, 5, 7).Crng(16384, 0, 10, 15);
        // Direction 1 over registers 8 and 9, with a step time of 0 seconds and 133333
        // microseconds. That is 7.99998 ticks, which has to be taken as 8 for the loop to close
        // after 48.
        builder.Ccrt(1, 8, 9, 0, 133333);
    }
    builder.Body(MakeBody(header, MakePlaneRows(header, pixels)));
    return builder.Bytes();
}

// The colours that the frame at `tick` shows, by hand: each range's
// registers rotated one register on (forward: up, the highest to the
// lowest) for each step it has made, and each pixel the colour its
// register then holds.
std::vector<uint8> FrameByHand(uint64 tick)
{
    // holds[r] is the number of the palette entry whose colour register r shows now. It starts as
    // the identity, which is the picture as stored.
    std::array<int, 16> holds {};
    std::iota(holds.begin(), holds.end(), 0);
    for (const RangeFacts& range : kRanges) {
        const int n = range.last - range.first + 1;
        // Whole steps made by this tick, rounded down. At tick 6 the forward range has made 6 *
        // 8192 / 16384 = 3 steps, the reverse one 1 and the CCRT none.
        const uint64 steps = tick * range.rate / 16384;
        // A range of n registers is unchanged after n steps, so only the remainder is carried out.
        // At tick 10 the forward range has made 5 steps, which looks like 1.
        for (uint64 step = 0; step < steps % n; ++step) {
            // Each step reads from the old arrangement and writes to a copy. Moving in place would
            // overwrite a register before its own colour had been passed on, and one colour would
            // spread over the range.
            std::array<int, 16> moved = holds;
            for (int index = range.first; index <= range.last; ++index) {
                // One forward step over 1 to 4 puts entry 1 in register 2 and entry 4 in register
                // 1. One reverse step over 5 to 7 puts entry 6 in register 5 and entry 5 in
                // register 7.
                const int to = range.reverse ? (index == range.first ? range.last : index - 1)
                                             : (index == range.last ? range.first : index + 1);
                moved[to] = holds[index];
            }
            holds = moved;
        }
    }
    const std::vector<ColorRegister> palette = Palette();
    std::vector<uint8> rgb;
    for (uint32 y = 0; y < kHeight; ++y) {
        for (uint32 x = 0; x < kWidth; ++x) {
            // Two lookups: the pixel names a register, and holds names the palette entry whose
            // colour that register has at this tick. The pixels themselves never change.
            const ColorRegister& colour = palette[holds[PixelAt(x, y)]];
            rgb.insert(rgb.end(), { colour.red, colour.green, colour.blue });
        }
    }
    return rgb;
}

// The smallest rectangle holding every pixel that differs between two
// frames of RGB.
Rect ChangedByHand(const std::vector<uint8>& before, const std::vector<uint8>& after)
{
    // The bounds start inside out, so the first differing pixel sets all four. The two frames must
    // differ somewhere, or the width and height below would wrap round. The callers compare frames
    // two ticks apart, between which the forward range always makes a step.
    uint32 left = kWidth, right = 0, top = kHeight, bottom = 0;
    for (uint32 y = 0; y < kHeight; ++y) {
        for (uint32 x = 0; x < kWidth; ++x) {
            const size_t at = (size_t(y) * kWidth + x) * 3;
            if (std::memcmp(&before[at], &after[at], 3) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // The bounds are inclusive, hence the ones added: columns 3 to 8 are 8 - 3 + 1 = 6 wide.
    return { left, top, right - left + 1, bottom - top + 1 };
}

// PNG stores its numbers with the highest byte first. The bytes are widened before the shift,
// since a byte of 128 or more shifted by 24 would not fit a signed int. The caller must have four
// bytes to read.
uint32 BigEndian(const uint8* bytes)
{
    return uint32(bytes[0]) << 24 | uint32(bytes[1]) << 16 | uint32(bytes[2]) << 8 | bytes[3];
}

// A small APNG reader: the chunks, each frame's rectangle and delay, and
// the frames composed as APNG says for dispose none and blend source, as
// RGB through the PLTE. Filters other than none are not read (the writer
// leaves palette rows unfiltered), and sequence numbers must run in order.
struct Apng {
    // Empty when the whole file was read. After an error the other members hold what was gathered
    // up to that point, so the tests check this one first.
    std::string error;
    uint32 announcedFrames = 0;
    uint32 plays = 0;
    bool firstFrameIsImage = false; // an fcTL before the IDAT
    std::vector<Rect> rects;
    std::vector<std::pair<uint16, uint16>> delays;
    // Each entry is the full canvas as it looks after that frame, not just the frame's own
    // rectangle, so it can be compared directly with FrameByHand.
    std::vector<std::vector<uint8>> frames; // RGB
};

// Walks the chunks in one pass. An fcTL opens a frame, IDAT and fdAT chunks add to its compressed
// data, and the next fcTL or the IEND closes it, when endFrame unpacks it onto the canvas. An
// empty string ends as "no IEND".
Apng ReadApng(const std::string& bytes)
{
    Apng apng;
    const auto* data = reinterpret_cast<const uint8*>(bytes.data());
    // Chunks start after the eight bytes of the PNG signature.
    size_t at = 8;
    uint32 width = 0, height = 0, depth = 0, sequence = 0;
    // The canvas holds palette indices and lives on from frame to frame. That is what dispose none
    // means: a frame overwrites its rectangle and the rest stays as the frames before left it.
    std::vector<uint8> palette, canvas, compressed;
    Rect rect {};
    bool inFrame = false, sawImage = false;
    // Closes the open frame, if there is one, and returns false with the error set when its data
    // cannot be read. The first fcTL finds no frame open and passes straight through.
    const auto endFrame = [&] {
        if (!inFrame)
            return true;
        inFrame = false;
        // Pixels are packed and each row fills up to a whole byte: 19 pixels at depth 4 are 76
        // bits, so 10 bytes. In the buffer below each row has one more byte in front, the number
        // of its filter.
        const size_t rowBytes = (size_t(rect.width) * depth + 7) / 8;
        std::vector<uint8> raw((rowBytes + 1) * rect.height);
        uLongf size = uLongf(raw.size());
        // The inflated size must be exactly the rectangle's rows. A frame whose data belongs to a
        // rectangle of another size is caught here, before its pixels land in the wrong places.
        if (uncompress(raw.data(), &size, compressed.data(), uLong(compressed.size())) != Z_OK
            || size != raw.size()) {
            apng.error = "a frame's data does not inflate to its rows";
            return false;
        }
        // The next frame's data is a zlib stream of its own, so it must start from an empty
        // buffer.
        compressed.clear();
        for (uint32 y = 0; y < rect.height; ++y) {
            const uint8* row = raw.data() + y * (rowBytes + 1);
            if (row[0] != 0) {
                apng.error = "a filtered row";
                return false;
            }
            for (uint32 x = 0; x < rect.width; ++x) {
                const uint32 bit = x * depth;
                // The leftmost pixel sits in the highest bits of its byte. At depth 4, pixel 0 is
                // shifted down by 4 and pixel 1 by 0, and the mask 15 drops the neighbour. At
                // depth 8 the shift is 0 and the whole byte is the index.
                const uint8 index
                    = uint8(row[1 + bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1));
                canvas[(rect.y + y) * width + rect.x + x] = index;
            }
        }
        std::vector<uint8> rgb;
        for (uint8 index : canvas)
            rgb.insert(rgb.end(), { palette[index * 3], palette[index * 3 + 1], palette[index * 3 + 2] });
        apng.frames.push_back(std::move(rgb));
        return true;
    };
    // A chunk is at least 12 bytes: four each for length, type and CRC, around a body that may be
    // empty.
    while (at + 12 <= bytes.size()) {
        const uint32 length = BigEndian(data + at);
        const std::string type(bytes, at + 4, 4);
        const uint8* body = data + at + 8;
        // The declared length is checked against the bytes that are there before the CRC or any
        // field is read through it.
        if (at + 12 + length > bytes.size()) {
            apng.error = "a chunk runs past the end";
            return apng;
        }
        // The CRC covers the type and the body but not the length, so it is begun over the four
        // type bytes and carried on through the body.
        if (crc32(crc32(0, data + at + 4, 4), body, length) != BigEndian(body + length)) {
            apng.error = type + "'s CRC is wrong";
            return apng;
        }
        // Moves on before the chunk is handled. The body pointer was taken earlier and still
        // points into this chunk.
        at += 12 + length;
        if (type == "IHDR") {
            width = BigEndian(body);
            height = BigEndian(body + 4);
            depth = body[8];
            canvas.assign(size_t(width) * height, 0);
        } else if (type == "PLTE") {
            palette.assign(body, body + length);
            // Padded with black to 256 entries, so that any one-byte index can be looked up even
            // when the PLTE is shorter.
            palette.resize(256 * 3, 0);
        } else if (type == "acTL") {
            apng.announcedFrames = BigEndian(body);
            apng.plays = BigEndian(body + 4);
        } else if (type == "fcTL") {
            // The new fcTL is also the end of the previous frame. That frame has to be unpacked
            // before rect is replaced, since endFrame places the pixels by it.
            if (!endFrame())
                return apng;
            // fcTL and fdAT chunks share one run of sequence numbers, counted from 0. Bytes 24 and
            // 25 are the dispose and blend operations; both must be 0, as the canvas is composed
            // for those alone.
            if (BigEndian(body) != sequence++ || body[24] != 0 || body[25] != 0) {
                apng.error = "an fcTL out of sequence, or not dispose none and blend source";
                return apng;
            }
            // The chunk stores width and height before the x and y offsets, while Rect begins with
            // x and y, so the fields are read out of order.
            rect = { BigEndian(body + 12), BigEndian(body + 16), BigEndian(body + 4),
                BigEndian(body + 8) };
            apng.rects.push_back(rect);
            // The delay is a fraction of a second, numerator and denominator in two bytes each: 2
            // and 60 mean two sixtieths.
            apng.delays.push_back({ uint16(body[20] << 8 | body[21]), uint16(body[22] << 8 | body[23]) });
            inFrame = true;
            if (!sawImage)
                apng.firstFrameIsImage = true;
        } else if (type == "IDAT") {
            sawImage = true;
            // A frame's data may be split over several chunks, so it is gathered here and inflated
            // only when the frame closes.
            compressed.insert(compressed.end(), body, body + length);
        } else if (type == "fdAT") {
            if (BigEndian(body) != sequence++) {
                apng.error = "an fdAT out of sequence";
                return apng;
            }
            // An fdAT body begins with its four-byte sequence number, which is not part of the
            // compressed data.
            compressed.insert(compressed.end(), body + 4, body + length);
        } else if (type == "IEND") {
            // No fcTL follows the last frame, so the IEND closes it. A failure needs no test here,
            // as it is already in the error that is returned.
            endFrame();
            return apng;
        }
    }
    apng.error = "no IEND";
    return apng;
}

TEST(Animation, EveryApngFrameShowsTheRangesRotatedToItsTime)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.iff"), AsString(CyclingIlbm()));
    for (const char* output : { "out.png", "out.apng" }) {
        SCOPED_TRACE(output);
        std::vector<std::string> arguments = { "convert", directory.File("in.iff"),
            directory.File(output) };
        // The name out.apng asks for an animation by itself; out.png needs the option. Both must
        // give the same frames.
        if (std::string(output) == "out.png")
            arguments.push_back("--animate");
        const ProcessResult result = Tarnwick(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");

        const Apng apng = ReadApng(ReadWholeFile(directory.File(output)));
        ASSERT_EQ(apng.error, "");
        EXPECT_TRUE(apng.firstFrameIsImage);
        EXPECT_EQ(apng.plays, 0u);
        // The fastest range steps every other tick: a frame each.
        ASSERT_EQ(apng.announcedFrames, kLoopTicks / 2);
        ASSERT_EQ(apng.frames.size(), apng.announcedFrames);
        // The time is added up from the delays in the file, so a wrong delay also shows as a wrong
        // frame at every later time.
        uint64 tick = 0;
        for (size_t frame = 0; frame < apng.frames.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame) + " at tick " + std::to_string(tick));
            EXPECT_EQ(apng.frames[frame], FrameByHand(tick));
            const Rect want = frame == 0 ? Rect { 0, 0, kWidth, kHeight }
                                         : ChangedByHand(FrameByHand(tick - 2), FrameByHand(tick));
            EXPECT_EQ(apng.rects[frame], want);
            // An assertion that ends the test, because the numerators only add up to ticks while
            // the denominator is 60.
            ASSERT_EQ(apng.delays[frame].second, 60);
            tick += apng.delays[frame].first;
        }
        // The delays together must fill the loop, the last frame's included: 24 frames of 2 ticks
        // are 48. A short last delay would make the animation jump where it starts again.
        EXPECT_EQ(tick, kLoopTicks);
        // At tick 2 only the forward range has moved: its block alone.
        EXPECT_EQ(apng.rects[1], (Rect { 3, 1, 6, 3 }));

        // A reader without APNG sees the first frame as the image.
        const DecodedPng still = DecodePngFile(directory.File(output));
        ASSERT_TRUE(still.ok);
        std::vector<uint8> rgb;
        for (size_t at = 0; at < still.rgba.size(); at += 4)
            rgb.insert(rgb.end(), still.rgba.begin() + at, still.rgba.begin() + at + 3);
        EXPECT_EQ(rgb, FrameByHand(0));
    }
}

TEST(Animation, FfmpegReadsTheSameFrames)
{
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    // ffmpeg 5.1 misplaces the rectangles of frames at fewer than 8 bits
    // a pixel, which the APNG is written at whatever the plane count.
    for (const uint8 planes : { uint8(4), uint8(5) }) {
        SCOPED_TRACE(std::to_string(planes) + " planes");
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), AsString(CyclingIlbm(true, planes)));
        ASSERT_EQ(Tarnwick({ "convert", directory.File("in.iff"), directory.File("out.apng") }).exitCode, 0);
        // The passthrough mode writes each decoded frame once. Without it ffmpeg may repeat or
        // drop frames to hold a steady rate, and the file numbers would no longer match the
        // frames.
        const ProcessResult decoded = RunProcess({ ffmpeg, "-v", "error", "-f", "apng", "-i",
            directory.File("out.apng"), "-fps_mode", "passthrough", "-f", "image2",
            directory.File("f%03d.png") });
        ASSERT_EQ(decoded.exitCode, 0) << decoded.standardError;
        uint64 tick = 0;
        for (size_t frame = 0; frame < kLoopTicks / 2; ++frame, tick += 2) {
            char name[16];
            // ffmpeg numbers its images from 1, so frame 0 is in f001.png.
            std::snprintf(name, sizeof(name), "f%03zu.png", frame + 1);
            const DecodedPng png = DecodePngFile(directory.File(name));
            ASSERT_TRUE(png.ok) << name;
            std::vector<uint8> rgb;
            for (size_t at = 0; at < png.rgba.size(); at += 4)
                rgb.insert(rgb.end(), png.rgba.begin() + at, png.rgba.begin() + at + 3);
            EXPECT_EQ(rgb, FrameByHand(tick)) << name;
        }
        char after[16];
        // The loop has 24 frames, so a file called f025.png would be one too many.
        std::snprintf(after, sizeof(after), "f%03zu.png", size_t(kLoopTicks / 2 + 1));
        EXPECT_TRUE(ReadWholeFile(directory.File(after)).empty()) << "more frames than the loop";
    }
}

// The limit keeps the start of the loop as it would be without it: the first five frames, at ticks
// 0, 2, 4, 6 and 8. The run still succeeds, and the note is the only sign that the loop was cut.
TEST(Animation, AFrameLimitCutsTheLoopWithANote)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.iff"), AsString(CyclingIlbm()));
    const ProcessResult result = Tarnwick({ "convert", directory.File("in.iff"),
        directory.File("out.apng"), "--max-frames", "5" });
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardError.find("longer than 5 frames"), std::string::npos)
        << result.standardError;
    const Apng apng = ReadApng(ReadWholeFile(directory.File("out.apng")));
    ASSERT_EQ(apng.error, "");
    ASSERT_EQ(apng.frames.size(), 5u);
    for (size_t frame = 0; frame < 5; ++frame)
        EXPECT_EQ(apng.frames[frame], FrameByHand(2 * frame));
    // -q keeps the note to itself.
    const ProcessResult quiet = Tarnwick({ "convert", "-q", directory.File("in.iff"),
        directory.File("quiet.apng"), "--max-frames=5" });
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.standardError, "");
}

// Drops the alpha so that decoded pixels can be compared with FrameByHand. The size is a count of
// pixels, not of bytes.
std::vector<uint8> RgbOfRgba(const uint8* rgba, size_t pixels)
{
    std::vector<uint8> rgb;
    for (size_t at = 0; at < pixels; ++at)
        rgb.insert(rgb.end(), rgba + at * 4, rgba + at * 4 + 3);
    return rgb;
}

// Lets a unique_ptr close the GIF, also when an assertion leaves the test early. unique_ptr does
// not call it for a null pointer, so a file that failed to open is not closed.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int status = 0;
        DGifCloseFile(gif, &status);
    }
};

TEST(Animation, AGifHoldsTheSameFramesInHundredthsThatFillTheLoop)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.iff"), AsString(CyclingIlbm()));
    const ProcessResult result
        = Tarnwick({ "convert", directory.File("in.iff"), directory.File("out.gif") });
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    // The length 16 is given because the text holds zero bytes, at which a plain C string would
    // end. It is the name's 11 bytes, the block size 3, the 1, a two-byte loop count of 0 and the
    // literal's own closing zero, which matches the block's terminator.
    EXPECT_NE(ReadWholeFile(directory.File("out.gif")).find("NETSCAPE2.0\x03\x01\x00\x00", 0, 16),
        std::string::npos)
        << "it loops for ever";

    int status = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(
        DGifOpenFileName(directory.File("out.gif").c_str(), &status));
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
    ASSERT_EQ(gif->ImageCount, int(kLoopTicks / 2));
    ASSERT_NE(gif->SColorMap, nullptr);
    // Kept across the frames, like the reader's canvas: with DISPOSE_DO_NOT each frame paints only
    // its own rectangle over what is already there.
    std::vector<uint8> canvas(size_t(kWidth) * kHeight * 3, 0);
    uint64 hundredths = 0;
    for (int frame = 0; frame < gif->ImageCount; ++frame) {
        const uint64 tick = 2 * uint64(frame);
        SCOPED_TRACE("frame " + std::to_string(frame));
        const SavedImage& saved = gif->SavedImages[frame];
        const GifImageDesc& place = saved.ImageDesc;
        GraphicsControlBlock control;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), frame, &control), GIF_OK);
        EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
        EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
        EXPECT_GE(control.DelayTime, 2);
        hundredths += uint64(control.DelayTime);
        // Each frame ends within half a hundredth of its time.
        const double wantEnd = double(tick + 2) * 100 / 60;
        // The running total is checked, not each delay, so that rounding cannot build up. Two
        // ticks are 3.33 hundredths: the first frames end at 3, 7 and 10, so their delays are 3, 4
        // and 3. A steady 3 would end the loop at 72 instead of 80.
        EXPECT_LE(std::abs(double(hundredths) - wantEnd), 0.5);
        for (int y = 0; y < place.Height; ++y) {
            for (int x = 0; x < place.Width; ++x) {
                const GifColorType colour
                    = gif->SColorMap->Colors[saved.RasterBits[y * place.Width + x]];
                // The raster is numbered within the frame's rectangle and the canvas within the
                // picture, so the rectangle's offsets are added here.
                uint8* at = &canvas[(size_t(place.Top + y) * kWidth + place.Left + x) * 3];
                at[0] = colour.Red;
                at[1] = colour.Green;
                at[2] = colour.Blue;
            }
        }
        EXPECT_EQ(canvas, FrameByHand(tick));
        const Rect want = frame == 0 ? Rect { 0, 0, kWidth, kHeight }
                                     : ChangedByHand(FrameByHand(tick - 2), FrameByHand(tick));
        EXPECT_EQ((Rect { uint32(place.Left), uint32(place.Top), uint32(place.Width),
                      uint32(place.Height) }),
            want);
    }
    EXPECT_EQ(hundredths, kLoopTicks * 100 / 60);

    const std::string ffmpeg = FindProgram("ffmpeg");
    // Only the ffmpeg half is left out; the checks with giflib have already run by now.
    if (ffmpeg.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const ProcessResult decoded = RunProcess({ ffmpeg, "-v", "error", "-i",
        directory.File("out.gif"), "-fps_mode", "passthrough", "-f", "image2",
        directory.File("g%03d.png") });
    ASSERT_EQ(decoded.exitCode, 0) << decoded.standardError;
    for (size_t frame = 0; frame < kLoopTicks / 2; ++frame) {
        char name[16];
        std::snprintf(name, sizeof(name), "g%03zu.png", frame + 1);
        const DecodedPng png = DecodePngFile(directory.File(name));
        ASSERT_TRUE(png.ok) << name;
        EXPECT_EQ(RgbOfRgba(png.rgba.data(), png.rgba.size() / 4), FrameByHand(2 * frame))
            << name;
    }
}

TEST(Animation, AWebpHoldsTheSameFramesLosslessly)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.iff"), AsString(CyclingIlbm()));
    const ProcessResult result
        = Tarnwick({ "convert", directory.File("in.iff"), directory.File("out.webp") });
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");

    const std::string bytes = ReadWholeFile(directory.File("out.webp"));
    // WebPData only points at the bytes, so the string must stay alive and unchanged until the
    // decoder is deleted.
    WebPData data { reinterpret_cast<const uint8*>(bytes.data()), bytes.size() };
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
    EXPECT_EQ(info.canvas_width, kWidth);
    EXPECT_EQ(info.canvas_height, kHeight);
    EXPECT_EQ(info.loop_count, 0u);
    EXPECT_EQ(info.frame_count, kLoopTicks / 2);
    uint64 tick = 0;
    // The decoder returns the whole canvas each time, with the changed rectangle already laid over
    // the frames before. The pixels belong to the decoder and are overwritten by the next call, so
    // they are compared at once and not freed.
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8* rgba = nullptr;
        int timestamp = 0;
        ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &rgba, &timestamp));
        SCOPED_TRACE("frame at tick " + std::to_string(tick));
        EXPECT_EQ(RgbOfRgba(rgba, size_t(kWidth) * kHeight), FrameByHand(tick));
        // Starts at the first pixel's alpha and goes from alpha to alpha: without a transparent
        // colour each pixel must be opaque.
        for (size_t at = 3; at < size_t(kWidth) * kHeight * 4; at += 4)
            ASSERT_EQ(rgba[at], 255);
        tick += 2;
        // A frame's timestamp is when it ends, in milliseconds, rounded.
        EXPECT_EQ(timestamp, int((tick * 1000 + 30) / 60));
    }
    WebPAnimDecoderDelete(decoder);
    EXPECT_EQ(tick, kLoopTicks);

    const std::string webpmux = FindProgram("webpmux");
    if (webpmux.empty())
        GTEST_SKIP() << "webpmux is not installed";
    const ProcessResult mux = RunProcess({ webpmux, "-info", directory.File("out.webp") });
    ASSERT_EQ(mux.exitCode, 0) << mux.standardError;
    EXPECT_NE(mux.standardOutput.find("Number of frames: " + std::to_string(kLoopTicks / 2)),
        std::string::npos)
        << mux.standardOutput;
}

// The bundled sample with colour cycling: the sea's ten registers at 7.5
// steps a second, the glints' four at 15 and the sun's three backwards at
// 3.75 loop after 4 seconds; a frame every 4 ticks, where the glints step.
TEST(Animation, TheCyclingSampleLoopsInFourSeconds)
{
    ScratchDirectory directory;
    const ProcessResult result
        = Tarnwick({ "convert", TARNWICK_CYCLING_SAMPLE_PATH, directory.File("sunset.apng") });
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    const Apng apng = ReadApng(ReadWholeFile(directory.File("sunset.apng")));
    ASSERT_EQ(apng.error, "");
    // The sea repeats after 10 x 8 = 80 ticks, the glints after 4 x 4 = 16 and the sun after 3 x
    // 16 = 48. All three divide 240 first, which at 4 ticks a frame is 60 frames.
    ASSERT_EQ(apng.frames.size(), 60u);
    uint64 ticks = 0;
    for (const auto& [numerator, denominator] : apng.delays) {
        EXPECT_EQ(numerator, 4);
        EXPECT_EQ(denominator, 60);
        ticks += numerator;
    }
    EXPECT_EQ(ticks, 240u);
    // The sky above the sun never changes: no frame after the first
    // reaches row 0.
    for (size_t frame = 1; frame < apng.rects.size(); ++frame)
        EXPECT_GT(apng.rects[frame].y, 0u) << "frame " << frame;
}

// Memory is one frame and one changed rectangle, not the animation: 300
// frames of a 1500 x 1500 image (2.25 MB a frame) take about what 2 do.
TEST(Animation, MemoryStaysWithinAFrameWhateverTheFrameCount)
{
    constexpr uint16 kSide = 1500;
    const BitmapHeader header = MakeIlbmHeader(kSide, kSide, kPlanes);
    std::vector<uint32> pixels(size_t(kSide) * kSide);
    for (uint32 y = 0; y < kSide; ++y) {
        // Only the 64 x 64 corner uses the registers that step on every tick, so the changed
        // rectangle stays small while the full frame is large.
        for (uint32 x = 0; x < kSide; ++x)
            pixels[size_t(y) * kSide + x] = x < 64 && y < 64 ? 1 + (x + y) % 4 : 10 + (x ^ y) % 6;
    }
    const std::vector<ColorRegister> palette = Palette();
    ScratchDirectory directory;
    WriteWholeFile(directory.File("big.iff"),
        AsString(IlbmBuilder()
                     .Header(header)
                     .ColorMap(palette)
                     .Crng(16384, 1, 1, 4)
                     .Crng(5, 1, 10, 15) // a loop far longer than 300 frames
                     .Body(MakeBody(header, MakePlaneRows(header, pixels)))
                     .Bytes()));
    for (const char* output : { "big.apng", "big.gif" }) {
        SCOPED_TRACE(output);
        const ProcessResult few = Tarnwick({ "convert", "-q", directory.File("big.iff"),
            directory.File(output), "--max-frames", "2" });
        const ProcessResult many = Tarnwick({ "convert", "-q", directory.File("big.iff"),
            directory.File(output), "--max-frames", "300" });
        ASSERT_EQ(few.exitCode, 0) << few.standardError;
        ASSERT_EQ(many.exitCode, 0) << many.standardError;
        // The allowance of 8 MiB is less than four full frames of 2.25 MB. A writer that kept
        // every frame would need hundreds of megabytes more for 300 of them and fail.
        EXPECT_LT(many.peakResidentKiB, few.peakResidentKiB + 8 * 1024)
            << "2 frames: " << few.peakResidentKiB << " KiB, 300: " << many.peakResidentKiB;
    }
}

// A PBM picture (chunky pixels, through the PBM add-on) carries the same
// ranges and animates the same way; identify -v lists them.
TEST(Animation, APbmPictureAnimatesAsAnIlbmDoes)
{
    // The pixels of a PBM are one byte each, hence eight planes in the header, although the values
    // still stay below 16.
    const BitmapHeader header = MakeIlbmHeader(kWidth, kHeight, 8);
    std::vector<uint8> pixels;
    for (uint32 y = 0; y < kHeight; ++y) {
        for (uint32 x = 0; x < kWidth; ++x)
            pixels.push_back(uint8(PixelAt(x, y)));
    }
    const std::vector<ColorRegister> palette = Palette();
    ScratchDirectory directory;
    // The same three moving ranges as in CyclingIlbm, so FrameByHand and the 48-tick loop hold for
    // this picture too.
    WriteWholeFile(directory.File("in.lbm"),
        AsString(IlbmBuilder(kPbmId)
                     .Header(header)
                     .ColorMap(palette)
                     .Crng(8192, 1, 1, 4)
                     .Crng(4096, 3, 5, 7)
                     .Ccrt(1, 8, 9, 0, 133333)
                     .Body(MakePbmBody(header, pixels))
                     .Bytes()));
    const ProcessResult identified = Tarnwick({ "identify", "-v", directory.File("in.lbm") });
    EXPECT_NE(identified.standardOutput.find(
                  "  colour range (CRNG): registers 5 to 7, rate 4096 (15 steps a second), flags "
                  "3, active, reverse\n"
                  "  colour range (CCRT): registers 8 to 9, direction 1, 0 s 133333 us a step "
                  "(7.5 steps a second)\n"),
        std::string::npos)
        << identified.standardOutput;
    for (const char* output : { "out.apng", "out.gif" }) {
        SCOPED_TRACE(output);
        const ProcessResult result
            = Tarnwick({ "convert", directory.File("in.lbm"), directory.File(output) });
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
    }
    const Apng apng = ReadApng(ReadWholeFile(directory.File("out.apng")));
    ASSERT_EQ(apng.error, "");
    ASSERT_EQ(apng.frames.size(), kLoopTicks / 2);
    for (size_t frame = 0; frame < apng.frames.size(); ++frame)
        EXPECT_EQ(apng.frames[frame], FrameByHand(2 * frame)) << "frame " << frame;
    int status = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(
        DGifOpenFileName(directory.File("out.gif").c_str(), &status));
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
    EXPECT_EQ(gif->ImageCount, int(kLoopTicks / 2));
}

// An animation asked for by --animate falls back to a still PNG and the run succeeds. The two
// cases get there differently: one image has no ranges, the other has active ranges but pixels in
// HAM mode.
TEST(Animation, WhatCannotMoveIsAStillImageWithANote)
{
    struct Case {
        const char* name;
        std::vector<uint8> ilbm;
        const char* note;
    };
    const Case cases[] = {
        { "no ranges", CyclingIlbm(false), "no colour range moves" },
        { "HAM6", CyclingIlbm(true, 6, kCamgHamFlag), "HAM" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), AsString(c.ilbm));
        const ProcessResult animated = Tarnwick({ "convert", directory.File("in.iff"),
            directory.File("animated.png"), "--animate" });
        ASSERT_EQ(animated.exitCode, 0) << animated.standardError;
        EXPECT_NE(animated.standardError.find("written as a still image"), std::string::npos)
            << animated.standardError;
        EXPECT_NE(animated.standardError.find(c.note), std::string::npos) << animated.standardError;
        // One line break means one line of output: the fallback and its reason are in the same
        // note, and nothing else is printed.
        EXPECT_EQ(std::count(animated.standardError.begin(), animated.standardError.end(), '\n'), 1);
        // The same bytes as without --animate.
        ASSERT_EQ(Tarnwick({ "convert", directory.File("in.iff"), directory.File("still.png") })
                      .exitCode,
            0);
        EXPECT_EQ(ReadWholeFile(directory.File("animated.png")),
            ReadWholeFile(directory.File("still.png")));
    }
}

// A GIF or a WebP of an image that does not move is its one frame; one of
// HAM pixels is refused, since neither would hold it as it is.
TEST(Animation, GifAndWebpOfWhatCannotMove)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("still.iff"), AsString(CyclingIlbm(false)));
    WriteWholeFile(directory.File("ham.iff"), AsString(CyclingIlbm(true, 6, kCamgHamFlag)));
    for (const char* output : { "still.gif", "still.webp" }) {
        SCOPED_TRACE(output);
        const ProcessResult result
            = Tarnwick({ "convert", directory.File("still.iff"), directory.File(output) });
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_NE(result.standardError.find("written as a still image: no colour range moves"),
            std::string::npos)
            << result.standardError;
    }
    int status = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(
        DGifOpenFileName(directory.File("still.gif").c_str(), &status));
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
    EXPECT_EQ(gif->ImageCount, 1);

    const std::string bytes = ReadWholeFile(directory.File("still.webp"));
    WebPData data { reinterpret_cast<const uint8*>(bytes.data()), bytes.size() };
    // No options are given, so the decoder uses its defaults. Only the frame count is wanted here.
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, nullptr);
    ASSERT_NE(decoder, nullptr);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
    EXPECT_EQ(info.frame_count, 1u);
    WebPAnimDecoderDelete(decoder);

    for (const char* output : { "ham.gif", "ham.webp" }) {
        SCOPED_TRACE(output);
        const ProcessResult result
            = Tarnwick({ "convert", directory.File("ham.iff"), directory.File(output) });
        // Unlike --animate with a PNG name, which falls back to a still, these two formats refuse
        // HAM. The exit code is 1, for a conversion that failed; misused options give 2.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError,
            "tarnwick: " + directory.File("ham.iff")
                + ": cannot animate: a HAM image's pixels hold no registers to cycle (only its "
                  "base colours would move); convert it to a PNG\n");
        EXPECT_TRUE(ReadWholeFile(directory.File(output)).empty());
    }
}

// The transparent colour stays transparent in every frame: in the APNG's
// tRNS, as the WebP's alpha and, while no range moves it, as the GIF's
// transparent index.
TEST(Animation, TheTransparentColourStaysTransparent)
{
    // Register 12 lies only in the inactive range, so it keeps its place through the loop.
    // Register 2 is in the forward range, so its colour moves on to other registers.
    for (const uint16 transparent : { uint16(12), uint16(2) }) {
        SCOPED_TRACE("transparent colour " + std::to_string(transparent));
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"),
            AsString(CyclingIlbm(true, kPlanes, std::nullopt, transparent)));
        for (const char* output : { "out.apng", "out.gif", "out.webp" }) {
            const ProcessResult result
                = Tarnwick({ "convert", directory.File("in.iff"), directory.File(output) });
            ASSERT_EQ(result.exitCode, 0) << output << ": " << result.standardError;
        }
        const StoredPng png = ReadStoredPngFile(directory.File("out.apng"));
        ASSERT_TRUE(png.ok);
        // A tRNS chunk gives one alpha for each palette entry from 0 on and may stop early. To
        // reach entry 12 it needs 13 values, for entry 2 it needs 3, and the last of them is the
        // transparent one.
        ASSERT_EQ(png.transparency.size(), size_t(transparent) + 1);
        EXPECT_EQ(png.transparency.back(), 0);

        int status = 0;
        std::unique_ptr<GifFileType, GifCloser> gif(
            DGifOpenFileName(directory.File("out.gif").c_str(), &status));
        ASSERT_NE(gif, nullptr);
        ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
        GraphicsControlBlock control;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), 0, &control), GIF_OK);
        // A transparent pixel in a GIF leaves what the canvas already shows. That does no harm for
        // register 12, whose pixels stay the same, but a pixel that turned transparent during the
        // cycle would go on showing its old colour. With register 2 no transparent index is
        // expected.
        EXPECT_EQ(control.TransparentColor, transparent == 12 ? 12 : NO_TRANSPARENT_COLOR);

        // In the WebP's first frame, alpha 0 exactly where the pixels hold
        // the transparent register.
        const std::string bytes = ReadWholeFile(directory.File("out.webp"));
        WebPData data { reinterpret_cast<const uint8*>(bytes.data()), bytes.size() };
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, nullptr);
        ASSERT_NE(decoder, nullptr);
        uint8* rgba = nullptr;
        int timestamp = 0;
        ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &rgba, &timestamp));
        for (uint32 y = 0; y < kHeight; ++y) {
            for (uint32 x = 0; x < kWidth; ++x)
                ASSERT_EQ(rgba[(y * kWidth + x) * 4 + 3], PixelAt(x, y) == transparent ? 0 : 255)
                    << x << ", " << y;
        }
        // The pixels just checked belong to the decoder, so it is deleted only after the loop has
        // read them.
        WebPAnimDecoderDelete(decoder);
    }
}

// A damaged ILBM gives no animation and no file, with the decoder's reason.
TEST(Animation, ADamagedIlbmLeavesNoFile)
{
    ScratchDirectory directory;
    const std::vector<uint8> whole = CyclingIlbm();
    // The BODY is added last, so the cut takes the end of the pixel data, while the header, the
    // colours and the ranges before it are still whole.
    WriteWholeFile(directory.File("cut.iff"), AsString(whole).substr(0, whole.size() - 12));
    for (const char* output : { "cut.apng", "cut.gif", "cut.webp" }) {
        SCOPED_TRACE(output);
        const ProcessResult result
            = Tarnwick({ "convert", directory.File("cut.iff"), directory.File(output) });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError,
            "tarnwick: " + directory.File("cut.iff")
                + ": cannot decode: the ILBM data is damaged, truncated or of a kind that "
                  "Tarnwick does not read\n");
    }
    // The input must be the only entry left, so neither an output cut short nor a temporary file
    // may stay behind.
    EXPECT_EQ(directory.Entries(), std::vector<std::string> { "cut.iff" });
}

TEST(Animation, TheOptionsApplyOnlyToAnIlbmMadeIntoAnAnimation)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.iff"), AsString(CyclingIlbm()));
    ASSERT_EQ(Tarnwick({ "convert", directory.File("in.iff"), directory.File("in.png") }).exitCode, 0);
    // A PNG under a name that does not say so.
    WriteWholeFile(directory.File("in.data"), ReadWholeFile(directory.File("in.png")));
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Each case runs on its own and must name the option or the input at fault. The third shows
    // that --to png does not turn an .apng name back into a still; the sixth that a limit of one
    // frame is refused.
    const Case cases[] = {
        { { "convert", directory.File("in.iff"), directory.File("out.bits"), "--animate" },
            "--animate applies only to PNG output from an ILBM" },
        { { "convert", directory.File("in.png"), directory.File("out.apng") },
            "an animation is made only from an ILBM" },
        { { "convert", directory.File("in.png"), directory.File("out.apng"), "--to", "png" },
            "an animation is made only from an ILBM" },
        { { "convert", directory.File("in.data"), directory.File("out.gif") },
            "applies only to PNG output from an ILBM, and this input is a PNG" },
        { { "convert", directory.File("in.iff"), directory.File("out.png"), "--max-frames", "9" },
            "--max-frames needs --animate" },
        { { "convert", directory.File("in.iff"), directory.File("out.apng"), "--max-frames", "1" },
            "--max-frames" },
        { { "convert", directory.File("in.iff"), directory.File("out.png"), "--animate",
              "--opaque" },
            "--opaque writes a still PNG and does not go with an animation" },
        { { "convert", directory.File("in.iff"), directory.File("out.gif"), "--salvage" },
            "--salvage writes a still PNG and does not go with an animation" },
    };
    for (const Case& c : cases) {
        const ProcessResult result = Tarnwick(c.arguments);
        // Exit code 2 marks a command line that is refused, as against 1 for an input that cannot
        // be converted.
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
    }
    // The refusal must come before anything is written under the output's name.
    EXPECT_TRUE(ReadWholeFile(directory.File("out.apng")).empty());
    EXPECT_TRUE(ReadWholeFile(directory.File("out.bits")).empty());
}

} // namespace
