// make-sample: writes the bundled sample image, a 320 x 256 sunset over the
// sea in 32 colours (5 planes, ByteRun1), as an ILBM file. Everything is
// integer arithmetic, so the output is the same byte for byte on every
// machine; samples/sample.iff is its output. With --cycling the same
// picture also has colour cycling ranges, as Deluxe Paint saves them: the
// sea's gradient rolls towards the shore, the glints on the water
// sparkle and the sun's colours turn (two CRNG and a CCRT); that is
// samples/cycling.iff.
//
//   make-sample [--cycling] OUT      (OUT may be - for standard output)

#include "formats/ilbm.h"
#include "pair_packing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 256;
constexpr int kPlanes = 5;
constexpr int kHorizon = 150;

// Palette layout.
constexpr int kSkyFirst = 0; // 12 colours, zenith to horizon
constexpr int kSkyColors = 12;
constexpr int kSunFirst = 12; // 3 colours, rim to core
constexpr int kFarHills = 15;
constexpr int kNearHills = 16;
constexpr int kSeaFirst = 17; // 10 colours, horizon to shore
constexpr int kSeaColors = 10;
constexpr int kGlintFirst = 27; // 4 colours, the sun's path on the water
constexpr int kStar = 31;

// Colours of 12-bit Amiga hardware: every component a nibble repeated.
constexpr ColorRegister Nibbles(unsigned red, unsigned green, unsigned blue)
{
    return { uint8(red * 17), uint8(green * 17), uint8(blue * 17) };
}

constexpr std::array<ColorRegister, 32> kPalette = {
    // Sky: night blue through violet and rose to amber.
    Nibbles(1, 1, 4), Nibbles(2, 1, 5), Nibbles(3, 1, 6), Nibbles(4, 1, 7),
    Nibbles(6, 2, 7), Nibbles(8, 2, 7), Nibbles(10, 3, 7), Nibbles(12, 4, 6),
    Nibbles(13, 5, 5), Nibbles(14, 7, 4), Nibbles(15, 9, 3), Nibbles(15, 11, 4),
    // Sun.
    Nibbles(15, 8, 2), Nibbles(15, 12, 3), Nibbles(15, 15, 10),
    // Hills.
    Nibbles(4, 1, 5), Nibbles(2, 0, 3),
    // Sea: dusk reflected, darkening towards the shore.
    Nibbles(11, 5, 7), Nibbles(9, 4, 7), Nibbles(7, 3, 7), Nibbles(5, 3, 7),
    Nibbles(4, 2, 6), Nibbles(3, 2, 6), Nibbles(2, 2, 5), Nibbles(2, 1, 5),
    Nibbles(1, 1, 4), Nibbles(1, 1, 3),
    // Glints.
    Nibbles(12, 5, 4), Nibbles(14, 8, 3), Nibbles(15, 11, 4), Nibbles(15, 14, 9),
    // Stars.
    Nibbles(15, 15, 15),
};

// A 4 x 4 ordered dither, thresholds 0 to 15.
constexpr int kBayer[4][4] = {
    { 0, 8, 2, 10 },
    { 12, 4, 14, 6 },
    { 3, 11, 1, 9 },
    { 15, 7, 13, 5 },
};

// Picks one of `count` colours for position `level` in [0, span), dithering
// between neighbours.
int DitheredColor(int first, int count, int level, int span, int x, int y)
{
    const int scaled = level * (count - 1) * 16 / span;
    const int base = scaled / 16;
    const int fraction = scaled % 16;
    return first + std::min(count - 1, base + (fraction > kBayer[y % 4][x % 4] ? 1 : 0));
}

// A small deterministic generator for the stars and the glints.
uint32 Hash(uint32 value)
{
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    value ^= value >> 16;
    return value;
}

// The height above the horizon of a range of hills at column x: a sum of
// triangle waves, lower in the middle where the sun sets between them.
int HillHeight(int x, int base, int wave1, int amplitude1, int wave2, int amplitude2, int phase)
{
    const auto triangle = [](int position, int period, int amplitude) {
        const int t = ((position % period) + period) % period;
        const int half = period / 2;
        return (t < half ? t : period - t) * amplitude / half;
    };
    const int valley = 30 + std::min(std::abs(x - 160), 130);
    const int height
        = base + triangle(x + phase, wave1, amplitude1) + triangle(x * 3 + phase, wave2, amplitude2);
    return height * valley / 160;
}

