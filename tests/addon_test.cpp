/*
 * Checks the add-on's exported names and format tables, then calls Identify and Translate on
 * in-memory streams. The Identify tests start from a record filled with a known pattern, so they
 * can tell fields that were written from fields left alone. Stream positions are checked as well,
 * since they show how much of the source a call consumed.
 */
#include "addon/exports.h"

#include "formats/ilbm.h"
#include "support/bitmap_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32 kIlbm = FourCharCode("ILBM");
constexpr uint32 kBits = FourCharCode("bits");

// The group is expected to be "bits" for both formats, ILBM included. Quality and capability are
// compared exactly, so the tables must hold the same float values as the literals passed in.
void ExpectFormat(const translation_format& format, uint32 type, float quality, float capability,
    const char* mime, const char* name)
{
    EXPECT_EQ(format.type, type);
    EXPECT_EQ(format.group, kBits);
    EXPECT_EQ(format.quality, quality);
    EXPECT_EQ(format.capability, capability);
    EXPECT_STREQ(format.MIME, mime);
    EXPECT_STREQ(format.name, name);
    // The text fields are zero-filled after their text.
    for (size_t index = std::strlen(mime); index < sizeof(format.MIME); ++index)
        ASSERT_EQ(format.MIME[index], 0) << "MIME byte " << index;
    for (size_t index = std::strlen(name); index < sizeof(format.name); ++index)
        ASSERT_EQ(format.name[index], 0) << "name byte " << index;
}

// Looks at all 520 bytes of the record, including the two padding bytes after `name`.
bool IsAllZero(const translation_format& format)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&format);
    for (size_t index = 0; index < sizeof(format); ++index) {
        if (bytes[index] != 0)
            return false;
    }
    return true;
}

TEST(Exports, NameVersionAndFormatTables)
{
    EXPECT_STREQ(translatorName, "Tarnwick");
    EXPECT_GT(std::strlen(translatorInfo), 0u);
    EXPECT_EQ(std::strchr(translatorInfo, '\n'), nullptr);
    EXPECT_EQ(translatorVersion, 202);

    // The floats nearest to 0.8, 0.9 and 0.7.
    EXPECT_EQ(0.8f, 0x1.99999Ap-1f);
    EXPECT_EQ(0.9f, 0x1.CCCCCCp-1f);
    EXPECT_EQ(0.7f, 0x1.666666p-1f);

    ExpectFormat(inputFormats[0], kIlbm, 0.8f, 0.9f, "image/x-iff-ilbm", "Amiga IFF ILBM");
    ExpectFormat(inputFormats[1], kBits, 0.9f, 0.7f, "image/x-be-bitmap", "Be bitmap");
    // An all-zero entry after the two formats marks the end of the table for a host that is given
    // no count.
    EXPECT_TRUE(IsAllZero(inputFormats[2]));
    ExpectFormat(outputFormats[0], kBits, 0.9f, 0.7f, "image/x-be-bitmap", "Be bitmap");
    ExpectFormat(outputFormats[1], kIlbm, 0.8f, 0.9f, "image/x-iff-ilbm", "Amiga IFF ILBM");
    EXPECT_TRUE(IsAllZero(outputFormats[2]));
}

// The 0xA5 fill also covers the padding, which lets the failure tests compare whole records with
// memcmp. The translator number is set apart so that a test can show Identify leaves it to the
// host.
translator_info MarkedInfo()
{
    translator_info info;
    std::memset(&info, 0xA5, sizeof(info));
    info.translator = 4711;
    return info;
}

// Five rows of 40 bytes make the 200 data bytes, so with its 32-byte header the stream is 232
// bytes long.
std::vector<uint8> ValidBitmapStream()
{
    return MakeBitmapStream(MakeBitmapHeader(10, 5, B_RGB32, 40), std::vector<uint8>(200, 0x11));
}

TEST(Identify, BeBitmapFillsRecordFromInputFormatOne)
{
    // A requested type of 0 expresses no wish; it must give the same record as asking for either
    // type the add-on handles.
    for (uint32 requested : { uint32(0), kBits, kIlbm }) {
        SCOPED_TRACE(requested);
        std::vector<uint8> bytes = ValidBitmapStream();
        MemoryIO stream(bytes);
        translator_info info = MarkedInfo();
        ASSERT_EQ(Identify(&stream, nullptr, nullptr, &info, requested), B_OK);
        EXPECT_EQ(info.type, kBits);
        EXPECT_EQ(info.group, kBits);
        EXPECT_EQ(info.quality, 0.9f);
        EXPECT_EQ(info.capability, 0.7f);
        EXPECT_STREQ(info.name, "Be bitmap");
        EXPECT_STREQ(info.MIME, "image/x-be-bitmap");
        EXPECT_EQ(info.translator, 4711);
        // Identify leaves the stream just past the 32-byte header.
        EXPECT_EQ(stream.Position(), 32);
    }
}

