// The facts of an ILBM beyond its pixels through the add-on: what Identify
// describes of the text, DPI, GRAB, CAMG and colour range chunks, within
// its bounds; the chunks that the encoder writes from its options, and the
// options it refuses before writing; and a description made into options
// giving the same chunks back.

#include "addon/exports.h"

#include "formats/ilbm_extras.h"
#include "formats/options.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the add-on's Identify and Translate over streams held in memory and compares the facts in
// two forms: the text listing that DescribedFacts makes of a description message, and the raw
// chunks that ChunksOf and FactChunks take out of a stream. AddEveryFact puts a set of facts into
// a file as chunks, and EveryFactOption states the same values as encoder options, so the two must
// be changed together. The refusal cases start from that accepted set of options and spoil one
// fact at a time. The last test closes the circle by feeding a description back to the encoder.
constexpr uint32 kIlbm = FourCharCode("ILBM");
constexpr uint32 kBits = FourCharCode("bits");

using Chunks = std::vector<std::pair<uint32, std::vector<uint8>>>;

// The chunks of an ILBM stream, in order, each with its data.
Chunks ChunksOf(std::span<const uint8> ilbm)
{
    Chunks chunks;
    // The walk starts behind the FORM header and goes by the length of the span, not by the size
    // the FORM states.
    size_t offset = kFormHeaderBytes;
    while (offset + kChunkHeaderBytes <= ilbm.size()) {
        const uint32 id = ReadBigEndian32(ilbm.data() + offset);
        const uint32 size = ReadBigEndian32(ilbm.data() + offset + 4);
        offset += kChunkHeaderBytes;
        // The size is held against the bytes that are left, since the loop condition keeps offset
        // within the stream and the subtraction cannot wrap. A chunk cut short ends the walk and
        // is not listed.
        if (size > ilbm.size() - offset)
            break;
        chunks.emplace_back(id, std::vector<uint8>(ilbm.begin() + ptrdiff_t(offset),
                                    ilbm.begin() + ptrdiff_t(offset + size)));
        // IFF pads a chunk of odd length with one byte that its size does not count: 5 bytes of
        // data move the offset by 6.
        offset += size + size % 2;
    }
    return chunks;
}

// Only the chunks that are not the image itself.
Chunks FactChunks(const Chunks& chunks)
{
    Chunks facts;
    for (const auto& chunk : chunks) {
        // CAMG passes as a fact here. Order and repeats are kept, so comparing two results also
        // compares the order of the chunks.
        if (chunk.first != kBmhdId && chunk.first != kCmapId && chunk.first != kBodyId)
            facts.push_back(chunk);
    }
    return facts;
}

// A 2-plane image of 16 x 2 whose chunks before the BODY `add` puts in.
std::vector<uint8> ImageWith(const std::function<void(IlbmBuilder&)>& add)
{
    const BitmapHeader header = MakeIlbmHeader(16, 2, 2);
    const ColorRegister palette[] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 } };
    // Only the first eight pixels are given; the other 24 are zero. The values stay within 0 to 3,
    // which is what 2 planes and the four palette entries can hold.
    const uint32 pixels[32] = { 0, 1, 2, 3, 3, 2, 1, 0 };
    IlbmBuilder builder;
    builder.Header(header).ColorMap(palette);
    // This has to run before Body, because facts behind the BODY are not read, as
    // ChunksAfterTheBodyAreNotRead checks.
    add(builder);
    builder.Body(MakeBody(header, MakePlaneRows(header, pixels)));
    return builder.Bytes();
}

// Two colour cells of four bytes each: 4 with 0x10, 0x20, 0x30, and 9 with 0xFF, 0xEE, 0xDD.
constexpr uint8 kColorCells[] = { 4, 0x10, 0x20, 0x30, 9, 0xFF, 0xEE, 0xDD };
// One register cell of two bytes.
constexpr uint8 kRegisterCells[] = { 5, 2 };

