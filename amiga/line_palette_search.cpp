// Line palettes for palette and Extra-Half-Brite pictures. From the
// picture's palette, row by row from the top: a k-means step on the row
// and the rows below it proposes a colour for every register (the mean of
// what it serves), a register that serves little may instead take a colour
// that the others serve worst, and the budget's worth of registers that
// gain most over those rows change; a second step refines the changed ones.
// Each row is then remapped to the registers that it shows. Of
// Extra-Half-Brite's twins, which follow their registers, a row shows only
// those that are still the CMAP's: readers that keep the CMAP's twins
// (ilbmtoppm) then show the picture as the display does, for 0.1 to 0.8 dB
// on the benchmark's images.

#include "amiga_internal.h"

#include "color/rgb.h"
#include "parallel/thread_limits.h"
#include "parallel/worker_pool.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <numeric>
#include <optional>

namespace amiga {
namespace {

// The rows that a row's changes are chosen for, the row itself among them:
// a change holds until the register changes again, but the rows below
// have budgets of their own. On the benchmark's images 4 rows were best
// of 1, 2, 3, 4, 8 and 16, by 0.1 to 0.4 dB over 8 and 16.
constexpr uint32 kWindowRows = 4;
// Sample pixels of a window times the values a pixel may take, at most: on
// rows of up to 2048 pixels every pixel of the window. Sampling every
// third pixel of 640-pixel rows cost 256 registers 1 dB.
constexpr size_t kSampleWork = 2048 * 1024;
constexpr size_t kMinSamples = 1024;
// A register that gains less than this over the window's samples (squared
// error, in 8-bit units) is not worth a change.
constexpr int64 kLeastGain = 1;
// A colour is not worth taking when its sample is served within this error.
constexpr uint32 kLeastSeedError = 3 * 4 * 4;

// Samples (or pixels) times values that one item of a job measures at
// least, so that an item outweighs handing it to a thread. Every sample's
// assignment is its own, so the items' split never changes the picture.
constexpr size_t kItemWork = 64 * 1024;

constexpr uint32 kFar = 0xFFFFFFFF;
// A component beyond every colour's: its squared distance, about 3 * 3841^2,
// is larger than any between colours and below kFarDistance.
constexpr float kFarComponent = 4096;
constexpr float kFarDistance = 1e9f;

struct Assignment {
    uint32 best;   // the squared error of the nearest value
    uint32 second; // of the nearest value of another register
    uint8 value;
    uint8 reg;
    uint8 secondReg;
};

// The assignments of one row's samples, as they stood when the registers'
// changes numbered `stamp`: a row is in the window of kWindowRows rows, and
// of its next assignments only the registers changed since need measuring.
struct RowAssignments {
    int64 row = -1;
    uint64 stamp = 0;
    std::vector<Assignment> assigned;
};

struct Proposal {
    Rgb8 color;
    int64 gain = 0;
};

struct Sums {
    double red, green, blue, weight;
};

// A twin as the CMAP's readers make it, each 8-bit component halved.
Rgb8 Twin(Rgb8 color)
{
    return { uint8(color.red >> 1), uint8(color.green >> 1), uint8(color.blue >> 1) };
}

// Four distances at a time, which SSE2 compares in one step.
using Floats = float __attribute__((vector_size(16)));
using Indices = int32 __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;

// `count` rounded up to whole lanes.
constexpr size_t LaneCount(size_t count)
{
    return (count + kLanes - 1) / kLanes * kLanes;
}

struct Least {
    float distance;
    size_t index;
};

// The least of `count` distances (kFarDistance when none is less) and the
// first index that holds it: each lane keeps the first least that it sees,
// and of the lanes' the first index wins ties. The distances beyond
// `count`, up to whole lanes, must be kFarDistance.
Least FindLeast(const float* distances, size_t count)
{
    Floats least = Floats {} + kFarDistance;
    Indices at = { 0, 1, 2, 3 };
    Indices index = at;
    for (size_t first = 0; first < count; first += kLanes) {
        Floats values;
        std::memcpy(&values, distances + first, sizeof values);
        const Indices less = values < least;
        least = less ? values : least;
        at = less ? index : at;
        index += int32(kLanes);
    }
    Least found { least[0], size_t(at[0]) };
    for (size_t lane = 1; lane < kLanes; ++lane) {
        if (least[lane] < found.distance
            || (least[lane] == found.distance && size_t(at[lane]) < found.index))
            found = { least[lane], size_t(at[lane]) };
    }
    return found;
}

// The threads of a search: as many as the options allow (by default, as
// many as the processors that the process may run on), and no more than a
// window's items.
unsigned SearchThreads(const AmigaColorOptions& options, size_t items)
{
    const size_t allowed = options.threads != 0 ? options.threads : UsableProcessors();
    return unsigned(std::clamp<size_t>(items, 1, allowed));
}

class LineSearch {
public:
    LineSearch(const RgbaImage& image, const AmigaColorOptions& options, IndexedImage& picture)
        : fImage(image), fOptions(options), fPicture(picture)
    {
        fHalfBrite = picture.displayMode == kDisplayModeHalfBrite;
        fReserved = picture.transparentIndex;
        fRegisters = fHalfBrite ? kHalfBriteRegisters : picture.palette.size();
        fValues = fHalfBrite ? 2 * kHalfBriteRegisters : picture.palette.size();
        fBudget = LineChangeBudget(!options.ocs);
        // Made with ocs, a picture means the twins of the original chipset.
        const std::vector<Rgb8> decoded = DecodedRegisters(picture, MeantView(options));
        std::copy(decoded.begin(), decoded.end(), fShown.begin());
        if (fHalfBrite)
            std::copy_n(decoded.begin(), kHalfBriteRegisters, fCmapBases.begin());
        for (size_t value = 0; value < fValues; ++value)
            Unpack(value);
        fColors.resize(PixelCount(image));
        fClear.assign(PixelCount(image), 0);
        for (size_t pixel = 0; pixel < fColors.size(); ++pixel) {
            const uint8* bytes = &image.rgba[4 * pixel];
            fColors[pixel] = Composite(bytes, options.background);
            fClear[pixel] = fReserved >= 0 && options.transparent && IsTransparent(bytes);
        }
        const size_t windowPixels = size_t(image.width) * kWindowRows;
        const size_t samples
            = std::min(windowPixels, std::max(kMinSamples, kSampleWork / fValues));
        fStep = (windowPixels + samples - 1) / samples;
        const size_t rowSamples = image.width / fStep + 1;
        fSamples.reserve(kWindowRows * rowSamples);
        fAssigned.resize(kWindowRows * rowSamples);
        for (RowAssignments& row : fRows)
            row.assigned.resize(rowSamples);
        fStamps.assign(fRegisters, 0);
        for (size_t at = 0; at < kWindowRows; ++at) {
            fChanged[at].assign(fRegisters, 0);
            fChangedList[at].reserve(fRegisters);
        }
        fSums.resize(fRegisters);
        fProposals.resize(fRegisters);
        fLoss.resize(fRegisters);
        fSeedError.resize(kWindowRows * rowSamples);
        fOrder.resize(fRegisters);
        if (options.dither)
            fDiffusion.emplace(image.width, 3, kAmigaRounding);
        fItemSamples = std::max<size_t>(1, kItemWork / fValues);
        const size_t items = (kWindowRows * rowSamples + fItemSamples - 1) / fItemSamples;
        fPool.emplace(SearchThreads(options, items));
    }