int SkyPixel(int x, int y)
{
    constexpr int kSunX = 160;
    constexpr int kSunY = 112;
    constexpr int kSunRadius = 34;
    const int dx = x - kSunX;
    const int dy = y - kSunY;
    const int distance2 = dx * dx + dy * dy;
    if (distance2 <= kSunRadius * kSunRadius) {
        // Bands cut through the lower half of the sun, wider towards the
        // horizon.
        const int below = y - kSunY;
        if (below > 4) {
            const int band = below / 6;
            if (below % 6 < std::min(5, band))
                return DitheredColor(kSkyFirst, kSkyColors, y, kHorizon, x, y);
        }
        const int core = kSunRadius * kSunRadius - distance2;
        return DitheredColor(kSunFirst, 3, std::min(core, 600), 601, x, y);
    }
    if (y < 70 && Hash(uint32(y * kWidth + x)) % 173 == 0)
        return kStar;
    return DitheredColor(kSkyFirst, kSkyColors, y, kHorizon, x, y);
}

int SeaPixel(int x, int y)
{
    const int depth = y - kHorizon;
    const int seaRows = kHeight - kHorizon;
    // The sun's path: streaks that widen towards the shore and break up in
    // the waves.
    const int pathHalfWidth = 10 + depth * 3 / 4;
    const int offset = std::abs(x - 160);
    const uint32 wave = Hash(uint32(depth * 7919 + (x + (depth % 3) * 11) / 9));
    if (offset < pathHalfWidth && depth % 3 != 2 && wave % 4 != 0) {
        const int nearness = (pathHalfWidth - offset) * 4 / pathHalfWidth;
        return kGlintFirst + std::clamp(nearness - int(depth * 2 / seaRows), 0, 3);
    }
    return DitheredColor(kSeaFirst, kSeaColors, depth, seaRows, x, y);
}

std::vector<uint32> PaintSunset()
{
    std::vector<uint32> pixels(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int color;
            if (y >= kHorizon)
                color = SeaPixel(x, y);
            else if (kHorizon - y <= HillHeight(x, 6, 70, 14, 90, 8, 0))
                color = kNearHills;
            else if (kHorizon - y <= HillHeight(x, 18, 110, 26, 150, 12, 37))
                color = kFarHills;
            else
                color = SkyPixel(x, y);
            pixels[size_t(y) * kWidth + size_t(x)] = uint32(color);
        }
    }
    return pixels;
}

// The sample's own ILBM writer, enough for one palette image: chunks with
// their sizes and pad bytes.
class SampleFile {
public:
    void Append(uint32 id, std::span<const uint8> data)
    {
        AppendWord(id);
        AppendWord(uint32(data.size()));
        fChunks.insert(fChunks.end(), data.begin(), data.end());
        if (data.size() % 2 != 0)
            fChunks.push_back(0);
    }

    std::vector<uint8> Bytes() const
    {
        // Room for everything at once: one allocation, and no copy that
        // GCC's bounds warning mistakes for one past the header.
        std::vector<uint8> file;
        file.reserve(kFormHeaderBytes + fChunks.size());
        file.resize(kFormHeaderBytes);
        WriteBigEndian32(&file[0], kFormId);
        WriteBigEndian32(&file[4], uint32(4 + fChunks.size()));
        WriteBigEndian32(&file[8], kIlbmId);
        file.insert(file.end(), fChunks.begin(), fChunks.end());
        return file;
    }

private:
    void AppendWord(uint32 value)
    {
        unsigned char word[4];
        WriteBigEndian32(word, value);
        fChunks.insert(fChunks.end(), word, word + 4);
    }

    std::vector<uint8> fChunks;
};