// Every kind of fact once, as a paint program might leave them.
void AddEveryFact(IlbmBuilder& builder)
{
    // Two CRNG chunks are added so that a field with more than one item is covered too. The name's
    // literal is split after \xFC because a hex escape takes in all the hex digits that follow,
    // and the "be" of "ber" would become part of it.
    builder.DisplayMode(0x8004)
        .Dpi(72, 75)
        .Grab(3, -4)
        .Crng(16384, 1, 1, 3)
        .Crng(2730, 3, 0, 2)
        .Ccrt(-1, 0, 3, 1, 500000)
        .Drng(0, 3, 100, 1, kColorCells, kRegisterCells)
        .Text(kNameId, "Bild \xFC" "ber \xC4" "pfel")
        .Text(kAuthorId, "Ann Author")
        .Text(kAnnotationId, "made\nby hand")
        .Text(kCopyrightId, "(c) 1991 Someone");
}

BMessage Describe(std::span<const uint8> ilbm)
{
    BMessage message;
    // The same message carries the request and receives the answer, so its fields are not all
    // facts; DescribedFacts sorts them by prefix.
    message.AddBool(options::kDescribe, true);
    MemoryIO source(ilbm);
    translator_info info = {};
    // A failure here is recorded without ending the test, and the message is returned as it
    // stands.
    EXPECT_EQ(Identify(&source, nullptr, &message, &info, 0), B_OK);
    return message;
}

// The fields under "tarnwick:ilbm." that are not the header's, one line a
// field: name=item,item with texts in quotes and raw items in hex.
std::string DescribedFacts(const BMessage& message)
{
    static const std::vector<std::string> kHeaderFacts = { options::described::kWidth,
        options::described::kHeight, options::described::kPlanes, options::described::kHam,
        options::described::kExtraHalfBrite, options::described::kMasking,
        options::described::kTransparentColor, options::described::kCompression,
        options::described::kXAspect, options::described::kYAspect,
        options::described::kColorMapEntries };
    std::string text;
    // The listing follows the order in which the message holds its names, so the wanted strings of
    // the tests depend on that order as well.
    for (int32 index = 0; index < message.CountNames(B_ANY_TYPE); ++index) {
        const char* name = nullptr;
        type_code type = 0;
        int32 count = 0;
        // The added word makes the listing differ from what a test wants, so a field that cannot
        // be read does not go unnoticed.
        if (message.GetInfo(B_ANY_TYPE, index, &name, &type, &count) != B_OK)
            return text + "unreadable";
        const std::string field = name;
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // test for the prefix.
        if (field.rfind("tarnwick:ilbm.", 0) != 0
            || std::find(kHeaderFacts.begin(), kHeaderFacts.end(), field) != kHeaderFacts.end())
            continue;
        // 14 is the length of "tarnwick:ilbm.", so "tarnwick:ilbm.crng.rate" is listed as
        // "crng.rate".
        text += field.substr(14) + "=";
        for (int32 item = 0; item < count; ++item) {
            const void* data = nullptr;
            ssize_t size = 0;
            EXPECT_EQ(message.FindData(name, type, item, &data, &size), B_OK);
            const auto* bytes = static_cast<const uint8*>(data);
            text += item == 0 ? "" : ",";
            if (type == B_INT32_TYPE) {
                int32 value = 0;
                // Copied out because the data pointer is untyped and need not be aligned for an
                // int32.
                std::memcpy(&value, data, sizeof(value));
                text += std::to_string(value);
            } else if (type == B_STRING_TYPE) {
                text += '"';
                // The item's size includes the terminating NUL, which therefore lands in the
                // listing before the closing quote. This lets the tests see that a text is
                // terminated.
                text.append(static_cast<const char*>(data), size_t(size));
                text += '"';
            } else {
                // Room for two digits and the NUL that snprintf writes; the byte 4 becomes "04".
                char hex[3];
                for (ssize_t at = 0; at < size; ++at) {
                    std::snprintf(hex, sizeof(hex), "%02x", bytes[at]);
                    text += hex;
                }
            }
        }
        text += "\n";
    }
    return text;
}

