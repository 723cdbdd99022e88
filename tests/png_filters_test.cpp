// The row filters and their choice, against the obvious loops: each filter
// as PNG defines it in integers, the cost of each filtered row summed
// byte by byte, and the first of the cheapest taken; each filter undone
// gives the row back.

#include "png/png_filters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Predicts a byte from its left (a), above (b) and above-left (c) neighbours. The arithmetic stays
// in int because sums leave the byte range: a = b = 200 averages to 200, where a sum wrapped to 8
// bits would give 72.
int PlainPrediction(int filter, int a, int b, int c)
{
    switch (filter) {
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return (a + b) / 2;
    case 4: {
        // The neighbour nearest the estimate wins, and the order of the tests settles ties: a,
        // then b, then c. With a = 6, b = 12, c = 10 the estimate is 8 and the distances are 2, 4
        // and 2, so a is taken rather than c.
        const int estimate = a + b - c;
        const int pa = std::abs(estimate - a);
        const int pb = std::abs(estimate - b);
        const int pc = std::abs(estimate - c);
        return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    }
    default:
        // Filter 0 predicts nothing, so the row passes through unchanged.
        return 0;
    }
}

std::vector<uint8> PlainFilter(int filter, const std::vector<uint8>& row,
    const std::vector<uint8>& above, size_t pixelBytes)
{
    std::vector<uint8> out(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        // The first pixel has nothing to its left, so a and c count as 0 there while the byte
        // above still applies. Neighbours come from the unfiltered row, never from out.
        const int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
        const int c = i >= pixelBytes ? above[i - pixelBytes] : 0;
        // The difference wraps modulo 256: 5 less a prediction of 10 is stored as 251.
        out[i] = uint8(row[i] - PlainPrediction(filter, a, above[i], c));
    }
    return out;
}

int PlainLeastCost(const std::vector<uint8>& row, const std::vector<uint8>& above,
    size_t pixelBytes)
{
    int least = 0;
    uint64 leastCost = UINT64_MAX;
    for (int filter = 0; filter < 5; ++filter) {
        // Each filtered byte costs its distance from zero as a signed value: 251 costs 5, and 128
        // costs the most, 128.
        uint64 cost = 0;
        for (uint8 byte : PlainFilter(filter, row, above, pixelBytes))
            cost += byte < 128 ? byte : 256 - byte;
        // Strictly less, so the lowest-numbered filter wins a tie; when both rows are all zeros
        // every filter costs 0 and filter 0 stays.
        if (cost < leastCost) {
            leastCost = cost;
            least = filter;
        }
    }
    return least;
}

// More than a quarter of the pixels have exactly two of red, green and
// blue as their left neighbour has them.
bool PlainLooksLikeHam(const std::vector<uint8>& row, size_t pixelBytes)
{
    const size_t pixels = row.size() / pixelBytes;
    size_t count = 0;
    // The first pixel has no left neighbour and can't count, though it is still part of the total.
    for (size_t x = 1; x < pixels; ++x) {
        // Reads three channels a pixel, so pixelBytes must be at least 3; alpha is ignored.
        int same = 0;
        for (size_t channel = 0; channel < 3; ++channel)
            same += row[x * pixelBytes + channel] == row[(x - 1) * pixelBytes + channel] ? 1 : 0;
        // A pixel equal to its neighbour has same == 3 and does not count.
        count += same == 2 ? 1 : 0;
    }
    // Strictly more than a quarter, without division: of 8 pixels, 2 are too few (8 > 8 fails) and
    // 3 suffice.
    return 4 * count > pixels;
}

enum class Row { kNoise, kSmooth, kFlat, kSteps };

// The generator is shared by reference, so successive noisy rows differ, yet a fixed seed repeats
// the whole sequence.
std::vector<uint8> MakeRow(Row kind, size_t bytes, std::mt19937& random)
{
    std::vector<uint8> row(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        switch (kind) {
        case Row::kNoise:
            row[i] = uint8(random());
            break;
        case Row::kSmooth:
            row[i] = uint8(i / 7 + random() % 4);
            break;
        case Row::kFlat:
            row[i] = 0x80;
            break;
        case Row::kSteps:
            // Runs of 33 equal bytes, each 40 above the last and wrapping: the eighth run is 280 -
            // 256 = 24.
            row[i] = uint8((i / 33) * 40);
            break;
        }
    }
    return row;
}

} // namespace

