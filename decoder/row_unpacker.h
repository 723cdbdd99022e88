// The row unpacker: one image row of BODY data, plain or ByteRun1, from the
// stream into plane rows, through an input buffer kept for the whole image.
#pragma once

#include "DataIO.h"
#include "formats/ilbm.h"

#include <cstddef>

// The input buffer of one image. Invariant: start <= cursor <= validEnd <=
// end, and the bytes from cursor to validEnd are the stream data not yet
// decoded; nothing from validEnd on is ever decoded. Before the first row
// cursor and validEnd both stand at end.
struct InputBuffer {
    uint8* start;
    uint8* end;
    uint8* cursor;
    uint8* validEnd;
};

// The input buffer's size: the smallest multiple of 2048 bytes that exceeds
// one whole unpacked row of all plane rows. It therefore always holds a
// plane row or a literal run (at most 128 bytes) after a refill.
constexpr size_t kInputBufferGranule = 2048;
constexpr size_t InputBufferBytesForRow(size_t rowBytes)
{
    return rowBytes / kInputBufferGranule * kInputBufferGranule + kInputBufferGranule;
}
constexpr size_t InputBufferBytes(const BitmapHeader& header)
{
    return InputBufferBytesForRow(size_t(PlanesPerRow(header)) * PlaneRowBytes(header.w));
}

// Runs are copied in whole 16-byte pieces, so up to 15 bytes after a plane
// row may be overwritten.
constexpr size_t kPlaneRowScratchBytes = 15;

// Unpacks one image row: colour plane i goes to the PlaneRowBytes(w) bytes
// at planes + i * `planeStride`; the mask plane goes to `maskRow`, or is
// read and dropped when `maskRow` is null. `planeStride`, and the bytes at
// `maskRow`, must be at least PlaneRowBytes(w) + kPlaneRowScratchBytes.
// `input` must hold InputBufferBytes(header) bytes. When the row needs more
// bytes than are valid, the undecoded bytes move to the buffer's start and
// the rest of the buffer is read behind them, again as long as the stream
// delivers short counts. Returns false when a read delivers nothing or
// fails; the row is then incomplete and no further call may be made for the
// image. A null `source` has no bytes to give: the row must then lie whole
// between the cursor and validEnd, and the buffer is never written.
[[nodiscard]] bool UnpackPlaneRows(BPositionIO* source, const BitmapHeader& header, uint8* planes,
    size_t planeStride, InputBuffer& input, uint8* maskRow = nullptr);

// Where the BODY data of the image row that starts at `row` ends, by the
// unpacker's own rules (for ByteRun1 a walk over the control bytes, which
// copies nothing), when it ends at or before `validEnd`; null when the row
// needs bytes beyond. The row then unpacks from exactly these bytes.
[[nodiscard]] const uint8* FindRowEnd(const BitmapHeader& header, const uint8* row,
    const uint8* validEnd);

// One row of `rowBytes` bytes that is not made of plane rows (a chunky PBM
// row), stored as it is or, with kCompressionByteRun1, packed on its own by
// the same rules as a plane row: the runs are cut at the row's end. The row
// lands at `row`, which must hold rowBytes + kPlaneRowScratchBytes bytes;
// `input` must hold InputBufferBytesForRow(rowBytes) bytes. Reads and
// failures as UnpackPlaneRows.
[[nodiscard]] bool UnpackRow(BPositionIO* source, uint8 compression, size_t rowBytes, uint8* row,
    InputBuffer& input);