TEST(Identify, UnsupportedRequestedTypeTouchesNothing)
{
    std::vector<uint8> bytes = ValidBitmapStream();
    MemoryIO stream(bytes);
    // Starting at 7 makes both a read and a rewind to 0 visible in the position check below.
    ASSERT_EQ(stream.Seek(7, SEEK_SET), 7);
    translator_info info = MarkedInfo();
    const translator_info before = info;
    EXPECT_EQ(Identify(&stream, nullptr, nullptr, &info, FourCharCode("PNG ")), B_NO_TRANSLATOR);
    EXPECT_EQ(stream.Position(), 7);
    EXPECT_EQ(0, std::memcmp(&info, &before, sizeof(info)));
}

TEST(Identify, FailureLeavesRecordUntouched)
{
    // In order: no data, one byte less than a header, enough bytes but the wrong magic, and a
    // complete header whose colour space is refused.
    const std::vector<std::vector<uint8>> streams = {
        {},
        std::vector<uint8>(31, 0),
        std::vector<uint8>(100, 0x62),
        MakeBitmapStream(MakeBitmapHeader(10, 5, color_space(2), 40)),
    };
    for (const std::vector<uint8>& bytes : streams) {
        SCOPED_TRACE(bytes.size());
        MemoryIO stream(bytes);
        translator_info info = MarkedInfo();
        const translator_info before = info;
        EXPECT_EQ(Identify(&stream, nullptr, nullptr, &info, 0), B_NO_TRANSLATOR);
        EXPECT_EQ(0, std::memcmp(&info, &before, sizeof(info)));
    }
}

TEST(Identify, BeBitmapHeaderIsReadAtOffsetZero)
{
    // A valid Be bitmap stream at offset 100 of a larger stream is not seen,
    // because the header test reads the 32 bytes at the stream's start.
    std::vector<uint8> bytes(100, 0);
    std::vector<uint8> bitmap = ValidBitmapStream();
    bytes.insert(bytes.end(), bitmap.begin(), bitmap.end());
    MemoryIO stream(bytes);
    // The stream stands exactly where the embedded header begins, so an Identify that read from
    // the current position would accept it and fail the test.
    ASSERT_EQ(stream.Seek(100, SEEK_SET), 100);
    translator_info info = MarkedInfo();
    EXPECT_EQ(Identify(&stream, nullptr, nullptr, &info, 0), B_NO_TRANSLATOR);

    // And the header at offset 0 is found wherever the stream stands.
    MemoryIO atStart(bitmap);
    // Position 150 lies within the pixel data, so success depends on Identify seeking back to 0
    // itself.
    ASSERT_EQ(atStart.Seek(150, SEEK_SET), 150);
    EXPECT_EQ(Identify(&atStart, nullptr, nullptr, &info, 0), B_OK);
    EXPECT_EQ(atStart.Position(), 32);
}

TEST(Translate, RoutesOnlyIlbmToBitsAndBitsToIlbm)
{
    struct Route {
        uint32 sourceType;
        uint32 requestedType;
    };
    // No converter exists for these pairs; nothing may reach the destination.
    const Route refused[] = {
        { kBits, 0 },
        { kBits, kBits },
        { kIlbm, kIlbm },
        { FourCharCode("PNG "), 0 },
        { kIlbm, FourCharCode("PNG ") },
        { 0, 0 },
    };
    for (const Route& route : refused) {
        SCOPED_TRACE(testing::Message() << std::hex << route.sourceType << " to "
                                        << route.requestedType);
        // The source is a valid bitmap whatever type the route claims, so a refusal comes from the
        // pair of types and not from bad data. Unlike in Identify, a requested type of 0 is
        // refused here.
        std::vector<uint8> bytes = ValidBitmapStream();
        MemoryIO source(bytes);
        MemoryIO destination;
        translator_info info = {};
        info.type = route.sourceType;
        EXPECT_EQ(Translate(&source, &info, nullptr, route.requestedType, &destination),
            B_NO_TRANSLATOR);
        EXPECT_EQ(destination.BufferLength(), 0u);
        // A position still at 0 shows that the refusal left the source where it stood.
        EXPECT_EQ(source.Position(), 0);
    }
}

} // namespace
