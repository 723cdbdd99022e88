// Palette pictures: an image's own few colours kept exactly, or colours
// chosen for it and every pixel remapped to them; and the remap that the
// Extra-Half-Brite pictures share.

#include "amiga_internal.h"

#include "color/color_mapping.h"
#include "color/error_diffusion.h"
#include "color/rgb.h"
#include "parallel/thread_limits.h"
#include "parallel/worker_pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <memory>

using namespace amiga;

namespace {

// The distinct colours of the image in the order they first appear (with
// ocs, of its pixels each snapped to 12-bit), the reserved transparent
// entry first when there is one; false as soon as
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
            if (IsTransparent(&image.rgba[4 * pixel])) {
                anyTransparent = true;
                colors.push_back(TransparentColor(options));
                break;
            }
        }
    }
    for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
        const uint8* bytes = &image.rgba[4 * pixel];
        if (anyTransparent && IsTransparent(bytes))
            continue;
        const Rgb8 composited = Composite(bytes, options.background);
        const Rgb8 color = options.ocs ? SnapColorToOcs(composited) : composited;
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

// Rows of one item of a remap on threads.
constexpr size_t kRemapBandRows = 16;
// Pixels that a thread of a remap takes at least: below about this many,
// starting it costs more than it saves.
constexpr size_t kRemapPixelsPerThread = 64 * 1024;

// The threads of a remap without dithering, the caller among them: as
// many as the options allow (by default, as many as the processors that
// the process may run on),
// one for every kRemapPixelsPerThread pixels at most.
unsigned RemapThreads(const RgbaImage& image, const AmigaColorOptions& options)
{
    const size_t allowed = options.threads != 0 ? options.threads : UsableProcessors();
    return unsigned(std::clamp<size_t>(PixelCount(image) / kRemapPixelsPerThread, 1, allowed));
}

// The nearest of a set of colours for every pixel, or, with dithering, for
// the pixel plus the error diffused to it. Entry i of `search` is written as
// value `values[i]`; transparent pixels, when reserved, get
// `transparentValue`.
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
        if (!options.dither) {
            RemapOnThreads(image, options, transparentValue, indices.data());
            return;
        }
        ErrorDiffusion diffusion(image.width, 3, kAmigaRounding);
        for (size_t y = 0; y < image.height; ++y) {
            diffusion.NextRow();
            for (uint32 x = 0; x < image.width; ++x) {
                const size_t pixel = y * image.width + x;
                const uint8* bytes = &image.rgba[4 * pixel];
                if (transparentValue >= 0 && IsTransparent(bytes)) {
                    indices[pixel] = uint8(transparentValue);
                    continue;
                }
                const Rgb8 wanted = diffusion.Wanted(x, Composite(bytes, options.background));
                const uint8 value = fValues[fNearest->NearestIndex(wanted)];
                indices[pixel] = value;
                diffusion.Spread(x, DiffusedWanted(wanted, options), shown[value]);
            }
        }
    }

private:
    // Without dithering a pixel's value depends on its colour alone, so
    // bands of rows go to as many threads as help, and give what one
    // thread gives.
    void RemapOnThreads(const RgbaImage& image, const AmigaColorOptions& options,
        int32 transparentValue, uint8* indices) const
    {
        struct Job {
            const Remapper* remapper;
            const RgbaImage* image;
            const AmigaColorOptions* options;
            int32 transparentValue;
            uint8* indices;
        };
        Job job { this, &image, &options, transparentValue, indices };
        const auto remapBand = [](void* context, size_t band) {
            const Job& job = *static_cast<const Job*>(context);
            const size_t firstRow = band * kRemapBandRows;
            const size_t endRow = std::min<size_t>(firstRow + kRemapBandRows, job.image->height);
            job.remapper->RemapRows(*job.image, *job.options, job.transparentValue, job.indices,
                firstRow, endRow);
        };
        const size_t bands = (size_t(image.height) + kRemapBandRows - 1) / kRemapBandRows;
        const unsigned threads = RemapThreads(image, options);
        if (threads < 2) {
            RemapRows(image, options, transparentValue, indices, 0, image.height);
            return;
        }
        WorkerPool pool(threads);
        pool.Start(remapBand, &job, bands);
        pool.Wait();
    }

    // Rows firstRow .. endRow - 1, each pixel the value of its nearest colour.
    void RemapRows(const RgbaImage& image, const AmigaColorOptions& options,
        int32 transparentValue, uint8* indices, size_t firstRow, size_t endRow) const
    {
        // Locals, since a store of a byte could change any field.
        const uint8* rgba = image.rgba.data();
        const uint8* values = fValues.data();
        const NearestColorTable& nearest = *fNearest;
        const Rgb8 background = options.background;
        const size_t endPixel = endRow * image.width;
        for (size_t pixel = firstRow * image.width; pixel < endPixel; ++pixel) {
            const uint8* bytes = rgba + 4 * pixel;
            if (transparentValue >= 0 && IsTransparent(bytes)) {
                indices[pixel] = uint8(transparentValue);
                continue;
            }
            indices[pixel] = values[nearest.NearestIndex(Composite(bytes, background))];
        }
    }

    std::vector<uint8> fValues;
    std::unique_ptr<NearestColorTable> fNearest;
};

