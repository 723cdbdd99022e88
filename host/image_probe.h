// What an input file is, and how large, learnt before any conversion work:
// the add-on identifies ILBM images and Be bitmap streams, the host itself
// recognises PNG files, and the size comes from the Be bitmap header, the
// ILBM's BMHD chunk or the PNG's IHDR chunk.
#pragma once

#include "addon_loader.h"
#include "image_formats.h"
#include "png_codec.h"

#include <string>

struct ImageFacts {
    ImageFormat format = ImageFormat::kPng;
    // For ILBM and Be bitmaps: the record that the add-on's Identify filled.
    // For PNG: the name and MIME type that the host gives PNG files.
    translator_info info = {};
    // Pixels across and down. A Be bitmap's bounds are floats and need not be
    // whole numbers.
    double width = 0.0;
    double height = 0.0;
    // ILBM: the plane count and HAM flag, as the add-on names the image.
    int planes = 0;
    bool ham = false;
    // Be bitmap: the header's colour space.
    color_space colors = B_NO_COLOR_SPACE;
    // PNG: its header.
    PngHeader png;
};

// Probes `stream` from its start and leaves it at an unspecified position.
// On failure sets `error` to a one-line reason with what to do.
[[nodiscard]] bool ProbeImage(const LoadedAddon& addon, BPositionIO* stream, ImageFacts& facts,
    std::string& error);

const char* ColorSpaceName(color_space colors);   // "B_RGB32 (32-bit colour)", ...
