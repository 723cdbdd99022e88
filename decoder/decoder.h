// The ILBM decoder: an ILBM stream becomes a B_RGB32 Be bitmap stream.
#pragma once

#include "DataIO.h"
#include "formats/ilbm.h"

// What the chunk reader tells Identify about an image. Filled only when the
// reader returns true in information mode.
struct IffInfo {
    int32 planes; // the BMHD's nPlanes
    bool ham;     // a HAM6 or HAM8 image
};

// Reads an ILBM stream from the source's current position up to its BODY
// chunk. With `info` (information mode) nothing is written and `info` is
// filled on success; `source` may then also be passed as `destination`.
// Without `info` (conversion mode) the Be bitmap stream is written to
// `destination` at its current position. Returns false for a stream that is
// not an ILBM image the decoder accepts, or on any stream failure; what was
// written before a failure stays in the destination.
[[nodiscard]] bool ProcessChunks(BPositionIO* source, BPositionIO* destination, IffInfo* info);
