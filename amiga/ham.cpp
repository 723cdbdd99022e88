// Hold-and-modify pictures: the registers, and the beam search of each row.

#include "amiga_internal.h"

#include "color/error_diffusion.h"
#include "color/rgb.h"
#include "parallel/worker_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <thread>

using namespace amiga;

namespace {

// The beam: the best few distinct colours that a row can stand at after
// each pixel. 8 states and the 4 nearest registers catch almost all that a
// wider search finds on photographs (a fraction of a decibel) at a quarter
// of its time.
constexpr size_t kBeamStates = 8;
constexpr size_t kRegisterChoices = 4;
static_assert(kBeamStates <= 256);
// Rows per thread at least: fewer are not worth a thread.
constexpr size_t kMinRowsPerThread = 16;

// What a path's cost counts. The display fills both nibbles of a HAM6
// component with a modify's 4 bits; netpbm's reader puts them over the low
// nibble the component had, which under 12-bit registers is the last
// register's. With kAlsoKeptNibbles a quarter of the error that reader
// shows is added: it keeps the row from drifting in that reader where a
// choice costs the display nothing or next to nothing (measured on the
// README's images: within 0.8 dB of the display rather than 1.5, at 0.03 dB
// or less of the display's own).
enum class HamCost { kDisplay, kAlsoKeptNibbles };
constexpr uint64 kDisplayWeight = 4;
constexpr uint64 kKeptNibblesWeight = 1;

struct HamPlan {
    bool ham8;
    unsigned dataBits;
    std::vector<Rgb8> registers; // 16 or 64
    bool reserveFirst;           // value 0 kept for transparent pixels
    // With a line palette, every row's registers, row by row; else empty
    // and every row has `registers`.
    std::vector<Rgb8> lineRegisters;

    std::span<const Rgb8> RowRegisters(size_t y) const
    {
        if (lineRegisters.empty())
            return registers;
        return std::span<const Rgb8>(lineRegisters).subspan(y * registers.size(), registers.size());
    }
};

// A colour's components, or their errors, beyond 0..255.
struct Wanted {
    int32 red, green, blue;
};

uint32 Distance(uint32 color, const Wanted& wanted)
{
    const int32 dr = int32((color >> 16) & 0xFF) - wanted.red;
    const int32 dg = int32((color >> 8) & 0xFF) - wanted.green;
    const int32 db = int32(color & 0xFF) - wanted.blue;
    return uint32(dr * dr + dg * dg + db * db);
}

// The value that a modify can give a component nearest to `wanted`, and
// its data bits. HAM6 data fill both nibbles; HAM8 data are the top 6 bits
// over the 2 low bits that the component had.
struct Modified {
    uint8 component;
    uint8 data;
};

Modified ModifyToward(bool ham8, int32 wanted, uint8 previous)
{
    if (!ham8) {
        const int32 data = std::clamp((wanted + 8) / 17, 0, 15);
        return { uint8(data * 17), uint8(data) };
    }
    const int32 low = previous & 3;
    const int32 data = std::clamp((wanted - low + 2) >> 2, 0, 63);
    return { uint8((data << 2) | low), uint8(data) };
}

// The beam's states after a pixel, or the next pixel's as its candidates
// come: the cheapest candidate of each colour, and the kBeamStates cheapest
// of those in order of cost, the earlier found first among equal costs.
// Plain arrays in cost order, and the rest of a state in a place of its
// own that does not move; a candidate that does not pass `bar` (most of
// them) costs one comparison.
struct Beam {
    static constexpr uint32 kNoColor = 0xFF000000u; // above every packed colour
    std::array<uint64, kBeamStates> costs;
    std::array<uint32, kBeamStates> colors;
    std::array<uint8, kBeamStates> places; // where each state's rest is
    size_t count = 0;
    uint64 bar = UINT64_MAX; // the last state's cost once all are taken
    // By place:
    std::array<Wanted, kBeamStates> carries; // with diffusion: the error sent to the right
    std::array<uint8, kBeamStates> parents;  // the state of the pixel before
    std::array<uint8, kBeamStates> values;
    std::array<uint32, kBeamStates> lows; // with HamCost::kAlsoKeptNibbles: the low nibbles kept

    void Clear()
    {
        count = 0;
        bar = UINT64_MAX;
        colors.fill(kNoColor);
        for (size_t k = 0; k < kBeamStates; ++k)
            places[k] = uint8(k);
    }

