#include "amiga_palette.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Refinement rounds of the half-brite bases; the error settles within a few.
constexpr int kHalfBriteRounds = 12;
// libimagequant's speed: 1 is slowest and best. 4, its default, is within
// a fraction of a decibel of 1 on photographs at a quarter of the time.
constexpr int kQuantizerSpeed = 4;
// Colours are chosen from a sample of about this many pixels, every
// pixel of every n-th row and column; the remap then takes them all. On
// photographs the sample costs less than 0.1 dB and saves most of the time.
constexpr size_t kSamplePixels = 512 * 1024;

bool IsWellFormed(const RgbaImage& image)
{
    return image.width > 0 && image.height > 0
        && uint64(image.width) * image.height * 4 == image.rgba.size();
}

size_t PixelCount(const RgbaImage& image) { return size_t(image.width) * image.height; }

ColorRegister ToRegister(Rgb8 color) { return { color.red, color.green, color.blue }; }
Rgb8 ToRgb(ColorRegister color) { return { color.red, color.green, color.blue }; }

uint32 LeastPlanes(size_t entries)
{
    uint32 planes = 1;
    while ((size_t(1) << planes) < entries)
        ++planes;
    return planes;
}

bool IsOcsColor(Rgb8 color)
{
    return color.red % kOcsStep == 0 && color.green % kOcsStep == 0 && color.blue % kOcsStep == 0;
}

Rgb8 SnapColorToOcs(Rgb8 color)
{
    return { SnapToOcs(color.red), SnapToOcs(color.green), SnapToOcs(color.blue) };
}

uint32 PackRgb(Rgb8 color)
{
    return (uint32(color.red) << 16) | (uint32(color.green) << 8) | color.blue;
}

// The distinct colours of the image in the order they first appear, the
// reserved transparent entry first when there is one; false as soon as
// there are more than `limit`. An open-addressing set of 4 × limit slots,
// sized once, so the pixel loop allocates nothing.
bool CollectDistinctColors(const RgbaImage& image, const AmigaColorOptions& options, size_t limit,
    std::vector<Rgb8>& colors, bool& anyTransparent)
{
    constexpr uint32 kEmpty = 0xFFFFFFFF;
    const size_t slotCount = std::bit_ceil(4 * limit);
    std::vector<uint32> slots(slotCount, kEmpty);
    colors.clear();
    colors.reserve(limit);
    anyTransparent = false;
    if (options.transparent) {
        for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
            if (amiga::IsTransparent(&image.rgba[4 * pixel])) {
                anyTransparent = true;
                colors.push_back(options.background);
                break;
            }
        }
    }
    for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
        const uint8* bytes = &image.rgba[4 * pixel];
        if (anyTransparent && amiga::IsTransparent(bytes))
            continue;
        const Rgb8 color = amiga::Composite(bytes, options.background);
        const uint32 key = PackRgb(color);
        size_t slot = (key * 2654435761u) & (slotCount - 1);
        while (slots[slot] != kEmpty && slots[slot] != key)
            slot = (slot + 1) & (slotCount - 1);
        if (slots[slot] == key)
            continue;
        if (colors.size() == limit)
            return false;
        slots[slot] = key;
        colors.push_back(color);
    }
    return true;
}

// The nearest of a set of colours for every pixel, or, with dithering, for
// the pixel plus the error diffused to it (Floyd-Steinberg, 7-3-5-1 over
// 16). Entry i of `search` is written as value `values[i]`; transparent
// pixels, when reserved, get `transparentValue`.
class Remapper {
public:
    Remapper(std::span<const Rgb8> search, std::span<const uint8> values)
        : fValues(values.begin(), values.end())
    {
        assert(!search.empty() && search.size() <= 256 && search.size() == values.size());
        std::array<Rgb8, 256> table;
        for (size_t index = 0; index < table.size(); ++index)
            table[index] = search[std::min(index, search.size() - 1)];
        fNearest = std::make_unique<NearestColorTable>(table);
    }