    void Run()
    {
        fPicture.lineStarts.assign(1, 0);
        fPicture.lineStarts.reserve(size_t(fImage.height) + 1);
        fPicture.lineChanges.clear();
        fPicture.lineChanges.reserve(size_t(fImage.height) * fBudget);
        for (uint32 row = 0; row < fImage.height; ++row) {
            ChangeRegisters(row);
            fPicture.lineStarts.push_back(uint32(fPicture.lineChanges.size()));
            RemapRow(row);
        }
        if (fPicture.lineChanges.empty()) {
            fPicture.lineStarts.clear();
            return;
        }
        fPicture.linePalettes = fOptions.ocs ? LinePalettes::kPchg12 : LinePalettes::kPchg32;
    }

private:
    bool Changeable(size_t reg) const { return int32(reg) != fReserved; }

    // What a register shows as `color`: for Extra-Half-Brite also its twin.
    void Show(size_t reg, Rgb8 color)
    {
        fStamps[reg] = ++fSerial;
        fShown[reg] = color;
        Unpack(reg);
        if (fHalfBrite) {
            fShown[reg + kHalfBriteRegisters] = ShownTwin(color);
            Unpack(reg + kHalfBriteRegisters);
        }
    }

    // Whether a pixel may show the twin of a register as `color`: only
    // while it is the CMAP's twin. The display halves a changed register
    // again, as our decoder does, but ilbmtoppm keeps the twins that the
    // CMAP gives; pixels of such twins show alike in both.
    bool TwinKept(size_t reg, Rgb8 color) const
    {
        return Twin(color) == Twin(fCmapBases[reg]);
    }

