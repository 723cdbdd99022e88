// The PBM encoder: a B_CMAP8 or B_GRAY1 Be bitmap stream becomes a FORM PBM
// stream (formats/pbm.h) of 8 planes.
#pragma once

#include "DataIO.h"
#include "SupportDefs.h"
#include "encoder/encoder.h"
#include "formats/ilbm.h"

#include <span>

// Converts the Be bitmap stream at the source's current position into a
// FORM PBM written from the destination's current position: FORM, BMHD,
// CMAP and BODY, each pixel one byte (a B_GRAY1 pixel 0 or 1, with white
// and black as its colours; a B_CMAP8 pixel its index, with the system
// colours or `options.palette`), the rows stored as `compression` says.
// Of the options, the palette, the plane count (only 8), the transparent
// colour, the aspect and the thread count (at least 1; the rows are written
// on the calling thread) are taken; a display mode, or any other option
// that does not fit, is refused before anything is written, as is every
// other colour space. The destination must support WriteAt for the sizes
// of a packed BODY. Returns true only when the whole stream was written
// with its final sizes; after a failure the destination keeps what was
// written.
[[nodiscard]] bool WritePbm(BPositionIO* source, BPositionIO* destination, Compression compression,
    const EncodeOptions& options = {});

// The room that PackChunkyRow needs for `width` pixels.
constexpr uint32 MaxPackedChunkyRowBytes(uint32 width)
{
    return MaxPackedBytes(width) + 2;
}

// Packs one PBM row of `pixels` (its width) with ByteRun1 into `out`, which
// holds MaxPackedChunkyRowBytes(pixels.size()), and returns the packed
// length. An odd width's pad byte joins the row's last run, so that a
// reader that takes exactly `width` bytes a row ends the row where the
// packed data does: a literal run takes one more byte (0), a replicate run
// one more copy; a run already 128 long gives its last pixel and the pad
// byte a run of their own.
[[nodiscard]] uint32 PackChunkyRow(std::span<const uint8> pixels, std::span<uint8> out);
