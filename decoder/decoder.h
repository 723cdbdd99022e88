// The ILBM decoder: an ILBM stream becomes a B_RGB32 Be bitmap stream.
//
// Three layers, outermost first: the chunk reader walks the FORM up to the
// BODY chunk and writes the Be bitmap header; the row writer owns the row
// and input buffers and turns each unpacked row into 32-bit pixels; the row
// unpacker takes one image row of BODY data from the stream and spreads its
// plane bits into a chunky row of 4-byte pixels.
#pragma once

#include "DataIO.h"
#include "formats/ilbm.h"

#include <cstddef>
#include <span>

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

// Writes the h rows of B_RGB32 pixels, 4 * w bytes each, of the BODY data
// at the source's current position to `destination`, one Write per row.
// The palette is indexed by pixel value (0 to 8 planes); `ham` selects HAM8
// decoding for 8 planes and HAM6 for any other count. Returns true when every
// row was unpacked and written in full. The source may be read up to one
// input buffer beyond the last byte decoded.
[[nodiscard]] bool WriteBitmapBody(BPositionIO* source, BPositionIO* destination,
    const BitmapHeader& header, std::span<const ColorRegister, kMaxColorRegisters> palette,
    bool ham);

// Unpacks one image row of BODY data into `chunky`, which must hold
// ChunkyRowBytes(w) bytes and is overwritten in full: with 0 to 8 planes
// byte 0 of each 4-byte pixel holds the pixel value; with 24 planes bytes 0,
// 1 and 2 hold blue, green and red. Bytes 3, and the rest of each pixel with
// 0 to 8 planes, are 0. A mask plane is read and dropped.
//
// The input buffer runs from `bufferStart` to `bufferEnd` and must hold
// InputBufferBytes(header) bytes; the caller keeps it and the two pointers
// into it for the whole image. The bytes from `cursor` up to `validEnd` are
// stream data not yet decoded; nothing from `validEnd` on is ever decoded.
// Before the first row both pointers stand at `bufferEnd`. When the row
// needs more bytes than are valid, the undecoded bytes move to the front and
// the rest of the buffer is read behind them, again as long as the stream
// delivers short counts. Returns false when a read delivers nothing or fails;
// the row is then incomplete and no further call may be made for the image.
[[nodiscard]] bool ConvertPlanarToChunky(BPositionIO* source, const BitmapHeader& header,
    std::span<uint8> chunky, uint8* bufferStart, uint8* bufferEnd, uint8*& cursor,
    uint8*& validEnd);

// The chunky row: 16 * WordsPerRow pixels of 4 bytes, the width rounded up to
// whole plane words.
constexpr size_t ChunkyRowBytes(uint32 width)
{
    return 64 * size_t(WordsPerRow(width));
}

// The input buffer: the smallest multiple of 2048 bytes that exceeds one
// whole unpacked row of all plane rows. It therefore always holds a plane
// row or a literal run (at most 128 bytes) after a refill.
constexpr size_t kInputBufferGranule = 2048;
constexpr size_t InputBufferBytes(const BitmapHeader& header)
{
    const size_t rowBytes = size_t(PlanesPerRow(header)) * PlaneRowBytes(header.w);
    return rowBytes / kInputBufferGranule * kInputBufferGranule + kInputBufferGranule;
}

// Where the bits of one plane land in a chunky row: the plane ORs
// 1 << `bit` into byte `byteInPixel` of each pixel whose bit is set.
struct PlaneTarget {
    uint32 byteInPixel;
    uint32 bit;
};

// The target of plane `planeIndex` (below nPlanes) of an image with
// `nPlanes` planes: with 24 planes red, green, blue land in bytes 2, 1, 0;
// otherwise every plane sets its bit of byte 0.
constexpr PlaneTarget TargetOfPlane(uint32 planeIndex, uint32 nPlanes)
{
    if (nPlanes == kTrueColorPlanes)
        return { 2 - planeIndex / 8, planeIndex % 8 };
    return { 0, planeIndex };
}

// The expansion kernels: plane-row bytes, starting at plane-row position
// `firstPosition`, ORed into the 8 pixels each covers. The fast kernels
// spread a byte at a time through a table; the reference kernel takes one
// bit at a time and is the oracle that the tests hold them to. The bytes
// must lie within the row: (firstPosition + count) * 32 <= chunky.size().
void ExpandPlaneBytes(std::span<const uint8> planeBytes, size_t firstPosition,
    std::span<uint8> chunky, PlaneTarget target);
void ExpandRepeatedPlaneByte(uint8 value, size_t count, size_t firstPosition,
    std::span<uint8> chunky, PlaneTarget target);
void ExpandPlaneBytesReference(std::span<const uint8> planeBytes, size_t firstPosition,
    std::span<uint8> chunky, PlaneTarget target);