    void Remap(const RgbaImage& image, const AmigaColorOptions& options, int32 transparentValue,
        std::vector<uint8>& indices, std::span<const Rgb8, 256> shown) const
    {
        const size_t width = image.width;
        // Errors for this row and the next, one pixel of margin each side.
        std::vector<int32> errors(options.dither ? 2 * 3 * (width + 2) : 0, 0);
        for (size_t y = 0; y < image.height; ++y) {
            int32* current = options.dither ? &errors[((y & 1) * 3) * (width + 2)] : nullptr;
            int32* next = options.dither ? &errors[(((y + 1) & 1) * 3) * (width + 2)] : nullptr;
            if (next != nullptr)
                std::fill(next, next + 3 * (width + 2), 0);
            for (size_t x = 0; x < width; ++x) {
                const size_t pixel = y * width + x;
                const uint8* bytes = &image.rgba[4 * pixel];
                if (transparentValue >= 0 && amiga::IsTransparent(bytes)) {
                    indices[pixel] = uint8(transparentValue);
                    continue;
                }
                Rgb8 color = amiga::Composite(bytes, options.background);
                if (current == nullptr) {
                    indices[pixel] = fValues[fNearest->NearestIndex(color)];
                    continue;
                }
                int32 wanted[3] = { color.red, color.green, color.blue };
                for (size_t c = 0; c < 3; ++c)
                    wanted[c] = std::clamp(wanted[c] + current[3 * (x + 1) + c] / 16, 0, 255);
                color = { uint8(wanted[0]), uint8(wanted[1]), uint8(wanted[2]) };
                const uint8 value = fValues[fNearest->NearestIndex(color)];
                indices[pixel] = value;
                const Rgb8 got = shown[value];
                const int32 error[3] = { wanted[0] - got.red, wanted[1] - got.green,
                    wanted[2] - got.blue };
                for (size_t c = 0; c < 3; ++c) {
                    current[3 * (x + 2) + c] += 7 * error[c];
                    next[3 * x + c] += 3 * error[c];
                    next[3 * (x + 1) + c] += 5 * error[c];
                    next[3 * (x + 2) + c] += error[c];
                }
            }
        }
    }

private:
    std::vector<uint8> fValues;
    std::unique_ptr<NearestColorTable> fNearest;
};

