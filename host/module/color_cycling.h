// Colour cycling: how an Amiga picture's ranges of palette registers
// rotate over time, on one clock of 1/60-second ticks.
//
// A range of registers low..high holds its colours in turn: a step forward
// moves each register's colour to the next higher register, the highest's
// to the lowest; a step backward the other way. Each range adds its rate
// to an accumulator every tick and steps once for every 16384 that the
// accumulator passes, so that a rate of 16384 steps 60 times a second.
//
//   CRNG  rate as it is; flags bit 0 active, bit 1 reverse.
//   CCRT  direction 1 forward, -1 backward, 0 still; a step every seconds
//         + microseconds / 10^6, made the nearest rate (at least 1).
//   DRNG  its register cells, in cell order, as one range of those
//         registers at its rate and flags; its true-colour cells name
//         colours that no register holds, and are left out.
//
// The palette never changes: a frame shows each pixel with the register
// whose colour the pixel's register holds at that time, so that a frame is
// the image's indices through one table of 256.
#pragma once

#include "formats/ilbm_extras.h"

#include <array>
#include <vector>

constexpr uint32 kCycleRateUnit = 16384; // a rate's steps a tick, in 1/16384ths
constexpr uint32 kTicksPerSecond = 60;

struct CyclingRange {
    std::vector<uint8> registers; // in order: a step forward moves each colour one on
    uint32 rate = 0;              // in kCycleRateUnit steps a tick
    bool reverse = false;
};

// The ranges that move; ranges of fewer than two registers, of rate 0 or
// not active are left out, as are registers at or beyond `registerCount`.
std::vector<CyclingRange> MovingRanges(const IlbmExtras& extras, uint32 registerCount);

// A range's steps a second, as identify shows it.
double StepsPerSecond(uint32 rate);

// The CRNG rate of a CCRT step time; 0 for a time of 0 or less.
uint32 RateOfStepTime(int32 seconds, int32 microseconds);

// The ticks after which every range is back where it started: the least
// common multiple of each range's n x 16384 / gcd(n x 16384, rate), or
// `limit` when that is larger (also 1 without ranges).
uint64 LoopTicks(const std::vector<CyclingRange>& ranges, uint64 limit);

using RegisterMap = std::array<uint8, 256>;

// The ranges' state at a tick, and the frame's table: pixel register to
// the register of the colour it shows.
class CycleClock {
public:
    explicit CycleClock(const std::vector<CyclingRange>& ranges);

    // Advances one tick; true when some register moved.
    bool Tick();
    const RegisterMap& Map() const { return fMap; }

private:
    void Rebuild();

    const std::vector<CyclingRange>& fRanges;
    std::vector<uint32> fAccumulated;
    std::vector<uint32> fSteps; // modulo the range's size
    RegisterMap fMap {};
};

// The frames of an animation: at which tick each begins and for how many
// ticks it stays. Frames begin only where the pixels change: a step of
// registers that no pixel uses makes no frame of its own.
struct CycleFrame {
    uint64 tick = 0;
    uint64 ticks = 0;
};

struct CyclePlan {
    std::vector<CycleFrame> frames;
    uint64 loopTicks = 0; // the whole loop's length, capped or not
    bool capped = false;  // stopped at the frame limit before the loop closed
};

// `used` marks the registers that some pixel holds. At most `maxFrames`
// frames (at least 1); a loop that is longer is cut there and its last
// frame shown until the next change would have come.
CyclePlan PlanCycle(const std::vector<CyclingRange>& ranges, const std::array<bool, 256>& used,
    uint32 maxFrames);

// The table of a frame at `tick` from the start.
RegisterMap MapAtTick(const std::vector<CyclingRange>& ranges, uint64 tick);