    // The twin that the picture means: with ocs the original chipset's,
    // each 4-bit component halved, (n >> 1) * 17.
    Rgb8 ShownTwin(Rgb8 color) const
    {
        if (!fOptions.ocs)
            return Twin(color);
        const auto half = [](uint8 component) { return uint8((component >> 5) * kOcsStep); };
        return { half(color.red), half(color.green), half(color.blue) };
    }

    // A shown colour as the distance loop takes it: a value that no pixel
    // may take far from every colour.
    void Unpack(size_t value)
    {
        const bool reserved = int32(value) == fReserved
            || (fHalfBrite && value >= kHalfBriteRegisters
                && !TwinKept(value - kHalfBriteRegisters, fShown[value - kHalfBriteRegisters]));
        fRed[value] = reserved ? kFarComponent : fShown[value].red;
        fGreen[value] = reserved ? kFarComponent : fShown[value].green;
        fBlue[value] = reserved ? kFarComponent : fShown[value].blue;
    }

    // The squared distance of a colour to every value's, into `distances`:
    // a loop that the compiler vectorises. Those beyond fValues, up to
    // whole lanes, are kFarDistance.
    void MeasureDistances(Rgb8 color, float* distances) const
    {
        const float red = color.red, green = color.green, blue = color.blue;
        for (size_t value = 0; value < fValues; ++value) {
            const float dr = fRed[value] - red;
            const float dg = fGreen[value] - green;
            const float db = fBlue[value] - blue;
            distances[value] = dr * dr + dg * dg + db * db;
        }
        for (size_t value = fValues; value < LaneCount(fValues); ++value)
            distances[value] = kFarDistance;
    }

    // The error of a pixel served by register `reg` as `color`.
    uint32 CandidateError(Rgb8 pixel, size_t reg, Rgb8 color) const
    {
        const uint32 full = SquaredDistance(pixel, color);
        return fHalfBrite && TwinKept(reg, color)
            ? std::min(full, SquaredDistance(pixel, ShownTwin(color)))
            : full;
    }

    Rgb8 Register(Rgb8 color) const { return fOptions.ocs ? SnapColorToOcs(color) : color; }

    // The window's samples, rows top first: pixels of x = y modulo the
    // step, the same pixels of a row in every window.
    void TakeSamples(uint32 row)
    {
        fSamples.clear();
        fWindowRow = row;
        fWindowRows = std::min(kWindowRows, fImage.height - row);
        for (uint32 at = 0; at < fWindowRows; ++at) {
            fRowStarts[at] = fSamples.size();
            const uint32 y = row + at;
            const size_t first = size_t(y) * fImage.width;
            for (size_t x = y % fStep; x < fImage.width; x += fStep) {
                if (!fClear[first + x])
                    fSamples.push_back(fColors[first + x]);
            }
        }
        fRowStarts[fWindowRows] = fSamples.size();
    }