// libimagequant's objects, released on every path.
struct LiqAttrDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultDeleter {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
struct LiqHistogramDeleter {
    void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
using LiqHistogram = std::unique_ptr<liq_histogram, LiqHistogramDeleter>;
using LiqAttr = std::unique_ptr<liq_attr, LiqAttrDeleter>;
using LiqImage = std::unique_ptr<liq_image, LiqImageDeleter>;
using LiqResult = std::unique_ptr<liq_result, LiqResultDeleter>;

// The image as libimagequant takes it: composited, and transparent pixels
// (when reserved) of alpha 0, which it gives an entry of their own.
std::vector<uint8> QuantizerInput(const RgbaImage& image, const AmigaColorOptions& options)
{
    std::vector<uint8> rgba(image.rgba.size());
    for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
        const uint8* bytes = &image.rgba[4 * pixel];
        uint8* out = &rgba[4 * pixel];
        if (options.transparent && amiga::IsTransparent(bytes)) {
            out[0] = options.background.red;
            out[1] = options.background.green;
            out[2] = options.background.blue;
            out[3] = 0;
            continue;
        }
        const Rgb8 color = amiga::Composite(bytes, options.background);
        out[0] = color.red;
        out[1] = color.green;
        out[2] = color.blue;
        out[3] = 255;
    }
    return rgba;
}

struct Quantization {
    LiqAttr attr;
    LiqImage image;
    LiqResult result;
};

// The sampling step: 1 for images up to kSamplePixels, else the least n
// with (width / n) * (height / n) within it.
size_t SampleStep(uint32 width, uint32 height)
{
    size_t step = 1;
    while (((width + step - 1) / step) * ((height + step - 1) / step) > kSamplePixels)
        ++step;
    return step;
}

bool Quantize(std::vector<uint8>& rgba, uint32 width, uint32 height, uint32 colors,
    const AmigaColorOptions& options, Quantization& quantization)
{
    quantization.attr.reset(liq_attr_create());
    if (quantization.attr == nullptr)
        return false;
    liq_attr* attr = quantization.attr.get();
    if (liq_set_max_colors(attr, int(std::max<uint32>(colors, 2))) != LIQ_OK
        || liq_set_speed(attr, kQuantizerSpeed) != LIQ_OK)
        return false;
    // 12-bit colour: let the quantiser work at 4 bits a component, so that
    // snapping its choices afterwards moves them little.
    if (options.ocs && liq_set_min_posterization(attr, 4) != LIQ_OK)
        return false;
    quantization.image.reset(
        liq_image_create_rgba(attr, rgba.data(), int(width), int(height), 0));
    if (quantization.image == nullptr)
        return false;

    const size_t step = SampleStep(width, height);
    const size_t sampleWidth = (width + step - 1) / step;
    const size_t sampleHeight = (height + step - 1) / step;
    std::vector<uint8> sample(step == 1 ? 0 : 4 * sampleWidth * sampleHeight);
    for (size_t y = 0; y < sampleHeight && step > 1; ++y) {
        for (size_t x = 0; x < sampleWidth; ++x)
            std::memcpy(&sample[4 * (y * sampleWidth + x)], &rgba[4 * (y * step * width + x * step)], 4);
    }
    LiqImage sampled(step == 1 ? nullptr
                               : liq_image_create_rgba(attr, sample.data(), int(sampleWidth),
                                   int(sampleHeight), 0));
    if (step > 1 && sampled == nullptr)
        return false;
    LiqHistogram histogram(liq_histogram_create(attr));
    if (histogram == nullptr
        || liq_histogram_add_image(histogram.get(), attr,
               step == 1 ? quantization.image.get() : sampled.get())
            != LIQ_OK)
        return false;
    liq_result* result = nullptr;
    if (liq_histogram_quantize(histogram.get(), attr, &result) != LIQ_OK)
        return false;
    quantization.result.reset(result);
    return liq_set_dithering_level(result, options.dither ? 1.0f : 0.0f) == LIQ_OK;
}

// Shown colours of up to 256 values, for the remapper's error.
std::array<Rgb8, 256> ShownTable(const IndexedImage& image)
{
    const std::vector<Rgb8> registers = DecodedRegisters(image);
    std::array<Rgb8, 256> table;
    std::copy(registers.begin(), registers.end(), table.begin());
    return table;
}

// Remaps to the image's palette by nearest colour, every value but the
// reserved one searchable.
void RemapToPalette(const RgbaImage& image, const AmigaColorOptions& options, IndexedImage& result)
{
    const std::array<Rgb8, 256> shown = ShownTable(result);
    const size_t values = result.displayMode == kDisplayModeHalfBrite ? 2 * kHalfBriteRegisters
                                                                         : result.palette.size();
    std::vector<Rgb8> search;
    std::vector<uint8> searchValues;
    for (size_t value = 0; value < values; ++value) {
        if (int32(value) == result.transparentIndex)
            continue;
        search.push_back(shown[value]);
        searchValues.push_back(uint8(value));
    }
    const Remapper remapper(search, searchValues);
    remapper.Remap(image, options, result.transparentIndex, result.indices, shown);
}

} // namespace

namespace amiga {

Rgb8 Composite(const uint8* pixel, Rgb8 background)
{
    const uint32 alpha = pixel[3];
    if (alpha == 255)
        return { pixel[0], pixel[1], pixel[2] };
    auto blend = [alpha](uint8 color, uint8 behind) {
        return uint8((uint32(color) * alpha + uint32(behind) * (255 - alpha) + 127) / 255);
    };
    return { blend(pixel[0], background.red), blend(pixel[1], background.green),
        blend(pixel[2], background.blue) };
}

std::vector<Rgb8> QuantizeColors(const RgbaImage& image, uint32 colors,
    const AmigaColorOptions& options)
{
    std::vector<uint8> rgba = QuantizerInput(image, options);
    Quantization quantization;
    if (!Quantize(rgba, image.width, image.height, colors, options, quantization))
        return {};
    const liq_palette* palette = liq_get_palette(quantization.result.get());
    std::vector<Rgb8> result;
    for (unsigned index = 0; index < palette->count; ++index) {
        const liq_color& entry = palette->entries[index];
        if (entry.a < 128)
            continue;
        Rgb8 color { entry.r, entry.g, entry.b };
        if (options.ocs)
            color = SnapColorToOcs(color);
        if (std::find(result.begin(), result.end(), color) == result.end())
            result.push_back(color);
    }
    return result;
}

void KeepFromNibbleScaling(std::vector<ColorRegister>& palette, size_t maxEntries)
{
    bool anyValue = false;
    for (const ColorRegister& entry : palette) {
        if (((entry.red | entry.green | entry.blue) & 0x0F) != 0)
            return;
        anyValue = anyValue || (entry.red | entry.green | entry.blue) != 0;
    }
    // All black reads the same either way.
    if (!anyValue)
        return;
    if (palette.size() < maxEntries)
        palette.push_back({ 0, 0, 1 });
    else
        palette.front().blue |= 1;
}

} // namespace amiga

