// Extra-Half-Brite: 32 registers that, with their 32 half-bright twins,
// serve the image.

#include "amiga_internal.h"

#include "color/rgb.h"

#include <algorithm>
#include <array>

using namespace amiga;

namespace {

// Refinement rounds of the half-brite bases; the error settles within a few.
constexpr int kHalfBriteRounds = 12;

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
    if (MakeClearImage(image, options, result))
        return true;
    result = IndexedImage {};
    result.width = image.width;
    result.height = image.height;
    result.planes = kHalfBritePlanes;
    result.displayMode = kDisplayModeHalfBrite;
    result.indices.assign(PixelCount(image), 0);

    const bool anyTransparent = AnyTransparent(image, options);
    // The floor: the plain palette of as many colours as there are bases.
    // libimagequant counts the entry it keeps for transparent pixels.
    std::vector<Rgb8> bases = QuantizeColors(image, uint32(kHalfBriteRegisters), options);
    if (bases.empty())
        return false;
    if (anyTransparent)
        bases.insert(bases.begin(), TransparentColor(options));
    // Spare bases start as copies, free to move to what the twins miss.
    while (bases.size() < kHalfBriteRegisters)
        bases.push_back(bases.back());
    const std::vector<WeightedColor> colors = ColorHistogram(image, options);
    RefineHalfBriteBases(bases, colors, anyTransparent, options.ocs);

    for (const Rgb8 base : bases)
        result.palette.push_back(ToRegister(base));
    KeepFromNibbleScaling(result.palette, kHalfBriteRegisters);
    result.transparentIndex = anyTransparent ? 0 : -1;
    RemapToPalette(image, options, result);
    return true;
}
