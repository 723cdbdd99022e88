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
#include "GraphicsDefs.h"
#include "formats/ilbm.h"
#include "formats/ilbm_extras.h"

#include <array>

// What the chunk reader tells Identify about an image. Filled only when the
// reader returns true in information mode.
struct IffInfo {
    int32 planes; // the BMHD's nPlanes
    bool ham;     // a HAM6 or HAM8 image
};

// More of what the chunks say, for a caller that asks to be told it all.
struct IlbmDescription {
    BitmapHeader header;   // the BMHD as read
    bool ham;              // a HAM6 or HAM8 image
    bool extraHalfBrite;   // not HAM, and the palette was completed to 64 at half brightness
    int32 colorMapEntries; // whole registers in the last CMAP; 0 without one
    bool linePalette;      // by the display's rules: registers change from line to line
    // The texts, display mode, DPI, GRAB and colour ranges of the chunks
    // before the BODY, bounded as ilbm_extras.h says. A chunk of a size
    // that its kind cannot have is passed over.
    IlbmExtras extras;
    bool colorMapOnly;     // a colour map: a CMAP and no BODY (see DecodeOptions)
};

// What a conversion is asked to give beyond the default B_RGB32 bitmap.
struct DecodeOptions {
    // Byte 3 of each B_RGB32 pixel says whether the pixel is there.
    bool alpha = false;
    // An image of 1 to 8 planes, neither HAM nor with a mask plane, becomes
    // a B_CMAP8 bitmap of its pixel values. The Be bitmap header is then
    // written when the BODY is reached, once the display mode is known.
    bool indices = false;
    // With indices: every image of 1 to 8 planes becomes B_CMAP8 of the
    // values its planes hold, also HAM (raw values), with a mask plane (the
    // mask is dropped) and with a line palette (the registers before any
    // change are the palette given).
    bool planeValues = false;
    // The threads that may unpack and convert the rows; the output is the
    // same, and with 1 so are the stream calls.
    unsigned threads = 1;
    // The image as the Amiga's display shows it, where its rules go beyond
    // the plain reading: line palettes (SHAM, CTBL, BEAM, PCHG), HAM with 5
    // or 7 planes, Extra-Half-Brite by the CAMG bit, 32 planes of true
    // colour and alpha, and a CMYK palette without a CMAP. A line palette
    // makes the image B_RGB32 also when indices are asked, and is decoded
    // on one thread.
    bool display = false;
    // A FORM ILBM that ends after a CMAP of at least one register without
    // reaching a BODY, as palette files are written, is taken as its colour
    // map when the stream holds the whole FORM that its size gives: an image of one row, one B_RGB32 pixel a register of the last
    // CMAP, after the adjustments that an image's palette gets. The Be
    // bitmap header is then written when the BODY is reached or the stream
    // ends, since until then the stream may be either.
    bool colorMap = false;
    // Every register as the original chipset (OCS, ECS) shows it, with 4
    // bits a component: its upper nibble n, shown n * 17, and an
    // Extra-Half-Brite twin with each 4-bit component halved, (n >> 1) * 17,
    // where the plain reading halves the 8-bit value. Line palettes' changes
    // are shown the same way; true-colour images are left as they are.
    bool ocsColors = false;
};

// What conversion mode reports about its output: filled just before the Be
// bitmap header is written, and valid after the call once `headerWritten`
// is true (also when the call then fails).
struct DecodedImage {
    bool headerWritten = false;
    color_space colors = B_NO_COLOR_SPACE; // B_RGB32 or B_CMAP8
    // With B_CMAP8: the palette that the indices stand for, after
    // Extra-Half-Brite completion, 4-bit scaling or the grey ramp, and as
    // the original chipset shows it when asked; 1 << nPlanes entries.
    std::array<ColorRegister, kMaxColorRegisters> palette;
    size_t paletteEntries = 0;
};

// Told, in conversion mode, what the Be bitmap header will say just before
// it is written: `image` is then filled but `headerWritten` still false. So
// a caller can hand the palette of a B_CMAP8 output to whoever takes the
// header, before the header arrives there.
struct HeaderNotice {
    void (*function)(void* context, const DecodedImage& image) = nullptr;
    void* context = nullptr;
};

// Reads an ILBM stream from the source's current position up to its BODY
// chunk. With `info` (information mode) nothing is written and `info` is
// filled on success; `source` may then also be passed as `destination`.
// Without `info` (conversion mode) the Be bitmap stream is written to
// `destination` at its current position. Returns false for a stream that is
// not an ILBM image the decoder accepts, or on any stream failure; what was
// written before a failure stays in the destination.
[[nodiscard]] bool ProcessChunks(BPositionIO* source, BPositionIO* destination, IffInfo* info);

// Information mode that also fills `description` on success; `description`
// may be null. Of `options` only `display` and `colorMap` count here.
[[nodiscard]] bool ProcessChunks(BPositionIO* source, IffInfo* info, IlbmDescription* description);
[[nodiscard]] bool ProcessChunks(BPositionIO* source, IffInfo* info, IlbmDescription* description,
    const DecodeOptions& options);

// Conversion mode with options; with default options exactly the calls and
// bytes of ProcessChunks(source, destination, nullptr). `image` may be null;
// `notice` is called only when it is not.
[[nodiscard]] bool ProcessChunks(BPositionIO* source, BPositionIO* destination,
    const DecodeOptions& options, DecodedImage* image, HeaderNotice notice = {});