std::vector<Rgb8> DecodedRegisters(const IndexedImage& image)
{
    std::vector<Rgb8> registers(kMaxColorRegisters, Rgb8 { 0, 0, 0 });
    const size_t entries = std::min(image.palette.size(), kMaxColorRegisters);
    bool fourBit = true;
    for (size_t index = 0; index < entries; ++index) {
        registers[index] = ToRgb(image.palette[index]);
        const ColorRegister& entry = image.palette[index];
        fourBit = fourBit && ((entry.red | entry.green | entry.blue) & 0x0F) == 0;
    }
    if (fourBit) {
        for (size_t index = 0; index < entries; ++index) {
            Rgb8& entry = registers[index];
            entry = { uint8(entry.red | entry.red >> 4), uint8(entry.green | entry.green >> 4),
                uint8(entry.blue | entry.blue >> 4) };
        }
    }
    if (entries == kHalfBriteRegisters && image.planes == kHalfBritePlanes) {
        for (size_t index = 0; index < kHalfBriteRegisters; ++index) {
            const Rgb8 full = registers[index];
            registers[index + kHalfBriteRegisters]
                = { uint8(full.red >> 1), uint8(full.green >> 1), uint8(full.blue >> 1) };
        }
    }
    return registers;
}

std::vector<Rgb8> ShownColors(const IndexedImage& image)
{
    const std::vector<Rgb8> registers = DecodedRegisters(image);
    std::vector<Rgb8> shown(image.indices.size());
    const bool ham = (image.displayMode & kDisplayModeHam) != 0
        && (image.planes == 6 || image.planes == 8);
    if (!ham) {
        for (size_t pixel = 0; pixel < shown.size(); ++pixel)
            shown[pixel] = registers[image.indices[pixel]];
        return shown;
    }
    const bool ham8 = image.planes == 8;
    const unsigned dataBits = ham8 ? 6 : 4;
    const unsigned dataMask = (1u << dataBits) - 1;
    const auto modified = [ham8](unsigned data, uint8 previous) {
        return ham8 ? uint8((data << 2) | (previous & 3u)) : uint8(data * 17);
    };
    for (size_t y = 0; y < image.height; ++y) {
        Rgb8 color = registers[0];
        for (size_t x = 0; x < image.width; ++x) {
            const size_t pixel = y * image.width + x;
            const uint8 value = image.indices[pixel];
            const unsigned data = value & dataMask;
            switch ((value >> dataBits) & 3u) {
            case 0:
                color = registers[value];
                break;
            case 1:
                color.blue = modified(data, color.blue);
                break;
            case 2:
                color.red = modified(data, color.red);
                break;
            default:
                color.green = modified(data, color.green);
                break;
            }
            shown[pixel] = color;
        }
    }
    return shown;
}