// Shown colours of up to 256 values, for the remapper's error.
std::array<Rgb8, 256> ShownTable(const IndexedImage& image, RegisterView view)
{
    const std::vector<Rgb8> registers = DecodedRegisters(image, view);
    std::array<Rgb8, 256> table;
    std::copy(registers.begin(), registers.end(), table.begin());
    return table;
}

} // namespace

namespace amiga {

std::vector<WeightedColor> ColorHistogram(const RgbaImage& image, const AmigaColorOptions& options)
{
    struct Bin {
        uint64 red = 0, green = 0, blue = 0;
        uint32 count = 0;
    };
    std::vector<Bin> bins(32768);
    for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
        const uint8* bytes = &image.rgba[4 * pixel];
        if (options.transparent && IsTransparent(bytes))
            continue;
        const Rgb8 color = Composite(bytes, options.background);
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

void RefineOcsColors(std::vector<Rgb8>& colors, std::span<const WeightedColor> histogram,
    size_t fixedEntries)
{
    // Rounds of refinement: on the benchmark's images the error settles
    // within about ten.
    constexpr int kRounds = 16;
    struct Sums {
        double red, green, blue, weight;
    };
    if (colors.size() <= fixedEntries || histogram.empty())
        return;
    std::vector<Sums> sums(colors.size());
    std::vector<Rgb8> best = colors;
    double bestError = INFINITY;
    for (int round = 0; round <= kRounds; ++round) {
        std::fill(sums.begin(), sums.end(), Sums {});
        double error = 0;
        float worstError = -1;
        const WeightedColor* worst = nullptr;
        for (const WeightedColor& color : histogram) {
            float nearest = INFINITY;
            size_t nearestIndex = 0;
            for (size_t index = 0; index < colors.size(); ++index) {
                const Rgb8 entry = colors[index];
                const float distance = SquaredDistance(color, entry.red, entry.green, entry.blue);
                if (distance < nearest) {
                    nearest = distance;
                    nearestIndex = index;
                }
            }
            error += double(nearest) * color.weight;
            if (nearest * color.weight > worstError) {
                worstError = nearest * color.weight;
                worst = &color;
            }
            Sums& sum = sums[nearestIndex];
            sum.red += double(color.weight) * color.red;
            sum.green += double(color.weight) * color.green;
            sum.blue += double(color.weight) * color.blue;
            sum.weight += color.weight;
        }
        if (error < bestError) {
            bestError = error;
            best = colors;
        }
        if (round == kRounds)
            break;
        bool moved = false;
        for (size_t index = fixedEntries; index < colors.size(); ++index) {
            const Sums& sum = sums[index];
            if (sum.weight <= 0)
                continue;
            const auto component = [&](double total) {
                return uint8(std::clamp(total / sum.weight + 0.5, 0.0, 255.0));
            };
            const Rgb8 next = SnapColorToOcs(
                { component(sum.red), component(sum.green), component(sum.blue) });
            moved = moved || !(next == colors[index]);
            colors[index] = next;
        }
        // Two entries on one colour waste one: it goes where the error is.
        for (size_t index = fixedEntries; index < colors.size() && worst != nullptr; ++index) {
            if (std::find(colors.begin(), colors.begin() + index, colors[index])
                == colors.begin() + index)
                continue;
            const Rgb8 spare = SnapColorToOcs({ uint8(worst->red + 0.5f), uint8(worst->green + 0.5f),
                uint8(worst->blue + 0.5f) });
            if (std::find(colors.begin(), colors.end(), spare) != colors.end())
                break;
            colors[index] = spare;
            moved = true;
            worst = nullptr;
        }
        if (!moved)
            break;
    }
    colors = best;
}

bool AnyTransparent(const RgbaImage& image, const AmigaColorOptions& options)
{
    if (!options.transparent)
        return false;
    for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
        if (IsTransparent(&image.rgba[4 * pixel]))
            return true;
    }
    return false;
}

bool MakeClearImage(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& result)
{
    if (!options.transparent)
        return false;
    for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
        if (!IsTransparent(&image.rgba[4 * pixel]))
            return false;
    }
    result = IndexedImage {};
    result.width = image.width;
    result.height = image.height;
    result.indices.assign(PixelCount(image), 0);
    result.palette.push_back(ToRegister(TransparentColor(options)));
    KeepFromNibbleScaling(result.palette, 1);
    result.displayMode = kDisplayModePlain;
    result.transparentIndex = 0;
    result.planes = 1;
    return true;
}