    // One state, showing a register's `color` at `cost`.
    void Restart(uint64 cost, uint32 color)
    {
        count = 1;
        costs[0] = cost;
        colors[0] = color;
        places[0] = 0;
        carries[0] = { 0, 0, 0 };
        lows[0] = color & 0x0F0F0Fu;
    }

    const Wanted& CarryOf(size_t state) const { return carries[places[state]]; }
    uint32 LowOf(size_t state) const { return lows[places[state]]; }

    // Takes a candidate that shows `color` at `cost`; `makeCarry()` is its
    // carry, asked only when it is kept.
    template<typename MakeCarry>
    void Offer(uint64 cost, uint32 color, uint8 parent, uint8 value, uint32 low,
        const MakeCarry& makeCarry)
    {
        if (cost >= bar)
            return;
        // Free places hold a colour of no pixel, so that all compare, four
        // at a time: a bit for each place that holds `color`.
        using Lanes = uint32 __attribute__((vector_size(16)));
        static_assert(kBeamStates == 8);
        Lanes first;
        Lanes second;
        std::memcpy(&first, &colors[0], sizeof first);
        std::memcpy(&second, &colors[4], sizeof second);
        const Lanes bits = ((first == color) & Lanes { 1, 2, 4, 8 })
            | ((second == color) & Lanes { 16, 32, 64, 128 });
        const unsigned same = bits[0] | bits[1] | bits[2] | bits[3];
        size_t end = same != 0 ? size_t(std::countr_zero(same)) : count;
        if (end < count) {
            if (cost >= costs[end])
                return;
        } else if (count == kBeamStates) {
            end = kBeamStates - 1;
        } else {
            ++count;
        }
        // The state at `end` goes (a dearer one of the same colour, the
        // dearest, or none) and leaves its place to the new one; those
        // before it that cost more move up.
        const uint8 place = places[end];
        size_t slot = end;
        while (slot > 0 && costs[slot - 1] > cost) {
            costs[slot] = costs[slot - 1];
            colors[slot] = colors[slot - 1];
            places[slot] = places[slot - 1];
            --slot;
        }
        costs[slot] = cost;
        colors[slot] = color;
        places[slot] = place;
        carries[place] = makeCarry();
        parents[place] = parent;
        values[place] = value;
        lows[place] = low;
        if (count == kBeamStates)
            bar = costs[kBeamStates - 1];
    }
};

// One band of rows, each row on its own from register 0. Errors diffuse
// down within the band only, so bands run at once.
class BandEncoder {
public:
    BandEncoder(const RgbaImage& image, const HamPlan& plan, const AmigaColorOptions& options,
        HamCost cost)
        : fImage(image), fPlan(plan), fOptions(options), fCost(cost), fWidth(image.width),
          fTarget(fWidth), fParents(fWidth * kBeamStates), fValues(fWidth * kBeamStates)
    {
        assert(cost == HamCost::kDisplay || !plan.ham8);
    }

    void Encode(size_t firstRow, size_t endRow, uint8* indices, Rgb8* shown)
    {
        std::optional<ErrorDiffusion> diffusion;
        if (fOptions.dither)
            diffusion.emplace(uint32(fWidth), 3, kAmigaRounding);
        ErrorDiffusion* below = diffusion ? &*diffusion : nullptr;
        for (size_t y = firstRow; y < endRow; ++y) {
            if (below != nullptr)
                below->NextRow();
            fRegisters = fPlan.RowRegisters(y);
            PrepareRow(y, below);
            SearchRow(y);
            FinishRow(y, indices + y * fWidth, shown != nullptr ? shown + y * fWidth : nullptr,
                below);
        }
    }

    // One row without diffusion, its values to `indices` and what they show
    // to `shown`; for trying registers out on a sample of rows.
    void EncodeRow(size_t y, uint8* indices, Rgb8* shown)
    {
        fRegisters = fPlan.RowRegisters(y);
        PrepareRow(y, nullptr);
        SearchRow(y);
        FinishRow(y, indices, shown, nullptr);
    }

    // Row y's colours without diffusion, for trying registers out on it.
    void PrepareRow(size_t y) { PrepareRow(y, nullptr); }

    // The prepared row searched with `registers`, its values to `indices`
    // and what they show to `shown`. Returns the row's error.
    uint64 TryRow(size_t y, std::span<const Rgb8> registers, uint8* indices, Rgb8* shown)
    {
        fRegisters = registers;
        SearchRow(y);
        FinishRow(y, indices, shown, nullptr);
        uint64 error = 0;
        for (size_t x = 0; x < fWidth; ++x)
            error += Distance(PackRgb(shown[x]), fTarget[x]);
        return error;
    }

