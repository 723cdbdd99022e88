// The ILBM decoder: an ILBM stream becomes a B_RGB32 Be bitmap stream.
//
// The pipeline, outermost first: the chunk reader (chunk_reader.cpp) walks
// the FORM up to the BODY chunk and writes the Be bitmap header; the body
// writer (bitmap_body.h) turns each image row into pixels, with the row
// unpacker (row_unpacker.h) filling plane rows from the stream, the plane
// transpose (plane_transpose.h) turning them into pixel values and the
// pixel conversion (pixel_conversion.h) turning those into B_RGB32 pixels.
#pragma once

#include "DataIO.h"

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
