// Writes a JPEG, a GIF, a lossy and a lossless WebP and a PPM of one varied
// picture into a folder: make-test-inputs DIR.
#include "raster_files.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr uint32_t kWidth = 48;
constexpr uint32_t kHeight = 32;

// Opens in binary mode so that no byte of the image data is translated as line ends on platforms
// that do so. A folder that does not exist makes the open fail, since the stream creates files but
// not directories.
bool Write(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-test-inputs DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> indices;
    std::vector<GifColorType> colors;
    // All 256 entries are filled so that every 8-bit index has a colour. Green wraps (index 100
    // gives 300, stored as 44), but red is the index itself, which keeps the entries distinct.
    for (int index = 0; index < 256; ++index)
        colors.push_back({ uint8_t(index), uint8_t(index * 3), uint8_t(255 - index) });
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Red and green stay in range (at most 235 and 217), while blue wraps: 47 * 31 = 1457
            // is stored as 177.
            const uint8_t pixel[4] = { uint8_t(x * 5), uint8_t(y * 7), uint8_t(x * y), 255 };
            rgb.insert(rgb.end(), pixel, pixel + 3);
            rgba.insert(rgba.end(), pixel, pixel + 4);
            // Wraps past 255 too: x 47, y 24 gives 259, stored as 3, the index that the GIF below
            // makes transparent.
            indices.push_back(uint8_t(x * 5 + y));
        }
    }
    std::string ppm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    ppm.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    const bool written = Write(folder + "/photo.jpg", MakeJpeg(kWidth, kHeight, 3, rgb))
        && Write(folder + "/photo.gif", MakeGif(kWidth, kHeight, indices, colors, 3))
        && Write(folder + "/photo.webp", MakeLossyWebp(kWidth, kHeight, rgb))
        && Write(folder + "/lossless.webp", MakeLosslessWebp(kWidth, kHeight, rgba))
        && Write(folder + "/photo.ppm", ppm);
    if (!written) {
        std::fprintf(stderr, "make-test-inputs: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