    // The nearest value of a colour and the nearest of another register.
    Assignment AssignAll(Rgb8 color) const
    {
        alignas(16) std::array<float, 256> valueDistances;
        alignas(16) std::array<float, kHalfBriteRegisters> registerDistances;
        MeasureDistances(color, valueDistances.data());
        // A register's distance: of its colour, or of its twin's.
        float* distances = valueDistances.data();
        if (fHalfBrite) {
            for (size_t reg = 0; reg < kHalfBriteRegisters; ++reg)
                registerDistances[reg]
                    = std::min(valueDistances[reg], valueDistances[reg + kHalfBriteRegisters]);
            distances = registerDistances.data();
        }
        const auto [best, reg] = FindLeast(distances, fRegisters);
        distances[reg] = kFarDistance;
        const auto [second, secondReg] = FindLeast(distances, fRegisters);
        const bool twin = fHalfBrite && valueDistances[reg] != best;
        return { uint32(best), uint32(second), uint8(twin ? reg + kHalfBriteRegisters : reg),
            uint8(reg), uint8(std::min(secondReg, fRegisters - 1)) };
    }

    // An assignment of window row `at` made again where the registers
    // `fChangedList[at]` names have changed since: in full when its own two
    // registers are among them, else against those registers alone.
    void Reassign(Rgb8 color, Assignment& assigned, uint32 at) const
    {
        if (fChanged[at][assigned.reg] || fChanged[at][assigned.secondReg]) {
            assigned = AssignAll(color);
            return;
        }
        for (const uint32 reg : fChangedList[at]) {
            uint32 distance = SquaredDistance(color, fShown[reg]);
            uint8 value = uint8(reg);
            if (fHalfBrite && TwinKept(reg, fShown[reg])) {
                const uint32 twin = SquaredDistance(color, fShown[reg + kHalfBriteRegisters]);
                if (twin < distance) {
                    distance = twin;
                    value = uint8(reg + kHalfBriteRegisters);
                }
            }
            if (distance < assigned.best) {
                assigned = { distance, assigned.best, value, uint8(reg), assigned.reg };
            } else if (distance < assigned.second) {
                assigned.second = distance;
                assigned.secondReg = uint8(reg);
            }
        }
    }

    // The nearest value of every sample, and the nearest of another
    // register; the summed error.
    uint64 Assign()
    {
        // Which rows are new to the window, and what changed for the others.
        for (uint32 at = 0; at < fWindowRows; ++at) {
            const RowAssignments& row = fRows[(fWindowRow + at) % kWindowRows];
            fFresh[at] = row.row != int64(fWindowRow + at);
            fChangedList[at].clear();
            for (uint32 reg = 0; reg < fRegisters && !fFresh[at]; ++reg) {
                fChanged[at][reg] = fStamps[reg] > row.stamp;
                if (fChanged[at][reg])
                    fChangedList[at].push_back(reg);
            }
        }
        RunItems(fSamples.size(), [this](size_t begin, size_t end) { AssignSamples(begin, end); });
        uint64 error = 0;
        for (uint32 at = 0; at < fWindowRows; ++at) {
            RowAssignments& row = fRows[(fWindowRow + at) % kWindowRows];
            row.row = fWindowRow + at;
            row.stamp = fSerial;
            for (size_t index = fRowStarts[at]; index < fRowStarts[at + 1]; ++index)
                error += fAssigned[index].best;
        }
        return error;
    }