uint32 LeastPlanes(size_t entries)
{
    uint32 planes = 1;
    while ((size_t(1) << planes) < entries)
        ++planes;
    return planes;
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

void RemapToPalette(const RgbaImage& image, const AmigaColorOptions& options, IndexedImage& result)
{
    const std::array<Rgb8, 256> shown = ShownTable(result, MeantView(options));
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

} // namespace amiga

namespace {

// A map of 32 entries over 6 planes reads as Extra-Half-Brite.
bool HasHalfBriteTwins(const IndexedImage& image)
{
    return std::min(image.palette.size(), kMaxColorRegisters) == kHalfBriteRegisters
        && image.planes == kHalfBritePlanes;
}

// A component as the original chipset shows it: its upper nibble n, n * 17.
constexpr uint8 OcsComponent(uint8 component) { return uint8((component >> 4) * kOcsStep); }

// Registers 32-63 as each of the first 32 halved, as `view` shows it: n * 17
// halved as 4 bits is (n >> 1) * 17, the 8-bit half of n >> 1.
void ShowHalfBriteTwins(std::span<Rgb8> registers, RegisterView view)
{
    const bool ocs = view == RegisterView::kOcs;
    const auto half = [ocs](uint8 component) {
        return ocs ? uint8((component >> 5) * kOcsStep) : uint8(component >> 1);
    };
    for (size_t index = 0; index < kHalfBriteRegisters; ++index) {
        const Rgb8 full = registers[index];
        registers[index + kHalfBriteRegisters]
            = { half(full.red), half(full.green), half(full.blue) };
    }
}

} // namespace

std::vector<Rgb8> DecodedRegisters(const IndexedImage& image, RegisterView view)
{
    std::vector<Rgb8> registers(kMaxColorRegisters, Rgb8 { 0, 0, 0 });
    const size_t entries = std::min(image.palette.size(), kMaxColorRegisters);
    bool fourBit = true;
    for (size_t index = 0; index < entries; ++index) {
        const ColorRegister& entry = image.palette[index];
        registers[index] = { entry.red, entry.green, entry.blue };
        fourBit = fourBit && ((entry.red | entry.green | entry.blue) & 0x0F) == 0;
    }
    if (fourBit) {
        for (size_t index = 0; index < entries; ++index) {
            Rgb8& entry = registers[index];
            entry = { uint8(entry.red | entry.red >> 4), uint8(entry.green | entry.green >> 4),
                uint8(entry.blue | entry.blue >> 4) };
        }
    }
    if (view == RegisterView::kOcs) {
        for (Rgb8& entry : registers)
            entry = { OcsComponent(entry.red), OcsComponent(entry.green), OcsComponent(entry.blue) };
    }
    if (HasHalfBriteTwins(image))
        ShowHalfBriteTwins(registers, view);
    return registers;
}

void ApplyRowChanges(const IndexedImage& image, uint32 row, std::span<Rgb8> registers,
    RegisterView view)
{
    assert(registers.size() == kMaxColorRegisters);
    if (image.linePalettes == LinePalettes::kNone || row + 1 >= image.lineStarts.size())
        return;
    const uint32 end = image.lineStarts[row + 1];
    for (uint32 at = image.lineStarts[row]; at < end; ++at) {
        const ColorRegister color = image.lineChanges[at].color;
        registers[image.lineChanges[at].index] = view == RegisterView::kOcs
            ? Rgb8 { OcsComponent(color.red), OcsComponent(color.green), OcsComponent(color.blue) }
            : Rgb8 { color.red, color.green, color.blue };
    }
    if (end > image.lineStarts[row] && HasHalfBriteTwins(image))
        ShowHalfBriteTwins(registers, view);
}


namespace {

// Line palettes may set every register of the planes: the palette is
// padded to 2^planes, the spare registers black until a row takes them.
void AddLinePalettes(const RgbaImage& image, const AmigaColorOptions& options, size_t maxColors,
    IndexedImage& result)
{
    result.palette.resize(maxColors, ColorRegister { 0, 0, 0 });
    result.planes = LeastPlanes(maxColors);
    SearchLinePalettes(image, options, result);
}

} // namespace

bool MakePaletteImage(const RgbaImage& image, uint32 planes, const AmigaColorOptions& options,
    IndexedImage& result)
{
    if (planes < 1 || planes > kMaxPalettePlanes || (options.ocs && planes > kOcsMaxPlanes)
        || !IsWellFormed(image))
        return false;
    if (MakeClearImage(image, options, result))
        return true;
    const size_t maxColors = size_t(1) << planes;
    result = IndexedImage {};
    result.width = image.width;
    result.height = image.height;
    result.displayMode = kDisplayModePlain;
    result.indices.assign(PixelCount(image), 0);

    // Few enough colours: kept exactly, or with ocs each as its nearest
    // 12-bit colour.
    std::vector<Rgb8> colors;
    bool anyTransparent = false;
    if (CollectDistinctColors(image, options, maxColors, colors, anyTransparent)) {
        for (const Rgb8 color : colors)
            result.palette.push_back(ToRegister(color));
        result.transparentIndex = anyTransparent ? 0 : -1;
        KeepFromNibbleScaling(result.palette, maxColors);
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
            = QuantizeColors(image, uint32(maxColors), options);
        if (chosen.empty())
            return false;
        if (anyTransparent) {
            result.transparentIndex = 0;
            result.palette.push_back(ToRegister(TransparentColor(options)));
        }
        for (const Rgb8 color : chosen)
            result.palette.push_back(ToRegister(color));
        result.planes = LeastPlanes(result.palette.size());
        if (options.linePalettes)
            AddLinePalettes(image, options, maxColors, result);
        else
            RemapToPalette(image, options, result);
        return true;
    }

    // With line palettes the rows are remapped, dithered or not, as their
    // registers are chosen.
    AmigaColorOptions quantizing = options;
    quantizing.dither = options.dither && !options.linePalettes;
    if (!QuantizeToPalette(image, maxColors, quantizing, result))
        return false;
    // A spare register past the map, when needed, is never indexed.
    KeepFromNibbleScaling(result.palette, maxColors);
    result.planes = LeastPlanes(result.palette.size());
    if (options.linePalettes)
        AddLinePalettes(image, options, maxColors, result);
    else if (!options.dither)
        RemapToPalette(image, options, result);
    return true;
}

bool UseExactPlanes(IndexedImage& image, uint32 planes)
{
    if (image.displayMode != kDisplayModePlain || planes < image.planes
        || planes > kMaxPalettePlanes)
        return false;
    image.planes = planes;
    image.palette.resize(size_t(1) << planes, ColorRegister { 0, 0, 0 });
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
    KeepFromNibbleScaling(result.palette, size_t(1) << planes);
    // The least planes: never 6 for exactly 32 entries, which would read
    // as Extra-Half-Brite.
    result.planes = LeastPlanes(result.palette.size());
    result.displayMode = kDisplayModePlain;
    result.transparentIndex = -1;
    return true;
}