TEST(IlbmExtras, DescribeReportsEachFactWithinItsBounds)
{
    // 100 characters more than the limit, which the description has to drop.
    const std::string longText(kMaxIlbmTextBytes + 100, 'x');
    struct Case {
        const char* name;
        std::function<void(IlbmBuilder&)> add;
        std::string want;
    };
    // Wanted texts that contain a NUL are built with an explicit length, since a string made from
    // a plain literal would end at the NUL. In "abc" the nine characters up to c, the NUL, the
    // quote and the newline make 12.
    const Case cases[] = {
        { "none", [](IlbmBuilder&) {}, "" },
        { "every fact", AddEveryFact,
            "name=\"Bild \xFC" "ber \xC4" "pfel" + std::string("\0\"\n", 3)
                + "author=\"Ann Author" + std::string("\0\"\n", 3)
                + "annotation=\"made\nby hand" + std::string("\0\"\n", 3)
                + "copyright=\"(c) 1991 Someone" + std::string("\0\"\n", 3)
                + "displayMode=32772\n"
                  "dpiX=72\ndpiY=75\n"
                  "grabX=3\ngrabY=-4\n"
                  "crng.rate=16384,2730\ncrng.flags=1,3\ncrng.low=1,0\ncrng.high=3,2\n"
                  "ccrt.direction=-1\nccrt.start=0\nccrt.end=3\nccrt.seconds=1\n"
                  "ccrt.microseconds=500000\n"
                  "drng.min=0\ndrng.max=3\ndrng.rate=100\ndrng.flags=1\n"
                  "drng.colorCells=0410203009ffeedd\ndrng.registerCells=0502\n" },
        { "a text past the limit is cut to it",
            [&](IlbmBuilder& builder) { builder.Text(kAnnotationId, longText); },
            "annotation=\"" + std::string(kMaxIlbmTextBytes, 'x') + std::string("\0\"\n", 3) },
        { "a NUL ends a text",
            [](IlbmBuilder& builder) { builder.Text(kNameId, std::string("abc\0def", 7)); },
            std::string("name=\"abc\0\"\n", 12) },
        { "the first text of a kind counts",
            [](IlbmBuilder& builder) { builder.Text(kAuthorId, "first").Text(kAuthorId, "second"); },
            std::string("author=\"first\0\"\n", 16) },
        { "ranges past the limit are passed over",
            [](IlbmBuilder& builder) {
                // Three ranges more than the limit. Rate, low and high all hold the range's index,
                // so the listing shows that the first ones are kept and the last three dropped.
                for (int range = 0; range < int(kMaxRangesOfAKind) + 3; ++range)
                    builder.Crng(int16(range), 0, uint8(range), uint8(range));
            },
            [] {
                // The string of rates also serves for low and high, which hold the same numbers in
                // this case.
                std::string rates, flags, lows;
                for (int range = 0; range < int(kMaxRangesOfAKind); ++range) {
                    const std::string separator = range == 0 ? "" : ",";
                    rates += separator + std::to_string(range);
                    flags += separator + "0";
                }
                return "crng.rate=" + rates + "\ncrng.flags=" + flags + "\ncrng.low=" + rates
                    + "\ncrng.high=" + rates + "\n";
            }() },
        { "chunks of a size their kind cannot have are passed over",
            [](IlbmBuilder& builder) {
                // Seven bytes are one short of a CRNG, too many for a DPI and half of a CCRT; the
                // GRAB and CAMG take the first 2 and 3 of them instead of 4.
                const uint8 seven[7] = {};
                // Min 0, max 3, rate 100, flags 1, then the counts 2 and 0. Two colour cells need
                // 8 bytes after the counts, but only 4 follow, so the chunk has 12 bytes where 16
                // are announced.
                const uint8 drng[] = { 0, 3, 0, 100, 0, 1, 2, 0, 1, 2, 3, 4 }; // 2 cells, 1 there
                builder.Chunk(kCrngId, seven)
                    .Chunk(kDpiId, seven)
                    .Chunk(kGrabId, std::span(seven).first(2))
                    .Chunk(kCcrtId, seven)
                    .Chunk(kDrngId, drng)
                    .Chunk(kCamgId, std::span(seven).first(3));
            },
            "" },
        { "a DRNG of no cells",
            [](IlbmBuilder& builder) { builder.Drng(1, 2, 3, 4, {}, {}); },
            "drng.min=1\ndrng.max=2\ndrng.rate=3\ndrng.flags=4\ndrng.colorCells=\n"
            "drng.registerCells=\n" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(DescribedFacts(Describe(ImageWith(test.add))), test.want);
    }
}

TEST(IlbmExtras, ChunksAfterTheBodyAreNotRead)
{
    std::vector<uint8> ilbm = ImageWith([](IlbmBuilder&) {});
    IlbmBuilder after;
    after.Text(kNameId, "late");
    const std::vector<uint8> tail = after.Bytes();
    // The second stream's FORM header is left out, so that just its NAME chunk follows the BODY.
    ilbm.insert(ilbm.end(), tail.begin() + kFormHeaderBytes, tail.end());
    EXPECT_EQ(DescribedFacts(Describe(ilbm)), "");
}

// A text chunk that announces more than the file holds fails the
// description, as any chunk cut short does, having read what was there.
TEST(IlbmExtras, ATextCutShortFailsIdentify)
{
    IlbmBuilder builder;
    builder.Header(MakeIlbmHeader(16, 2, 2));
    // The size field announces 0x7FFFFFFF bytes and two follow. Raw is used so that the size can
    // disagree with the data.
    const uint8 hugeName[] = { 'N', 'A', 'M', 'E', 0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b' };
    builder.Raw(hugeName);
    const std::vector<uint8> ilbm = builder.Bytes();
    BMessage message;
    message.AddBool(options::kDescribe, true);
    MemoryIO source(ilbm);
    translator_info info = {};
    EXPECT_EQ(Identify(&source, nullptr, &message, &info, 0), B_NO_TRANSLATOR);
}

// Encodes a 16 x 2 B_CMAP8 bitmap with these options.
std::pair<status_t, std::vector<uint8>> Encode(BMessage* options)
{
    const TranslatorBitmap header = MakeBitmapHeader(16, 2, B_CMAP8, 16);
    // B_CMAP8 has one byte a pixel, so two rows of 16 bytes make 32, all of them index 7.
    const std::vector<uint8> stream = MakeBitmapStream(header, std::vector<uint8>(32, 7));
    MemoryIO source(stream);
    MemoryIO destination;
    translator_info info = {};
    info.type = kBits;
    const status_t result = Translate(&source, &info, options, kIlbm, &destination);
    // What was written is returned on failure too, which lets the refusal test check that it is
    // empty.
    return { result, std::vector<uint8>(destination.Buffer().begin(), destination.Buffer().end()) };
}

// The encoder's options for every fact of AddEveryFact.
BMessage EveryFactOption()
{
    namespace field = options::extras;
    BMessage message;
    const auto addText = [&](const char* name, std::string_view text) {
        // A string item's data has to end in a NUL, which the string_view leaves out, so it is
        // added here and counted in the size.
        const std::string terminated = std::string(text) + '\0';
        message.AddData(name, B_STRING_TYPE, terminated.data(), ssize_t(terminated.size()));
    };
    message.AddInt32(options::kDisplayMode, 0x8004);
    message.AddInt32(field::kDpiX, 72);
    message.AddInt32(field::kDpiY, 75);
    message.AddInt32(field::kGrabX, 3);
    message.AddInt32(field::kGrabY, -4);
    // Items at the same index of the four fields make up one range: index 0 is rate 16384, flags
    // 1, low 1, high 3. The ranges must be added in the order of the CRNG chunks in AddEveryFact.
    for (const auto& [rate, flags, low, high] : { std::tuple { 16384, 1, 1, 3 },
             std::tuple { 2730, 3, 0, 2 } }) {
        message.AddInt32(field::kCrngRate, rate);
        message.AddInt32(field::kCrngFlags, flags);
        message.AddInt32(field::kCrngLow, low);
        message.AddInt32(field::kCrngHigh, high);
    }
    message.AddInt32(field::kCcrtDirection, -1);
    message.AddInt32(field::kCcrtStart, 0);
    message.AddInt32(field::kCcrtEnd, 3);
    message.AddInt32(field::kCcrtSeconds, 1);
    message.AddInt32(field::kCcrtMicroseconds, 500000);
    message.AddInt32(field::kDrngMin, 0);
    message.AddInt32(field::kDrngMax, 3);
    message.AddInt32(field::kDrngRate, 100);
    message.AddInt32(field::kDrngFlags, 1);
    // No option states the number of cells; the lengths carry it. 8 bytes are two colour cells,
    // and the 2 bytes below are one register cell.
    message.AddData(field::kDrngColorCells, B_RAW_TYPE, kColorCells, sizeof(kColorCells));
    message.AddData(field::kDrngRegisterCells, B_RAW_TYPE, kRegisterCells, sizeof(kRegisterCells));
    addText(field::kName, "Bild \xFC" "ber \xC4" "pfel");
    addText(field::kAuthor, "Ann Author");
    addText(field::kAnnotation, "made\nby hand");
    addText(field::kCopyright, "(c) 1991 Someone");
    return message;
}

TEST(IlbmExtras, TheEncoderWritesEachFactAsItsChunk)
{
    BMessage options = EveryFactOption();
    const auto [result, ilbm] = Encode(&options);
    ASSERT_EQ(result, B_OK);
    // The two images differ in depth and pixels, so only the fact chunks can be compared. They
    // must agree in id, data and order.
    EXPECT_EQ(FactChunks(ChunksOf(ilbm)), FactChunks(ChunksOf(ImageWith(AddEveryFact))));
    // The FORM size counts every chunk and pad byte.
    EXPECT_EQ(ReadBigEndian32(ilbm.data() + 4), ilbm.size() - 8);
    // The chunk reader takes what was written.
    EXPECT_EQ(DescribedFacts(Describe(ilbm)), DescribedFacts(Describe(ImageWith(AddEveryFact))));
}

TEST(IlbmExtras, AMalformedFactRefusesTheConversionBeforeAnyWrite)
{
    namespace field = options::extras;
    struct Case {
        const char* name;
        std::function<void(BMessage&)> change;
    };
    // Each change leaves the other facts valid, so that a refusal can be put down to the one
    // named.
    const Case cases[] = {
        { "a text of another type",
            [](BMessage& message) {
                message.RemoveName(field::kName);
                message.AddInt32(field::kName, 1);
            } },
        { "a text past the limit",
            [](BMessage& message) {
                // One character past the limit. The size given below counts the NUL as well, so
                // the text is properly terminated and only its length is wrong.
                const std::string text(kMaxIlbmTextBytes + 1, 'x');
                message.RemoveName(field::kAuthor);
                message.AddData(field::kAuthor, B_STRING_TYPE, text.c_str(),
                    ssize_t(text.size() + 1));
            } },
        { "a text with a NUL inside",
            [](BMessage& message) {
                message.RemoveName(field::kCopyright);
                // The four bytes are a, NUL, b and the literal's own NUL: the end is right, and
                // only the NUL in the middle is at fault.
                message.AddData(field::kCopyright, B_STRING_TYPE, "a\0b", 4);
            } },
        { "a text without its NUL",
            [](BMessage& message) {
                message.RemoveName(field::kCopyright);
                message.AddData(field::kCopyright, B_STRING_TYPE, "ab", 2);
            } },
        { "a DPI past 16 bits",
            [](BMessage& message) { message.ReplaceInt32(field::kDpiY, 65536); } },
        { "a DPI without y", [](BMessage& message) { message.RemoveName(field::kDpiY); } },
        { "a hot spot past 16 bits",
            [](BMessage& message) { message.ReplaceInt32(field::kGrabX, -32769); } },
        { "a CRNG register past a byte",
            [](BMessage& message) { message.ReplaceInt32(field::kCrngHigh, 256); } },
        { "CRNG fields of different counts",
            [](BMessage& message) { message.AddInt32(field::kCrngLow, 1); } },
        { "more CRNG than the limit",
            [](BMessage& message) {
                // The count starts at 2 because the options already hold two ranges, so the loop
                // ends with one more than the limit. All four fields grow together, which keeps
                // their counts equal.
                for (size_t range = 2; range <= kMaxRangesOfAKind; ++range) {
                    for (const char* name : { field::kCrngRate, field::kCrngFlags, field::kCrngLow,
                             field::kCrngHigh })
                        message.AddInt32(name, 0);
                }
            } },
        { "a CCRT direction past 16 bits",
            [](BMessage& message) { message.ReplaceInt32(field::kCcrtDirection, 40000); } },
        { "DRNG colour cells not whole",
            [](BMessage& message) {
                // 7 of the 8 bytes leave one whole cell of four and three bytes over.
                message.ReplaceData(field::kDrngColorCells, B_RAW_TYPE, kColorCells, 7);
            } },
        { "DRNG without its register cells",
            [](BMessage& message) { message.RemoveName(field::kDrngRegisterCells); } },
        { "a range field of another type",
            [](BMessage& message) {
                message.RemoveName(field::kDrngMin);
                message.AddBool(field::kDrngMin, true);
            } },
    };
    {
        // The unchanged options must be accepted first; otherwise the refusals below could come
        // from something that the cases do not touch.
        BMessage options = EveryFactOption();
        ASSERT_EQ(Encode(&options).first, B_OK);
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Made afresh for each case, so that the changes do not add up.
        BMessage options = EveryFactOption();
        test.change(options);
        const auto [result, written] = Encode(&options);
        EXPECT_EQ(result, B_NO_TRANSLATOR);
        EXPECT_TRUE(written.empty()) << written.size() << " bytes written";
    }
}

// What Identify describes, under the encoder's names, writes the same
// chunks with the same bytes.
TEST(IlbmExtras, ADescriptionMadeIntoOptionsGivesTheSameChunks)
{
    const std::vector<uint8> original = ImageWith(AddEveryFact);
    const BMessage described = Describe(original);
    BMessage options;
    for (int32 index = 0; index < described.CountNames(B_ANY_TYPE); ++index) {
        const char* name = nullptr;
        type_code type = 0;
        int32 count = 0;
        ASSERT_EQ(described.GetInfo(B_ANY_TYPE, index, &name, &type, &count), B_OK);
        const std::string field = name;
        if (field.rfind("tarnwick:ilbm.", 0) != 0)
            continue;
        // Only the facts beyond the header have options of the same names.
        const std::string option = "tarnwick:" + field.substr(14);
        // The listing already leaves out the header's fields, so a field whose "name=" does not
        // occur in it is skipped. This keeps the list of header facts in one place.
        if (DescribedFacts(described).find(field.substr(14) + "=") == std::string::npos)
            continue;
        // Items are copied one by one with their type and in order, because ranges are matched
        // across fields by index.
        for (int32 item = 0; item < count; ++item) {
            const void* data = nullptr;
            ssize_t size = 0;
            ASSERT_EQ(described.FindData(name, type, item, &data, &size), B_OK);
            ASSERT_EQ(options.AddData(option.c_str(), type, data, size), B_OK);
        }
    }
    const auto [result, ilbm] = Encode(&options);
    ASSERT_EQ(result, B_OK);
    EXPECT_EQ(FactChunks(ChunksOf(ilbm)), FactChunks(ChunksOf(original)));
}

} // namespace
