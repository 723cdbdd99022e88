/*
 * Works out which register's colour each palette register shows as time passes, and when that
 * changes the picture. MovingRanges reduces three kinds of range to one form, CycleClock steps
 * them tick by tick, and PlanCycle runs a clock over one loop to list the frames. MapAtTick
 * replays a clock from the start to get the table for a frame's tick.
 */
#include "color_cycling.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr int16 kRangeActive = 1;
constexpr int16 kRangeReverse = 2;

// The registers low..high, or high..low given the wrong way round.
std::vector<uint8> RegistersBetween(uint8 low, uint8 high, uint32 registerCount)
{
    std::vector<uint8> registers;
    // The counter is wider than a register number, since a uint8 would wrap after 255 and the loop
    // would not end when the range reaches it.
    for (uint32 index = std::min(low, high); index <= std::max(low, high); ++index) {
        if (index < registerCount)
            registers.push_back(uint8(index));
    }
    return registers;
}

void AddIfMoving(std::vector<CyclingRange>& ranges, std::vector<uint8> registers, uint32 rate,
    bool reverse)
{
    // The clock divides by the number of registers, so this also keeps empty ranges away from it.
    if (registers.size() < 2 || rate == 0)
        return;
    ranges.push_back({ std::move(registers), rate, reverse });
}

} // namespace

uint32 RateOfStepTime(int32 seconds, int32 microseconds)
{
    const int64 micros = int64(seconds) * 1000000 + microseconds;
    if (micros <= 0)
        return 0;
    // steps a tick x 16384 = 16384 x 10^6 / (60 x micros), rounded, at least 1.
    const int64 scaled = int64(kCycleRateUnit) * 1000000;
    // Adding half the divisor rounds to nearest: 100000 microseconds give 16384000000 / 6000000 =
    // 2730.67, so 2731, about 10 steps a second. Very long times would round to 0, hence the
    // minimum of 1.
    const int64 perTick = int64(kTicksPerSecond) * micros;
    return uint32(std::max<int64>(1, std::min<int64>((scaled + perTick / 2) / perTick, 0x7FFFFFFF)));
}

double StepsPerSecond(uint32 rate)
{
    return double(rate) * kTicksPerSecond / kCycleRateUnit;
}

