// Hold-and-modify pictures: every pixel either takes a base register or
// changes one component of the pixel to its left, so a colour that the
// registers lack takes up to three pixels to reach. A greedy encoder leaves
// a fringe after every edge; this one searches each row with a beam of the
// best few colour states, so that it may spend a pixel early to arrive
// sooner, and diffuses what remains when asked to.
#pragma once

#include "amiga_palette.h"

enum class HamKind {
    kHam6, // 6 planes, 16 registers, modify data 4 bits (n * 17)
    kHam8, // 8 planes, 64 registers, modify data the top 6 bits
};

// A HAM picture of the image: a base palette of 16 or 64 colours chosen
// for it, and HAM pixel values (displayMode 0x800). With ocs, HAM6's
// registers are 12-bit and HAM8 is refused. With transparency, register 0
// is the background and value 0 is kept for the transparent pixels: every
// row starts from register 0, so such a pixel also ends any modify run.
// When `shown` is given, it receives the colour of every pixel as the
// encoder meant it. Returns false for a malformed image, HAM8 with ocs, or
// when libimagequant or a worker thread runs out of memory (the calling
// thread's own allocations throw std::bad_alloc).
[[nodiscard]] bool MakeHamImage(const RgbaImage& image, HamKind kind,
    const AmigaColorOptions& options, IndexedImage& result, std::vector<Rgb8>* shown = nullptr);
