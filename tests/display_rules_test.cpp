// The display's rules (the tarnwick:display option): line palettes (SHAM,
// CTBL, BEAM, PCHG plain and packed), HAM with 5 or 7 planes,
// Extra-Half-Brite by the CAMG bit, 32 planes with alpha, and CMYK
// palettes. Every image is built from the chunk layouts, and the wanted
// pixels are worked out by hand from them, not from the decoder. Without
// the option the same files decode as if the display's chunks were not
// there.

#include "addon/exports.h"
#include "amiga/amiga.h"
#include "formats/line_palette.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/options.h"
#include "support/bitmap_builder.h"
#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// BuildImage writes the data as given, after the CMAP and CAMG and before the BODY. The chunks are
// therefore already in their file layout here, big-endian words included.
struct ExtraChunk {
    uint32 id;
    std::vector<uint8> data;
};

// One image with the pixels the display's rules should give. Both values and want hold width *
// height entries in the same order, so the entry at y * width + x is the same pixel in each.
struct DisplayCase {
    const char* name;
    uint16 width;
    uint16 height;
    uint8 planes;
    // When this is empty, BuildImage writes no CMAP chunk at all, which is what cmyk_without_cmap
    // needs.
    std::vector<ColorRegister> colorMap;
    // With no value the file has no CAMG chunk, which is not the same as a CAMG of 0.
    std::optional<uint32> displayMode;
    std::vector<ExtraChunk> displayChunks; // chunks that only the display's rules read
    std::vector<uint32> values;            // pixel values, row by row
    std::vector<uint32> want;              // 0xRRGGBB, row by row
    // False where the wanted pixels are also what the plain reading gives.
    // WithoutTheOptionTheDisplaysChunksAreNotRead then skips its check that the two differ, which
    // would fail for cmyk_beside_a_cmap.
    bool differsFromPlain = true;
};

// The compression BuildImage uses unless told otherwise; the tests ask for kCompressionNone where
// they need the unpacked form.
constexpr uint8 kPacked = kCompressionByteRun1;

// The 2-plane palette of most cases; no register has only high nibbles in
// every component, so the palette is taken as 8-bit.
const std::vector<ColorRegister> kFourColors
    = { { 0x10, 0x20, 0x30 }, { 0x40, 0x50, 0x60 }, { 0x70, 0x80, 0x90 }, { 0xA0, 0xB0, 0xC1 } };
// The registers of kFourColors as 0xRRGGBB, for the want lists. They repeat the palette's numbers
// by hand, so a change to one must be made in the other.
constexpr uint32 kC0 = 0x102030;
constexpr uint32 kC1 = 0x405060;
constexpr uint32 kC2 = 0x708090;
constexpr uint32 kC3 = 0xA0B0C1;

std::vector<uint8> Sham(std::vector<std::array<uint16, 16>> sets)
{
    // A set written with fewer than 16 words is filled up with zeros, so the registers not listed
    // turn black. The number of sets against the image's height sets how many lines share one: 3
    // sets for 3 lines is one a line, 2 sets for 4 lines is one for two lines.
    return MakeShamData(sets);
}

std::vector<uint8> Pchg(PchgKind kind, int16 startLine, uint16 lineCount,
    std::vector<PchgLine> lines, bool huffman = false)
{
    return MakePchgData(kind, startLine, lineCount, lines, huffman);
}

// Changes on line 1 in both 12-bit groups (register 1 red, register 17
// green) and on line 2 (register 0 blue).
std::vector<PchgLine> TwelveBitChanges()
{
    // A change word holds the register in its top nibble and then red, green and blue, each nibble
    // doubled to a byte. 0x1F00 is register 1 as 0xFF0000; 0x10F0 stands in the second group,
    // which counts from 16, so it is register 17 as 0x00FF00. A change lasts until the next one
    // for that register, so row 2 still shows both.
    return { { 1, { 0x1F00 }, { 0x10F0 }, {} }, { 2, { 0x000F }, {}, {} } };
}

// Line 0: register 2; line 2: register 3 and register 300, which no image
// has.
std::vector<PchgLine> WideChanges()
{
    return { { 0, {}, {}, { { 2, 0x12, 0x34, 0x56 } } },
        { 2, {}, {}, { { 3, 0xAB, 0xCD, 0xEF }, { 300, 1, 2, 3 } } } };
}

// A colour map for the Extra-Half-Brite cases, with either 32 or 64 entries. With 32 entries,
// registers 1 to 31 stay black, as the case that uses it shows values 0 and 32 alone.
std::vector<ColorRegister> HalfBriteColorMap(size_t entries)
{
    std::vector<ColorRegister> registers(entries, ColorRegister { 0, 0, 0 });
    // The odd components show that halving rounds down: 0xFF gives 0x7F and 0x81 gives 0x40, while
    // 0x40 gives 0x20. Value 32 is therefore wanted as 0x7F4020.
    registers[0] = { 0xFF, 0x81, 0x40 };
    // Registers 32 to 63 get a colour that is no half of their partners. If the decoder took them
    // from the CMAP, values 32, 33 and 63 would come out as 0x010203 and the case would fail.
    if (entries > 32) {
        registers[1] = { 0x12, 0x34, 0x56 };
        registers[31] = { 0x11, 0x11, 0x11 };
        for (size_t index = 32; index < entries; ++index)
            registers[index] = { 0x01, 0x02, 0x03 };
    }
    return registers;
}

