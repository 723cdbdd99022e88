// The band deflater, checked by inflating with zlib: bands deflated apart,
// each primed with the 32 KiB before it, join into one raw deflate stream
// that inflates to the input at every setting, whichever library made
// each band; ISA-L's checksums are zlib's.

#include "png/png_deflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kWindowBytes = 32 * 1024;

enum class Bytes { kNoise, kNoisyRamp, kLineArt, kZeros };

std::vector<uint8> MakeBytes(Bytes kind, size_t count, uint32 seed)
{
    std::vector<uint8> bytes(count);
    std::mt19937 random(seed);
    for (size_t i = 0; i < count; ++i) {
        switch (kind) {
        case Bytes::kNoise:
            bytes[i] = uint8(random());
            break;
        case Bytes::kNoisyRamp:
            bytes[i] = uint8(i / 97 + random() % 5);
            break;
        case Bytes::kLineArt:
            // Mostly one value, a stroke every so often, rows of 1000.
            bytes[i] = (i % 1000) % (37 + (i / 1000) % 5) < 3 ? 0x10 : 0x00;
            break;
        case Bytes::kZeros:
            break;
        }
    }
    return bytes;
}

// Raw inflate of `stream`; empty when it is not one complete deflate
// stream.
std::vector<uint8> Inflate(const std::vector<uint8>& stream, size_t expectedBytes)
{
    z_stream inflater = {};
    if (inflateInit2(&inflater, -15) != Z_OK)
        return {};
    std::vector<uint8> out(expectedBytes + 1);
    inflater.next_in = const_cast<Bytef*>(stream.data());
    inflater.avail_in = uInt(stream.size());
    inflater.next_out = out.data();
    inflater.avail_out = uInt(out.size());
    const int result = inflate(&inflater, Z_FINISH);
    const bool complete = result == Z_STREAM_END && inflater.avail_in == 0;
    // Erased rather than resized, which the compiler cannot tell never grows.
    out.erase(out.end() - ptrdiff_t(inflater.avail_out), out.end());
    inflateEnd(&inflater);
    return complete ? out : std::vector<uint8>();
}

// Deflates `input` in bands of `bandBytes`, each with the window before it
// as its dictionary, and joins them.
std::vector<uint8> DeflateInBands(const DeflateSettings& settings, const std::vector<uint8>& input,
    size_t bandBytes)
{
    BandDeflater deflater;
    EXPECT_TRUE(deflater.Init(settings, bandBytes));
    std::vector<uint8> joined;
    std::vector<uint8> output(BandDeflateBound(bandBytes));
    for (size_t start = 0; start < input.size(); start += bandBytes) {
        const size_t count = std::min(bandBytes, input.size() - start);
        const size_t dictionaryBytes = std::min(start, kWindowBytes);
        const size_t written = deflater.Deflate(
            std::span<const uint8>(input.data() + start - dictionaryBytes, dictionaryBytes),
            std::span<const uint8>(input.data() + start, count), start + count == input.size(),
            output);
        EXPECT_GT(written, 0u) << "band at " << start;
        EXPECT_LE(written, BandDeflateBound(count));
        joined.insert(joined.end(), output.begin(), output.begin() + ptrdiff_t(written));
    }
    return joined;
}

} // namespace

