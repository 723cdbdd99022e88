// Colour cycling: the ranges that move, their loop, and the table of each
// frame against registers rotated by hand, one step at a time.

#include "host/module/color_cycling.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The registers' colours after the ranges have run `tick` ticks, rotated
// as a display rotates them: colour i is the colour that register i started
// with, and each step moves every colour of a range one register on.
std::array<int, 256> RotatedByHand(const std::vector<CyclingRange>& ranges, uint64 tick)
{
    std::array<int, 256> colours {};
    std::iota(colours.begin(), colours.end(), 0);
    for (const CyclingRange& range : ranges) {
        const uint64 steps = tick * range.rate / kCycleRateUnit;
        const size_t n = range.registers.size();
        for (uint64 step = 0; step < steps % n; ++step) {
            std::array<int, 256> moved = colours;
            for (size_t position = 0; position < n; ++position) {
                const size_t to = range.reverse ? (position + n - 1) % n : (position + 1) % n;
                moved[range.registers[to]] = colours[range.registers[position]];
            }
            colours = moved;
        }
    }
    return colours;
}

IlbmExtras ThreeRanges()
{
    IlbmExtras extras;
    extras.colorRanges.push_back({ .rate = 8192, .flags = 1, .low = 1, .high = 4 });  // forward
    extras.colorRanges.push_back({ .rate = 4096, .flags = 3, .low = 5, .high = 7 });  // reverse
    extras.colorRanges.push_back({ .rate = 16384, .flags = 0, .low = 10, .high = 11 }); // inactive
    extras.cycleRanges.push_back(
        { .direction = 1, .start = 8, .end = 9, .seconds = 0, .microseconds = 133333 });
    return extras;
}

TEST(ColorCycling, EachFramesTableShowsTheColoursRotatedByHand)
{
    const std::vector<CyclingRange> ranges = MovingRanges(ThreeRanges(), 16);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[2].rate, 2048u); // 7.5 steps a second
    CycleClock clock(ranges);
    for (uint64 tick = 0; tick <= 60; ++tick) {
        const std::array<int, 256> colours = RotatedByHand(ranges, tick);
        for (size_t pixel = 0; pixel < 256; ++pixel)
            ASSERT_EQ(clock.Map()[pixel], colours[pixel]) << "tick " << tick << ", register " << pixel;
        clock.Tick();
    }
    // A rate above 16384 steps more than once a tick.
    const std::vector<CyclingRange> fast = { { { 0, 1, 2, 3, 4 }, 3 * kCycleRateUnit, false } };
    EXPECT_EQ(MapAtTick(fast, 1)[0], 2);
    const RegisterMap fastMap = MapAtTick(fast, 1);
    const std::array<int, 256> fastColours = RotatedByHand(fast, 1);
    for (size_t pixel = 0; pixel < 256; ++pixel)
        EXPECT_EQ(fastMap[pixel], fastColours[pixel]);

}

TEST(ColorCycling, OnlyRangesThatMoveAreKept)
{
    IlbmExtras extras;
    extras.colorRanges.push_back({ .rate = 0, .flags = 1, .low = 1, .high = 4 });     // rate 0
    extras.colorRanges.push_back({ .rate = 100, .flags = 2, .low = 1, .high = 4 });   // not active
    extras.colorRanges.push_back({ .rate = 100, .flags = 1, .low = 3, .high = 3 });   // one register
    extras.colorRanges.push_back({ .rate = 100, .flags = 1, .low = 14, .high = 20 }); // cut at 16
    extras.cycleRanges.push_back({ .direction = 0, .start = 1, .end = 4, .seconds = 1 });
    extras.cycleRanges.push_back({ .direction = -1, .start = 1, .end = 4, .seconds = 0 });
    extras.cycleRanges.push_back({ .direction = -1, .start = 6, .end = 2, .seconds = 1 });
    // Cells 2, 0, 1 name registers 9, 12, 7; a colour cell is left out.
    const uint8 colorCells[] = { 3, 255, 0, 0 };
    const uint8 registerCells[] = { 2, 9, 0, 12, 1, 7 };
    extras.drngRanges.push_back({ .min = 0, .max = 3, .rate = 500, .flags = 3,
        .colorCells = { std::begin(colorCells), std::end(colorCells) },
        .registerCells = { std::begin(registerCells), std::end(registerCells) } });
    const std::vector<CyclingRange> ranges = MovingRanges(extras, 16);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].registers, (std::vector<uint8> { 14, 15 }));
    EXPECT_FALSE(ranges[0].reverse);
    EXPECT_EQ(ranges[1].registers, (std::vector<uint8> { 2, 3, 4, 5, 6 }));
    EXPECT_TRUE(ranges[1].reverse);
    EXPECT_EQ(ranges[1].rate, 273u); // one step a second: 16384 / 60
    EXPECT_EQ(ranges[2].registers, (std::vector<uint8> { 12, 7, 9 }));
    EXPECT_TRUE(ranges[2].reverse);
    EXPECT_EQ(ranges[2].rate, 500u);
}

