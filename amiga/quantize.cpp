// The colours of a palette as libimagequant chooses them.

#include "amiga_internal.h"

#include "color/rgb.h"
#include "parallel/thread_limits.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace amiga {
namespace {

// libimagequant's speed: 1 is slowest and best. 4, its default, is within
// a fraction of a decibel of 1 on photographs at a quarter of the time.
constexpr int kQuantizerSpeed = 4;
// Colours are chosen from a sample of about this many pixels, every
// pixel of every n-th row and column; the remap then takes them all. On
// photographs the sample costs less than 0.1 dB and saves most of the time.
constexpr size_t kSamplePixels = 512 * 1024;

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

// The size of libimagequant's team of OpenMP threads, the caller among
// them. libgomp ends the whole process ("Thread creation failed") when it
// cannot start a thread of a team; it does not make do with fewer, not even
// with dynamic teams. So a team is only as large as the process's limits
// surely allow (ThreadsWithinLimits), a thread for each processor that the
// process may run on at most (more only take turns, each spinning while it
// waits for the others), and one thread when the options ask
// for one (a batch, whose workers already keep the cores busy, each with a
// team of its own). On photographs of up to 4096 x 4096 pixels the team's
// size makes no measurable difference to the time (the colours are chosen
// from a sample), and none to the colours.
int QuantizerTeam(unsigned threads)
{
    if (threads == 1)
        return 1;
    unsigned team = UsableProcessors();
    if (threads != 0)
        team = std::min(team, threads);
    return int(ThreadsWithinLimits(team));
}

// The image as libimagequant takes it: composited, and transparent pixels
// (when reserved) of alpha 0, which it gives an entry of their own.
std::vector<uint8> QuantizerInput(const RgbaImage& image, const AmigaColorOptions& options)
{
    std::vector<uint8> rgba(image.rgba.size());
    for (size_t pixel = 0; pixel < PixelCount(image); ++pixel) {
        const uint8* bytes = &image.rgba[4 * pixel];
        uint8* out = &rgba[4 * pixel];
        if (options.transparent && IsTransparent(bytes)) {
            out[0] = options.background.red;
            out[1] = options.background.green;
            out[2] = options.background.blue;
            out[3] = 0;
            continue;
        }
        const Rgb8 color = Composite(bytes, options.background);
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
    // The team of this thread's parallel regions, for the calls below.
    omp_set_num_threads(QuantizerTeam(options.threads));
    quantization.attr.reset(liq_attr_create());
    if (quantization.attr == nullptr)
        return false;
    liq_attr* attr = quantization.attr.get();
    if (liq_set_max_colors(attr, int(std::max<uint32>(colors, 2))) != LIQ_OK
        || liq_set_speed(attr, kQuantizerSpeed) != LIQ_OK)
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

} // namespace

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
    if (!options.ocs)
        return result;
    // libimagequant rounds to a 4-bit grid of its own, and the snap above
    // moves its colours off their optimum: (20, 24, 60) comes out as
    // (17, 17, 51) where (17, 17, 68) is nearer. Refined on the 12-bit grid,
    // the palette serves the image as an OCS display shows it.
    RefineOcsColors(result, ColorHistogram(image, options), 0);
    std::vector<Rgb8> distinct;
    for (const Rgb8 color : result) {
        if (std::find(distinct.begin(), distinct.end(), color) == distinct.end())
            distinct.push_back(color);
    }
    return distinct;
}

bool QuantizeToPalette(const RgbaImage& image, size_t maxColors, const AmigaColorOptions& options,
    IndexedImage& result)
{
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
    return true;
}

} // namespace amiga
