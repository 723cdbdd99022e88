// The facts of an ILBM beyond its pixels on their way through a PNG: the
// layout of the private ilBm chunk and what a damaged one is, the text
// chunks that the ILBM texts become, and what the PNG reader takes back of
// text and ilBm chunks before the image data, within its bounds.

#include "host/module/ilbm_png.h"
#include "png/png_codec.h"

#include "formats/ilbm_extras.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every kind of Amiga-only fact once.
IlbmExtras EveryAmigaFact()
{
    IlbmExtras extras;
    extras.displayMode = 0x00029004; // PAL monitor, HIRES, LACE
    extras.dpi = DotsPerInch { 72, 75 };
    extras.grab = GrabPoint { 3, -4 };
    extras.colorRanges = { { 16384, 1, 1, 3 } };
    extras.cycleRanges = { { -1, 0, 3, 1, 500000 } };
    extras.drngRanges = { { 0, 3, 100, 1, { 4, 0x10, 0x20, 0x30 }, { 5, 2 } } };
    return extras;
}

// The chunk's bytes for EveryAmigaFact, field by field.
const std::vector<uint8> kEveryAmigaFactChunk = {
    1,                                                     // version
    'C', 'A', 'M', 'G', 0, 0, 0, 4, 0x00, 0x02, 0x90, 0x04, // the mode word
    'D', 'P', 'I', ' ', 0, 0, 0, 4, 0, 72, 0, 75,          // x, y
    'G', 'R', 'A', 'B', 0, 0, 0, 4, 0, 3, 0xFF, 0xFC,      // x, y
    'C', 'R', 'N', 'G', 0, 0, 0, 8, 0, 0, 0x40, 0x00, 0, 1, 1, 3, // pad, rate, flags, low, high
    'C', 'C', 'R', 'T', 0, 0, 0, 14, 0xFF, 0xFF, 0, 3,     // direction, start, end
    0, 0, 0, 1, 0, 0x07, 0xA1, 0x20, 0, 0,                 // seconds, microseconds, pad
    'D', 'R', 'N', 'G', 0, 0, 0, 14, 0, 3, 0, 100, 0, 1, 1, 1, // min, max, rate, flags, counts
    4, 0x10, 0x20, 0x30, 5, 2,                             // a colour cell, a register cell
};

TEST(IlbmPngChunk, HoldsEachFactAsItsIlbmChunkData)
{
    EXPECT_EQ(EncodeIlbmPngChunk(EveryAmigaFact()), kEveryAmigaFactChunk);
    IlbmExtras decoded;
    ASSERT_TRUE(DecodeIlbmPngChunk(kEveryAmigaFactChunk, decoded));
    EXPECT_EQ(EncodeIlbmPngChunk(decoded), kEveryAmigaFactChunk);
    EXPECT_EQ(decoded.drngRanges.at(0).registerCells, (std::vector<uint8> { 5, 2 }));

    // Texts have chunks of PNG's own; without an Amiga fact there is no
    // chunk at all.
    IlbmExtras textOnly;
    textOnly.texts[0] = "name";
    EXPECT_TRUE(EncodeIlbmPngChunk(textOnly).empty());
}

TEST(IlbmPngChunk, ADamagedChunkIsRefusedAndAnUnknownRecordPassedOver)
{
    const auto with = [](size_t offset, std::vector<uint8> replacement, size_t replaced) {
        std::vector<uint8> bytes = kEveryAmigaFactChunk;
        bytes.erase(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + replaced));
        bytes.insert(bytes.begin() + ptrdiff_t(offset), replacement.begin(), replacement.end());
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8> bytes;
        bool accepted;
    };
    const std::vector<uint8> unknown = { 'X', 'T', 'R', 'A', 0, 0, 0, 3, 1, 2, 3 };
    const Case cases[] = {
        { "empty", {}, false },
        { "another version", with(0, { 2 }, 1), false },
        { "a record past the end",
            std::vector<uint8>(kEveryAmigaFactChunk.begin(), kEveryAmigaFactChunk.end() - 1),
            false },
        { "a record header cut short", with(kEveryAmigaFactChunk.size(), { 'C', 'A', 'M' }, 0),
            false },
        { "a CAMG of 3 bytes", with(1, { 'C', 'A', 'M', 'G', 0, 0, 0, 3, 1, 2, 3 }, 12), false },
        { "a DRNG whose counts disagree with its length",
            with(kEveryAmigaFactChunk.size() - 8, { 2, 1 }, 2), false },
        { "an unknown record", with(1, unknown, 0), true },
        { "the version alone", { 1 }, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IlbmExtras extras;
        EXPECT_EQ(DecodeIlbmPngChunk(test.bytes, extras), test.accepted);
    }
}

