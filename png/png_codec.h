// PNG files through libpng: a reader that yields every image as 8-bit RGBA
// rows from a BPositionIO, whatever its bit depth, colour type or
// interlacing.
//
// libpng reports errors by a long jump; each method that calls into it sets
// the jump point itself and returns false with the library's reason, and
// after a failure the object is done.
#pragma once

#include "DataIO.h"
#include "formats/png.h"
#include "held_memory.h"

#include <png.h>

#include <span>
#include <string>
#include <vector>

class PngReader {
public:
    PngReader();
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the signature and the chunks up to the image data from the
    // source's current position.
    [[nodiscard]] bool Open(BPositionIO* source, std::string& error);
    const PngHeader& Header() const { return fHeader; }

    // Delivers the next row, top first, as 4 x width bytes of red, green,
    // blue and alpha. An interlaced image is read whole on the first call,
    // since its passes spread every row over the file; it is held at its
    // own bit depth and colour type, and each row is widened as it is
    // delivered, so that a 1-bit image takes a 32nd of what RGBA would.
    [[nodiscard]] bool ReadRow(std::span<uint8> rgba, std::string& error);

private:
    static void OnError(png_structp png, png_const_charp message);
    static void OnWarning(png_structp png, png_const_charp message);
    static void OnRead(png_structp png, png_bytep data, size_t length);
    [[nodiscard]] bool ReadWholeImage();
    void WidenRow(const uint8* row, std::span<uint8> rgba) const;
    void Fail(std::string& error) const;

    png_structp fPng = nullptr;
    png_infop fInfo = nullptr;
    BPositionIO* fSource = nullptr;
    off_t fStart = 0; // where the PNG's signature lies in the source
    PngHeader fHeader;
    uint32 fNextRow = 0;
    // Interlaced images only: the memory they hold (released after it is
    // freed), the rows at their own depth, and the colours and
    // transparency to widen them with.
    HeldMemory fReservation;
    size_t fStoredRowBytes = 0;
    int fSamplesPerPixel = 0; // of the image as stored
    std::vector<uint8> fWholeImage;
    std::vector<png_bytep> fRowPointers;
    png_color fPalette[256] = {};
    uint8 fPaletteAlpha[256] = {};
    bool fHasTransparentColor = false;
    png_color_16 fTransparentColor = {};
    char fMessage[256] = {};
};
