// The body writer: the BODY data of an accepted image becomes rows of
// B_RGB32 pixels, or of B_CMAP8 colour indices.
#pragma once

#include "DataIO.h"
#include "chunk_rules.h"
#include "formats/ilbm.h"
#include "formats/line_palette.h"

#include <span>

// What each row becomes.
enum class BodyOutput {
    // B_RGB32, alpha 255 (palette and HAM images) or 0 (24 planes); a mask
    // plane is dropped.
    kRgb32,
    // B_RGB32 with alpha saying whether a pixel is there: with masking 1 the
    // mask plane's bit, with masking 2 0 for the transparent colour's pixels
    // (not for 24 planes), otherwise 255.
    kRgb32WithAlpha,
    // B_CMAP8, w bytes a row, each the pixel's value; only for 1 to 8 planes,
    // neither HAM nor with a mask plane.
    kColorIndices,
};

// Writes the h rows of the BODY data at the source's current position to
// `destination`, one Write per row: 4 * w bytes of B_RGB32 pixels, or w
// bytes with kColorIndices. The palette is indexed by pixel value (0 to 8
// planes); `ham` selects HAM8 decoding for 7 or 8 planes and HAM6 for any
// other count. With 32 planes, planes 24-31 are an alpha plane set, which
// kRgb32WithAlpha gives in byte 3 (with a mask plane, only where its bit
// is set); kRgb32 leaves byte 3 at 0, as for 24 planes. Returns true when every row was unpacked and written in full. The
// source may be read up to one input buffer beyond the last byte decoded.
//
// With `threads` above 1 the rows are unpacked and converted in batches on
// that many threads, while the calling thread makes every stream call. It
// reads the input in larger pieces (and then up to a batch's input beyond
// the last byte decoded), but writes the same rows with the same bytes, and
// after a stream fault leaves the same rows written with the same result.
//
// A `linePalette` (not with kColorIndices) changes the palette's registers
// before each row as it says; a HAM row then starts from its own row's
// register 0. With `halfBrite` registers 32-63 follow every change as the
// halves of 0-31, made as `twins` says. Such an image is converted on the
// calling thread alone.
[[nodiscard]] bool WriteBitmapBody(BPositionIO* source, BPositionIO* destination,
    const BitmapHeader& header, std::span<const ColorRegister, kMaxColorRegisters> palette,
    bool ham, BodyOutput output = BodyOutput::kRgb32, unsigned threads = 1,
    const LinePalette* linePalette = nullptr, bool halfBrite = false,
    HalfBriteTwins twins = HalfBriteTwins::kEightBit);