    const Wanted& Target(size_t x) const { return fTarget[x]; }

private:
    bool IsReserved(size_t y, size_t x) const
    {
        return fPlan.reserveFirst && IsTransparent(&fImage.rgba[4 * (y * fWidth + x)]);
    }

    // The row's colours, with diffusion each with the error that the row
    // above sent down.
    void PrepareRow(size_t y, const ErrorDiffusion* fromAbove)
    {
        for (size_t x = 0; x < fWidth; ++x) {
            const Rgb8 color = Composite(&fImage.rgba[4 * (y * fWidth + x)], fOptions.background);
            Wanted wanted { color.red, color.green, color.blue };
            if (fromAbove != nullptr) {
                const uint32 at = uint32(x);
                wanted = { wanted.red + DiffusedUnits(fromAbove->Pending(at, 0), kAmigaRounding),
                    wanted.green + DiffusedUnits(fromAbove->Pending(at, 1), kAmigaRounding),
                    wanted.blue + DiffusedUnits(fromAbove->Pending(at, 2), kAmigaRounding) };
            }
            fTarget[x] = wanted;
        }
    }

    Wanted Clamped(const Wanted& wanted) const
    {
        return { std::clamp(wanted.red, 0, 255), std::clamp(wanted.green, 0, 255),
            std::clamp(wanted.blue, 0, 255) };
    }

    // The error of showing `color` for `wanted` (held to 0..255), as far as
    // it is diffused.
    Wanted Error(const Wanted& wanted, uint32 color) const
    {
        const Rgb8 got = UnpackRgb(color);
        const Rgb8 target = DiffusedWanted(
            { uint8(wanted.red), uint8(wanted.green), uint8(wanted.blue) }, fOptions);
        return { int32(target.red) - got.red, int32(target.green) - got.green,
            int32(target.blue) - got.blue };
    }

    // The error that goes right after showing `color` for `wanted`.
    Wanted Carry(const Wanted& wanted, uint32 color) const
    {
        if (!fOptions.dither)
            return { 0, 0, 0 };
        const Wanted error = Error(wanted, color);
        const auto share = [](int32 component) {
            return DiffusedUnits(kDiffusionRight * component, kAmigaRounding);
        };
        return { share(error.red), share(error.green), share(error.blue) };
    }

    // What pixel x wants on a path that carries `carry` from its left.
    Wanted WantedAt(size_t x, const Wanted& carry) const
    {
        const Wanted& target = fTarget[x];
        return Clamped({ target.red + carry.red, target.green + carry.green,
            target.blue + carry.blue });
    }

    void SearchRow(size_t y)
    {
        if (fCost == HamCost::kAlsoKeptNibbles)
            SearchRowCounting<HamCost::kAlsoKeptNibbles>(y);
        else
            SearchRowCounting<HamCost::kDisplay>(y);
    }

    // Walks the row with a beam of the cheapest states, keeping for every
    // pixel and state the state it came from and the pixel's value.
    template<HamCost kCost>
    void SearchRowCounting(size_t y)
    {
        Beam beams[2];
        Beam* states = &beams[0];
        Beam* next = &beams[1];
        states->Restart(0, PackRgb(fRegisters[0]));

        for (size_t x = 0; x < fWidth; ++x) {
            uint8* parents = &fParents[x * kBeamStates];
            uint8* values = &fValues[x * kBeamStates];
            if (IsReserved(y, x)) {
                // Every path shows register 0 here; the cheapest goes on.
                states->Restart(states->costs[0], PackRgb(fRegisters[0]));
                parents[0] = 0;
                values[0] = 0;
                continue;
            }
            next->Clear();
            // Column 0 sets a register: a reader that starts a row from
            // black rather than from register 0 then shows the same row.
            if (x != 0)
                AddModifyCandidates<kCost>(x, *states, *next);
            AddRegisterCandidates<kCost>(x, *states, *next);
            for (size_t k = 0; k < next->count; ++k) {
                parents[k] = next->parents[next->places[k]];
                values[k] = next->values[next->places[k]];
            }
            std::swap(states, next);
        }
    }

