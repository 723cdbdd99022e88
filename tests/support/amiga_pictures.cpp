/*
 * Sends an indexed picture through the encoder and back through the decoder, both on memory
 * streams, and measures how far two sets of colours lie apart. The ILBM bytes that
 * WriteWithLinePalette returns can go straight to DecodeForDisplay, whose colours can then be held
 * against RowRegisters or scored by Psnr. A refusal by encoder or decoder comes back as an empty
 * vector, so callers check for that before they compare.
 */
#include "amiga_pictures.h"

#include "color/rgb.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "formats/be_bitmap.h"
#include "support/bitmap_builder.h"

#include <algorithm>
#include <cmath>

uint32 Hash(uint32 value)
{
    // Each step can be undone (a shifted xor, or a product with an odd constant), so distinct
    // inputs give distinct hashes; 0 stays 0.
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    return value ^ (value >> 16);
}

double Psnr(const std::vector<Rgb8>& have, const std::vector<Rgb8>& want)
{
    double sum = 0;
    for (size_t index = 0; index < have.size(); ++index)
        sum += SquaredDistance(have[index], want[index]);
    const double mse = sum / (3.0 * double(have.size()));
    // The floor keeps equal pictures finite: they score about 138 dB instead of dividing by zero.
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

std::vector<uint8> WriteWithLinePalette(const IndexedImage& image)
{
    // The row length equals the width, so the indices go in without row padding.
    const std::vector<uint8> stream = MakeBitmapStream(
        MakeBitmapHeader(image.width, image.height, B_CMAP8, image.width), image.indices);
    const std::vector<uint8> data = LinePaletteChunkData(image);
    EncodeOptions options;
    options.paletteBytes = uint32(image.palette.size() * sizeof(ColorRegister));
    std::copy(image.palette.begin(), image.palette.end(), options.palette.begin());
    options.planes = int32(image.planes);
    if (image.displayMode != 0)
        options.displayMode = int32(image.displayMode);
    if (image.transparentIndex >= 0)
        options.transparentColor = image.transparentIndex;
    options.linePaletteId = LinePaletteChunkId(image);
    options.linePalette = data;
    MemoryIO source(stream);
    MemoryIO destination;
    if (!WriteIff(&source, &destination, Compression::kByteRun1, options))
        return {};
    return { destination.Buffer().begin(), destination.Buffer().end() };
}

std::vector<Rgb8> DecodeForDisplay(std::span<const uint8> ilbm, RegisterView view)
{
    MemoryIO source(ilbm);
    MemoryIO destination;
    DecodeOptions options;
    options.display = true;
    options.ocsColors = view == RegisterView::kOcs;
    if (!ProcessChunks(&source, &destination, options, nullptr))
        return {};
    const std::span<const uint8> bytes = destination.Buffer();
    std::vector<Rgb8> colors;
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= bytes.size(); offset += 4)
        colors.push_back({ bytes[offset + 2], bytes[offset + 1], bytes[offset] });
    return colors;
}

std::vector<std::vector<Rgb8>> RowRegisters(const IndexedImage& image, RegisterView view)
{
    std::vector<std::vector<Rgb8>> rows;
    std::vector<Rgb8> registers = DecodedRegisters(image, view);
    for (uint32 y = 0; y < image.height; ++y) {
        // The registers carry over from row to row, so rows must be taken top down.
        ApplyRowChanges(image, y, registers, view);
        rows.push_back(registers);
    }
    return rows;
}