    // Assign's work on the window's samples `begin` to `end`, on any thread.
    void AssignSamples(size_t begin, size_t end)
    {
        uint32 at = 0;
        for (size_t index = begin; index < end; ++index) {
            while (index >= fRowStarts[at + 1])
                ++at;
            Assignment& assigned
                = fRows[(fWindowRow + at) % kWindowRows].assigned[index - fRowStarts[at]];
            if (fFresh[at])
                assigned = AssignAll(fSamples[index]);
            else if (!fChangedList[at].empty())
                Reassign(fSamples[index], assigned, at);
            fAssigned[index] = assigned;
        }
    }

    // Runs work(begin, end) on `count` samples or pixels, in items of
    // fItemSamples over the pool's threads.
    template <typename Work>
    void RunItems(size_t count, Work work)
    {
        struct Job {
            Work& work;
            size_t count;
            size_t itemSamples;
        } job { work, count, fItemSamples };
        const size_t items = (count + fItemSamples - 1) / fItemSamples;
        if (items <= 1) {
            work(0, count);
            return;
        }
        fPool->Start(
            [](void* context, size_t item) {
                const Job& job = *static_cast<const Job*>(context);
                const size_t begin = item * job.itemSamples;
                job.work(begin, std::min(job.count, begin + job.itemSamples));
            },
            &job, items);
        fPool->Wait();
    }

    // A k-means step's colour for every register: the least-squares answer
    // for the samples it serves (a twin's sample c asks for the register 2c,
    // a quarter weighted, as it moves at half the register's pace), and what
    // that gains on them.
    void ProposeMeans()
    {
        std::fill(fSums.begin(), fSums.end(), Sums {});
        for (size_t index = 0; index < fSamples.size(); ++index) {
            const Assignment& assigned = fAssigned[index];
            const Rgb8 pixel = fSamples[index];
            const bool twin = assigned.value >= fRegisters;
            const double scale = twin ? 0.5 : 1.0;
            Sums& sum = fSums[assigned.reg];
            sum.red += scale * pixel.red;
            sum.green += scale * pixel.green;
            sum.blue += scale * pixel.blue;
            sum.weight += twin ? 0.25 : 1.0;
        }
        for (size_t reg = 0; reg < fRegisters; ++reg) {
            const Sums& sum = fSums[reg];
            fProposals[reg] = { fShown[reg], 0 };
            if (sum.weight <= 0 || !Changeable(reg))
                continue;
            const auto component = [&](double total) {
                return uint8(std::clamp(total / sum.weight + 0.5, 0.0, 255.0));
            };
            fProposals[reg].color
                = Register({ component(sum.red), component(sum.green), component(sum.blue) });
        }
        for (size_t index = 0; index < fSamples.size(); ++index) {
            const Assignment& assigned = fAssigned[index];
            Proposal& proposal = fProposals[assigned.reg];
            const uint32 error = std::min(assigned.second,
                CandidateError(fSamples[index], assigned.reg, proposal.color));
            proposal.gain += int64(assigned.best) - int64(error);
        }
    }

