/*
 * Turns pictures given as samples into PNG bytes and PNG bytes back into samples, all in memory.
 * MakeVariedPng works out a picture and, by its own arithmetic, the RGBA it stands for; MakePng
 * packs the rows and lets libpng write them into a vector through a callback. On the way back,
 * DecodePng uses libpng's simplified reader, while ReadStoredPng drives the row reader to keep the
 * stored palette and depth. In MakePng and ReadStoredPng a libpng error arrives as a long jump to
 * the setjmp call, so what is created before and after that point matters.
 */
#include "png_files.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

struct Output {
    std::vector<uint8> bytes;
};

// libpng calls this repeatedly with pieces of the file, in order. The io pointer is the Output
// that MakePng hands to png_set_write_fn, so the file grows by appending.
void Append(png_structp png, png_bytep data, size_t length)
{
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    output->bytes.insert(output->bytes.end(), data, data + length);
}

// There is nothing to flush in a vector, but the function has to exist: given a null flush
// function, libpng may use its default one, which takes the io pointer for a FILE.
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
    // Grey and palette pixels both have a single sample, a grey level or an index.
    default:
        return 1;
    }
}

// Packs one row of samples at the bit depth, most significant first, as PNG
// stores them.
std::vector<uint8> PackRow(const PngPicture& picture, uint32 row)
{
    // The picture must hold width * height * channels samples, because rows are found by offset
    // alone with no check against the vector's size.
    const size_t samplesPerRow = size_t(picture.width) * ChannelsOf(picture.colorType);
    const uint16* samples = picture.samples.data() + row * samplesPerRow;
    // Rounded up to whole bytes, as each PNG row starts on a byte: nine 4-bit samples make 36
    // bits, and (36 + 7) / 8 gives 5 bytes. The zero fill matters, since low depths are ORed in
    // and the unused bits at the end stay 0.
    std::vector<uint8> packed((samplesPerRow * picture.bitDepth + 7) / 8, 0);
    for (size_t index = 0; index < samplesPerRow; ++index) {
        const uint16 value = samples[index];
        if (picture.bitDepth == 16) {
            packed[2 * index] = uint8(value >> 8);
            packed[2 * index + 1] = uint8(value);
        } else if (picture.bitDepth == 8) {
            packed[index] = uint8(value);
        } else {
            const size_t bit = index * picture.bitDepth;
            // At depth 2 the sample with index 1 starts at bit 2, so a value of 3 is shifted left
            // by 8 - 2 - 2 = 4 and sets 0x30. A value too large for the depth would spill into the
            // sample on its left.
            packed[bit / 8] |= uint8(value << (8 - picture.bitDepth - bit % 8));
        }
    }
    return packed;
}

} // namespace

std::vector<uint8> MakePng(const PngPicture& picture)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Output output;
    // The rows own the packed bytes and `pointers` only refers to them, so `rows` must stay alive
    // and unchanged until png_write_image is done.
    std::vector<std::vector<uint8>> rows(picture.height);
    std::vector<png_bytep> pointers(picture.height);
    for (uint32 row = 0; row < picture.height; ++row) {
        rows[row] = PackRow(picture, row);
        pointers[row] = rows[row].data();
    }
    std::vector<png_color> colors;
    // Takes whole triples only; one or two values left over at the end of the palette are ignored.
    for (size_t index = 0; index + 2 < picture.palette.size(); index += 3)
        colors.push_back(png_color { picture.palette[index], picture.palette[index + 1],
            picture.palette[index + 2] });
    std::vector<png_byte> alphas(picture.transparency.begin(), picture.transparency.end());
    png_color_16 transparent = {};
    // The first value is stored both as grey and as red, since the vector holds one value for grey
    // and three for RGB. libpng uses the fields that fit the colour type.
    if (!picture.transparency.empty()) {
        transparent.gray = picture.transparency[0];
        if (picture.transparency.size() == 3) {
            transparent.red = picture.transparency[0];
            transparent.green = picture.transparency[1];
            transparent.blue = picture.transparency[2];
        }
    }
    // Nothing with a destructor is made after the jump point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &output, Append, Flush);
    // The header is set before the palette and transparency, whose meaning depends on its colour
    // type and depth.
    png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colorType,
        picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (!colors.empty())
        png_set_PLTE(png, info, colors.data(), int(colors.size()));
    // A palette's tRNS is a list of alphas, one per entry from the first on; for the other colour
    // types it is one transparent colour.
    if (!picture.transparency.empty()) {
        if (picture.colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    png_write_info(png, info);
    // Takes full-width rows even for an interlaced picture: png_write_image makes the Adam7 passes
    // from them itself.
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
    // Repeats the byte in both halves: 0xAB becomes 0xABAB. The largest product, 255 * 257, is
    // 65535 and still fits.
    if (bitDepth == 16)
        return uint16(value * 257);
    // Keeps the top bits, so at depth 4 the value 0xAB becomes 0x0A; at depth 8 the shift is 0.
    return uint16(value >> (8 - bitDepth));
}

// The 8-bit value that a reader should give for a stored sample. For depths 1, 2, 4 and 8 the
// largest sample (1, 3, 15 or 255) divides 255, so the division leaves no remainder: a 4-bit 10
// becomes 10 * 255 / 15 = 170. For 16 bits the high byte is the answer, because SampleAtDepth made
// both bytes equal.
uint8 EightBitOf(uint16 sample, int bitDepth)
{
    if (bitDepth == 16)
        return uint8(sample >> 8);
    return uint8(sample * 255 / ((1 << bitDepth) - 1));
}

} // namespace

