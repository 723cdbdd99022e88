// Identify and Translate on ILBM streams, through the add-on's entry points.

#include "addon/exports.h"

#include "decoder/decoder.h"
#include "support/identify_checks.h"
#include "support/ilbm_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Checks how ILBM streams are named and decoded when they come in through Identify and Translate.
// Small images from Image cover the plane counts and the HAM flag, and hand-built streams cover
// damage. Decoding is held against the output of ProcessChunks, so those tests check that the
// entry point passes the same bytes on, not that the pixels are right.
constexpr uint32 kIlbm = FourCharCode("ILBM");
constexpr uint32 kBits = FourCharCode("bits");

std::vector<uint8> Image(uint8 planes, std::optional<uint32> displayMode = std::nullopt)
{
    const BitmapHeader header = MakeIlbmHeader(5, 3, planes);
    std::vector<uint32> values(15);
    // The mask keeps as many low bits as there are planes: 1 plane gives the mask 1 and, as the
    // factor is odd, values that alternate between 0 and 1. With 0 planes the mask and all values
    // are 0.
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index * 0x0F1F3F) & (planes == 24 ? 0xFFFFFF : (1u << planes) - 1);
    return MakeIlbm(header, {}, values, displayMode);
}

TEST(IdentifyIlbm, NamesPlanesAndHam)
{
    struct Case {
        std::vector<uint8> stream;
        const char* name;
    };
    // The HAM flag shows in the name at 6 and 8 planes but not at 5, and a single plane is named
    // in the singular.
    const Case cases[] = {
        { Image(6, kCamgHamFlag), "Amiga IFF ILBM, 6 planes HAM" },
        { Image(8, kCamgHamFlag), "Amiga IFF ILBM, 8 planes HAM" },
        { Image(8), "Amiga IFF ILBM, 8 planes" },
        { Image(1), "Amiga IFF ILBM, 1 plane" },
        { Image(0), "Amiga IFF ILBM, 0 planes" },
        { Image(24), "Amiga IFF ILBM, 24 planes" },
        { Image(5, kCamgHamFlag), "Amiga IFF ILBM, 5 planes" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The source must be identified alike whichever output is asked for, 0 included.
        for (uint32 requested : { uint32(0), kBits, kIlbm }) {
            // A fatal failure inside the helper would only leave the helper, so the macro ends the
            // test as well.
            ASSERT_NO_FATAL_FAILURE(ExpectIdentifiedAs(Identify, test.stream, requested,
                { test.name, kIlbm, 0.8f, 0.9f, "image/x-iff-ilbm" }));
        }
    }
}

TEST(IdentifyIlbm, DamagedIlbmIsNotIdentified)
{
    // BODY before BMHD: neither an ILBM nor a Be bitmap.
    const BitmapHeader header = MakeIlbmHeader(5, 3, 2);
    const std::vector<uint8> stream = IlbmBuilder().Body({}).Header(header).Bytes();
    MemoryIO source(stream);
    translator_info info {};
    EXPECT_EQ(Identify(&source, nullptr, nullptr, &info, 0), B_NO_TRANSLATOR);
}

TEST(TranslateIlbm, DecodesToABeBitmap)
{
    const std::vector<uint8> stream = Image(6, kCamgHamFlag);
    MemoryIO direct(stream);
    MemoryIO want;
    ASSERT_TRUE(ProcessChunks(&direct, &want, nullptr));
    // A header of 32 bytes and 5 x 3 pixels of 4 bytes: 92 in all.
    ASSERT_EQ(want.BufferLength(), 32u + 5 * 3 * 4);

    for (uint32 requested : { uint32(0), kBits }) {
        SCOPED_TRACE(requested);
        MemoryIO source(stream);
        MemoryIO destination;
        translator_info info {};
        info.type = kIlbm;
        ASSERT_EQ(Translate(&source, &info, nullptr, requested, &destination), B_OK);
        EXPECT_TRUE(std::ranges::equal(destination.Buffer(), want.Buffer()));
    }
}

TEST(TranslateIlbm, CorruptIlbmKeepsWhatWasWritten)
{
    // The BODY ends a row early: the header and the first two rows stay.
    const BitmapHeader header = MakeIlbmHeader(16, 3, 1, kCompressionNone);
    // 16 pixels in one plane take 2 bytes a row, so three rows need 6 bytes and these 4 hold two.
    const std::vector<uint8> body = { 0x12, 0x34, 0x56, 0x78 };
    const std::vector<uint8> stream = IlbmBuilder().Header(header).Body(body).Bytes();
    MemoryIO source(stream);
    MemoryIO destination;
    translator_info info {};
    info.type = kIlbm;
    EXPECT_EQ(Translate(&source, &info, nullptr, 0, &destination), B_NO_TRANSLATOR);
    // Each decoded row is 16 pixels of 4 bytes, so 32 + 2 * 64 = 160 bytes remain although the
    // call reports failure.
    EXPECT_EQ(destination.BufferLength(), 32u + 2 * 64);
}

} // namespace