    // The registers that serve least (their samples' next register costs
    // them least) may take the colours that the registers serve worst, one
    // farthest sample after another, each moved to the mean of what it
    // would serve better.
    void ProposeSeeds()
    {
        std::fill(fLoss.begin(), fLoss.end(), 0);
        for (size_t index = 0; index < fSamples.size(); ++index) {
            const Assignment& assigned = fAssigned[index];
            fLoss[assigned.reg] += uint64(std::min(assigned.second, 3u * 255 * 255)) - assigned.best;
            fSeedError[index] = assigned.best;
        }
        std::iota(fOrder.begin(), fOrder.end(), 0);
        // Ties in the registers' order; std::sort allocates nothing.
        std::sort(fOrder.begin(), fOrder.end(), [&](uint32 a, uint32 b) {
            return fLoss[a] != fLoss[b] ? fLoss[a] < fLoss[b] : a < b;
        });
        uint32 seeds = 0;
        for (const uint32 reg : fOrder) {
            if (seeds == fBudget || fSamples.empty())
                break;
            if (!Changeable(reg))
                continue;
            ++seeds;
            const size_t farthest = size_t(
                std::max_element(fSeedError.begin(), fSeedError.begin() + fSamples.size())
                - fSeedError.begin());
            if (fSeedError[farthest] < kLeastSeedError)
                break;
            const Rgb8 seed = fSamples[farthest];
            Sums sum {};
            for (size_t index = 0; index < fSamples.size(); ++index) {
                const Rgb8 pixel = fSamples[index];
                if (SquaredDistance(pixel, seed) < fSeedError[index]) {
                    sum.red += pixel.red;
                    sum.green += pixel.green;
                    sum.blue += pixel.blue;
                    sum.weight += 1;
                }
            }
            const auto component = [&](double total) {
                return uint8(std::clamp(total / sum.weight + 0.5, 0.0, 255.0));
            };
            const Rgb8 color
                = Register({ component(sum.red), component(sum.green), component(sum.blue) });
            int64 gain = 0;
            for (size_t index = 0; index < fSamples.size(); ++index) {
                const Assignment& assigned = fAssigned[index];
                const uint32 kept = assigned.reg == reg ? assigned.second : assigned.best;
                const uint32 error
                    = std::min(kept, CandidateError(fSamples[index], reg, color));
                gain += int64(assigned.best) - int64(error);
                fSeedError[index] = std::min(fSeedError[index], error);
            }
            if (gain > fProposals[reg].gain)
                fProposals[reg] = { color, gain };
        }
    }

    // Sets a register from this row on: its change is the row's last.
    void Change(size_t reg, Rgb8 color, size_t rowStart)
    {
        Show(reg, color);
        for (size_t at = rowStart; at < fPicture.lineChanges.size(); ++at) {
            if (fPicture.lineChanges[at].index == reg) {
                fPicture.lineChanges[at].color = ToRegister(color);
                return;
            }
        }
        fPicture.lineChanges.push_back({ uint8(reg), ToRegister(color) });
    }

    void ChangeRegisters(uint32 row)
    {
        TakeSamples(row);
        if (fSamples.empty())
            return;
        const uint64 before = Assign();
        ProposeMeans();
        ProposeSeeds();
        std::iota(fOrder.begin(), fOrder.end(), 0);
        std::sort(fOrder.begin(), fOrder.end(), [&](uint32 a, uint32 b) {
            return fProposals[a].gain != fProposals[b].gain ? fProposals[a].gain > fProposals[b].gain
                                                            : a < b;
        });
        const size_t rowStart = fPicture.lineChanges.size();
        const std::array<Rgb8, 256> kept = fShown;
        for (uint32 taken = 0; taken < fBudget && taken < fOrder.size(); ++taken) {
            const Proposal& proposal = fProposals[fOrder[taken]];
            if (proposal.gain < kLeastGain || proposal.color == fShown[fOrder[taken]])
                break;
            Change(fOrder[taken], proposal.color, rowStart);
        }
        if (fPicture.lineChanges.size() == rowStart)
            return;
        // The proposals' gains are each reckoned as though alone; together
        // they may serve the window worse, and then the row keeps its
        // registers.
        if (Assign() >= before) {
            for (size_t at = rowStart; at < fPicture.lineChanges.size(); ++at) {
                const size_t reg = fPicture.lineChanges[at].index;
                Show(reg, kept[reg]);
            }
            fPicture.lineChanges.resize(rowStart);
            return;
        }
        // A second step on the changed registers alone, within the budget.
        ProposeMeans();
        for (size_t at = rowStart; at < fPicture.lineChanges.size(); ++at) {
            const size_t reg = fPicture.lineChanges[at].index;
            const Proposal& proposal = fProposals[reg];
            if (proposal.gain >= kLeastGain)
                Change(reg, proposal.color, rowStart);
        }
    }