    // "Modify": from each state, each component moved toward this pixel or,
    // a pixel early, toward the next one, the step that shortens a fringe.
    // A modify changes one component, so its cost is the state's error in
    // the other two and the new component's.
    template<HamCost kCost>
    void AddModifyCandidates(size_t x, const Beam& states, Beam& next) const
    {
        const unsigned dataBits = fPlan.dataBits;
        const bool last = x + 1 == fWidth;
        const Wanted& ahead = fTarget[std::min(x + 1, fWidth - 1)];
        for (size_t s = 0; s < states.count; ++s) {
            // The states come in order of cost and a pixel adds to it: no
            // later one passes either.
            if (states.costs[s] >= next.bar)
                break;
            const uint32 stateColor = states.colors[s];
            const Wanted wanted = WantedAt(x, states.CarryOf(s));
            const Rgb8 color = UnpackRgb(stateColor);
            const auto squared = [](int32 have, int32 want) {
                return uint32((have - want) * (have - want));
            };
            const uint32 redError = squared(color.red, wanted.red);
            const uint32 greenError = squared(color.green, wanted.green);
            const uint32 blueError = squared(color.blue, wanted.blue);
            const uint64 cost = states.costs[s];
            // What a reader that keeps the low nibbles shows, and its
            // errors; the display's colour has them equal to the high ones.
            const uint32 low = states.LowOf(s);
            const Rgb8 seen = UnpackRgb((stateColor & 0xF0F0F0u) | low);
            const uint32 redSeen = squared(seen.red, wanted.red);
            const uint32 greenSeen = squared(seen.green, wanted.green);
            const uint32 blueSeen = squared(seen.blue, wanted.blue);
            const auto seenAs = [](uint8 component, uint32 lowNibble) {
                return int32((component & 0xF0u) | (lowNibble & 0xFu));
            };
            // Codes 1, 2 and 3: blue, red, green.
            Modified toward[3] = { ModifyToward(fPlan.ham8, wanted.blue, color.blue),
                ModifyToward(fPlan.ham8, wanted.red, color.red),
                ModifyToward(fPlan.ham8, wanted.green, color.green) };
            const uint8 towardHere[3] = { toward[0].data, toward[1].data, toward[2].data };
            for (int goal = 0; goal < 2; ++goal) {
                if (goal == 1) {
                    if (last)
                        break;
                    toward[0] = ModifyToward(fPlan.ham8, ahead.blue, color.blue);
                    toward[1] = ModifyToward(fPlan.ham8, ahead.red, color.red);
                    toward[2] = ModifyToward(fPlan.ham8, ahead.green, color.green);
                }
                const Modified& blue = toward[0];
                const Modified& red = toward[1];
                const Modified& green = toward[2];
                const uint32 colors[3] = { (stateColor & 0xFFFF00u) | blue.component,
                    (stateColor & 0x00FFFFu) | (uint32(red.component) << 16),
                    (stateColor & 0xFF00FFu) | (uint32(green.component) << 8) };
                const uint32 errors[3]
                    = { redError + greenError + squared(blue.component, wanted.blue),
                          greenError + blueError + squared(red.component, wanted.red),
                          redError + blueError + squared(green.component, wanted.green) };
                uint64 costs[3] = { cost + errors[0], cost + errors[1], cost + errors[2] };
                if constexpr (kCost == HamCost::kAlsoKeptNibbles) {
                    const uint32 seenErrors[3]
                        = { redSeen + greenSeen + squared(seenAs(blue.component, low), wanted.blue),
                              greenSeen + blueSeen
                                  + squared(seenAs(red.component, low >> 16), wanted.red),
                              redSeen + blueSeen
                                  + squared(seenAs(green.component, low >> 8), wanted.green) };
                    for (size_t c = 0; c < 3; ++c)
                        costs[c] = cost + kDisplayWeight * errors[c]
                            + kKeptNibblesWeight * seenErrors[c];
                }
                for (unsigned code = 1; code <= 3; ++code) {
                    // A step toward the next pixel that this pixel's step
                    // already took is the same candidate again.
                    if (goal == 1 && toward[code - 1].data == towardHere[code - 1])
                        continue;
                    const uint32 modified = colors[code - 1];
                    next.Offer(costs[code - 1], modified, uint8(s),
                        uint8((code << dataBits) | toward[code - 1].data), low,
                        [&] { return Carry(wanted, modified); });
                }
            }
        }
    }

