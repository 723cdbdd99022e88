// PNG's row filters, and the choice among them.
//
// A filter replaces each byte of a row by its difference from a
// prediction made of bytes already known to the reader: the byte
// `pixelBytes` to its left (`a`), the one above (`b`) and the one above
// that one's left (`c`); bytes left of the row and the row above the image
// count as zeros. None predicts 0, Sub a, Up b, Average the floor of
// (a + b) / 2, Paeth whichever of a, b and c is nearest to a + b - c.
#pragma once

#include "SupportDefs.h"

#include <cstddef>

enum class PngFilter : uint8 { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Writes the `rowBytes` of `row`, filtered by `filter` against `above`
// (the raw row before it), to `out`.
void FilterPngRow(PngFilter filter, const uint8* row, const uint8* above, uint8* out,
    size_t rowBytes, size_t pixelBytes);

// Undoes filter `filterType` of the `rowBytes` of `filtered` against
// `above` (the row before, unfiltered), into `out`; false for a type that
// PNG does not have.
[[nodiscard]] bool UnfilterPngRow(uint8 filterType, const uint8* filtered, const uint8* above,
    uint8* out, size_t rowBytes, size_t pixelBytes);

// The usual heuristic: the filter whose output, its bytes taken as signed
// distances from 0, sums to the least, the first of equals in the order
// above. One pass over the row computes all five sums (with AVX2 where the
// processor has it); nothing is written.
PngFilter LeastCostPngFilter(const uint8* row, const uint8* above, size_t rowBytes,
    size_t pixelBytes);

// Whether more than a quarter of the pixels of a row of 8-bit RGB or RGBA
// (`pixelBytes` 3 or 4) differ from the pixel on their left in exactly one
// of red, green and blue, as those of a HAM picture do, which change one
// colour a pixel where they do not take a register's. Such rows repeat
// runs of bytes exactly, which LZ77 finds unfiltered and every filter but
// None breaks up: a HAM6 photograph's rows, unfiltered, deflate to a fifth
// fewer bytes than filtered by the least cost. On a photograph a few per
// cent of the pixels change one colour, on line art almost none.
bool RowLooksLikeHam(const uint8* row, size_t rowBytes, size_t pixelBytes);