bool MakePaletteImage(const RgbaImage& image, uint32 planes, const AmigaColorOptions& options,
    IndexedImage& result)
{
    if (planes < 1 || planes > kMaxPalettePlanes || (options.ocs && planes > kOcsMaxPlanes)
        || !IsWellFormed(image))
        return false;
    const size_t maxColors = size_t(1) << planes;
    result = IndexedImage {};
    result.width = image.width;
    result.height = image.height;
    result.displayMode = kDisplayModePlain;
    result.indices.assign(PixelCount(image), 0);

    // Few enough colours: kept exactly, unless ocs needs them changed.
    std::vector<Rgb8> colors;
    bool anyTransparent = false;
    if (CollectDistinctColors(image, options, maxColors, colors, anyTransparent)
        && (!options.ocs || std::all_of(colors.begin(), colors.end(), IsOcsColor))) {
        for (const Rgb8 color : colors)
            result.palette.push_back(ToRegister(color));
        result.transparentIndex = anyTransparent ? 0 : -1;
        amiga::KeepFromNibbleScaling(result.palette, maxColors);
        result.planes = LeastPlanes(result.palette.size());
        AmigaColorOptions exact = options;
        exact.dither = false;
        RemapToPalette(image, exact, result);
        return true;
    }

    if (options.ocs) {
        // Snapped to 12-bit after quantising, so remapped here.
        // libimagequant counts the entry it keeps for transparent pixels.
        const std::vector<Rgb8> chosen
            = amiga::QuantizeColors(image, uint32(maxColors), options);
        if (chosen.empty())
            return false;
        if (anyTransparent) {
            result.transparentIndex = 0;
            result.palette.push_back(ToRegister(SnapColorToOcs(options.background)));
        }
        for (const Rgb8 color : chosen)
            result.palette.push_back(ToRegister(color));
        result.planes = LeastPlanes(result.palette.size());
        RemapToPalette(image, options, result);
        return true;
    }

    std::vector<uint8> rgba = QuantizerInput(image, options);
    Quantization quantization;
    if (!Quantize(rgba, image.width, image.height, uint32(maxColors), options, quantization))
        return false;
    // Dithered, libimagequant remaps; plain nearest colour is ours, which
    // is much faster on large images and gives the same answer.
    if (options.dither
        && liq_write_remapped_image(quantization.result.get(), quantization.image.get(),
               result.indices.data(), result.indices.size())
            != LIQ_OK)
        return false;
    const liq_palette* palette = liq_get_palette(quantization.result.get());
    for (unsigned index = 0; index < palette->count; ++index) {
        const liq_color& entry = palette->entries[index];
        if (entry.a < 128 && result.transparentIndex < 0) {
            result.transparentIndex = int32(index);
            result.palette.push_back(ToRegister(options.background));
        } else {
            result.palette.push_back({ entry.r, entry.g, entry.b });
        }
    }
    // A spare register past the map, when needed, is never indexed.
    amiga::KeepFromNibbleScaling(result.palette, maxColors);
    result.planes = LeastPlanes(result.palette.size());
    if (!options.dither)
        RemapToPalette(image, options, result);
    return true;
}

bool KeepPalettedImage(const PalettedImage& image, uint32 planes, const AmigaColorOptions& options,
    IndexedImage& result)
{
    if (planes < 1 || planes > kMaxPalettePlanes || (options.ocs && planes > kOcsMaxPlanes)
        || image.width == 0 || image.height == 0
        || uint64(image.width) * image.height != image.indices.size() || image.palette.empty()
        || image.palette.size() > (size_t(1) << planes))
        return false;
    if (options.ocs && !std::all_of(image.palette.begin(), image.palette.end(), IsOcsColor))
        return false;
    for (const uint8 index : image.indices) {
        if (index >= image.palette.size())
            return false;
    }
    result = IndexedImage {};
    result.width = image.width;
    result.height = image.height;
    result.indices.assign(image.indices.begin(), image.indices.end());
    for (const Rgb8 color : image.palette)
        result.palette.push_back(ToRegister(color));
    amiga::KeepFromNibbleScaling(result.palette, size_t(1) << planes);
    // The least planes: never 6 for exactly 32 entries, which would read
    // as Extra-Half-Brite.
    result.planes = LeastPlanes(result.palette.size());
    result.displayMode = kDisplayModePlain;
    result.transparentIndex = -1;
    return true;
}

namespace {

// A colour of the image and how many pixels have it (or come near it).
struct WeightedColor {
    float red;
    float green;
    float blue;
    float weight;
};

// The image's opaque colours, gathered at 5 bits a component with their
// mean: 32768 bins at most, which the refinement rounds walk instead of
// the pixels.
std::vector<WeightedColor> ColorHistogram(const RgbaImage& image, const AmigaColorOptions& options)
{
    struct Bin {
        uint64 red = 0, green = 0, blue = 0;
        uint32 count = 0;
    };
    std::vector<Bin> bins(32768);
    for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
        const uint8* bytes = &image.rgba[4 * pixel];
        if (options.transparent && amiga::IsTransparent(bytes))
            continue;
        const Rgb8 color = amiga::Composite(bytes, options.background);
        Bin& bin = bins[(uint32(color.red >> 3) << 10) | (uint32(color.green >> 3) << 5)
            | (color.blue >> 3)];
        bin.red += color.red;
        bin.green += color.green;
        bin.blue += color.blue;
        ++bin.count;
    }
    std::vector<WeightedColor> colors;
    for (const Bin& bin : bins) {
        if (bin.count == 0)
            continue;
        const float count = float(bin.count);
        colors.push_back({ float(bin.red) / count, float(bin.green) / count,
            float(bin.blue) / count, count });
    }
    return colors;
}