    // "Set from a register": the registers nearest the pixel, each from the
    // state that reaches it cheapest. Every reader shows a register as it is.
    template<HamCost kCost>
    void AddRegisterCandidates(size_t x, const Beam& states, Beam& next) const
    {
        std::array<std::pair<uint32, uint8>, kRegisterChoices> nearest;
        size_t nearestCount = 0;
        const Wanted clamped = Clamped(fTarget[x]);
        for (size_t index = fPlan.reserveFirst ? 1 : 0; index < fRegisters.size(); ++index) {
            const uint32 distance = Distance(PackRgb(fRegisters[index]), clamped);
            if (nearestCount == kRegisterChoices && distance >= nearest[nearestCount - 1].first)
                continue;
            size_t slot = nearestCount < kRegisterChoices ? nearestCount++ : nearestCount - 1;
            while (slot > 0 && nearest[slot - 1].first > distance) {
                nearest[slot] = nearest[slot - 1];
                --slot;
            }
            nearest[slot] = { distance, uint8(index) };
        }
        constexpr uint64 weight
            = kCost == HamCost::kAlsoKeptNibbles ? kDisplayWeight + kKeptNibblesWeight : 1;
        for (size_t n = 0; n < nearestCount; ++n) {
            const uint8 index = nearest[n].second;
            const uint32 color = PackRgb(fRegisters[index]);
            uint64 best = UINT64_MAX;
            size_t from = 0;
            for (size_t s = 0; s < states.count; ++s) {
                // Without diffusion every state wants the same and the
                // first (cheapest) wins; with it, no state that costs as
                // much already can.
                if (states.costs[s] >= best)
                    break;
                const uint64 cost
                    = states.costs[s] + weight * Distance(color, WantedAt(x, states.CarryOf(s)));
                if (cost < best) {
                    best = cost;
                    from = s;
                }
                if (!fOptions.dither)
                    break;
            }
            next.Offer(best, color, uint8(from), index, color & 0x0F0F0Fu,
                [&] { return Carry(WantedAt(x, states.CarryOf(from)), color); });
        }
    }

    // Walks back from the cheapest end state, then replays the row forward
    // by the decoder's rule for the shown colours and the error below.
    void FinishRow(size_t y, uint8* indices, Rgb8* shown, ErrorDiffusion* below)
    {
        size_t slot = 0;
        for (size_t x = fWidth; x-- > 0;) {
            indices[x] = fValues[x * kBeamStates + slot];
            slot = fParents[x * kBeamStates + slot];
        }
        const unsigned dataMask = (1u << fPlan.dataBits) - 1;
        Rgb8 color = fRegisters[0];
        Wanted carry { 0, 0, 0 };
        for (size_t x = 0; x < fWidth; ++x) {
            const uint8 value = indices[x];
            const unsigned data = value & dataMask;
            const auto modified = [&](uint8 previous) {
                return fPlan.ham8 ? uint8((data << 2) | (previous & 3u)) : uint8(data * 17);
            };
            switch (value >> fPlan.dataBits) {
            case 0:
                color = fRegisters[value];
                break;
            case 1:
                color.blue = modified(color.blue);
                break;
            case 2:
                color.red = modified(color.red);
                break;
            default:
                color.green = modified(color.green);
                break;
            }
            if (shown != nullptr)
                shown[x] = color;
            if (below == nullptr)
                continue;
            if (IsReserved(y, x)) {
                carry = { 0, 0, 0 };
                continue;
            }
            const Wanted wanted = WantedAt(x, carry);
            carry = Carry(wanted, PackRgb(color));
            const uint32 at = uint32(x);
            const Wanted error = Error(wanted, PackRgb(color));
            below->SpreadBelow(at, 0, error.red);
            below->SpreadBelow(at, 1, error.green);
            below->SpreadBelow(at, 2, error.blue);
        }
    }

