// The ILBM encoder: a Be bitmap stream becomes an ILBM stream.
#pragma once

#include "DataIO.h"
#include "SupportDefs.h"

// How the BODY rows are stored; the value is the BMHD compression byte.
enum class Compression : uint8 {
    kNone = 0,
    kByteRun1 = 1,
};

// Converts the Be bitmap stream at the source's current position into an
// ILBM stream written from the destination's current position; the
// destination must support Position and WriteAt, through which the FORM and
// BODY sizes of a packed BODY are rewritten at the end. B_GRAY1, B_CMAP8 and
// B_RGB32 bitmaps become 1-, 8- and 24-plane images, their rows stored as
// `compression` says. A bitmap that ILBM cannot hold is refused before
// anything is written. Returns true only when the whole stream was written
// with its final sizes; after a failure the destination keeps what was
// written.
[[nodiscard]] bool WriteIff(BPositionIO* source, BPositionIO* destination, Compression compression);
