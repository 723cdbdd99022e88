// PNG files through libpng: the program's one PNG reader, from a
// BPositionIO, in either of two modes.
//
// - Row by row (ReadRow): every image as 8-bit RGBA rows, top first,
//   whatever its bit depth, colour type or interlacing.
// - Whole (StartImage, then ReadImage): the image at once into the
//   caller's buffer, a palette image as one index byte a pixel, every
//   other kind as 8-bit RGBA.
//
// Either mode weighs the image data against the image before it reads a
// pixel or holds any memory for one: data too short to unpack to the
// image, or whose first bytes do not inflate, is refused with the same
// reason in both. Of the ancillary chunks only tRNS and pHYs are read;
// every other one is skipped unread, whatever length it announces.
// ReadChunksBeforeImage, apart from the reader, takes the data of the
// ancillary chunks that a caller names, each bounded in size.
//
// Each method returns false with the reason in `error`, in libpng's words
// or ours, without the "libpng cannot read" around it
// (UnreadablePngMessage adds that). After a failure the reader is done.
// libpng's own types stay in png_codec.cpp.
#pragma once

#include "DataIO.h"
#include "formats/png.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A palette entry, with its alpha from the tRNS chunk (255 without one).
struct PngColor {
    uint8 red = 0;
    uint8 green = 0;
    uint8 blue = 0;
    uint8 alpha = 255;
};

// How the whole-image mode lays out pixels.
enum class PngLayout {
    kRgba,          // 8-bit RGBA, four bytes a pixel, every kind of PNG
    kIndicesOrRgba, // a palette image's indices, one byte a pixel; RGBA for the others
};

// A kind of ancillary chunk whose data ReadChunksBeforeImage is to take:
// its four letters, the most bytes that one may have to be taken, and the
// most chunks of the kind that are taken.
struct PngChunkWanted {
    char type[5];
    size_t maxBytes;
    size_t maxCount;
};

struct PngChunkFound {
    char type[5] = {};
    std::vector<uint8> data;
};

// Walks the chunks after the signature at the source's current position up
// to the first IDAT (or IEND, or the end of the file), and takes the data
// of the wanted ones whose CRC holds, in file order. Every other chunk, and
// a wanted one longer than its kind's most, is passed over by a seek,
// unread; a wanted one is read in pieces of 4 KiB, so that one announcing
// more than the file holds takes no more memory than the bytes the file
// gave and one piece. Leaves the source where it found it.
// False, with `error` set, when the source cannot be read or sought; a
// file that is not a PNG, or ends early, gives what was found so far.
[[nodiscard]] bool ReadChunksBeforeImage(BPositionIO* source,
    std::span<const PngChunkWanted> wanted, std::vector<PngChunkFound>& found, std::string& error);

// What the reader holds between calls, libpng's structures among it.
struct PngReaderState;

class PngReader {
public:
    PngReader();
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the signature and the chunks up to the image data from the
    // source's current position. Header and Palette are valid after it
    // succeeded.
    [[nodiscard]] bool Open(BPositionIO* source, std::string& error);
    const PngHeader& Header() const;
    // A palette image's PLTE entries; empty for every other colour type.
    // An index past its end stands for opaque black.
    std::span<const PngColor> Palette() const;

    // Row-by-row mode: the next row, as 4 x width bytes of red, green, blue
    // and alpha. An interlaced image is read whole on the first call, since
    // its passes spread every row over the file; it is held at its own bit
    // depth and colour type, taken from the memory budget, and each row is
    // widened as it is delivered, so that a 1-bit image takes a 32nd of
    // what RGBA would.
    [[nodiscard]] bool ReadRow(std::span<uint8> rgba, std::string& error);

    // Whole-image mode, in two steps so that the caller can take memory for
    // the image between them. StartImage weighs the image data and sets the
    // layout; ImageRowBytes and Indexed then hold. ReadImage fills
    // `pixels`, at least ImageRowBytes() x height bytes, rows top first;
    // only the pages that it writes are touched.
    [[nodiscard]] bool StartImage(PngLayout layout, std::string& error);
    bool Indexed() const;
    size_t ImageRowBytes() const;
    [[nodiscard]] bool ReadImage(std::span<uint8> pixels, std::string& error);

private:
    std::unique_ptr<PngReaderState> fState;
};
