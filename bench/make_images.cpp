// tarnwick_make_images: writes the comparison script's test files, all of
// one photo-like picture, into a directory:
//
//   photo24.bits   B_RGB32 Be bitmap          photo24.ppm   the same as PPM
//   photo24.iff    24-plane ILBM, packed
//   photo8.bits    B_CMAP8 Be bitmap          photo8.ppm    the same as PPM
//   palette8.iff   8-plane palette ILBM, packed
//   ham6.iff       HAM6 ILBM, packed
//
//   tarnwick_make_images DIRECTORY WIDTH HEIGHT

#include "images.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"

#include "formats/be_bitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Builds the pixel arrays in memory, then writes them out as Be bitmaps, PPMs and ILBMs. The
// true-colour pixels and the palette indices are generated separately, while the HAM values are
// derived from the true-colour pixels and a 16-entry base palette. Every output passes through one
// binary writer that reports failure as false, so main can chain the writes and stop at the first
// that fails.
bool WriteFile(const std::string& path, std::span<const uint8> first, std::span<const uint8> second = {})
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // An empty second span writes nothing and compares 0 with 0, so callers with a single block
    // still succeed.
    bool written = std::fwrite(first.data(), 1, first.size(), file) == first.size()
        && std::fwrite(second.data(), 1, second.size(), file) == second.size();
    // Closing comes first in the expression so that the file is closed even after a short write,
    // and a failure to flush buffered data counts as an error.
    return std::fclose(file) == 0 && written;
}

// The rows are written unchanged after the header, so they must already have the layout that
// rowBytes describes, padding included.
bool WriteBitmap(const std::string& path, uint32 width, uint32 height, color_space colors,
    uint32 rowBytes, std::span<const uint8> rows)
{
    unsigned char headerBytes[kBitmapHeaderBytes];
    EncodeBitmapHeader(MakeBitmapHeader(width, height, colors, rowBytes), headerBytes);
    return WriteFile(path, headerBytes, rows);
}

// PPM P6 of B_RGB32 rows or of palette indices.
bool WritePpm(const std::string& path, uint32 width, uint32 height, std::span<const uint8> rgb32,
    std::span<const uint8> indices, std::span<const ColorRegister> palette)
{
    std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8> bytes(text.begin(), text.end());
    // Widening before multiplying matters: 65535 * 65535 * 3 does not fit in 32 bits.
    bytes.reserve(bytes.size() + size_t(width) * height * 3);
    for (size_t pixel = 0; pixel < size_t(width) * height; ++pixel) {
        if (!rgb32.empty()) {
            // B_RGB32 stores blue, green, red, then a fourth byte; PPM wants red first and has no
            // fourth byte.
            bytes.push_back(rgb32[4 * pixel + 2]);
            bytes.push_back(rgb32[4 * pixel + 1]);
            bytes.push_back(rgb32[4 * pixel + 0]);
        } else {
            // Indices are read without row padding, so callers pass the unpadded array here, not
            // the B_CMAP8 rows.
            const ColorRegister& color = palette[indices[pixel]];
            bytes.push_back(color.red);
            bytes.push_back(color.green);
            bytes.push_back(color.blue);
        }
    }
    return WriteFile(path, bytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tarnwick_make_images DIRECTORY WIDTH HEIGHT\n");
        return 2;
    }
    const std::string directory = argv[1];
    const long width = std::strtol(argv[2], nullptr, 10);
    const long height = std::strtol(argv[3], nullptr, 10);
    // Text that is not a number parses as 0 and is refused here; the upper bound keeps the uint16
    // casts below lossless.
    if (width < 1 || width > 65535 || height < 1 || height > 65535) {
        std::fprintf(stderr, "tarnwick_make_images: WIDTH and HEIGHT must be 1 to 65535\n");
        return 2;
    }
    const uint16 w = uint16(width);
    const uint16 h = uint16(height);

    const std::vector<uint8> rgb32 = MakePhotoRgb32(w, h, 255);
    const std::vector<uint8> indices = MakePhotoIndices(w, h, 256);
    const std::vector<ColorRegister> palette = MakeRampPalette(256);
    const std::vector<ColorRegister> hamBase = MakeRampPalette(16);
    const std::vector<uint8> ham = MakeHamValues(rgb32, w, h, 6, hamBase);

    // B_CMAP8 rows are padded to four bytes, as the platform lays them out.
    const uint32 cmapRowBytes = (uint32(w) + 3) & ~3u;
    // A width of 5 gives rows of 8 bytes, the last 3 staying zero from this initialisation.
    std::vector<uint8> cmapRows(size_t(cmapRowBytes) * h);
    for (uint32 y = 0; y < h; ++y)
        std::copy_n(indices.begin() + ptrdiff_t(y) * w, w, cmapRows.begin() + ptrdiff_t(y) * cmapRowBytes);

    auto ilbm = [&](uint8 planes, const std::vector<uint32>& values,
                    std::span<const ColorRegister> colorMap, std::optional<uint32> displayMode) {
        return MakeIlbm(MakeIlbmHeader(w, h, planes), colorMap, values, displayMode);
    };
    bool ok = WriteBitmap(directory + "/photo24.bits", w, h, B_RGB32, 4 * uint32(w), rgb32)
        && WritePpm(directory + "/photo24.ppm", w, h, rgb32, {}, {})
        && WriteFile(directory + "/photo24.iff", ilbm(24, Rgb32AsPixelValues(rgb32), {}, {}))
        && WriteBitmap(directory + "/photo8.bits", w, h, B_CMAP8, cmapRowBytes, cmapRows)
        && WritePpm(directory + "/photo8.ppm", w, h, {}, indices, palette)
        && WriteFile(directory + "/palette8.iff", ilbm(8, IndicesAsPixelValues(indices), palette, {}))
        && WriteFile(directory + "/ham6.iff", ilbm(6, IndicesAsPixelValues(ham), hamBase, kCamgHamFlag));
    if (!ok) {
        std::perror(("tarnwick_make_images: " + directory).c_str());
        return 1;
    }
    return 0;
}