TEST(BandDeflater, BandsJoinIntoAStreamThatInflatesToTheInput)
{
    struct Setting {
        const char* name;
        DeflateSettings settings;
    };
    const Setting settings[] = {
        { "ISA-L alone", { .isalLevel = 1 } },
        { "ISA-L level 3", { .isalLevel = 3 } },
        { "zlib level 6 below 45 %", { .isalLevel = 1, .zlibLevel = 6, .zlibBelow = 0.45 } },
        { "zlib level 9 on every band",
            { .isalLevel = 1, .zlibLevel = 9, .zlibBelow = 2, .filteredStrategy = true } },
    };
    for (const Setting& setting : settings) {
        for (Bytes kind : { Bytes::kNoise, Bytes::kNoisyRamp, Bytes::kLineArt, Bytes::kZeros }) {
            SCOPED_TRACE(std::string(setting.name) + ", bytes " + std::to_string(int(kind)));
            // Bands of 100 KiB, the last one short; and one band alone.
            const std::vector<uint8> input = MakeBytes(kind, 350 * 1024 + 77, 5);
            const std::vector<uint8> joined = DeflateInBands(setting.settings, input, 100 * 1024);
            EXPECT_TRUE(Inflate(joined, input.size()) == input)
                << "the joined bands do not inflate to the input";
            const std::vector<uint8> single = DeflateInBands(setting.settings, input, input.size());
            EXPECT_TRUE(Inflate(single, input.size()) == input);
        }
    }
}

// Where matches abound ISA-L falls well behind zlib; with zlib's second
// try the default keeps the smaller, and on noise ISA-L's own.
TEST(BandDeflater, ZlibsSecondTryKeepsTheSmallerBand)
{
    const DeflateSettings isal { .isalLevel = 1 };
    const DeflateSettings withZlib { .isalLevel = 1, .zlibLevel = 6, .zlibBelow = 0.45 };
    const std::vector<uint8> lineArt = MakeBytes(Bytes::kLineArt, 200 * 1024, 1);
    const size_t isalBytes = DeflateInBands(isal, lineArt, 100 * 1024).size();
    const size_t withZlibBytes = DeflateInBands(withZlib, lineArt, 100 * 1024).size();
    EXPECT_LT(withZlibBytes, isalBytes)
        << "have " << withZlibBytes << ", ISA-L alone " << isalBytes;

    const std::vector<uint8> noise = MakeBytes(Bytes::kNoise, 200 * 1024, 1);
    EXPECT_EQ(DeflateInBands(withZlib, noise, 100 * 1024), DeflateInBands(isal, noise, 100 * 1024))
        << "a band that deflates to more than the bar is ISA-L's";
}

TEST(BandDeflater, RefusesLevelsTheLibrariesDoNotHave)
{
    const DeflateSettings refused[] = { { .isalLevel = 0 }, { .isalLevel = 4 },
        { .isalLevel = 1, .zlibLevel = 10 } };
    for (const DeflateSettings& settings : refused) {
        BandDeflater deflater;
        EXPECT_FALSE(deflater.Init(settings, 1024));
    }
    BandDeflater deflater;
    ASSERT_TRUE(deflater.Init({}, 1024));
    const std::vector<uint8> input(1024);
    std::vector<uint8> tooSmall(BandDeflateBound(input.size()) - 1);
    EXPECT_EQ(deflater.Deflate({}, input, true, tooSmall), 0u) << "the output must hold the bound";
}

// ISA-L's vector checksums against zlib's, at lengths around the vector
// widths and in pieces.
TEST(BandDeflater, ChecksumsAreZlibs)
{
    const std::vector<uint8> bytes = MakeBytes(Bytes::kNoise, 70000, 9);
    for (size_t length : { 0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 5552, 5553, 70000 }) {
        SCOPED_TRACE(length);
        const std::span<const uint8> part(bytes.data(), length);
        EXPECT_EQ(UpdateCrc32(0, part), uint32(crc32(0, bytes.data(), uInt(length))));
        EXPECT_EQ(UpdateAdler32(1, part), uint32(adler32(1, bytes.data(), uInt(length))));
        const size_t half = length / 2;
        const std::span<const uint8> first(bytes.data(), half);
        const std::span<const uint8> second(bytes.data() + half, length - half);
        EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, first), second), UpdateCrc32(0, part));
        EXPECT_EQ(CombineAdler32(UpdateAdler32(1, first), UpdateAdler32(1, second), second.size()),
            UpdateAdler32(1, part));
    }
}
