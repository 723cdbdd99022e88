#include "png_files.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

struct Output {
    std::vector<uint8> bytes;
};

void Append(png_structp png, png_bytep data, size_t length)
{
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    output->bytes.insert(output->bytes.end(), data, data + length);
}

void Flush(png_structp)
{
}

int ChannelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Packs one row of samples at the bit depth, most significant first, as PNG
// stores them.
std::vector<uint8> PackRow(const PngSpec& spec, uint32 row)
{
    const size_t samplesPerRow = size_t(spec.width) * ChannelsOf(spec.colorType);
    const uint16* samples = spec.samples.data() + row * samplesPerRow;
    std::vector<uint8> packed((samplesPerRow * spec.bitDepth + 7) / 8, 0);
    for (size_t index = 0; index < samplesPerRow; ++index) {
        const uint16 value = samples[index];
        if (spec.bitDepth == 16) {
            packed[2 * index] = uint8(value >> 8);
            packed[2 * index + 1] = uint8(value);
        } else if (spec.bitDepth == 8) {
            packed[index] = uint8(value);
        } else {
            const size_t bit = index * spec.bitDepth;
            packed[bit / 8] |= uint8(value << (8 - spec.bitDepth - bit % 8));
        }
    }
    return packed;
}

} // namespace

std::vector<uint8> MakePng(const PngSpec& spec)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Output output;
    std::vector<std::vector<uint8>> rows(spec.height);
    std::vector<png_bytep> pointers(spec.height);
    for (uint32 row = 0; row < spec.height; ++row) {
        rows[row] = PackRow(spec, row);
        pointers[row] = rows[row].data();
    }
    std::vector<png_color> colors;
    for (size_t index = 0; index + 2 < spec.palette.size(); index += 3)
        colors.push_back(png_color { spec.palette[index], spec.palette[index + 1],
            spec.palette[index + 2] });
    std::vector<png_byte> alphas(spec.transparency.begin(), spec.transparency.end());
    png_color_16 transparent = {};
    if (!spec.transparency.empty()) {
        transparent.gray = spec.transparency[0];
        if (spec.transparency.size() == 3) {
            transparent.red = spec.transparency[0];
            transparent.green = spec.transparency[1];
            transparent.blue = spec.transparency[2];
        }
    }
    // Nothing with a destructor is made after the jump point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &output, Append, Flush);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
        spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (!colors.empty())
        png_set_PLTE(png, info, colors.data(), int(colors.size()));
    if (!spec.transparency.empty()) {
        if (spec.colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return output.bytes;
}

namespace {

// An 8-bit value at the bit depth: 16-bit samples are multiples of 257, so
// that scaling them down is exact, and low depths spread over 0..255.
uint16 SampleAtDepth(uint8 value, int bitDepth)
{
    if (bitDepth == 16)
        return uint16(value * 257);
    return uint16(value >> (8 - bitDepth));
}

uint8 EightBitOf(uint16 sample, int bitDepth)
{
    if (bitDepth == 16)
        return uint8(sample >> 8);
    return uint8(sample * 255 / ((1 << bitDepth) - 1));
}

} // namespace

PngSpec MakeVariedPng(const PngColorTypeCase& testCase, std::vector<uint8>& wantRgba)
{
    PngSpec spec;
    spec.width = 9;
    spec.height = 10;
    spec.colorType = testCase.colorType;
    spec.bitDepth = testCase.bitDepth;
    spec.interlaced = testCase.interlaced;
    const int channels = ChannelsOf(testCase.colorType);
    const uint32 paletteSize = std::min(256, 1 << testCase.bitDepth);
    if (testCase.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (uint32 index = 0; index < paletteSize; ++index)
            spec.palette.insert(spec.palette.end(),
                { uint8(index * 37 + 5), uint8(255 - index * 11), uint8(index * 91) });
        if (testCase.transparency)
            spec.transparency = { 0, 128, 255, 40 };
    }
    for (uint32 y = 0; y < spec.height; ++y) {
        for (uint32 x = 0; x < spec.width; ++x) {
            uint16 samples[4];
            for (int channel = 0; channel < channels; ++channel) {
                const uint8 value = uint8((x * 53 + y * 97 + uint32(channel) * 71) * 7);
                samples[channel] = testCase.colorType == PNG_COLOR_TYPE_PALETTE
                    ? uint16((x + 3 * y) % paletteSize)
                    : SampleAtDepth(value, testCase.bitDepth);
            }
            // The first pixel's value is the transparent one of tRNS.
            if (testCase.transparency && testCase.colorType != PNG_COLOR_TYPE_PALETTE
                && x == 0 && y == 0)
                spec.transparency.assign(samples, samples + channels);
            spec.samples.insert(spec.samples.end(), samples, samples + channels);

            uint8 rgba[4] = { 0, 0, 0, 255 };
            switch (testCase.colorType) {
            case PNG_COLOR_TYPE_PALETTE: {
                const uint16 index = samples[0];
                rgba[0] = spec.palette[3 * index];
                rgba[1] = spec.palette[3 * index + 1];
                rgba[2] = spec.palette[3 * index + 2];
                if (index < spec.transparency.size())
                    rgba[3] = uint8(spec.transparency[index]);
                break;
            }
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                rgba[0] = rgba[1] = rgba[2] = EightBitOf(samples[0], testCase.bitDepth);
                if (channels == 2)
                    rgba[3] = EightBitOf(samples[1], testCase.bitDepth);
                break;
            default:
                for (int channel = 0; channel < channels; ++channel)
                    rgba[channel] = EightBitOf(samples[channel], testCase.bitDepth);
                break;
            }
            wantRgba.insert(wantRgba.end(), rgba, rgba + 4);
        }
    }
    if (testCase.transparency && testCase.colorType != PNG_COLOR_TYPE_PALETTE) {
        // Every pixel equal to the first is transparent.
        for (size_t pixel = 0; pixel < size_t(spec.width) * spec.height; ++pixel) {
            bool same = true;
            for (int channel = 0; channel < channels; ++channel)
                same = same && spec.samples[pixel * channels + channel] == spec.transparency[channel];
            if (same)
                wantRgba[pixel * 4 + 3] = 0;
        }
    }
    return spec;
}

const std::vector<PngColorTypeCase> kPngColorTypeCases = {
    { "grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false },
    { "grey 2", PNG_COLOR_TYPE_GRAY, 2, false, false },
    { "grey 4", PNG_COLOR_TYPE_GRAY, 4, false, false },
    { "grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false },
    { "grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false },
    { "grey 8 tRNS", PNG_COLOR_TYPE_GRAY, 8, false, true },
    { "grey 4 interlaced", PNG_COLOR_TYPE_GRAY, 4, true, false },
    { "grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false },
    { "grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false },
    { "grey alpha 16 interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false },
    { "palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false },
    { "palette 2", PNG_COLOR_TYPE_PALETTE, 2, false, false },
    { "palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, false },
    { "palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false },
    { "palette 8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true },
    { "palette 4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, false },
    { "RGB 8", PNG_COLOR_TYPE_RGB, 8, false, false },
    { "RGB 16", PNG_COLOR_TYPE_RGB, 16, false, false },
    { "RGB 8 tRNS", PNG_COLOR_TYPE_RGB, 8, false, true },
    { "RGB 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false },
    { "RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false },
    { "RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false },
    { "RGBA 8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false },
};

DecodedPng DecodePng(const std::vector<uint8>& bytes)
{
    DecodedPng decoded;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return decoded;
    image.format = PNG_FORMAT_RGBA;
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return decoded;
    }
    decoded.ok = true;
    decoded.width = image.width;
    decoded.height = image.height;
    return decoded;
}

DecodedPng DecodePngFile(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    std::vector<uint8> bytes((std::istreambuf_iterator<char>(input)),
        std::istreambuf_iterator<char>());
    return DecodePng(bytes);
}
