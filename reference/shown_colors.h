// The colours that Tarnwick's decoder shows for an Amiga picture, computed
// the plain way, for the tests and benchmarks that check a picture against
// what it meant.
#pragma once

#include "amiga/amiga.h"

#include <vector>

// The colour of every pixel of `image` as the decoder shows it, width *
// height of them: palette lookup with the decoder's treatment of CMAP data
// (DecodedRegisters), half-bright twins, HAM from register 0 at each
// row's start, and each row's line palette changes (ApplyRowChanges); each
// register as `view` shows it (RegisterView::kOcs: as the decoder shows it
// when asked for OCS colours).
std::vector<Rgb8> ShownColors(const IndexedImage& image,
    RegisterView view = RegisterView::kEightBit);