TEST(PngFilters, FilteringAndChoosingMatchThePlainLoops)
{
    std::mt19937 random(17);
    // Pixel sizes of every colour type and depth; widths around the
    // vector widths, and a row shorter than one pixel's left neighbour.
    for (size_t pixelBytes : { 1, 2, 3, 4, 6, 8 }) {
        for (size_t rowBytes : { 1, 2, 5, 31, 32, 33, 64, 65, 97, 1000, 4099 }) {
            for (Row above : { Row::kNoise, Row::kSmooth, Row::kFlat, Row::kSteps }) {
                for (Row kind : { Row::kNoise, Row::kSmooth, Row::kFlat, Row::kSteps }) {
                    SCOPED_TRACE("pixel " + std::to_string(pixelBytes) + ", row "
                        + std::to_string(rowBytes) + ", above " + std::to_string(int(above))
                        + ", row kind " + std::to_string(int(kind)));
                    const std::vector<uint8> aboveRow = MakeRow(above, rowBytes, random);
                    const std::vector<uint8> row = MakeRow(kind, rowBytes, random);
                    const int want = PlainLeastCost(row, aboveRow, pixelBytes);
                    const PngFilter have = LeastCostPngFilter(row.data(), aboveRow.data(),
                        rowBytes, pixelBytes);
                    // The filter must be the same one, not merely one as cheap, so the tie rule is
                    // tested too.
                    EXPECT_EQ(int(have), want);
                    for (int filter = 0; filter < 5; ++filter) {
                        std::vector<uint8> out(rowBytes);
                        FilterPngRow(PngFilter(filter), row.data(), aboveRow.data(), out.data(),
                            rowBytes, pixelBytes);
                        EXPECT_TRUE(out == PlainFilter(filter, row, aboveRow, pixelBytes))
                            << "filter " << filter;
                        std::vector<uint8> undone(rowBytes);
                        // Undoing needs the unfiltered row above, the same one that filtering
                        // used.
                        EXPECT_TRUE(UnfilterPngRow(uint8(filter), out.data(), aboveRow.data(),
                            undone.data(), rowBytes, pixelBytes));
                        EXPECT_TRUE(undone == row) << "filter " << filter << " undone";
                    }
                }
            }
        }
    }
}

TEST(PngFilters, FilterTypesPngDoesNotHaveAreRefused)
{
    const uint8 row[6] = { 1, 2, 3, 4, 5, 6 };
    uint8 out[6] = {};
    // 5 is the first value past the valid types 0 to 4, and 255 the largest a byte holds.
    for (uint8 type : { 5, 6, 128, 255 })
        EXPECT_FALSE(UnfilterPngRow(type, row, row, out, sizeof(row), 3)) << int(type);
}

TEST(PngFilters, HamLikeRowsAreThoseWhosePixelsChangeOneColour)
{
    struct Case {
        const char* name;
        size_t pixelBytes;
        // Of every 8 pixels, how many change exactly one colour; the rest
        // change all three or none.
        int oneColourInEight;
        bool changeTheRest;
        bool want;
    };
    const Case cases[] = {
        { "RGB, all one colour a pixel", 3, 8, true, true },
        { "RGB, three in eight", 3, 3, true, true },
        { "RGB, one in eight", 3, 1, true, false },
        { "RGB, flat but for one in eight", 3, 1, false, false },
        { "RGBA, half", 4, 4, false, true },
        { "RGBA, a quarter exactly", 4, 2, true, false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        for (size_t pixels : { 8, 64, 4096 }) {
            std::vector<uint8> row(pixels * testCase.pixelBytes);
            // Carried from pixel to pixel, so each change below is a change against the left
            // neighbour.
            uint8 colour[4] = { 10, 20, 30, 255 };
            for (size_t x = 0; x < pixels; ++x) {
                if (int(x % 8) < testCase.oneColourInEight) {
                    // x % 3 rotates through red, green and blue and never reaches alpha; adding 16
                    // always alters the byte, even when it wraps.
                    colour[x % 3] = uint8(colour[x % 3] + 16);
                } else if (testCase.changeTheRest) {
                    // Adds 1, 2 and 3, so no channel matches the left neighbour and the pixel does
                    // not count.
                    for (int channel = 0; channel < 3; ++channel)
                        colour[channel] = uint8(colour[channel] + 1 + channel);
                }
                std::copy(colour, colour + testCase.pixelBytes, &row[x * testCase.pixelBytes]);
            }
            const bool have = RowLooksLikeHam(row.data(), row.size(), testCase.pixelBytes);
            EXPECT_EQ(have, PlainLooksLikeHam(row, testCase.pixelBytes)) << pixels << " pixels";
            // Narrow rows can miss the nominal share because pixel 0 never counts. Three in eight
            // over 8 pixels leaves only pixels 1 and 2, and 4 * 2 > 8 fails; over 4096 pixels it
            // leaves 1535, well past the quarter.
            if (pixels == 4096) {
                EXPECT_EQ(have, testCase.want);
            }
        }
    }
    const std::vector<uint8> grey(300, 7);
    EXPECT_FALSE(RowLooksLikeHam(grey.data(), grey.size(), 1)) << "only RGB and RGBA are HAM-like";
}