    // The row's pixels to the nearest of the values that it shows (with
    // dithering, to the pixel and its diffused error).
    void RemapRow(uint32 row)
    {
        if (!fDiffusion) {
            RunItems(fImage.width, [this, row](size_t begin, size_t end) {
                RemapPixels(size_t(row) * fImage.width, begin, end);
            });
            return;
        }
        // A dithered pixel's wanted colour takes the errors of those before.
        fDiffusion->NextRow();
        alignas(16) std::array<float, 256> distances;
        for (uint32 x = 0; x < fImage.width; ++x) {
            const size_t pixel = size_t(row) * fImage.width + x;
            if (fClear[pixel]) {
                fPicture.indices[pixel] = uint8(fReserved);
                continue;
            }
            const Rgb8 wanted = fDiffusion->Wanted(x, fColors[pixel]);
            MeasureDistances(wanted, distances.data());
            const size_t bestValue = FindLeast(distances.data(), fValues).index;
            fPicture.indices[pixel] = uint8(bestValue);
            fDiffusion->Spread(x, DiffusedWanted(wanted, fOptions), fShown[bestValue]);
        }
    }

    // The undithered remap of the pixels `begin` to `end` of the row that
    // starts at pixel `first`, on any thread.
    void RemapPixels(size_t first, size_t begin, size_t end)
    {
        alignas(16) std::array<float, 256> distances;
        for (size_t pixel = first + begin; pixel < first + end; ++pixel) {
            if (fClear[pixel]) {
                fPicture.indices[pixel] = uint8(fReserved);
                continue;
            }
            MeasureDistances(fColors[pixel], distances.data());
            fPicture.indices[pixel] = uint8(FindLeast(distances.data(), fValues).index);
        }
    }

    const RgbaImage& fImage;
    const AmigaColorOptions& fOptions;
    IndexedImage& fPicture;
    bool fHalfBrite = false;
    int32 fReserved = -1;
    size_t fRegisters = 0; // the registers that changes may set
    size_t fValues = 0;    // the values that a pixel may take
    uint32 fBudget = 0;
    size_t fStep = 1;
    std::array<Rgb8, 256> fShown {};
    std::array<Rgb8, kHalfBriteRegisters> fCmapBases {};
    // In floats, which SSE2 multiplies and compares four at a time; every
    // distance between colours is a whole number below 2^24, exact.
    alignas(32) std::array<float, 256> fRed {};
    alignas(32) std::array<float, 256> fGreen {};
    alignas(32) std::array<float, 256> fBlue {};
    std::vector<Rgb8> fColors;
    std::vector<uint8> fClear;
    std::vector<Rgb8> fSamples;
    std::vector<Assignment> fAssigned;
    uint32 fWindowRow = 0;
    uint32 fWindowRows = 0;
    std::array<size_t, kWindowRows + 1> fRowStarts {};
    std::array<RowAssignments, kWindowRows> fRows;
    // The number of the last change of each register, and which changed
    // since the assignments of a row.
    std::vector<uint64> fStamps;
    uint64 fSerial = 0;
    // Of each window row: whether its assignments are new, else which
    // registers changed since they were made, and the list of those.
    std::array<bool, kWindowRows> fFresh {};
    std::array<std::vector<uint8>, kWindowRows> fChanged;
    std::array<std::vector<uint32>, kWindowRows> fChangedList;
    std::vector<Sums> fSums;
    std::vector<Proposal> fProposals;
    std::vector<uint64> fLoss;
    std::vector<uint32> fSeedError;
    std::vector<uint32> fOrder;
    std::optional<ErrorDiffusion> fDiffusion;
    size_t fItemSamples = 1;
    // Last, so that its threads end before the records that they read.
    std::optional<WorkerPool> fPool;
};

} // namespace

void SearchLinePalettes(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& picture)
{
    assert(picture.displayMode == kDisplayModePlain || picture.displayMode == kDisplayModeHalfBrite);
    LineSearch search(image, options, picture);
    search.Run();
}

} // namespace amiga