    const RgbaImage& fImage;
    const HamPlan& fPlan;
    const AmigaColorOptions& fOptions;
    HamCost fCost;
    size_t fWidth;
    std::span<const Rgb8> fRegisters; // the registers of the row searched
    std::vector<Wanted> fTarget; // the row's pixels, with the error from above
    std::vector<uint8> fParents; // per pixel and beam state: the state it came from
    std::vector<uint8> fValues;  // per pixel and beam state: the pixel value
};

// Register 0 is where every row starts: the register nearest the mean of
// the left column goes there.
void PutRowStartFirst(const RgbaImage& image, const AmigaColorOptions& options,
    std::vector<Rgb8>& registers)
{
    uint64 sums[3] = { 0, 0, 0 };
    for (size_t y = 0; y < image.height; ++y) {
        const Rgb8 color = Composite(&image.rgba[4 * y * image.width], options.background);
        sums[0] += color.red;
        sums[1] += color.green;
        sums[2] += color.blue;
    }
    const Rgb8 mean { uint8(sums[0] / image.height), uint8(sums[1] / image.height),
        uint8(sums[2] / image.height) };
    std::swap(registers[0], registers[NearestIndex(registers, mean)]);
}

// The bands of a job: `count` of them, each of which runs `work(band)`.
// The work catches what it throws, since a pool's item must not throw.
template<typename Work>
void RunBands(WorkerPool& pool, size_t count, Work& work)
{
    pool.Start([](void* context, size_t band) { (*static_cast<Work*>(context))(band); }, &work,
        count);
    pool.Wait();
}

// Rows sampled for refining the registers, and rounds of refinement.
constexpr size_t kRefineRows = 96;
constexpr int kRefineRounds = 3;

// The sample's bands: as many as there are cores, a few rows each at least.
size_t SampleBands(const RgbaImage& image, size_t& step, size_t& sampleRows)
{
    step = std::max<size_t>(1, image.height / kRefineRows);
    sampleRows = (image.height - step / 2 + step - 1) / step;
    return std::clamp<size_t>(sampleRows / 4, 1, std::max(1u, std::thread::hardware_concurrency()));
}

// The image's bands, which diffuse their errors each on its own: as many as
// there are cores, kMinRowsPerThread rows each at least. They depend on the
// machine, not on the threads that run them.
size_t ImageBands(const RgbaImage& image)
{
    const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<size_t>(image.height / kMinRowsPerThread, 1, hardware);
}

// Encodes the sample rows and moves every register to the mean of the
// pixels that were set from it, as k-means does: the registers then serve
// the colours that modifies are slow to reach, not the image's whole
// spread. A round that does not lower the sample's error is undone. The
// display's error alone counts here: with the kept nibbles counted too,
// rows lean on registers that a reader shows exactly and the means follow
// them, 0.1 to 0.2 dB worse on the display.
// Returns false when memory runs out.
bool RefineRegisters(const RgbaImage& image, const AmigaColorOptions& options, HamPlan& plan,
    WorkerPool& pool)
{
    AmigaColorOptions plain = options;
    plain.dither = false;
    size_t step = 0;
    size_t sampleRows = 0;
    const size_t bandCount = SampleBands(image, step, sampleRows);
    using Sums = std::vector<std::array<uint64, 4>>;
    std::vector<Sums> bandSums(bandCount, Sums(plan.registers.size()));
    std::vector<uint64> bandErrors(bandCount);
    std::atomic<bool> failed { false };
    const auto sampleBand = [&](size_t band) {
        BandEncoder encoder(image, plan, plain, HamCost::kDisplay);
        std::vector<uint8> indices(image.width);
        std::vector<Rgb8> shown(image.width);
        Sums& mine = bandSums[band];
        std::fill(mine.begin(), mine.end(), std::array<uint64, 4> { 0, 0, 0, 0 });
        uint64 error = 0;
        for (size_t row = sampleRows * band / bandCount;
             row < sampleRows * (band + 1) / bandCount; ++row) {
            const size_t y = step / 2 + row * step;
            encoder.EncodeRow(y, indices.data(), shown.data());
            for (size_t x = 0; x < image.width; ++x) {
                const Wanted& wanted = encoder.Target(x);
                error += Distance(PackRgb(shown[x]), wanted);
                if ((indices[x] >> plan.dataBits) != 0)
                    continue;
                std::array<uint64, 4>& sum = mine[indices[x]];
                sum[0] += uint64(wanted.red);
                sum[1] += uint64(wanted.green);
                sum[2] += uint64(wanted.blue);
                ++sum[3];
            }
        }
        bandErrors[band] = error;
    };
    auto sampleSafely = [&](size_t band) {
        try {
            sampleBand(band);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    const auto sampleError = [&](Sums* sums) {
        RunBands(pool, bandCount, sampleSafely);
        uint64 error = 0;
        for (size_t band = 0; band < bandCount; ++band) {
            error += bandErrors[band];
            for (size_t index = 0; index < sums->size(); ++index) {
                for (size_t c = 0; c < 4; ++c)
                    (*sums)[index][c] += bandSums[band][index][c];
            }
        }
        return error;
    };
    std::vector<std::array<uint64, 4>> sums(plan.registers.size());
    uint64 error = sampleError(&sums);
    for (int round = 0; round < kRefineRounds; ++round) {
        const std::vector<Rgb8> before = plan.registers;
        for (size_t index = plan.reserveFirst ? 1 : 0; index < plan.registers.size(); ++index) {
            const std::array<uint64, 4>& sum = sums[index];
            if (sum[3] == 0)
                continue;
            Rgb8 mean { uint8((sum[0] + sum[3] / 2) / sum[3]), uint8((sum[1] + sum[3] / 2) / sum[3]),
                uint8((sum[2] + sum[3] / 2) / sum[3]) };
            if (options.ocs)
                mean = SnapColorToOcs(mean);
            plan.registers[index] = mean;
        }
        std::fill(sums.begin(), sums.end(), std::array<uint64, 4> { 0, 0, 0, 0 });
        const uint64 next = sampleError(&sums);
        if (failed)
            return false;
        if (next >= error) {
            plan.registers = before;
            break;
        }
        error = next;
    }
    return !failed;
}

// Trials of a row's registers with a line palette after the first: each
// of a proposal, taken while it lowers the row's error.
constexpr int kLineRounds = 4;

// Chooses every row's registers for a line palette into plan.lineRegisters:
// each row starts from those of the row above (a band's first row from
// plan.registers) and takes proposals while a trial lowers its error.
// SHAM reloads every register on every row, so its bands run at once; a
// PCHG's changes count from the row above, so its rows go in order, one
// band. The trials search as the encoding does (`cost`) and are judged by
// the display's error. The registers serve the image's own colours; the
// encoding that follows diffuses its error with them when asked. Returns
// false when memory runs out.
bool ChooseLineRegisters(const RgbaImage& image, const AmigaColorOptions& options, HamCost cost,
    const LineRegisterRules& rules, size_t bandCount, HamPlan& plan, WorkerPool& pool)
{
    AmigaColorOptions plain = options;
    plain.dither = false;
    const size_t count = plan.registers.size();
    const size_t width = image.width;
    plan.lineRegisters.assign(size_t(image.height) * count, Rgb8 { 0, 0, 0 });
    std::atomic<bool> failed { false };
    auto chooseBand = [&](size_t band) {
        try {
            BandEncoder encoder(image, plan, plain, cost);
            std::vector<uint8> values(width);
            std::vector<Rgb8> shown(width);
            std::vector<Rgb8> wanted(width);
            std::vector<uint32> errors(width);
            std::array<Rgb8, kMaxLineRegisters> trialRegisters;
            const std::span<Rgb8> trial(trialRegisters.data(), count);
            const RowTrial rowTrial { wanted, values, shown };
            std::span<const Rgb8> incoming = plan.registers;
            for (size_t y = image.height * band / bandCount;
                 y < image.height * (band + 1) / bandCount; ++y) {
                encoder.PrepareRow(y);
                for (size_t x = 0; x < width; ++x) {
                    // A transparent pixel shows register 0, which stays.
                    const Wanted& target = encoder.Target(x);
                    wanted[x] = plan.reserveFirst && IsTransparent(&image.rgba[4 * (y * width + x)])
                        ? plan.registers[0]
                        : Rgb8 { uint8(target.red), uint8(target.green), uint8(target.blue) };
                }
                const std::span<Rgb8> row(&plan.lineRegisters[y * count], count);
                std::copy(incoming.begin(), incoming.end(), row.begin());
                uint64 error = encoder.TryRow(y, row, values.data(), shown.data());
                for (int round = 0; round < kLineRounds; ++round) {
                    std::copy(row.begin(), row.end(), trial.begin());
                    ProposeRowRegisters(rowTrial, incoming, trial, rules, errors);
                    if (std::equal(row.begin(), row.end(), trial.begin()))
                        break;
                    const uint64 next = encoder.TryRow(y, trial, values.data(), shown.data());
                    if (next >= error)
                        break;
                    std::copy(trial.begin(), trial.end(), row.begin());
                    error = next;
                }
                incoming = row;
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    RunBands(pool, bandCount, chooseBand);
    return !failed;
}

// The line palette of the chosen rows: SHAM sets all 16 registers on
// every row, and its colour map is row 0's; PCHG changes the registers
// that differ from the row above.
void SetLinePalette(const HamPlan& plan, LinePalettes kind, IndexedImage& result)
{
    result.linePalettes = kind;
    result.lineStarts.reserve(size_t(result.height) + 1);
    result.lineChanges.clear();
    if (kind == LinePalettes::kSham) {
        result.palette.clear();
        for (const Rgb8 color : plan.RowRegisters(0))
            result.palette.push_back(ToRegister(color));
    }
    std::span<const Rgb8> above = plan.registers;
    for (size_t y = 0; y < result.height; ++y) {
        result.lineStarts.push_back(uint32(result.lineChanges.size()));
        const std::span<const Rgb8> row = plan.RowRegisters(y);
        for (size_t index = 0; index < row.size(); ++index) {
            if (kind == LinePalettes::kSham || row[index] != above[index])
                result.lineChanges.push_back({ uint8(index), ToRegister(row[index]) });
        }
        above = row;
    }
    result.lineStarts.push_back(uint32(result.lineChanges.size()));
}

} // namespace

bool MakeHamImage(const RgbaImage& image, HamKind kind, const AmigaColorOptions& askedOptions,
    IndexedImage& result, std::vector<Rgb8>* shown)
{
    const bool ham8 = kind == HamKind::kHam8;
    const bool sham = kind == HamKind::kSham;
    if (!IsWellFormed(image) || (ham8 && askedOptions.ocs)
        || (kind == HamKind::kHam6 && askedOptions.linePalettes))
        return false;
    // SHAM's registers are 12-bit on every chipset.
    AmigaColorOptions options = askedOptions;
    options.ocs = options.ocs || sham;
    const LinePalettes lines = sham ? LinePalettes::kSham
        : ham8 && options.linePalettes ? LinePalettes::kPchg32
                                       : LinePalettes::kNone;
    if (MakeClearImage(image, options, result)) {
        if (shown != nullptr)
            shown->assign(PixelCount(image), DecodedRegisters(result)[0]);
        return true;
    }
    const size_t registerCount = ham8 ? 64 : 16;
    const size_t pixelCount = PixelCount(image);

    const bool anyTransparent = AnyTransparent(image, options);
    HamPlan plan { ham8, ham8 ? 6u : 4u, {}, anyTransparent, {} };
    // libimagequant counts the entry it keeps for transparent pixels.
    plan.registers = QuantizeColors(image, uint32(registerCount), options);
    if (plan.registers.empty())
        return false;
    if (anyTransparent)
        plan.registers.insert(plan.registers.begin(), TransparentColor(options));
    else
        PutRowStartFirst(image, options, plan.registers);
    while (plan.registers.size() < registerCount)
        plan.registers.push_back(plan.registers.back());
    plan.registers.resize(registerCount);

    // One pool for the refinement's rounds and the encoding: a thread for
    // each band at most, fewer when the options or the system allow fewer.
    const size_t bandCount = ImageBands(image);
    size_t step = 0;
    size_t sampleRows = 0;
    size_t threads = std::max(bandCount, SampleBands(image, step, sampleRows));
    if (options.threads != 0)
        threads = std::min<size_t>(threads, options.threads);
    WorkerPool pool { unsigned(threads) };
    if (!RefineRegisters(image, options, plan, pool))
        return false;

    result = IndexedImage {};
    for (const Rgb8 color : plan.registers)
        result.palette.push_back(ToRegister(color));
    KeepFromNibbleScaling(result.palette, registerCount);
    for (size_t index = 0; index < registerCount; ++index)
        plan.registers[index] = { result.palette[index].red, result.palette[index].green,
            result.palette[index].blue };
    result.width = image.width;
    result.height = image.height;
    result.planes = ham8 ? 8 : 6;
    result.displayMode = kDisplayModeHam;
    result.transparentIndex = anyTransparent ? 0 : -1;
    result.indices.assign(pixelCount, 0);
    if (shown != nullptr)
        shown->assign(pixelCount, Rgb8 { 0, 0, 0 });
    const HamCost cost = options.ocs && !ham8 ? HamCost::kAlsoKeptNibbles : HamCost::kDisplay;
    if (lines != LinePalettes::kNone) {
        const LineRegisterRules rules { plan.dataBits, anyTransparent ? size_t(1) : size_t(0),
            sham ? registerCount : size_t(LineChangeBudget(true)), sham };
        if (!ChooseLineRegisters(image, options, cost, rules, sham ? bandCount : 1, plan, pool))
            return false;
        SetLinePalette(plan, lines, result);
    }
    std::atomic<bool> failed { false };
    auto encodeBand = [&](size_t band) {
        const size_t firstRow = image.height * band / bandCount;
        const size_t endRow = image.height * (band + 1) / bandCount;
        try {
            BandEncoder encoder(image, plan, options, cost);
            encoder.Encode(firstRow, endRow, result.indices.data(),
                shown != nullptr ? shown->data() : nullptr);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    RunBands(pool, bandCount, encodeBand);
    return !failed;
}
