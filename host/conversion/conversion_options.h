// What a conversion is asked to do beyond its input and output: the
// records that the command line fills and that the PNG module reads.
#pragma once

#include "option_scope.h"
#include "amiga/amiga_options.h"
#include "color/color_types.h"
#include "png/png_options.h"

#include <new>
#include <string>
#include <vector>

// The reason given for a conversion that ran out of memory.
inline constexpr const char* kOutOfMemory
    = "out of memory; convert fewer files at once or lower --max-pixels";

// Gives `error` that reason, in a handler of std::bad_alloc that must not
// throw again. Without memory for the text it gives the reason's first
// words, which fit in the 15 characters that a std::string keeps inside
// itself, so that assigning them allocates nothing. (It never leaves the
// reason empty: a PNG conversion words an empty reason as damaged data.)
inline void NoteOutOfMemory(std::string& error) noexcept
{
    try {
        error = kOutOfMemory;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
}

constexpr uint64 kDefaultMaxPixels = uint64(1) << 28;

// ILBM to an animation of its colour cycling: an APNG (the output is a
// PNG), a GIF or an animated WebP, of at most maxFrames frames.
enum class AnimationKind { kNone, kPng, kGif, kWebp };
constexpr uint32 kDefaultMaxFrames = 300;
constexpr uint32 kMostMaxFrames = 10000;

struct AnimationOptions {
    AnimationKind kind = AnimationKind::kNone;
    uint32 maxFrames = kDefaultMaxFrames;
};

struct ConversionOptions {
    // How a PNG becomes a Be bitmap: the colour space, the dithering, and
    // the colour that transparent pixels are composited over.
    ColorMode colors = ColorMode::kRgb;
    Dithering dithering = Dithering::kNone;
    Rgb8 background = { 0, 0, 0 };
    // An Amiga picture instead of the colour space: the image is read whole.
    AmigaOutput amiga;
    // --colors was given: an image of pixels converted into a PNG becomes
    // the PNG of the ILBM that it would make, as the Amiga would show it.
    bool colorsGiven = false;
    // ILBM to PNG: today's opaque 8-bit RGB instead of the smallest PNG
    // that holds the image exactly.
    bool opaque = false;
    // ILBM to PNG: a damaged ILBM whose header was read still gives its
    // complete rows, the others transparent (black when opaque).
    bool salvage = false;
    // ILBM output as an animation of its colour cycling.
    AnimationOptions animation;
    // ILBM input: the add-on's plain reading, instead of the Amiga display's
    // rules that the host asks for (line palettes, HAM5 and HAM7,
    // Extra-Half-Brite by the display mode, 32 planes, CMYK palettes).
    bool plain = false;
    // ILBM input: every register as the original chipset (OCS, ECS) shows
    // it, 4 bits a component, and Extra-Half-Brite twins of the 4-bit
    // values (the add-on's tarnwick:ocsColors).
    bool ocsColors = false;
    // Larger images are refused before any work starts.
    uint64 maxPixels = kDefaultMaxPixels;
    // How PNG outputs are deflated, and on how many threads.
    PngWriteOptions png;
    // The threads on which the add-on may pack the rows of an ILBM: 0 for
    // several when the image is large, 1 when other conversions keep the
    // cores busy.
    unsigned encodeThreads = 0;
    // No other conversion runs beside this one: its output's storing thread
    // may keep a processor to itself, and an Amiga picture may run on
    // several. False in a batch, whose conversions share the processors.
    bool soleConversion = true;
    // The output is handed, once converted, to another thread that stores
    // and names it (see OutputFinisher): its buffers wait for that thread.
    bool finishedElsewhere = false;
    // No notes on standard error, only failures: neither the hint before an
    // image is read from a terminal nor a batch's progress line.
    bool quiet = false;
    // The options given that apply only to some conversions; one that does
    // not apply to this one fails it.
    std::vector<GivenOption> restricted;
};