// Past the most ranges of a kind, further well-formed ones are passed over
// and the chunk is still taken; a damaged one among them is still refused.
TEST(IlbmPngChunk, RangesPastTheMostOfAKindArePassedOver)
{
    IlbmExtras many;
    many.dpi = DotsPerInch { 72, 72 };
    for (size_t index = 0; index <= kMaxRangesOfAKind; ++index) {
        many.colorRanges.push_back({ 0, 1, uint8(index), uint8(index + 1) });
        many.cycleRanges.push_back({ 1, uint8(index), uint8(index + 2), 0, 0 });
        many.drngRanges.push_back({ uint8(index), uint8(index + 3), 0, 1, {}, {} });
    }
    const std::vector<uint8> chunk = EncodeIlbmPngChunk(many);
    IlbmExtras decoded;
    ASSERT_TRUE(DecodeIlbmPngChunk(chunk, decoded));
    ASSERT_EQ(decoded.colorRanges.size(), kMaxRangesOfAKind);
    ASSERT_EQ(decoded.cycleRanges.size(), kMaxRangesOfAKind);
    ASSERT_EQ(decoded.drngRanges.size(), kMaxRangesOfAKind);
    for (size_t index = 0; index < kMaxRangesOfAKind; ++index) {
        EXPECT_EQ(decoded.colorRanges[index].low, index);
        EXPECT_EQ(decoded.cycleRanges[index].start, index);
        EXPECT_EQ(decoded.drngRanges[index].min, index);
    }

    // A CRNG of 7 bytes after the most that are kept.
    std::vector<uint8> damaged = chunk;
    const std::vector<uint8> shortRange = { 'C', 'R', 'N', 'G', 0, 0, 0, 7, 0, 0, 0, 0, 0, 1, 2 };
    damaged.insert(damaged.end(), shortRange.begin(), shortRange.end());
    IlbmExtras refused;
    EXPECT_FALSE(DecodeIlbmPngChunk(damaged, refused));
}

