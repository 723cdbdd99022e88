// Extra-Half-Brite: 32 registers that, with their 32 half-bright twins,
// serve the image.

#include "amiga_internal.h"

#include "color/rgb.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace amiga;

namespace {

// Refinement rounds of the half-brite bases; the error settles within a few.
constexpr int kHalfBriteRounds = 12;

// The twin of a base as `view` shows it: each 8-bit component halved, or
// with ocs each 4-bit one, (n >> 1) * 17 for a base component n * 17.
Rgb8 TwinOf(Rgb8 base, RegisterView view)
{
    if (view == RegisterView::kOcs)
        return { uint8((base.red >> 5) * kOcsStep), uint8((base.green >> 5) * kOcsStep),
            uint8((base.blue >> 5) * kOcsStep) };
    return { uint8(base.red >> 1), uint8(base.green >> 1), uint8(base.blue >> 1) };
}

// What the colours of one base's two groups ask of one component: their
// weights and weighted sums.
struct GroupSums {
    double fullWeight, fullSum, twinWeight, twinSum;
};

// The 12-bit component n * 17 of least squared error for both groups, the
// twin group seeing (n >> 1) * 17: the twin is no linear function of the
// base, so each of the 16 values is tried.
uint8 BestOcsComponent(const GroupSums& sums)
{
    double bestError = INFINITY;
    uint8 best = 0;
    for (unsigned level = 0; level < 16; ++level) {
        const double full = double(level * kOcsStep);
        const double twin = double((level >> 1) * kOcsStep);
        const double error = sums.fullWeight * full * full - 2 * full * sums.fullSum
            + sums.twinWeight * twin * twin - 2 * twin * sums.twinSum;
        if (error < bestError) {
            bestError = error;
            best = uint8(level * kOcsStep);
        }
    }
    return best;
}

// Moves the bases so that the 64 colours they make serve the histogram:
// each colour goes to the nearest base or twin, and each base moves to the
// least-squares answer for both groups. A colour c served by the twin asks
// for base 2c, weighted by a quarter, since the twin moves at half the
// base's pace; with `snap` the answer is then snapped to 12 bits. With
// twins of the original chipset (the 4-bit halves) each component takes
// the best of its 16 values instead. The first base stays when it is the
// reserved one.
void RefineHalfBriteBases(std::vector<Rgb8>& bases, std::span<const WeightedColor> colors,
    bool firstFixed, bool snap, RegisterView view)
{
    const bool ocs = view == RegisterView::kOcs;
    struct Sums {
        double red, green, blue, weight;
        std::array<GroupSums, 3> components; // with ocs: red, green, blue
    };
    // The bases of least error among the rounds, the start among them: a
    // round can serve the histogram worse than the one before.
    std::vector<Rgb8> bestBases = bases;
    double bestError = INFINITY;
    for (int round = 0; round <= kHalfBriteRounds; ++round) {
        std::array<Sums, kHalfBriteRegisters> sums {};
        double error = 0;
        for (const WeightedColor& color : colors) {
            float best = 1e30f;
            size_t bestIndex = 0;
            bool bestTwin = false;
            for (size_t index = 0; index < bases.size(); ++index) {
                const Rgb8 base = bases[index];
                const Rgb8 twin = TwinOf(base, view);
                const float full = SquaredDistance(color, base.red, base.green, base.blue);
                const float half = SquaredDistance(color, twin.red, twin.green, twin.blue);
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
            error += double(best) * color.weight;
            Sums& sum = sums[bestIndex];
            if (ocs) {
                const float components[3] = { color.red, color.green, color.blue };
                for (size_t c = 0; c < 3; ++c) {
                    GroupSums& group = sum.components[c];
                    (bestTwin ? group.twinWeight : group.fullWeight) += color.weight;
                    (bestTwin ? group.twinSum : group.fullSum)
                        += double(color.weight) * components[c];
                }
                sum.weight += color.weight;
                continue;
            }
            // Full: (b - c)^2 weight w. Twin: (b/2 - c)^2 = (b - 2c)^2 / 4.
            const double scale = bestTwin ? 2.0 : 1.0;
            const double weight = bestTwin ? color.weight / 4.0 : color.weight;
            sum.red += weight * scale * color.red;
            sum.green += weight * scale * color.green;
            sum.blue += weight * scale * color.blue;
            sum.weight += weight;
        }
        if (error < bestError) {
            bestError = error;
            bestBases = bases;
        }
        if (round == kHalfBriteRounds)
            break;
        bool moved = false;
        for (size_t index = firstFixed ? 1 : 0; index < bases.size(); ++index) {
            const Sums& sum = sums[index];
            if (sum.weight <= 0)
                continue;
            const auto component = [&](double total) {
                return uint8(std::clamp(total / sum.weight + 0.5, 0.0, 255.0));
            };
            Rgb8 next = ocs
                ? Rgb8 { BestOcsComponent(sum.components[0]), BestOcsComponent(sum.components[1]),
                      BestOcsComponent(sum.components[2]) }
                : Rgb8 { component(sum.red), component(sum.green), component(sum.blue) };
            if (snap)
                next = SnapColorToOcs(next);
            moved = moved || !(next == bases[index]);
            bases[index] = next;
        }
        if (!moved)
            break;
    }
    bases = bestBases;
}

// The bases written as registers and every pixel remapped to them and
// their twins.
void MapWithBases(const RgbaImage& image, const AmigaColorOptions& options,
    const std::vector<Rgb8>& bases, IndexedImage& result)
{
    result.palette.clear();
    for (const Rgb8 base : bases)
        result.palette.push_back(ToRegister(base));
    KeepFromNibbleScaling(result.palette, kHalfBriteRegisters);
    RemapToPalette(image, options, result);
}

// The squared error of the picture's opaque pixels as the decoder shows
// them in the view that they are meant for.
// The squared error of the picture as it means to be shown, every row with
// its line changes.
uint64 PixelError(const RgbaImage& image, const AmigaColorOptions& options,
    const IndexedImage& picture)
{
    const RegisterView view = MeantView(options);
    std::vector<Rgb8> shown = DecodedRegisters(picture, view);
    uint64 error = 0;
    for (uint32 row = 0; row < image.height; ++row) {
        ApplyRowChanges(picture, row, shown, view);
        for (size_t pixel = size_t(row) * image.width; pixel < size_t(row + 1) * image.width;
             ++pixel) {
            const uint8* bytes = &image.rgba[4 * pixel];
            if (int32(picture.indices[pixel]) == picture.transparentIndex)
                continue;
            error += SquaredDistance(shown[picture.indices[pixel]],
                Composite(bytes, options.background));
        }
    }
    return error;
}

// With line palettes, a row that changes a register loses the twin that
// the CMAP gave it, so a picture of 32 colours changed line by line can
// serve an image better than the twins do: it is then the picture, its
// pixels all below 32, and the twins unused.
void KeepTheBetterLinePicture(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& result)
{
    IndexedImage plain;
    if (!MakePaletteImage(image, kHalfBritePlanes - 1, options, plain)
        || plain.palette.size() > kHalfBriteRegisters
        || PixelError(image, options, plain) >= PixelError(image, options, result))
        return;
    plain.palette.resize(kHalfBriteRegisters, ColorRegister { 0, 0, 0 });
    plain.planes = kHalfBritePlanes;
    plain.displayMode = kDisplayModeHalfBrite;
    result = std::move(plain);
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
    const std::vector<Rgb8> start = bases;
    const std::vector<WeightedColor> colors = ColorHistogram(image, options);
    RefineHalfBriteBases(bases, colors, anyTransparent, options.ocs, RegisterView::kEightBit);
    // The candidates, the start first: the histogram stands for the pixels
    // in bins of 5 bits, and on smooth images its best can show the pixels
    // worse than the start does. For the original chipset's twins, whose
    // steps of 34 leave the refinement many local optima, it starts from the
    // bases refined for the 8-bit halves, which are a candidate too (on the
    // benchmark's images a start from the 32 colours never ended better).
    std::vector<std::vector<Rgb8>> candidates { start, bases };
    if (options.ocs) {
        RefineHalfBriteBases(bases, colors, anyTransparent, true, RegisterView::kOcs);
        candidates.push_back(bases);
    }

    result.transparentIndex = anyTransparent ? 0 : -1;
    MapWithBases(image, options, candidates.back(), result);
    uint64 error = candidates.size() > 1 ? PixelError(image, options, result) : 0;
    IndexedImage candidate = result;
    for (size_t index = candidates.size() - 1; index-- > 0;) {
        if (std::find(candidates.begin() + index + 1, candidates.end(), candidates[index])
            != candidates.end())
            continue;
        MapWithBases(image, options, candidates[index], candidate);
        const uint64 candidateError = PixelError(image, options, candidate);
        // Ties go to the later, more refined candidate.
        if (candidateError < error) {
            error = candidateError;
            std::swap(result, candidate);
        }
    }
    if (options.linePalettes) {
        SearchLinePalettes(image, options, result);
        KeepTheBetterLinePicture(image, options, result);
    }
    return true;
}
