// PNG files for tests, made and read with libpng itself: every colour type,
// bit depth and interlacing, from samples given in code.
#pragma once

#include "SupportDefs.h"

#include <string>
#include <vector>

struct PngPicture {
    uint32 width = 0;
    uint32 height = 0;
    int colorType = 0; // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    // Row by row, each pixel's samples in PNG order (grey; grey, alpha; red,
    // green, blue; red, green, blue, alpha; or one palette index), one value
    // per sample at the bit depth.
    std::vector<uint16> samples;
    // Palette images: the colours, red, green, blue each.
    std::vector<uint8> palette;
    // The tRNS chunk: for palettes one alpha per entry; for grey one value
    // and for RGB three, the sample values that are transparent.
    std::vector<uint16> transparency;
};

// One kind of PNG: colour type, bit depth, interlacing, and whether it has a
// tRNS chunk.
struct PngColorTypeCase {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    bool transparency;
};

// Every colour type at several bit depths, with and without tRNS and
// interlacing.
extern const std::vector<PngColorTypeCase> kPngColorTypeCases;

// A 9 x 10 image of the case's kind (enough pixels for every interlace
// pass) with samples that vary over the image, and in `wantRgba` the 8-bit
// RGBA that reading it must give: low depths spread over 0..255, 16-bit
// samples multiples of 257 so that scaling them down is exact.
PngPicture MakeVariedPng(const PngColorTypeCase& testCase, std::vector<uint8>& wantRgba);

// The PNG file's bytes; an empty result means libpng refused the picture.
std::vector<uint8> MakePng(const PngPicture& picture);

struct DecodedPng {
    bool ok = false;
    uint32 width = 0;
    uint32 height = 0;
    std::vector<uint8> rgba; // 4 bytes a pixel, 8 bits a sample
};

// Decodes a PNG to 8-bit RGBA with libpng's own simplified reader. Meant
// for 8-bit files: that reader treats 16-bit samples as linear light and
// converts them to sRGB.
DecodedPng DecodePng(const std::vector<uint8>& bytes);
DecodedPng DecodePngFile(const std::string& path);

// A PNG as it is stored, read with libpng's own reader without any
// transformation but unpacking: its header, palette, transparency, pHYs and
// samples at their own depth.
struct StoredPng {
    bool ok = false;
    uint32 width = 0;
    uint32 height = 0;
    int colorType = -1; // PNG_COLOR_TYPE_*
    int bitDepth = 0;
    std::vector<uint8> palette;      // PLTE: red, green, blue an entry
    std::vector<uint8> transparency; // tRNS of a palette image: one alpha an entry
    bool hasPhysicalSize = false;    // pHYs
    uint32 pixelsPerUnitX = 0;
    uint32 pixelsPerUnitY = 0;
    int physicalUnit = -1;           // PNG_RESOLUTION_*
    // Row by row, one byte a sample for depths up to 8: a palette image's
    // indices, RGB's and RGBA's samples.
    std::vector<uint8> samples;
};

StoredPng ReadStoredPng(const std::vector<uint8>& bytes);
StoredPng ReadStoredPngFile(const std::string& path);