// Fills the picture and `wantRgba` side by side, pixel by pixel. `wantRgba` must come in empty:
// pixels are appended to it, but the tRNS step at the end counts them from its start.
PngPicture MakeVariedPng(const PngColorTypeCase& testCase, std::vector<uint8>& wantRgba)
{
    PngPicture picture;
    picture.width = 9;
    picture.height = 10;
    picture.colorType = testCase.colorType;
    picture.bitDepth = testCase.bitDepth;
    picture.interlaced = testCase.interlaced;
    const int channels = ChannelsOf(testCase.colorType);
    const uint32 paletteSize = std::min(256, 1 << testCase.bitDepth);
    if (testCase.colorType == PNG_COLOR_TYPE_PALETTE) {
        // The uint8 casts wrap the products, so entry 3 is 116, 222, 17 (3 * 91 = 273 wraps to
        // 17). As 37 is odd, the red values of up to 256 entries all differ, and a wrongly read
        // index shows in the colour.
        for (uint32 index = 0; index < paletteSize; ++index)
            picture.palette.insert(picture.palette.end(),
                { uint8(index * 37 + 5), uint8(255 - index * 11), uint8(index * 91) });
        if (testCase.transparency)
            picture.transparency = { 0, 128, 255, 40 };
    }
    for (uint32 y = 0; y < picture.height; ++y) {
        for (uint32 x = 0; x < picture.width; ++x) {
            uint16 samples[4];
            for (int channel = 0; channel < channels; ++channel) {
                // The sum wraps to 8 bits: x = 1, y = 0 gives 53 * 7 = 371, so 115, in channel 0
                // and 100 in channel 1. The channel term keeps the channels of one pixel apart, so
                // that swapped channels are noticed at full depth.
                const uint8 value = uint8((x * 53 + y * 97 + uint32(channel) * 71) * 7);
                // Palette samples are indices and are not scaled; the remainder keeps them inside
                // the palette, which at depth 1 has just two entries.
                samples[channel] = testCase.colorType == PNG_COLOR_TYPE_PALETTE
                    ? uint16((x + 3 * y) % paletteSize)
                    : SampleAtDepth(value, testCase.bitDepth);
            }
            // The first pixel's value is the transparent one of tRNS.
            if (testCase.transparency && testCase.colorType != PNG_COLOR_TYPE_PALETTE
                && x == 0 && y == 0)
                picture.transparency.assign(samples, samples + channels);
            picture.samples.insert(picture.samples.end(), samples, samples + channels);

            // Opaque unless the colour type has an alpha channel or tRNS says otherwise.
            uint8 rgba[4] = { 0, 0, 0, 255 };
            switch (testCase.colorType) {
            case PNG_COLOR_TYPE_PALETTE: {
                const uint16 index = samples[0];
                rgba[0] = picture.palette[3 * index];
                rgba[1] = picture.palette[3 * index + 1];
                rgba[2] = picture.palette[3 * index + 2];
                // tRNS may be shorter than the palette, and entries past its end are opaque: index
                // 3 gets alpha 40, index 4 keeps 255.
                if (index < picture.transparency.size())
                    rgba[3] = uint8(picture.transparency[index]);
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
        for (size_t pixel = 0; pixel < size_t(picture.width) * picture.height; ++pixel) {
            // Compares the stored samples of all channels, as tRNS names one exact colour: an RGB
            // pixel that shares only its red with the first pixel stays opaque.
            bool same = true;
            for (int channel = 0; channel < channels; ++channel)
                same = same && picture.samples[pixel * channels + channel] == picture.transparency[channel];
            if (same)
                wantRgba[pixel * 4 + 3] = 0;
        }
    }
    return picture;
}

// Keeps to what PNG allows: depths below 8 only for grey and palette, no 16-bit palette, and tRNS
// only for types without an alpha channel. The tRNS palette case has depth 8, so its four alphas
// have entries to belong to.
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
    // The simplified reader requires the version to be set and the rest of the struct to be zero
    // before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return decoded;
    // The format must be set before the buffer is sized, because PNG_IMAGE_SIZE computes from it:
    // 9 x 10 pixels in RGBA take 360 bytes.
    image.format = PNG_FORMAT_RGBA;
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return decoded;
    }
    // Set only after the pixels are read. When that fails, `rgba` may already have its full size,
    // so callers have to look at `ok`.
    decoded.ok = true;
    decoded.width = image.width;
    decoded.height = image.height;
    return decoded;
}

namespace {

// A file that cannot be opened gives an empty vector, which both readers then report as a PNG that
// is not ok.
std::vector<uint8> FileBytes(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>() };
}

// Borrows the bytes, which must outlive the reading. The position never passes their end.
struct MemoryReader {
    const std::vector<uint8>* bytes;
    size_t position = 0;
};

void ReadFromMemory(png_structp png, png_bytep data, size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Subtracting cannot wrap, as the position only advances after this check. png_error does not
    // return; it jumps to the setjmp in ReadStoredPng.
    if (reader->bytes->size() - reader->position < length)
        png_error(png, "the PNG ends early");
    std::memcpy(data, reader->bytes->data() + reader->position, length);
    reader->position += length;
}

} // namespace