TEST(IlbmPngText, LatinOneIsTextAndOnlyWiderUtf8IsInternational)
{
    struct Case {
        const char* name;
        std::string text;
        const char* type;
        std::string wantData;
    };
    const Case cases[] = {
        { "Latin-1", "Bild \xFC" "ber", "tEXt", std::string("Title\0Bild \xFC" "ber", 15) },
        { "UTF-8 within Latin-1 is read as Latin-1", "caf\xC3\xA9", "tEXt",
            std::string("Title\0caf\xC3\xA9", 11) },
        { "UTF-8 beyond Latin-1", "5 \xE2\x82\xAC", "iTXt",
            std::string("Title\0\0\0\0\0" "5 \xE2\x82\xAC", 15) },
        { "bytes that are not UTF-8", "\xE2\x82", "tEXt", std::string("Title\0\xE2\x82", 8) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IlbmExtras extras;
        extras.texts[0] = test.text;
        const std::vector<PngAncillaryChunk> chunks = IlbmExtrasChunks(extras);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_STREQ(chunks[0].type, test.type);
        EXPECT_EQ(std::string(chunks[0].data.begin(), chunks[0].data.end()), test.wantData);
    }
}

uint32 Crc(const uint8* bytes, size_t count, uint32 crc = 0xFFFFFFFF)
{
    for (size_t index = 0; index < count; ++index) {
        crc ^= bytes[index];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return crc;
}

void StoreBigEndian(uint8* bytes, uint32 value)
{
    for (int byte = 0; byte < 4; ++byte)
        bytes[byte] = uint8(value >> (24 - 8 * byte));
}

// A chunk's bytes, with its CRC, or a wrong one.
std::vector<uint8> Chunk(const char (&type)[5], const std::string& data, bool goodCrc = true)
{
    std::vector<uint8> bytes(4 + 4 + data.size() + 4);
    StoreBigEndian(bytes.data(), uint32(data.size()));
    std::memcpy(bytes.data() + 4, type, 4);
    std::memcpy(bytes.data() + 8, data.data(), data.size());
    const uint32 crc = ~Crc(bytes.data() + 4, 4 + data.size());
    StoreBigEndian(bytes.data() + 8 + data.size(), goodCrc ? crc : crc ^ 1);
    return bytes;
}

std::string AsText(const std::vector<uint8>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A 2 x 2 RGB PNG with `before` between IHDR and IDAT and `after` between
// IDAT and IEND.
std::vector<uint8> PngWith(const std::vector<std::vector<uint8>>& before,
    const std::vector<std::vector<uint8>>& after = {})
{
    PngPicture picture;
    picture.width = 2;
    picture.height = 2;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    picture.samples.assign(12, 100);
    std::vector<uint8> png = MakePng(picture);
    constexpr size_t kIhdrEnd = 8 + 8 + 13 + 4;
    const size_t iendStart = png.size() - 12;
    std::vector<uint8> result(png.begin(), png.begin() + kIhdrEnd);
    for (const auto& chunk : before)
        result.insert(result.end(), chunk.begin(), chunk.end());
    result.insert(result.end(), png.begin() + kIhdrEnd, png.begin() + ptrdiff_t(iendStart));
    for (const auto& chunk : after)
        result.insert(result.end(), chunk.begin(), chunk.end());
    result.insert(result.end(), png.begin() + ptrdiff_t(iendStart), png.end());
    return result;
}

TEST(PngIlbmExtras, TheReaderTakesTheTextsAndTheAmigaFactsBeforeTheImage)
{
    const std::string internationalHead("\0\0\0\0", 4); // flag, method, language, keyword
    const std::vector<uint8> png = PngWith(
        {
            Chunk("tEXt", std::string("Title\0Bild \xFC" "ber", 15)),
            Chunk("tEXt", std::string("Title\0second", 12)),
            Chunk("iTXt", std::string("Author\0", 7) + internationalHead + "Zo\xC3\xAB"),
            Chunk("iTXt", std::string("Description\0", 12) + internationalHead + "5 \xE2\x82\xAC"),
            Chunk("iTXt", std::string("Copyright\0\1\0\0\0x\x9C", 15)), // compressed
            Chunk("tEXt", std::string("Copyright\0bad CRC", 17), false),
            Chunk("tEXt", std::string("Comment\0not ours", 16)),
            Chunk("ilBm", AsText(kEveryAmigaFactChunk)),
        },
        { Chunk("tEXt", std::string("Copyright\0after the image", 25)) });
    MemoryIO source(png);
    ASSERT_EQ(source.Seek(0, SEEK_SET), 0);
    IlbmExtras extras;
    std::string error;
    ASSERT_TRUE(ReadIlbmExtrasOfPng(&source, extras, error)) << error;
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(extras.texts[0], std::optional<std::string>("Bild \xFC" "ber"));
    EXPECT_EQ(extras.texts[1], std::optional<std::string>("Zo\xEB")); // made Latin-1
    EXPECT_EQ(extras.texts[2], std::optional<std::string>("5 \xE2\x82\xAC"));
    EXPECT_EQ(extras.texts[3], std::nullopt);
    EXPECT_EQ(EncodeIlbmPngChunk(extras), kEveryAmigaFactChunk);

    // The reader of the pixels still reads the file.
    PngReader reader;
    ASSERT_TRUE(reader.Open(&source, error)) << error;
    std::vector<uint8> row(8);
    EXPECT_TRUE(reader.ReadRow(row, error)) << error;
}

TEST(PngIlbmExtras, OversizeOrDamagedChunksAreNotTaken)
{
    // A text chunk that announces 2 GiB at the end of a short file is
    // passed over by a seek; so is one longer than the bound.
    std::vector<uint8> huge = PngWith({});
    huge.resize(huge.size() - 12); // no IEND
    const uint8 header[] = { 0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 'T', 'i' };
    huge.insert(huge.end(), std::begin(header), std::end(header));
    const std::vector<uint8> hugeFirst
        = [&] {
              std::vector<uint8> bytes(huge.begin(), huge.begin() + 33);
              bytes.insert(bytes.end(), std::begin(header), std::end(header));
              return bytes;
          }();
    const std::string longText = "Title" + std::string(1, '\0') + std::string(3 * kMaxIlbmTextBytes, 'x');
    struct Case {
        const char* name;
        std::vector<uint8> png;
        bool read;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        { "2 GiB announced after the image", huge, true, std::nullopt },
        { "2 GiB announced before the image", hugeFirst, true, std::nullopt },
        { "a text past the bound", PngWith({ Chunk("tEXt", longText) }), true, std::nullopt },
        { "a text cut to the ILBM's bound",
            PngWith({ Chunk("tEXt", "Title" + std::string(1, '\0')
                                 + std::string(kMaxIlbmTextBytes + 10, 'y')) }),
            true, std::string(kMaxIlbmTextBytes, 'y') },
        { "a damaged ilBm chunk", PngWith({ Chunk("ilBm", std::string("\2", 1)) }), false,
            std::nullopt },
        { "not a PNG", std::vector<uint8>(40, 'x'), true, std::nullopt },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryIO source(test.png);
        IlbmExtras extras;
        std::string error;
        EXPECT_EQ(ReadIlbmExtrasOfPng(&source, extras, error), test.read) << error;
        if (test.read) {
            EXPECT_EQ(extras.texts[0], test.title);
            EXPECT_EQ(source.Position(), 0);
        } else {
            EXPECT_EQ(error, "the PNG's ilBm chunk of Amiga facts is damaged");
        }
    }
}

} // namespace