std::vector<CyclingRange> MovingRanges(const IlbmExtras& extras, uint32 registerCount)
{
    std::vector<CyclingRange> ranges;
    for (const ColorRange& range : extras.colorRanges) {
        // The rate is signed; a negative one would turn into a huge unsigned rate below.
        if ((range.flags & kRangeActive) == 0 || range.rate <= 0)
            continue;
        AddIfMoving(ranges, RegistersBetween(range.low, range.high, registerCount),
            uint32(range.rate), (range.flags & kRangeReverse) != 0);
    }
    for (const CycleRange& range : extras.cycleRanges) {
        if (range.direction != 1 && range.direction != -1)
            continue;
        AddIfMoving(ranges, RegistersBetween(range.start, range.end, registerCount),
            RateOfStepTime(range.seconds, range.microseconds), range.direction == -1);
    }
    for (const DrngRange& range : extras.drngRanges) {
        if ((range.flags & kRangeActive) == 0 || range.rate <= 0)
            continue;
        // Cells: a cell number and a register; ordered by cell, each
        // register once.
        std::vector<std::pair<uint8, uint8>> cells;
        // Bytes at the end that do not fill a cell are ignored.
        for (size_t at = 0; at + kDrngRegisterCellBytes <= range.registerCells.size();
             at += kDrngRegisterCellBytes)
            cells.emplace_back(range.registerCells[at], range.registerCells[at + 1]);
        // A stable sort keeps cells of equal number in their given order, which decides the
        // registers' order in the range.
        std::stable_sort(cells.begin(), cells.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<uint8> registers;
        for (const auto& [cell, index] : cells) {
            if (index < registerCount
                && std::find(registers.begin(), registers.end(), index) == registers.end())
                registers.push_back(index);
        }
        AddIfMoving(ranges, std::move(registers), uint32(range.rate),
            (range.flags & kRangeReverse) != 0);
    }
    return ranges;
}

uint64 LoopTicks(const std::vector<CyclingRange>& ranges, uint64 limit)
{
    uint64 loop = 1;
    for (const CyclingRange& range : ranges) {
        const uint64 whole = uint64(range.registers.size()) * kCycleRateUnit;
        // Four registers at rate 8192 have a period of 65536 / 8192 = 8 ticks. With three more at
        // 16384, whose period is 3, the loop is 24.
        const uint64 period = whole / std::gcd(whole, uint64(range.rate));
        loop = loop / std::gcd(loop, period) * period; // both at most limit: no overflow below
        if (loop > limit)
            return limit;
    }
    return loop;
}

// Keeps a reference to the ranges, which must outlive the clock. With no steps taken, the first
// table maps each register to itself.
CycleClock::CycleClock(const std::vector<CyclingRange>& ranges)
    : fRanges(ranges)
    , fAccumulated(ranges.size(), 0)
    , fSteps(ranges.size(), 0)
{
    Rebuild();
}

bool CycleClock::Tick()
{
    bool moved = false;
    for (size_t index = 0; index < fRanges.size(); ++index) {
        const CyclingRange& range = fRanges[index];
        // At rate 6000 the sum reaches 18000 on the third tick: one step, with 1616 carried on so
        // that no time is lost.
        const uint64 sum = uint64(fAccumulated[index]) + range.rate;
        const uint64 steps = sum / kCycleRateUnit;
        fAccumulated[index] = uint32(sum % kCycleRateUnit);
        // A fast range can make a full turn within a tick, such as 4 steps of 4 registers, and
        // then nothing has moved.
        if (steps % range.registers.size() != 0)
            moved = true;
        fSteps[index] = uint32((fSteps[index] + steps) % range.registers.size());
    }
    if (moved)
        Rebuild();
    return moved;
}

void CycleClock::Rebuild()
{
    for (size_t index = 0; index < fMap.size(); ++index)
        fMap[index] = uint8(index);
    // After k steps forward the register at position p holds the colour
    // that position p - k held; a pixel of register p shows that colour.
    for (size_t index = 0; index < fRanges.size(); ++index) {
        const std::vector<uint8>& registers = fRanges[index].registers;
        const size_t n = registers.size();
        const size_t k = fSteps[index];
        for (size_t position = 0; position < n; ++position) {
            // For registers 10, 11, 12 after one step, register 10 shows 12 going forward and 11
            // in reverse. Adding n before taking k away keeps the unsigned sum from going below
            // zero.
            const size_t from = fRanges[index].reverse ? (position + k) % n : (position + n - k) % n;
            fMap[registers[position]] = registers[from];
        }
    }
}

RegisterMap MapAtTick(const std::vector<CyclingRange>& ranges, uint64 tick)
{
    CycleClock clock(ranges);
    // The cost grows with the tick, as each one is replayed.
    for (uint64 at = 0; at < tick; ++at)
        clock.Tick();
    return clock.Map();
}

CyclePlan PlanCycle(const std::vector<CyclingRange>& ranges, const std::array<bool, 256>& used,
    uint32 maxFrames)
{
    // Beyond this the loop is cut wherever the frames end.
    constexpr uint64 kLongestLoop = uint64(1) << 40;
    CyclePlan plan;
    maxFrames = std::max<uint32>(maxFrames, 1);
    const uint64 loop = LoopTicks(ranges, kLongestLoop);
    plan.frames.push_back({ 0, 0 });
    bool moves = false;
    for (const CyclingRange& range : ranges) {
        for (uint8 index : range.registers)
            moves = moves || used[index];
    }
    // A picture that no range touches gets one frame of 0 ticks and a loop of 0.
    if (!moves) {
        plan.frames.back().ticks = 0;
        return plan;
    }
    CycleClock clock(ranges);
    RegisterMap shown = clock.Map();
    // A range of rate at least 1 steps within 16384 ticks, and so comes
    // back to its start within its period: the search ends.
    for (uint64 tick = 1; tick < loop; ++tick) {
        if (!clock.Tick())
            continue;
        bool changed = false;
        // The comparison is with the table of the last frame, not of the last tick, and skips
        // registers that no pixel holds.
        for (size_t index = 0; index < used.size() && !changed; ++index)
            changed = used[index] && clock.Map()[index] != shown[index];
        if (!changed)
            continue;
        shown = clock.Map();
        plan.frames.back().ticks = tick - plan.frames.back().tick;
        // The limit counts only when another change comes, so a loop of exactly maxFrames frames
        // is not marked as capped.
        if (plan.frames.size() == maxFrames) {
            plan.loopTicks = tick;
            plan.capped = true;
            return plan;
        }
        plan.frames.push_back({ tick, 0 });
    }
    // The last frame stays until the loop closes: begun at tick 18 of 24, it lasts 6.
    plan.frames.back().ticks = loop - plan.frames.back().tick;
    plan.loopTicks = loop;
    return plan;
}