TEST(ColorCycling, TheLoopIsTheLeastCommonMultipleOfThePeriods)
{
    struct Case {
        std::vector<std::pair<size_t, uint32>> ranges; // registers, rate
        uint64 ticks;
    };
    const Case cases[] = {
        { {}, 1 },
        { { { 4, 16384 } }, 4 },
        { { { 3, 8192 } }, 6 },
        { { { 4, 5000 } }, 8192 }, // 65536 / gcd(65536, 5000)
        { { { 4, 8192 }, { 3, 4096 }, { 2, 2048 } }, 48 },
        { { { 5, 16384 }, { 7, 16384 } }, 35 },
    };
    for (const Case& c : cases) {
        std::vector<CyclingRange> ranges;
        uint8 next = 0;
        for (const auto& [count, rate] : c.ranges) {
            CyclingRange range;
            for (size_t index = 0; index < count; ++index)
                range.registers.push_back(next++);
            range.rate = rate;
            ranges.push_back(range);
        }
        EXPECT_EQ(LoopTicks(ranges, uint64(1) << 40), c.ticks);
        if (!ranges.empty()) {
            // After the loop every register is back.
            const RegisterMap map = MapAtTick(ranges, c.ticks);
            for (size_t index = 0; index < 256; ++index)
                ASSERT_EQ(map[index], index);
        }
    }
    EXPECT_EQ(LoopTicks({ { { 0, 1, 2 }, 1, false }, { { 3, 4 }, 3, false } }, 1000), 1000u);
}

TEST(ColorCycling, FramesBeginWhereUsedRegistersMoveAndFillTheLoop)
{
    const std::vector<CyclingRange> ranges = MovingRanges(ThreeRanges(), 16);
    std::array<bool, 256> used {};
    for (int index = 0; index < 16; ++index)
        used[index] = true;
    const CyclePlan plan = PlanCycle(ranges, used, 300);
    EXPECT_FALSE(plan.capped);
    EXPECT_EQ(plan.loopTicks, 48u);
    ASSERT_EQ(plan.frames.size(), 24u);
    uint64 sum = 0;
    for (size_t index = 0; index < plan.frames.size(); ++index) {
        EXPECT_EQ(plan.frames[index].tick, 2 * index);
        EXPECT_EQ(plan.frames[index].ticks, 2u);
        sum += plan.frames[index].ticks;
    }
    EXPECT_EQ(sum, plan.loopTicks);

    // Only the CCRT range's registers in use: a frame every 8 ticks.
    std::array<bool, 256> slow {};
    slow[8] = true;
    const CyclePlan slowPlan = PlanCycle(ranges, slow, 300);
    ASSERT_EQ(slowPlan.frames.size(), 6u);
    EXPECT_EQ(slowPlan.frames[1].tick, 8u);
    EXPECT_EQ(slowPlan.frames.back().ticks, 8u);

    // No used register moves: one still frame.
    std::array<bool, 256> still {};
    still[0] = still[12] = true;
    EXPECT_EQ(PlanCycle(ranges, still, 300).frames.size(), 1u);

    // Cut at 5 frames: the last shows until the next change.
    const CyclePlan capped = PlanCycle(ranges, used, 5);
    EXPECT_TRUE(capped.capped);
    ASSERT_EQ(capped.frames.size(), 5u);
    EXPECT_EQ(capped.frames.back().ticks, 2u);
    EXPECT_EQ(capped.loopTicks, 10u);
}

} // namespace