// The table that most of the display tests run through. Its order matters at the front:
// ATruncatedBodyFailsAfterTheWholeRows and DescribeTellsOfLinePalettesAndHalfBrite take the first
// case and count on a SHAM image, the former also on 4 pixels by 3 rows of 2 planes. The latter
// also finds ehb_by_the_camg_bit by its name.
const std::vector<DisplayCase>& DisplayCases()
{
    // The wanted colours follow from doubling the nibbles of each 12-bit word: 0x10F becomes
    // 0x1100FF. In the CTBL and BEAM cases 6 words for 3 lines make 2 registers a line, so
    // registers 2 and 3 keep their CMAP colours. A value with no register behind it, such as 17
    // before its change in the PCHG cases, is wanted black.
    static const std::vector<DisplayCase> cases = {
        { "sham_a_set_each_line", 4, 3, 2, kFourColors, std::nullopt,
            { { kShamId, Sham({ { 0x10F, 0x11F, 0x12F, 0x13F }, { 0x20F, 0x21F, 0x22F, 0x23F },
                               { 0x30F, 0x31F, 0x32F, 0x33F } }) } },
            { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
            { 0x1100FF, 0x1111FF, 0x1122FF, 0x1133FF, 0x2200FF, 0x2211FF, 0x2222FF, 0x2233FF,
                0x3300FF, 0x3311FF, 0x3322FF, 0x3333FF } },
        { "sham_a_set_each_pair_of_lines", 4, 4, 2, kFourColors, std::nullopt,
            { { kShamId, Sham({ { 0x100, 0x200, 0x300, 0x400 }, { 0x011, 0x022, 0x033, 0x044 } }) } },
            { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
            { 0x110000, 0x220000, 0x330000, 0x440000, 0x110000, 0x220000, 0x330000, 0x440000,
                0x001111, 0x002222, 0x003333, 0x004444, 0x001111, 0x002222, 0x003333,
                0x004444 } },
        { "ctbl_two_registers_a_line", 4, 3, 2, kFourColors, std::nullopt,
            { { kCtblId, MakeColorTableData(std::vector<uint16> { 0x00F, 0x0F0, 0xF00, 0xFFF, 0x123, 0x456 }) } },
            { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
            { 0x0000FF, 0x00FF00, kC2, kC3, 0xFF0000, 0xFFFFFF, kC2, kC3, 0x112233, 0x445566, kC2,
                kC3 } },
        { "beam_like_ctbl", 4, 3, 2, kFourColors, std::nullopt,
            { { kBeamId, MakeColorTableData(std::vector<uint16> { 0x00F, 0x0F0, 0xF00, 0xFFF, 0x123, 0x456 }) } },
            { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
            { 0x0000FF, 0x00FF00, kC2, kC3, 0xFF0000, 0xFFFFFF, kC2, kC3, 0x112233, 0x445566, kC2,
                kC3 } },
        { "pchg_12bit_both_groups", 4, 3, 5, kFourColors, std::nullopt,
            { { kPchgId, Pchg(PchgKind::k12Bit, 0, 3, TwelveBitChanges()) } },
            { 0, 1, 17, 3, 0, 1, 17, 3, 0, 1, 17, 3 },
            { kC0, kC1, 0x000000, kC3, kC0, 0xFF0000, 0x00FF00, kC3, 0x0000FF, 0xFF0000, 0x00FF00,
                kC3 } },
        { "pchg_12bit_huffman", 4, 3, 5, kFourColors, std::nullopt,
            { { kPchgId, Pchg(PchgKind::k12Bit, 0, 3, TwelveBitChanges(), true) } },
            { 0, 1, 17, 3, 0, 1, 17, 3, 0, 1, 17, 3 },
            { kC0, kC1, 0x000000, kC3, kC0, 0xFF0000, 0x00FF00, kC3, 0x0000FF, 0xFF0000, 0x00FF00,
                kC3 } },
        { "pchg_32bit", 4, 3, 2, kFourColors, std::nullopt,
            { { kPchgId, Pchg(PchgKind::k32Bit, 0, 3, WideChanges()) } },
            { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
            { kC0, kC1, 0x123456, kC3, kC0, kC1, 0x123456, kC3, kC0, kC1, 0x123456, 0xABCDEF } },
        { "pchg_32bit_huffman", 4, 3, 2, kFourColors, std::nullopt,
            { { kPchgId, Pchg(PchgKind::k32Bit, 0, 3, WideChanges(), true) } },
            { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
            { kC0, kC1, 0x123456, kC3, kC0, kC1, 0x123456, kC3, kC0, kC1, 0x123456, 0xABCDEF } },
        { "pchg_from_above_the_image", 4, 3, 2, kFourColors, std::nullopt,
            { { kPchgId, Pchg(PchgKind::k32Bit, -2, 4,
                  { { -2, {}, {}, { { 1, 0x11, 0x11, 0x11 } } },
                      { 1, {}, {}, { { 1, 0x22, 0x22, 0x22 } } } }) } },
            { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
            { kC0, 0x111111, kC2, kC3, kC0, 0x222222, kC2, kC3, kC0, 0x222222, kC2, kC3 } },
        // A mask of two ULONGs; the change on line 35 is below the image.
        { "pchg_past_the_image", 4, 3, 2, kFourColors, std::nullopt,
            { { kPchgId, Pchg(PchgKind::k12Bit, 0, 40,
                  { { 1, { 0x0123 }, {}, {} }, { 35, { 0x1FFF }, {}, {} } }) } },
            { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
            { kC0, kC1, kC2, kC3, 0x112233, kC1, kC2, kC3, 0x112233, kC1, kC2, kC3 } },
        // Codes: 0x2F red 15, 0x15 blue 5, 0x00 register 0, 0x3A green 10.
        { "ham6_rows_start_from_their_own_register_0", 4, 2, 6, { { 0x10, 0x20, 0x31 } },
            kCamgHamFlag, { { kShamId, Sham({ { 0x123 }, { 0xABC } }) } },
            { 0x2F, 0x15, 0x00, 0x3A, 0x2F, 0x15, 0x00, 0x3A },
            { 0xFF2233, 0xFF2255, 0x112233, 0x11AA33, 0xFFBBCC, 0xFFBB55, 0xAABBCC, 0xAAAACC } },
        // Without a sixth plane the codes are 0 and 1: 0x1A blue 10, 0x03
        // register 3, 0x1F blue 15, 0x0F register 15 (not in the CMAP).
        { "ham5_codes_0_and_1", 4, 1, 5,
            { { 0x10, 0x20, 0x31 }, { 0x40, 0x50, 0x60 }, { 0x70, 0x80, 0x90 }, { 0x40, 0x50, 0x60 } },
            kCamgHamFlag, {}, { 0x1A, 0x03, 0x1F, 0x0F },
            { 0x1020AA, 0x405060, 0x4050FF, 0x000000 } },
        // HAM8's rule with codes 0 and 1: 0x45 blue 5 << 2 with the low 2
        // bits of 0x32, register 2, 0x7F blue 63 << 2 with those of 0x90.
        { "ham7_codes_0_and_1", 4, 1, 7,
            { { 0x10, 0x21, 0x32 }, { 0x40, 0x50, 0x60 }, { 0x70, 0x80, 0x90 } }, kCamgHamFlag, {},
            { 0x45, 0x02, 0x7F, 0x00 }, { 0x102116, 0x708090, 0x7080FC, 0x102132 } },
        // Registers 32-63 are the halves of 0-31, whatever the CMAP has there.
        { "ehb_by_the_camg_bit", 4, 1, 6, HalfBriteColorMap(64), kCamgHalfBriteFlag, {},
            { 0, 32, 33, 63 }, { 0xFF8140, 0x7F4020, 0x091A2B, 0x080808 } },
        { "ehb_follows_line_changes", 2, 2, 6, HalfBriteColorMap(32), kCamgHalfBriteFlag,
            { { kPchgId, Pchg(PchgKind::k32Bit, 0, 2, { { 1, {}, {}, { { 0, 0x80, 0x40, 0x20 } } } }) } },
            { 0, 32, 0, 32 }, { 0xFF8140, 0x7F4020, 0x804020, 0x402010 } },
        // (255 - ink) * (255 - black) / 255, rounded up: 100, 50, 25, 10
        // give 149, 197, 221; 200, 200, 0, 100 give 34, 34, 155.
        { "cmyk_without_cmap", 4, 1, 2, {}, std::nullopt,
            { { kCmykId, { 0, 0, 0, 0, 255, 0, 0, 0, 100, 50, 25, 10, 200, 200, 0, 100 } } },
            { 0, 1, 2, 3 }, { 0xFFFFFF, 0x00FFFF, 0x95C5DD, 0x22229B } },
        { "cmyk_beside_a_cmap", 4, 1, 2, kFourColors, std::nullopt,
            { { kCmykId, { 0, 0, 0, 0, 255, 0, 0, 0, 100, 50, 25, 10, 200, 200, 0, 100 } } },
            { 0, 1, 2, 3 }, { kC0, kC1, kC2, kC3 }, false },
    };
    return cases;
}

// Makes the case's ILBM file. Leaving out the display chunks keeps the CMAP and the CAMG, so for a
// case that rests on the CAMG alone, such as ham5_codes_0_and_1, both forms are the same file.
std::vector<uint8> BuildImage(const DisplayCase& test, bool withDisplayChunks,
    uint8 compression = kPacked)
{
    // The same header goes into the file and to MakeBody, so the BODY is packed in the way that
    // the BMHD declares.
    const BitmapHeader header = MakeIlbmHeader(test.width, test.height, test.planes, compression);
    IlbmBuilder builder;
    builder.Header(header);
    if (!test.colorMap.empty())
        builder.ColorMap(test.colorMap);
    if (test.displayMode.has_value())
        builder.DisplayMode(*test.displayMode);
    // These chunks must follow the BMHD: the number of lines is known from there, and a line
    // palette that comes earlier is passed over, as UnknownLinePalettesLeaveTheColorMap checks.
    if (withDisplayChunks) {
        for (const ExtraChunk& chunk : test.displayChunks)
            builder.Chunk(chunk.id, chunk.data);
    }
    builder.Body(MakeBody(header, MakePlaneRows(header, test.values)));
    return builder.Bytes();
}

// The bytes are kept whatever the result is, so a test can also look at what was written before a
// failure.
struct Conversion {
    status_t result;
    std::vector<uint8> bytes;
};

// A message with the named options set to true. Options that carry a number, such as kThreads, are
// added by the caller afterwards.
BMessage Asking(std::initializer_list<const char*> flags)
{
    BMessage message;
    for (const char* flag : flags)
        message.AddBool(flag, true);
    return message;
}

// Takes the source by reference so that a caller can pass a FaultyStream and ask it for its read
// count afterwards. The message may be null for no options; it is also where Translate leaves its
// answers, such as kColorSpace.
Conversion TranslateWith(BPositionIO& source, BMessage* message)
{
    translator_info info = {};
    info.type = kIlbmId;
    MemoryIO destination;
    const status_t result = Translate(&source, &info, message, B_TRANSLATOR_BITMAP, &destination);
    // The bytes are copied out because the destination ends with this function.
    return { result, { destination.Buffer().begin(), destination.Buffer().end() } };
}

Conversion TranslateIlbm(std::span<const uint8> ilbm, BMessage* message)
{
    MemoryIO source(ilbm);
    return TranslateWith(source, message);
}

// Translates with the display option and whatever further options are named. Its message is local,
// so a test that wants to read answers from the message calls TranslateIlbm with one of its own.
Conversion TranslateForDisplay(std::span<const uint8> ilbm,
    std::initializer_list<const char*> more = {})
{
    BMessage message = Asking({ options::kDisplay });
    for (const char* flag : more)
        message.AddBool(flag, true);
    return TranslateIlbm(ilbm, &message);
}

// The B_RGB32 pixels after the header as 0xAARRGGBB.
std::vector<uint32> PixelsOf(const std::vector<uint8>& bytes)
{
    // B_RGB32 stores blue first and alpha last, so the bytes 33 22 11 FF become 0xFF112233. Output
    // that ends at or before the header gives an empty list, and a last pixel of fewer than 4
    // bytes is dropped.
    std::vector<uint32> pixels;
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= bytes.size(); offset += 4) {
        pixels.push_back(uint32(bytes[offset + 3]) << 24 | uint32(bytes[offset + 2]) << 16
            | uint32(bytes[offset + 1]) << 8 | bytes[offset]);
    }
    return pixels;
}

// Wanted colours as PixelsOf returns them for images without alpha, where the fourth byte is 0xFF.
// The 32-plane images do not use this, as their fourth byte is 0 when alpha is not asked for.
std::vector<uint32> Opaque(const std::vector<uint32>& rgb)
{
    std::vector<uint32> pixels;
    for (uint32 color : rgb)
        pixels.push_back(0xFF000000u | color);
    return pixels;
}

TEST(DisplayRules, ImagesShowAsTheDisplayShowsThem)
{
    for (const DisplayCase& test : DisplayCases()) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> ilbm = BuildImage(test, true);
        const Conversion shown = TranslateForDisplay(ilbm);
        // An assertion rather than an expectation: without a whole image the comparisons below
        // would add nothing but noise. It ends the test, so the cases after a failing one are not
        // run.
        ASSERT_EQ(shown.result, B_OK);
        EXPECT_EQ(PixelsOf(shown.bytes), Opaque(test.want));
        // Stored unpacked, the same pixels.
        const Conversion unpacked = TranslateForDisplay(BuildImage(test, true, kCompressionNone));
        // Compares the whole output, so the Be bitmap header must agree as well as the pixels.
        EXPECT_EQ(unpacked.bytes, shown.bytes);
    }
}

// Three readings of each case must agree: without a message, without the display chunks in the
// file, and with a message that has no option of the add-on.
TEST(DisplayRules, WithoutTheOptionTheDisplaysChunksAreNotRead)
{
    for (const DisplayCase& test : DisplayCases()) {
        SCOPED_TRACE(test.name);
        const Conversion plain = TranslateIlbm(BuildImage(test, true), nullptr);
        const Conversion withoutChunks = TranslateIlbm(BuildImage(test, false), nullptr);
        ASSERT_EQ(plain.result, B_OK);
        EXPECT_EQ(plain.bytes, withoutChunks.bytes);
        // Every case but one shows something that the plain reading does not.
        if (test.differsFromPlain) {
            // Guards the table itself: a case whose wanted pixels came out without the option too
            // would say nothing about the display's rules.
            EXPECT_NE(PixelsOf(plain.bytes), Opaque(test.want));
        }
        // A message that asks for nothing of the add-on's changes nothing.
        BMessage unrelated;
        // The option's name has a prefix, so a bare "display" from some other program must not
        // turn it on.
        unrelated.AddBool("display", true);
        EXPECT_EQ(TranslateIlbm(BuildImage(test, true), &unrelated).bytes, plain.bytes);
    }
}

// Tells whether the case's registers can change from line to line. CMYK does not count, as it
// gives one palette for the whole image, nor do HAM and Extra-Half-Brite by themselves.
bool HasLinePalette(const DisplayCase& test)
{
    for (const ExtraChunk& chunk : test.displayChunks) {
        if (chunk.id == kShamId || chunk.id == kCtblId || chunk.id == kBeamId
            || chunk.id == kPchgId)
            return true;
    }
    return false;
}

TEST(DisplayRules, ShortReadsAndThreadsGiveTheSameImage)
{
    for (const DisplayCase& test : DisplayCases()) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> ilbm = BuildImage(test, true);
        const Conversion whole = TranslateForDisplay(ilbm);
        // Reads of one byte split every field of more than one byte. Reads of 7 end at odd places,
        // so fields and rows are cut at shifting points.
        for (size_t cap : { size_t(1), size_t(7) }) {
            FaultPlan plan;
            plan.maxBytesPerRead = cap;
            FaultyStream source(plan, ilbm);
            // A new message for each run, since Translate also writes its answers into the message
            // and those must not reach the next run.
            BMessage message = Asking({ options::kDisplay });
            EXPECT_EQ(TranslateWith(source, &message).bytes, whole.bytes) << "reads of " << cap;
        }
        // Four threads must give the same bytes as the plain call, even where a row's colours
        // depend on changes made in the rows above it.
        BMessage threaded = Asking({ options::kDisplay });
        threaded.AddInt32(options::kThreads, 4);
        EXPECT_EQ(TranslateIlbm(ilbm, &threaded).bytes, whole.bytes);
        // Asked for indices, an image whose registers change stays B_RGB32.
        if (HasLinePalette(test)) {
            // A single palette cannot describe an image whose registers change, so the request for
            // indices must leave the output exactly as it was.
            EXPECT_EQ(TranslateForDisplay(ilbm, { options::kIndices }).bytes, whole.bytes);
        }
    }
}

// A stream that ends inside a row fails, as without the option, after the
// rows before it.
TEST(DisplayRules, ATruncatedBodyFailsAfterTheWholeRows)
{
    // The first case is 4 x 3 pixels in 2 planes. Unpacked, a row is 4 bytes and the BODY 12, so
    // cutting 3 bytes leaves two whole rows and one byte of the third.
    const DisplayCase& test = DisplayCases().front();
    const std::vector<uint8> ilbm = BuildImage(test, true, kCompressionNone);
    const Conversion whole = TranslateForDisplay(ilbm);
    // The last row is 2 planes of 2 bytes.
    const Conversion cut = TranslateForDisplay(std::span(ilbm).first(ilbm.size() - 3));
    EXPECT_EQ(cut.result, B_NO_TRANSLATOR);
    // The missing row is 4 pixels of 4 bytes, which makes the 16. The header and the first two
    // rows must already be there and be the same as in the whole image.
    EXPECT_EQ(cut.bytes, std::vector<uint8>(whole.bytes.begin(), whole.bytes.end() - 16));
}

// 32 planes: value = red | green << 8 | blue << 16 | alpha << 24.
TEST(DisplayRules, ThirtyTwoPlanesCarryAlpha)
{
    // The lowest byte is red, so 0x80665544 is red 0x44, green 0x55, blue 0x66 and alpha 0x80,
    // wanted as 0x80445566. The alphas 0, 0x80 and 0xFF cover both ends and a value between.
    const std::vector<uint32> values = { 0x00332211, 0x80665544, 0xFF998877 };
    for (uint8 masking : { uint8(0), kMaskingHasMask }) {
        for (uint8 compression : { kCompressionNone, kPacked }) {
            SCOPED_TRACE(testing::Message() << "masking " << int(masking) << " compression "
                                            << int(compression));
            // The plane rows are made with an uncompressed header. They depend on the size, the
            // planes and the mask, and the compression is put into a copy of the header further
            // down.
            const BitmapHeader header = MakeIlbmHeader(3, 1, 32, kCompressionNone, masking);
            // With a mask, its row follows the 32 colour and alpha planes, so it starts at 32 *
            // PlaneRowBytes(3). The leftmost pixel is bit 0x80, which makes 0x20 the third and
            // last pixel; clearing it masks that pixel out.
            std::vector<uint8> rows = MakePlaneRows(header, values);
            // The mask takes away the last pixel, whose alpha is 0xFF.
            if (masking == kMaskingHasMask)
                rows[32 * PlaneRowBytes(3)] &= uint8(~0x20);
            BitmapHeader stored = header;
            stored.compression = compression;
            const std::vector<uint8> ilbm
                = IlbmBuilder().Header(stored).Body(MakeBody(stored, rows)).Bytes();

            // 32 planes are readable under the display option alone; without it the file is
            // refused, with a mask or not.
            EXPECT_EQ(TranslateIlbm(ilbm, nullptr).result, B_NO_TRANSLATOR);
            const Conversion colors = TranslateForDisplay(ilbm);
            ASSERT_EQ(colors.result, B_OK);
            // Without the alpha option the fourth byte is 0 for each pixel, whatever the file's
            // alpha planes hold.
            EXPECT_EQ(PixelsOf(colors.bytes),
                (std::vector<uint32> { 0x00112233, 0x00445566, 0x00778899 }));
            const Conversion alpha = TranslateForDisplay(ilbm, { options::kAlpha });
            ASSERT_EQ(alpha.result, B_OK);
            // The mask overrides the stored alpha: the masked pixel goes from 0xFF to 0 and keeps
            // its colour.
            const uint32 last = masking == kMaskingHasMask ? 0x00778899 : 0xFF778899;
            EXPECT_EQ(PixelsOf(alpha.bytes),
                (std::vector<uint32> { 0x00112233, 0x80445566, last }));
        }
    }
}

TEST(DisplayRules, ThirtyTwoPlanesOnThreadsGiveTheSameRows)
{
    // 70 is not a multiple of 16, so a plane row carries padding bits at its end, 80 bits for 70
    // pixels. The 40 rows give four threads something to share.
    const uint16 width = 70;
    const uint16 height = 40;
    std::vector<uint32> values(size_t(width) * height);
    // The cast keeps the low 32 bits of the product. Neighbouring values differ in all four bytes,
    // so a row or pixel put in the wrong place is likely to show.
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index * 2654435761u);
    const BitmapHeader header = MakeIlbmHeader(width, height, 32, kPacked);
    const std::vector<uint8> ilbm = IlbmBuilder()
                                        .Header(header)
                                        .Body(MakeBody(header, MakePlaneRows(header, values)))
                                        .Bytes();
    const Conversion single = TranslateForDisplay(ilbm, { options::kAlpha });
    ASSERT_EQ(single.result, B_OK);
    const std::vector<uint32> pixels = PixelsOf(single.bytes);
    for (size_t index = 0; index < values.size(); ++index) {
        const uint32 value = values[index];
        // Red and blue change places while green and alpha stay where they are: 0x80665544 becomes
        // 0x80445566.
        const uint32 want = (value & 0xFF000000u) | (value & 0xFF) << 16 | (value & 0xFF00)
            | (value >> 16 & 0xFF);
        // Stops at the first wrong pixel; otherwise a single mistake could print up to 2800
        // failures.
        ASSERT_EQ(pixels[index], want) << "pixel " << index;
    }
    BMessage threaded = Asking({ options::kDisplay, options::kAlpha });
    threaded.AddInt32(options::kThreads, 4);
    EXPECT_EQ(TranslateIlbm(ilbm, &threaded).bytes, single.bytes);
}

// A chunk with something wrong in it. DamagedLinePalettesAreRefused expects the image to be
// refused for it, while UnknownLinePalettesLeaveTheColorMap uses the same struct for chunks that
// are to be ignored.
struct RefusedCase {
    const char* name;
    uint32 id;
    std::vector<uint8> data;
};

std::vector<uint8> Bytes(std::initializer_list<uint8> bytes)
{
    return bytes;
}

// The PCHG header with the given compression and flags, 3 lines from 0.
std::vector<uint8> PchgHeader(uint16 compression, uint16 flags)
{
    return { uint8(compression >> 8), uint8(compression), uint8(flags >> 8), uint8(flags), 0, 0, 0,
        3, 0, 1, 0, 0, 0, 31, 0, 1, 0, 0, 0, 1 };
}

std::vector<uint8> Joined(std::vector<uint8> first, std::initializer_list<uint8> second)
{
    // The first part is taken by value, so it can be extended here without touching the caller's
    // copy.
    first.insert(first.end(), second);
    return first;
}

TEST(DisplayRules, DamagedLinePalettesAreRefused)
{
    std::vector<uint8> hugeCtbl(2 * 257, 0); // 257 registers for the one line
    // A CMYK register is 4 bytes, so this is one register more than the largest palette.
    std::vector<uint8> hugeCmyk(kMaxCmykBytes + 4, 0);
    // Uncompressed PCHG data starts with the line mask. Huffman data starts with the tree's size
    // and the unpacked size, 4 bytes each, then the tree and the bits. In the case that leaves the
    // tree, the one node 0xFF9C is an offset of -100 in a tree of 2 bytes. In the case where the
    // bits run out, the chunk ends right after the tree, with 4 bytes still to be made.
    const RefusedCase cases[] = {
        { "pchg_mask_marks_a_line_without_changes", kPchgId,
            Joined(PchgHeader(0, 1), { 0x80, 0, 0, 0 }) },
        { "pchg_12bit_counts_past_the_data", kPchgId,
            Joined(PchgHeader(0, 1), { 0x80, 0, 0, 0, 5, 0, 0x1F, 0x00 }) },
        { "pchg_32bit_counts_past_the_data", kPchgId,
            Joined(PchgHeader(0, 2), { 0x80, 0, 0, 0, 0, 2, 0, 1, 0, 1, 2, 3 }) },
        { "pchg_header_cut_short", kPchgId, Bytes({ 0, 0, 0, 1, 0, 0 }) },
        // One tree node, a negative offset that leaves the tree.
        { "pchg_huffman_step_leaves_the_tree", kPchgId,
            Joined(PchgHeader(1, 1), { 0, 0, 0, 2, 0, 0, 0, 4, 0xFF, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF }) },
        { "pchg_huffman_bits_run_out", kPchgId,
            Joined(PchgHeader(1, 1), { 0, 0, 0, 4, 0, 0, 0, 4, 0x01, 0x41, 0x00, 0x42 }) },
        { "pchg_huffman_unpacked_size_absurd", kPchgId,
            Joined(PchgHeader(1, 1), { 0, 0, 0, 4, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x41, 0x00, 0x42 }) },
        { "pchg_huffman_odd_tree_size", kPchgId,
            Joined(PchgHeader(1, 1), { 0, 0, 0, 3, 0, 0, 0, 4, 0x01, 0x41, 0x00, 0x42 }) },
        { "ctbl_more_than_256_registers_a_line", kCtblId, hugeCtbl },
        { "cmyk_more_than_256_registers", kCmykId, hugeCmyk },
    };
    const BitmapHeader header = MakeIlbmHeader(4, 1, 2, kPacked);
    const std::vector<uint32> values = { 0, 1, 2, 3 };
    for (const RefusedCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> ilbm = IlbmBuilder()
                                            .Header(header)
                                            .ColorMap(kFourColors)
                                            .Chunk(test.id, test.data)
                                            .Body(MakeBody(header, MakePlaneRows(header, values)))
                                            .Bytes();
        // The damage counts under the display option alone. The second check shows that the rest
        // of the file is sound, so the refusal comes from the chunk.
        EXPECT_EQ(TranslateForDisplay(ilbm).result, B_NO_TRANSLATOR);
        EXPECT_EQ(TranslateIlbm(ilbm, nullptr).result, B_OK);
    }
}

// A chunk that claims more than any line palette of the image can hold is
// refused before anything is allocated for it.
TEST(DisplayRules, AnAbsurdLinePaletteSizeIsRefusedUnread)
{
    // No BODY is added below, as the decoder should give up at the line palette and not get that
    // far.
    const BitmapHeader header = MakeIlbmHeader(4, 2, 2, kPacked);
    for (uint32 id : { kShamId, kCtblId, kBeamId, kPchgId }) {
        // A claimed size of nearly 2 GB with 64 bytes behind it. The chunk goes in through Raw, so
        // that its size field can disagree with its data.
        const uint8 size[4] = { 0x7F, 0xFF, 0xFF, 0xF0 };
        unsigned char idBytes[4];
        WriteBigEndian32(idBytes, id);
        const std::vector<uint8> ilbm = IlbmBuilder()
                                            .Header(header)
                                            .Raw(idBytes)
                                            .Raw(size)
                                            .Raw(std::vector<uint8>(64, 0))
                                            .Bytes();
        // The plan is left at its defaults; here the stream serves to count the reads.
        FaultPlan plan;
        FaultyStream source(plan, ilbm);
        BMessage message = Asking({ options::kDisplay });
        EXPECT_EQ(TranslateWith(source, &message).result, B_NO_TRANSLATOR);
        // The BMHD's chunk header and data, and this chunk's header.
        EXPECT_LE(source.ReadCalls(), 8u);
    }
}

// Layouts that are not known are not used: the image shows its CMAP.
TEST(DisplayRules, UnknownLinePalettesLeaveTheColorMap)
{
    // The CTBL has one register for three lines, so not even one a line. The last SHAM has a good
    // version word of 0 but a single colour where a set needs 16. The PCHG cases differ from a
    // readable chunk in the compression number or in the flags.
    const RefusedCase cases[] = {
        { "sham_version_1", kShamId,
            Joined({ 0, 1 }, { 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00 }) },
        { "pchg_compression_2", kPchgId, Joined(PchgHeader(2, 1), { 0x80, 0, 0, 0, 1, 0, 0x0F, 0x00 }) },
        { "pchg_no_kind_of_change", kPchgId, Joined(PchgHeader(0, 4), { 0x80, 0, 0, 0, 1, 0, 0x0F, 0x00 }) },
        { "ctbl_less_than_a_register_a_line", kCtblId, Bytes({ 0x0F, 0x00 }) },
        { "sham_without_a_whole_set", kShamId, Bytes({ 0, 0, 0x0F, 0x00 }) },
    };
    const BitmapHeader header = MakeIlbmHeader(4, 3, 2, kPacked);
    // Every pixel shows register 0, the one that the chunks' 0x0F00 words would turn red. A chunk
    // that was used by mistake would therefore show over the whole image.
    const std::vector<uint32> values(12, 0);
    // Builds the same image with no chunk, with the chunk before the BMHD, or with it after the
    // CMAP. A null test gives the image that the others are compared with.
    const auto build = [&](const RefusedCase* test, bool beforeHeader) {
        IlbmBuilder builder;
        if (test != nullptr && beforeHeader)
            builder.Chunk(test->id, test->data);
        builder.Header(header).ColorMap(kFourColors);
        if (test != nullptr && !beforeHeader)
            builder.Chunk(test->id, test->data);
        return builder.Body(MakeBody(header, MakePlaneRows(header, values))).Bytes();
    };
    const Conversion colorMapOnly = TranslateForDisplay(build(nullptr, false));
    ASSERT_EQ(colorMapOnly.result, B_OK);
    for (const RefusedCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TranslateForDisplay(build(&test, false)).bytes, colorMapOnly.bytes);
        // Not a line palette: asked for indices, still the palette image.
        BMessage indices = Asking({ options::kDisplay, options::kIndices });
        const Conversion indexed = TranslateIlbm(build(&test, false), &indices);
        ASSERT_EQ(indexed.result, B_OK);
        int32 colors = 0;
        ASSERT_EQ(indices.FindInt32(options::kColorSpace, &colors), B_OK);
        EXPECT_EQ(colors, int32(B_CMAP8));
    }
    // Before the BMHD the height is not known, and a line palette is passed over.
    const RefusedCase early = { "ctbl_before_bmhd", kCtblId,
        MakeColorTableData(std::vector<uint16> { 0xF00, 0xF00, 0xF00 }) };
    // One register a line for 3 lines is a complete CTBL, so its place before the BMHD is the one
    // reason for it to be ignored.
    EXPECT_EQ(TranslateForDisplay(build(&early, true)).bytes, colorMapOnly.bytes);
}

// A 0 bit goes to the node before, a 1 bit follows the node's own word.
// The tree of A = 0, B = 10, C = 11: node 1 (B | 0x100, then C), then A |
// 0x100 and the root, whose 1 side is node 1, 4 bytes back.
TEST(DisplayRules, PchgHuffmanTreeIsWalkedAsLaidOut)
{
    // The walk starts at the last word. On a 0 bit it steps back one word, to 0x0141, whose 0x100
    // marks the symbol A. On a 1 bit it adds 0xFFFC, or -4, and lands at offset 2. From there a 0
    // bit steps back to 0x0142, the symbol B, and a 1 bit takes that node's own word, 0x0043, the
    // symbol C.
    const uint8 tree[] = { 0x01, 'B', 0x00, 'C', 0x01, 'A', 0xFF, 0xFC };
    const uint8 packed[] = { 0x58 }; // 0 10 11 0 00
    // The size of the output tells the decoder how many symbols to make. ABCA takes 1 + 2 + 2 + 1
    // = 6 bits, and the 2 bits left over in the byte must not count as an error.
    uint8 unpacked[4] = {};
    ASSERT_TRUE(UnpackPchgHuffman(tree, packed, unpacked));
    EXPECT_EQ(std::string(unpacked, unpacked + 4), "ABCA");
    // The three 0 bits after ABCA are three more As; a seventh symbol has
    // no bits left.
    uint8 tooMany[7] = {};
    // The 8 bits hold six symbols in all, ABCAAA, so the call must fail at the seventh instead of
    // reading past the packed data.
    EXPECT_FALSE(UnpackPchgHuffman(tree, packed, tooMany));
    // A 0 bit at the first node has no node before it.
    const uint8 leafFirst[] = { 0x00, 'C', 0xFF, 0xFE };
    const uint8 zeros[] = { 0x00 };
    uint8 one[1] = {};
    EXPECT_FALSE(UnpackPchgHuffman(std::span(leafFirst).first(2), zeros, one));
}

TEST(DisplayRules, BuilderHuffmanRoundTrips)
{
    // Squares modulo 23 take 12 different values, so the codes are several bits long and the tree
    // has several levels. A round trip cannot notice a mistake that packer and unpacker share; the
    // hand-made tree in PchgHuffmanTreeIsWalkedAsLaidOut covers that side.
    std::vector<uint8> data;
    for (unsigned index = 0; index < 300; ++index)
        data.push_back(uint8((index * index) % 23));
    const PchgHuffman packed = PackPchgHuffman(data);
    std::vector<uint8> unpacked(data.size());
    ASSERT_TRUE(UnpackPchgHuffman(packed.tree, packed.packed, unpacked));
    EXPECT_EQ(unpacked, data);
}

// Runs Identify on bytes in memory. The message may be null for no options; with kDescribe in it,
// the description is found in the same message afterwards.
status_t IdentifyBytes(std::span<const uint8> bytes, BMessage* message, translator_info& info)
{
    MemoryIO source(bytes);
    return Identify(&source, nullptr, message, &info, 0);
}

TEST(DisplayRules, IdentifyNamesWhatTheDisplayShows)
{
    const std::vector<uint32> values = { 0, 1, 2, 3 };
    struct IdentifyCase {
        const char* name;
        uint8 planes;
        std::optional<uint32> displayMode;
        const char* plainName; // null: refused
        const char* displayName;
    };
    // HAM with 5 or 7 planes is named as HAM under the display option alone, while 6 planes with
    // the HAM bit have the same name both ways. The 32-plane image has no plain name because it is
    // refused there.
    const IdentifyCase cases[] = {
        { "32_planes", 32, std::nullopt, nullptr, "Amiga IFF ILBM, 32 planes" },
        { "ham5", 5, kCamgHamFlag, "Amiga IFF ILBM, 5 planes", "Amiga IFF ILBM, 5 planes HAM" },
        { "ham7", 7, kCamgHamFlag, "Amiga IFF ILBM, 7 planes", "Amiga IFF ILBM, 7 planes HAM" },
        { "ham6", 6, kCamgHamFlag, "Amiga IFF ILBM, 6 planes HAM", "Amiga IFF ILBM, 6 planes HAM" },
    };
    for (const IdentifyCase& test : cases) {
        SCOPED_TRACE(test.name);
        const BitmapHeader header = MakeIlbmHeader(4, 1, test.planes, kPacked);
        const std::vector<uint8> ilbm = MakeIlbm(header, {}, values, test.displayMode);
        translator_info plain {};
        const status_t plainResult = IdentifyBytes(ilbm, nullptr, plain);
        if (test.plainName == nullptr) {
            EXPECT_EQ(plainResult, B_NO_TRANSLATOR);
        } else {
            ASSERT_EQ(plainResult, B_OK);
            EXPECT_STREQ(plain.name, test.plainName);
        }
        // A separate info from the plain one, so a name left over from the first call cannot
        // satisfy the second check.
        translator_info shown {};
        BMessage message = Asking({ options::kDisplay });
        ASSERT_EQ(IdentifyBytes(ilbm, &message, shown), B_OK);
        EXPECT_STREQ(shown.name, test.displayName);
    }
}

TEST(DisplayRules, DescribeTellsOfLinePalettesAndHalfBrite)
{
    // Counts on the first case of the table being a SHAM image. The Extra-Half-Brite case is
    // looked up by name instead, and the assertion after the loop catches a renamed one.
    const DisplayCase& sham = DisplayCases().front();
    const DisplayCase* halfBrite = nullptr;
    for (const DisplayCase& test : DisplayCases()) {
        if (std::string(test.name) == "ehb_by_the_camg_bit")
            halfBrite = &test;
    }
    ASSERT_NE(halfBrite, nullptr);
    struct DescribeCase {
        const DisplayCase* image;
        bool withChunks;
        bool display;
        // Three outcomes: true, false, or no such field. Under the display option the field is
        // there even when the image has no line palette; without the option it must be missing.
        std::optional<bool> linePalette; // none: not in the message
        bool extraHalfBrite;
    };
    const DescribeCase cases[] = {
        { &sham, true, true, true, false },
        { &sham, false, true, false, false },
        { &sham, true, false, std::nullopt, false },
        { halfBrite, true, true, false, true },
        { halfBrite, true, false, std::nullopt, false },
    };
    for (const DescribeCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.image->name << (test.withChunks ? "" : " without chunks")
                                        << (test.display ? " display" : " plain"));
        const std::vector<uint8> ilbm = BuildImage(*test.image, test.withChunks);
        BMessage message = test.display ? Asking({ options::kDescribe, options::kDisplay })
                                        : Asking({ options::kDescribe });
        translator_info info {};
        ASSERT_EQ(IdentifyBytes(ilbm, &message, info), B_OK);
        bool value = false;
        if (test.linePalette.has_value()) {
            ASSERT_EQ(message.FindBool(options::described::kLinePalette, &value), B_OK);
            EXPECT_EQ(value, *test.linePalette);
        } else {
            EXPECT_NE(message.FindBool(options::described::kLinePalette, &value), B_OK);
        }
        // Unlike the line palette field, this one must be in the message with and without the
        // display option, and is false when the option is off.
        ASSERT_EQ(message.FindBool(options::described::kExtraHalfBrite, &value), B_OK);
        EXPECT_EQ(value, test.extraHalfBrite);
    }
}

} // namespace

// The encoder's line palette options: a picture with registers changed
// line by line, made into its chunk by the Amiga code, written by the
// add-on and read back with the display's rules.
namespace written {

// What the encoder returned and wrote. The refusal tests check both, as a refused picture must
// leave no bytes behind.
struct Encoded {
    status_t status;
    std::vector<uint8> bytes;
};

// Runs the encoder on 8-bit indices. The rows have no padding, since bytes per row equal the
// width, and the height is the count divided by the width: 12 indices at width 4 make 3 rows. The
// width must not be 0.
Encoded Encode(uint32 width, const std::vector<uint8>& indices, BMessage& message)
{
    const uint32 height = uint32(indices.size() / width);
    const std::vector<uint8> stream
        = MakeBitmapStream(MakeBitmapHeader(width, height, B_CMAP8, width), indices);
    MemoryIO source(stream);
    MemoryIO destination;
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    const status_t status = Translate(&source, &info, &message, kIlbmId, &destination);
    return { status, { destination.Buffer().begin(), destination.Buffer().end() } };
}

// Puts the palette, planes and display mode of the picture into the message. The line changes are
// not sent by this; a caller adds them as a SHAM or PCHG field.
void AddPicture(const IndexedImage& image, BMessage& message)
{
    message.AddData(options::kPalette, B_RAW_TYPE, image.palette.data(),
        ssize_t(image.palette.size() * sizeof(ColorRegister)));
    message.AddInt32(options::kPlanes, int32(image.planes));
    // A mode of 0 is sent as no field at all.
    if (image.displayMode != 0)
        message.AddInt32(options::kDisplayMode, int32(image.displayMode));
}

// 4 x 3 pixels of 2 planes, each row changing registers for the rows below.
IndexedImage ChangingPicture(LinePalettes kind)
{
    IndexedImage image;
    image.width = 4;
    image.height = 3;
    image.planes = 2;
    image.indices = { 0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0 };
    image.palette = { { 0x11, 0x22, 0x33 }, { 0x44, 0x55, 0x66 }, { 0x77, 0x88, 0x99 },
        { 0xAA, 0xBB, 0xCC } };
    image.linePalettes = kind;
    // SHAM and 12-bit PCHG keep 4 bits a component, so their colours must have two equal nibbles,
    // such as 0xFF or 0x33, to come back unchanged. The 32-bit kind gets colours such as 0x12 and
    // 0xFE, which would show the loss of the low nibble.
    const bool wide = kind == LinePalettes::kPchg32;
    const ColorRegister first = wide ? ColorRegister { 0x12, 0xFE, 0x01 } : ColorRegister { 0xFF, 0, 0x33 };
    const ColorRegister second = wide ? ColorRegister { 0x80, 0x7F, 0x03 } : ColorRegister { 0, 0xEE, 0 };
    // Row 1 changes register 1, twice (the last counts), and register 3;
    // row 2 changes register 0.
    image.lineChanges = { { 1, second }, { 1, first }, { 3, second }, { 0, first } };
    // One entry more than there are rows: the changes of row y run from lineStarts[y] up to but
    // not including lineStarts[y + 1]. Here row 0 has none, row 1 has entries 0 to 2 and row 2 has
    // entry 3.
    image.lineStarts = { 0, 0, 3, 4 };
    return image;
}

// Works out the picture's pixels from its line changes, independently of the chunk that carries
// them. The registers are carried from row to row and changed before the row is drawn. For the
// 12-bit kinds row 1 shows 112233, FF0033, 778899, 00EE00, and row 2, whose indices run backwards,
// 00EE00, 778899, FF0033, FF0033.
std::vector<uint32> MeantPixels(const IndexedImage& image)
{
    std::vector<ColorRegister> registers = image.palette;
    std::vector<uint32> pixels;
    for (uint32 y = 0; y < image.height; ++y) {
        // Applied in order, so the later of two changes to the same register on one row wins.
        for (uint32 at = image.lineStarts[y]; at < image.lineStarts[y + 1]; ++at)
            registers[image.lineChanges[at].index] = image.lineChanges[at].color;
        for (uint32 x = 0; x < image.width; ++x) {
            const ColorRegister color = registers[image.indices[y * image.width + x]];
            pixels.push_back(uint32(color.red) << 16 | uint32(color.green) << 8 | color.blue);
        }
    }
    return pixels;
}

} // namespace written

TEST(DisplayRules, LinePalettesThatTheEncoderWritesReadBack)
{
    using namespace written;
    // SHAM sets and 12-bit changes keep the upper nibbles; the picture's
    // colours are 12-bit for them.
    for (const LinePalettes kind : { LinePalettes::kSham, LinePalettes::kPchg12, LinePalettes::kPchg32 }) {
        SCOPED_TRACE(int(kind));
        const IndexedImage image = ChangingPicture(kind);
        BMessage message;
        AddPicture(image, message);
        const std::vector<uint8> data = LinePaletteChunkData(image);
        // The chunk's id decides which field carries the data: SHAM for kSham, PCHG for both of
        // the PCHG kinds.
        message.AddData(LinePaletteChunkId(image) == kShamId ? options::kSham : options::kPchg,
            B_RAW_TYPE, data.data(), ssize_t(data.size()));
        const Encoded encoded = Encode(image.width, image.indices, message);
        ASSERT_EQ(encoded.status, B_OK);
        const Conversion shown = TranslateForDisplay(encoded.bytes);
        ASSERT_EQ(shown.result, B_OK);
        EXPECT_EQ(PixelsOf(shown.bytes), Opaque(MeantPixels(image)));
        // Read plainly, the file shows its CMAP alone.
        const Conversion plain = TranslateIlbm(encoded.bytes, nullptr);
        ASSERT_EQ(plain.result, B_OK);
        // With no changes and height + 1 starts of 0, the loop over changes in MeantPixels finds
        // nothing for any row, and the result is the palette's colours alone.
        IndexedImage unchanged = image;
        unchanged.lineChanges.clear();
        unchanged.lineStarts.assign(image.height + 1, 0);
        EXPECT_EQ(PixelsOf(plain.bytes), Opaque(MeantPixels(unchanged)));
    }
}

// Each picture here must be refused with an empty destination, so the encoder has to check the
// line palette before it writes its first byte.
TEST(DisplayRules, LinePalettesThatCannotBeShownAreRefusedBeforeAnyWrite)
{
    using namespace written;
    const IndexedImage image = ChangingPicture(LinePalettes::kPchg32);
    const std::vector<uint8> good = LinePaletteChunkData(image);
    const auto pchg = [&](int16 startLine, uint16 lineCount, std::vector<PchgLine> lines) {
        return Pchg(PchgKind::k32Bit, startLine, lineCount, std::move(lines));
    };
    // The registers are each the first one out of reach: 2 planes show 0 to 3, HAM6 has a base of
    // 16, Extra-Half-Brite has 32 registers of its own, and an index of 8 bits ends at 255.
    const PchgLine register4 { 1, {}, {}, { { 4, 1, 2, 3 } } };
    const PchgLine register16 { 1, {}, {}, { { 16, 1, 2, 3 } } };
    const PchgLine register32 { 1, {}, {}, { { 32, 1, 2, 3 } } };
    const PchgLine register256 { 1, {}, {}, { { 256, 1, 2, 3 } } };
    const PchgLine above { -1, {}, {}, { { 1, 1, 2, 3 } } };
    const PchgLine below { 3, {}, {}, { { 1, 1, 2, 3 } } };
    std::vector<uint8> shortSham = Sham({ {}, {}, {} });
    // Takes away the last 2 bytes, which are one colour of the third set.
    shortSham.resize(shortSham.size() - 2);
    std::vector<uint8> version1 = Sham({ {}, {}, {} });
    // The version is a big-endian word at the start of the chunk, so index 1 is its low byte.
    version1[1] = 1;
    std::vector<uint8> truncated = good;
    truncated.resize(truncated.size() - 1);
    struct RefusalCase {
        const char* name;
        const char* field;
        std::vector<uint8> data;
        uint32 planes = 2;
        uint32 displayMode = 0;
    };
    const RefusalCase cases[] = {
        { "a register past the planes", options::kPchg, pchg(0, 3, { register4 }) },
        { "a register past HAM6's base", options::kPchg, pchg(0, 3, { register16 }), 6, 0x800 },
        { "a twin of Extra-Half-Brite", options::kPchg, pchg(0, 3, { register32 }), 6, 0x80 },
        { "a register past 255", options::kPchg, pchg(0, 3, { register256 }), 8 },
        { "a change above the image", options::kPchg, pchg(-1, 4, { above }) },
        { "a change below the image", options::kPchg, pchg(3, 1, { below }) },
        { "a truncated PCHG", options::kPchg, truncated },
        { "a SHAM one word short", options::kSham, shortSham },
        { "a SHAM of version 1", options::kSham, version1 },
    };
    for (const RefusalCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        BMessage message;
        // Only the planes and the mode differ from the good picture; the indices and the palette
        // stay the same.
        IndexedImage picture = image;
        picture.planes = testCase.planes;
        picture.displayMode = testCase.displayMode;
        AddPicture(picture, message);
        message.AddData(testCase.field, B_RAW_TYPE, testCase.data.data(), ssize_t(testCase.data.size()));
        const Encoded encoded = Encode(image.width, image.indices, message);
        EXPECT_EQ(encoded.status, B_NO_TRANSLATOR);
        EXPECT_TRUE(encoded.bytes.empty());
    }

    // Both chunks at once, a field of another type, and true colour.
    BMessage both;
    AddPicture(image, both);
    both.AddData(options::kPchg, B_RAW_TYPE, good.data(), ssize_t(good.size()));
    both.AddData(options::kSham, B_RAW_TYPE, good.data(), ssize_t(good.size()));
    BMessage typed;
    AddPicture(image, typed);
    // The field has the right name but holds an int32 instead of raw data. It must be refused, not
    // treated as if it were absent.
    typed.AddInt32(options::kPchg, 1);
    for (BMessage* message : { &both, &typed }) {
        const Encoded encoded = Encode(image.width, image.indices, *message);
        EXPECT_EQ(encoded.status, B_NO_TRANSLATOR);
        EXPECT_TRUE(encoded.bytes.empty());
    }
    BMessage trueColor;
    trueColor.AddData(options::kPchg, B_RAW_TYPE, good.data(), ssize_t(good.size()));
    // 3 rows of 4 pixels at 4 bytes each, which matches the 16 bytes per row in the header. Encode
    // is not used here because it makes B_CMAP8 streams, and the message has no palette, as the
    // picture has no registers that a line could change.
    const std::vector<uint8> rgb(4 * 4 * 3, 0x40);
    const std::vector<uint8> stream = MakeBitmapStream(MakeBitmapHeader(4, 3, B_RGB32, 16), rgb);
    MemoryIO source(stream);
    MemoryIO destination;
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    EXPECT_EQ(Translate(&source, &info, &trueColor, kIlbmId, &destination), B_NO_TRANSLATOR);
    EXPECT_TRUE(destination.Buffer().empty());
}