// The BMHD of a packed palette image with 10:11 pixels on a page of its own
// size.
std::vector<uint8> SampleBmhd()
{
    std::vector<uint8> bmhd(kBmhdBytes, 0);
    WriteBigEndian16(&bmhd[0], kWidth);
    WriteBigEndian16(&bmhd[2], kHeight);
    bmhd[8] = kPlanes;
    bmhd[10] = kCompressionByteRun1;
    bmhd[14] = 10; // xAspect
    bmhd[15] = 11; // yAspect
    WriteBigEndian16(&bmhd[16], kWidth);
    WriteBigEndian16(&bmhd[18], kHeight);
    return bmhd;
}

// The BODY: each image row's five plane rows, plane 0 first, each packed.
std::vector<uint8> SampleBody(const std::vector<uint32>& pixels)
{
    constexpr size_t kPlaneRowBytes = PlaneRowBytes(kWidth);
    std::vector<uint8> body;
    std::array<uint8, kPlaneRowBytes> planeRow;
    for (size_t y = 0; y < kHeight; ++y) {
        for (uint32 plane = 0; plane < kPlanes; ++plane) {
            planeRow.fill(0);
            for (size_t x = 0; x < kWidth; ++x) {
                if ((pixels[y * kWidth + x] >> plane) & 1)
                    planeRow[x / 8] |= uint8(0x80 >> (x % 8));
            }
            AppendPairPackedRow(planeRow, body);
        }
    }
    return body;
}

// A CRNG: pad, rate, flags (1 active, 2 reverse), low, high.
std::vector<uint8> SampleCrng(uint16 rate, uint16 flags, uint8 low, uint8 high)
{
    std::vector<uint8> crng(8, 0);
    WriteBigEndian16(&crng[2], rate);
    WriteBigEndian16(&crng[4], flags);
    crng[6] = low;
    crng[7] = high;
    return crng;
}

// A CCRT: direction (1 forward, -1 backward), start, end, seconds and
// microseconds a step, pad.
std::vector<uint8> SampleCcrt(int16 direction, uint8 start, uint8 end, uint32 microseconds)
{
    std::vector<uint8> ccrt(14, 0);
    WriteBigEndian16(&ccrt[0], uint16(direction));
    ccrt[2] = start;
    ccrt[3] = end;
    WriteBigEndian32(&ccrt[8], microseconds);
    return ccrt;
}

std::vector<uint8> MakeSample(bool cycling)
{
    std::vector<uint8> cmap;
    for (const ColorRegister& entry : kPalette)
        cmap.insert(cmap.end(), { entry.red, entry.green, entry.blue });
    const std::string note = "Tarnwick sample: sunset, 320x256, 32 colours";
    SampleFile file;
    file.Append(kBmhdId, SampleBmhd());
    file.Append(kCmapId, cmap);
    file.Append(FourCharCode("ANNO"), std::span(reinterpret_cast<const uint8*>(note.data()), note.size()));
    if (cycling) {
        // Sea 7.5 steps a second, glints 15, the sun backwards about 3.75:
        // one loop of 4 seconds.
        file.Append(FourCharCode("CRNG"), SampleCrng(2048, 1, kSeaFirst, kSeaFirst + kSeaColors - 1));
        file.Append(FourCharCode("CRNG"), SampleCrng(4096, 1, kGlintFirst, kGlintFirst + 3));
        file.Append(FourCharCode("CCRT"), SampleCcrt(-1, kSunFirst, kSunFirst + 2, 266667));
    }
    file.Append(kBodyId, SampleBody(PaintSunset()));
    return file.Bytes();
}

} // namespace

int main(int argc, char** argv)
{
    const bool cycling = argc == 3 && std::strcmp(argv[1], "--cycling") == 0;
    if (cycling) {
        argv[1] = argv[2];
        argc = 2;
    }
    if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs("usage: make-sample [--cycling] OUT\n\nWrites the bundled sample ILBM image "
                   "to OUT (- for standard output);\nwith --cycling, the one with colour cycling "
                   "ranges.\n",
            argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    const std::vector<uint8> bytes = MakeSample(cycling);
    const bool toStandardOutput = std::strcmp(argv[1], "-") == 0;
    FILE* file = toStandardOutput ? stdout : std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "make-sample: cannot open %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = toStandardOutput ? std::fflush(file) == 0 : std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "make-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
