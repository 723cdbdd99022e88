// The registers of one row of a hold-and-modify picture with a line
// palette, proposed from a trial encoding of the row.

#include "amiga_internal.h"

#include "color/rgb.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace amiga {

namespace {

// A register given a colour, and what the row is estimated to gain by it.
struct Move {
    uint64 gain;
    uint8 index; // kNewColor: any register that the row does not set from
    Rgb8 color;
};
constexpr uint8 kNewColor = 0xFF;

Rgb8 Rounded(const std::array<uint64, 4>& sum, bool twelveBit)
{
    const uint64 count = sum[3];
    const Rgb8 mean { uint8((sum[0] + count / 2) / count), uint8((sum[1] + count / 2) / count),
        uint8((sum[2] + count / 2) / count) };
    return twelveBit ? SnapColorToOcs(mean) : mean;
}

} // namespace

void ProposeRowRegisters(const RowTrial& trial, std::span<const Rgb8> incoming,
    std::span<Rgb8> registers, const LineRegisterRules& rules, std::span<uint32> errors)
{
    assert(registers.size() <= kMaxLineRegisters && incoming.size() == registers.size());
    assert(errors.size() >= trial.wanted.size());
    const size_t width = trial.wanted.size();
    const unsigned dataBits = rules.dataBits;

    // The pixels set from each register, and every pixel's error.
    std::array<std::array<uint64, 4>, kMaxLineRegisters> sums {};
    for (size_t x = 0; x < width; ++x) {
        const Rgb8 wanted = trial.wanted[x];
        errors[x] = ::SquaredDistance(wanted, trial.shown[x]);
        const uint8 value = trial.values[x];
        if ((value >> dataBits) != 0)
            continue;
        std::array<uint64, 4>& sum = sums[value];
        sum[0] += wanted.red;
        sum[1] += wanted.green;
        sum[2] += wanted.blue;
        ++sum[3];
    }

    // Each register that the row sets from moved to the mean of its pixels
    // (12-bit when asked), as k-means does: they gain the sum of their
    // errors to the register less that to the mean.
    std::array<Move, 2 * kMaxLineRegisters> moves;
    size_t moveCount = 0;
    size_t unused = 0;
    for (size_t index = rules.firstChangeable; index < registers.size(); ++index) {
        const std::array<uint64, 4>& sum = sums[index];
        if (sum[3] == 0) {
            ++unused;
            continue;
        }
        const Rgb8 moved = Rounded(sum, rules.twelveBit);
        const Rgb8 now = registers[index];
        uint64 before = 0;
        uint64 after = 0;
        for (size_t x = 0; x < width; ++x) {
            if (trial.values[x] != index)
                continue;
            before += ::SquaredDistance(trial.wanted[x], now);
            after += ::SquaredDistance(trial.wanted[x], moved);
        }
        if (after < before)
            moves[moveCount++] = { before - after, uint8(index), moved };
    }

    // New colours for the registers that the row does not set from: each
    // time the pixel served worst, moved to the mean of the pixels that it
    // would serve better than they are, gaining what those pixels would.
    for (size_t added = 0; added < unused; ++added) {
        const auto rowErrors = errors.first(width);
        const size_t worst
            = size_t(std::max_element(rowErrors.begin(), rowErrors.end()) - rowErrors.begin());
        if (errors[worst] == 0)
            break;
        Rgb8 color = rules.twelveBit ? SnapColorToOcs(trial.wanted[worst]) : trial.wanted[worst];
        std::array<uint64, 4> sum {};
        for (size_t x = 0; x < width; ++x) {
            const Rgb8 wanted = trial.wanted[x];
            if (::SquaredDistance(wanted, color) < errors[x]) {
                sum[0] += wanted.red;
                sum[1] += wanted.green;
                sum[2] += wanted.blue;
                ++sum[3];
            }
        }
        if (sum[3] > 0)
            color = Rounded(sum, rules.twelveBit);
        uint64 gain = 0;
        for (size_t x = 0; x < width; ++x) {
            const uint32 distance = ::SquaredDistance(trial.wanted[x], color);
            if (distance < errors[x]) {
                gain += errors[x] - distance;
                errors[x] = distance;
            }
        }
        if (gain == 0)
            break;
        moves[moveCount++] = { gain, kNewColor, color };
    }

    // The moves of most gain, within the registers that may differ from
    // the incoming ones; a new colour goes first to a register that differs
    // already.
    std::sort(moves.begin(), moves.begin() + ptrdiff_t(moveCount),
        [](const Move& a, const Move& b) { return a.gain > b.gain; });
    std::array<bool, kMaxLineRegisters> taken {};
    size_t changed = 0;
    for (size_t index = 0; index < registers.size(); ++index)
        changed += registers[index] != incoming[index] ? 1 : 0;
    const auto allowed = [&](size_t index) {
        return registers[index] != incoming[index] || changed < rules.budget;
    };
    const auto give = [&](size_t index, Rgb8 color) {
        changed += registers[index] == incoming[index] && color != incoming[index] ? 1 : 0;
        changed -= registers[index] != incoming[index] && color == incoming[index] ? 1 : 0;
        registers[index] = color;
        taken[index] = true;
    };
    for (size_t m = 0; m < moveCount; ++m) {
        const Move& move = moves[m];
        if (move.index != kNewColor) {
            if (allowed(move.index))
                give(move.index, move.color);
            continue;
        }
        // An unused register, one that differs already first.
        size_t chosen = registers.size();
        for (size_t index = rules.firstChangeable; index < registers.size(); ++index) {
            if (taken[index] || sums[index][3] != 0 || !allowed(index))
                continue;
            if (chosen == registers.size() || registers[index] != incoming[index])
                chosen = index;
            if (registers[index] != incoming[index])
                break;
        }
        if (chosen < registers.size())
            give(chosen, move.color);
    }
}

} // namespace amiga