StoredPng ReadStoredPng(const std::vector<uint8>& bytes)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return StoredPng {};
    }
    MemoryReader reader { &bytes };
    // What libpng's reading fills lives on the heap, behind pointers that do
    // not change after the jump point: a long jump back leaves them sound.
    const auto result = std::make_unique<StoredPng>();
    const auto rows = std::make_unique<std::vector<std::vector<uint8>>>();
    // An error in any later libpng call, a short file included, lands here. What was read so far
    // is dropped, and the caller gets a default StoredPng with `ok` false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return StoredPng {};
    }
    png_set_read_fn(png, &reader, &ReadFromMemory);
    StoredPng& stored = *result;
    png_read_info(png, info);
    stored.width = png_get_image_width(png, info);
    stored.height = png_get_image_height(png, info);
    stored.colorType = png_get_color_type(png, info);
    stored.bitDepth = png_get_bit_depth(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    // The palette belongs to libpng's info struct, so it is copied before that is destroyed.
    if (png_get_PLTE(png, info, &palette, &entries) != 0) {
        for (int index = 0; index < entries; ++index) {
            stored.palette.push_back(palette[index].red);
            stored.palette.push_back(palette[index].green);
            stored.palette.push_back(palette[index].blue);
        }
    }
    png_bytep alpha = nullptr;
    int alphaEntries = 0;
    // For grey and RGB images libpng gives a transparent colour and leaves `alpha` null, so
    // `transparency` stays empty for them.
    if (png_get_tRNS(png, info, &alpha, &alphaEntries, nullptr) != 0 && alpha != nullptr)
        stored.transparency.assign(alpha, alpha + alphaEntries);
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
        stored.hasPhysicalSize = true;
        stored.pixelsPerUnitX = x;
        stored.pixelsPerUnitY = y;
        stored.physicalUnit = unit;
    }
    // Unpacks low depths to one byte a sample without scaling: a 4-bit 10 stays 10. This has to
    // come before png_read_update_info, so that the row size counts it: nine 4-bit pixels then
    // need 9 bytes instead of 5. `bitDepth` was taken earlier and keeps the file's value.
    if (stored.bitDepth < 8)
        png_set_packing(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    rows->assign(stored.height, std::vector<uint8>(rowBytes));
    for (std::vector<uint8>& row : *rows)
        png_read_row(png, row.data(), nullptr);
    // Reads on to the end of the file's chunks, so a PNG cut off after its last row still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    for (const std::vector<uint8>& row : *rows)
        stored.samples.insert(stored.samples.end(), row.begin(), row.end());
    stored.ok = true;
    return stored;
}

DecodedPng DecodePngFile(const std::string& path)
{
    return DecodePng(FileBytes(path));
}

StoredPng ReadStoredPngFile(const std::string& path)
{
    return ReadStoredPng(FileBytes(path));
}
