// JPEG, GIF and WebP files made by their own libraries, for the tests and
// the fixtures of the installed tree's test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gif_lib.h>

// A JPEG of `components` (1 grey, 3 RGB, 4 CMYK as Adobe stores it: the
// light each ink leaves) at quality 100, with an EXIF orientation when one
// is given, progressive when asked.
std::string MakeJpeg(uint32_t width, uint32_t height, int components,
    const std::vector<uint8_t>& samples, int orientation = 0, bool progressive = false);

// A GIF of one image, with a transparent index when one is given (-1: none).
std::string MakeGif(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
    const std::vector<GifColorType>& colors, int transparent, bool interlaced = false);

std::string MakeLosslessWebp(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
// Lossy, at quality 90, without alpha.
std::string MakeLossyWebp(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);
// An animation of `frames` (RGBA each, all of the canvas's size), 100 ms a
// frame, lossless.
std::string MakeAnimatedWebp(uint32_t width, uint32_t height,
    const std::vector<std::vector<uint8_t>>& frames);
