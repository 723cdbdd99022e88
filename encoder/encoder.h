// The ILBM encoder: a Be bitmap stream becomes an ILBM stream.
#pragma once

#include "DataIO.h"
#include "SupportDefs.h"
#include "formats/ilbm.h"
#include "formats/ilbm_extras.h"

#include <array>
#include <optional>
#include <span>

// How the BODY rows are stored; the value is the BMHD compression byte.
enum class Compression : uint8 {
    kNone = 0,
    kByteRun1 = 1,
};

// What a caller may ask of one conversion beyond the bitmap itself, as it
// was handed over: WriteIff checks every value before it writes anything.
// The defaults give the file that the colour space alone makes.
struct EncodeOptions {
    // A field was given with a type that cannot hold its value.
    bool malformed = false;
    // The colour map written as CMAP for a B_CMAP8 bitmap, in place of the
    // system colours, when one was given: paletteBytes is its size as given
    // (2 to 256 whole entries are accepted), `palette` keeps the first 256.
    std::optional<uint32> paletteBytes;
    std::array<ColorRegister, kMaxColorRegisters> palette {};
    // The plane count of a B_CMAP8 bitmap, 1 to 8: the low bits of each
    // index, which must fit them.
    std::optional<int32> planes;
    // A CAMG chunk with this mode word after the CMAP. With the HAM flag the
    // indices are HAM pixel values of 6 or 8 planes.
    std::optional<int32> displayMode;
    // BMHD masking 2 with this transparent colour, a pixel value.
    std::optional<int32> transparentColor;
    // The BMHD's aspect, 0 to 255 each; 1 when not given.
    std::optional<int32> xAspect;
    std::optional<int32> yAspect;
    // How many threads may slice and pack rows, 1 or more; 1 when not given.
    // The file is the same whatever the count, and every stream call is
    // made on the caller's thread. With more than one, each stream gets the
    // calls it gets with one, in the same order, up to where the conversion
    // ends, but the source is read up to two batches of rows ahead of the
    // row being written (a batch is at most 256 rows, or about 1 MiB of
    // rows and their output). So a conversion that fails at a read leaves
    // both streams as one thread does; one that fails at a write, or at an
    // index too large for the planes, leaves the same bytes written, but
    // the source further on.
    std::optional<int32> threads;
    // Texts, DPI, GRAB and colour ranges, written as their chunks after the
    // CAMG (when there is one) and before the BODY.
    IlbmExtras extras;
    // A line palette written after them, just before the BODY: the data of
    // a chunk of this id (kShamId or kPchgId), borrowed from the caller for
    // the conversion. It must read as that chunk is read for the bitmap's
    // height, and change only the registers that its pixels can show.
    uint32 linePaletteId = 0;
    std::span<const uint8> linePalette;
};

// Converts the Be bitmap stream at the source's current position into an
// ILBM stream written from the destination's current position; the
// destination must support Position and WriteAt, through which the FORM and
// BODY sizes of a packed BODY are rewritten at the end; a Position that
// answers with an error refuses the conversion before anything is written. B_GRAY1, B_CMAP8 and
// B_RGB32 bitmaps become 1-, 8- and 24-plane images, their rows stored as
// `compression` says, and shaped by `options`. A bitmap that ILBM cannot
// hold, or options that do not fit it, are refused before anything is
// written; a B_CMAP8 index too large for the plane count fails the
// conversion at its row. Returns true only when the whole stream was
// written with its final sizes; after a failure the destination keeps what
// was written.
[[nodiscard]] bool WriteIff(BPositionIO* source, BPositionIO* destination, Compression compression,
    const EncodeOptions& options = {});