float SquaredDistance(const WeightedColor& color, float red, float green, float blue)
{
    const float dr = color.red - red;
    const float dg = color.green - green;
    const float db = color.blue - blue;
    return dr * dr + dg * dg + db * db;
}

// Moves the bases so that the 64 colours they make serve the histogram:
// each colour goes to the nearest base or twin, and each base moves to the
// least-squares answer for both groups. A colour c served by the twin asks
// for base 2c, weighted by a quarter, since the twin moves at half the
// base's pace. The first base stays when it is the reserved one.
void RefineHalfBriteBases(std::vector<Rgb8>& bases, std::span<const WeightedColor> colors,
    bool firstFixed, bool ocs)
{
    struct Sums {
        double red, green, blue, weight;
    };
    for (int round = 0; round < kHalfBriteRounds; ++round) {
        std::array<Sums, kHalfBriteRegisters> sums {};
        for (const WeightedColor& color : colors) {
            float best = 1e30f;
            size_t bestIndex = 0;
            bool bestTwin = false;
            for (size_t index = 0; index < bases.size(); ++index) {
                const Rgb8 base = bases[index];
                const float full = SquaredDistance(color, base.red, base.green, base.blue);
                const float half = SquaredDistance(color, float(base.red >> 1),
                    float(base.green >> 1), float(base.blue >> 1));
                if (full < best) {
                    best = full;
                    bestIndex = index;
                    bestTwin = false;
                }
                if (half < best) {
                    best = half;
                    bestIndex = index;
                    bestTwin = true;
                }
            }
            Sums& sum = sums[bestIndex];
            // Full: (b - c)^2 weight w. Twin: (b/2 - c)^2 = (b - 2c)^2 / 4.
            const double scale = bestTwin ? 2.0 : 1.0;
            const double weight = bestTwin ? color.weight / 4.0 : color.weight;
            sum.red += weight * scale * color.red;
            sum.green += weight * scale * color.green;
            sum.blue += weight * scale * color.blue;
            sum.weight += weight;
        }
        bool moved = false;
        for (size_t index = firstFixed ? 1 : 0; index < bases.size(); ++index) {
            const Sums& sum = sums[index];
            if (sum.weight <= 0)
                continue;
            const auto component = [&](double total) {
                return uint8(std::clamp(total / sum.weight + 0.5, 0.0, 255.0));
            };
            Rgb8 next { component(sum.red), component(sum.green), component(sum.blue) };
            if (ocs)
                next = SnapColorToOcs(next);
            moved = moved || !(next == bases[index]);
            bases[index] = next;
        }
        if (!moved)
            break;
    }
}

} // namespace

bool MakeHalfBriteImage(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& result)
{
    if (!IsWellFormed(image))
        return false;
    result = IndexedImage {};
    result.width = image.width;
    result.height = image.height;
    result.planes = kHalfBritePlanes;
    result.displayMode = kDisplayModeHalfBrite;
    result.indices.assign(PixelCount(image), 0);

    bool anyTransparent = false;
    if (options.transparent) {
        for (size_t pixel = 0; pixel < PixelCount(image) && !anyTransparent; ++pixel)
            anyTransparent = amiga::IsTransparent(&image.rgba[4 * pixel]);
    }
    // The floor: the plain palette of as many colours as there are bases.
    // libimagequant counts the entry it keeps for transparent pixels.
    std::vector<Rgb8> bases = amiga::QuantizeColors(image, uint32(kHalfBriteRegisters), options);
    if (bases.empty())
        return false;
    if (anyTransparent)
        bases.insert(bases.begin(), options.ocs ? SnapColorToOcs(options.background)
                                                : options.background);
    // Spare bases start as copies, free to move to what the twins miss.
    while (bases.size() < kHalfBriteRegisters)
        bases.push_back(bases.back());
    const std::vector<WeightedColor> colors = ColorHistogram(image, options);
    RefineHalfBriteBases(bases, colors, anyTransparent, options.ocs);

    for (const Rgb8 base : bases)
        result.palette.push_back(ToRegister(base));
    amiga::KeepFromNibbleScaling(result.palette, kHalfBriteRegisters);
    result.transparentIndex = anyTransparent ? 0 : -1;
    RemapToPalette(image, options, result);
    return true;
}
