// The settings view end to end: a host that unticks "Compression" gets an
// unpacked BODY, and the next process packs again.

#include "support/bitmap_builder.h"
#include "support/run_host.h"

#include "formats/ilbm.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// The data of the first chunk `id` of an ILBM file's FORM, or nothing.
std::optional<std::vector<uint8>> ChunkData(const std::string& file, uint32 id)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    if (file.size() < kFormHeaderBytes || ReadBigEndian32(bytes) != kFormId
        || ReadBigEndian32(bytes + 8) != kIlbmId)
        return std::nullopt;
    size_t offset = kFormHeaderBytes;
    while (offset + kChunkHeaderBytes <= file.size()) {
        const uint32 chunkId = ReadBigEndian32(bytes + offset);
        const size_t size = ReadBigEndian32(bytes + offset + 4);
        offset += kChunkHeaderBytes;
        if (size > file.size() - offset)
            return std::nullopt;
        if (chunkId == id)
            return std::vector<uint8>(bytes + offset, bytes + offset + size);
        offset += size + (size & 1);
    }
    return std::nullopt;
}

constexpr uint32 kWidth = 160;
constexpr uint32 kHeight = 6;

// B_CMAP8 pixels with long runs, which ByteRun1 shortens.
std::vector<uint8> RunsOfIndices()
{
    std::vector<uint8> pixels(kWidth * kHeight);
    for (uint32 y = 0; y < kHeight; ++y) {
        for (uint32 x = 0; x < kWidth; ++x)
            pixels[y * kWidth + x] = uint8(x < 80 ? 17 * y : 255 - y);
    }
    return pixels;
}

// The unpacked BODY of 8-plane rows: bit p of each index in plane p, high
// bit leftmost, rows padded to whole 16-bit words.
std::vector<uint8> PlaneRows(const std::vector<uint8>& pixels)
{
    const uint32 planeRowBytes = PlaneRowBytes(kWidth);
    std::vector<uint8> body(size_t(kHeight) * 8 * planeRowBytes, 0);
    for (uint32 y = 0; y < kHeight; ++y) {
        for (uint32 plane = 0; plane < 8; ++plane) {
            uint8* row = body.data() + (size_t(y) * 8 + plane) * planeRowBytes;
            for (uint32 x = 0; x < kWidth; ++x) {
                if ((pixels[y * kWidth + x] >> plane) & 1)
                    row[x / 8] |= uint8(0x80 >> (x % 8));
            }
        }
    }
    return body;
}

TEST(CliSettings, NoCompressionWritesAnUnpackedBodyAndTheNextProcessPacks)
{
    ScratchDirectory directory;
    const std::vector<uint8> pixels = RunsOfIndices();
    const std::vector<uint8> bitmap
        = MakeBitmapStream(MakeBitmapHeader(kWidth, kHeight, B_CMAP8, kWidth), pixels);
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, std::string(bitmap.begin(), bitmap.end()));

    ProcessResult unticked
        = Tarnwick({ "convert", input, directory.File("plain.iff"), "--no-compression" });
    ASSERT_EQ(unticked.exitCode, 0) << unticked.standardError;
    const std::string plain = ReadWholeFile(directory.File("plain.iff"));
    const std::optional<std::vector<uint8>> plainHeader = ChunkData(plain, kBmhdId);
    ASSERT_TRUE(plainHeader.has_value());
    ASSERT_EQ(plainHeader->size(), kBmhdBytes);
    EXPECT_EQ((*plainHeader)[8], 8) << "nPlanes";
    EXPECT_EQ((*plainHeader)[10], kCompressionNone) << "compression";
    const std::optional<std::vector<uint8>> plainBody = ChunkData(plain, kBodyId);
    ASSERT_TRUE(plainBody.has_value());
    EXPECT_EQ(*plainBody, PlaneRows(pixels));

    // A new process has a freshly loaded add-on, whose box starts ticked.
    ProcessResult settings = Tarnwick({ "settings" });
    EXPECT_EQ(settings.standardOutput.rfind("check box \"Compression\": ticked\n", 0), 0u);
    ProcessResult ticked = Tarnwick({ "convert", input, directory.File("packed.iff") });
    ASSERT_EQ(ticked.exitCode, 0) << ticked.standardError;
    const std::string packed = ReadWholeFile(directory.File("packed.iff"));
    const std::optional<std::vector<uint8>> packedHeader = ChunkData(packed, kBmhdId);
    ASSERT_TRUE(packedHeader.has_value());
    EXPECT_EQ((*packedHeader)[10], kCompressionByteRun1) << "compression";
    const std::optional<std::vector<uint8>> packedBody = ChunkData(packed, kBodyId);
    ASSERT_TRUE(packedBody.has_value());
    EXPECT_LT(packedBody->size(), plainBody->size());

    // Both decode to the same pixels.
    ASSERT_EQ(Tarnwick({ "convert", directory.File("plain.iff"), directory.File("plain.bits") })
                  .exitCode,
        0);
    ASSERT_EQ(Tarnwick({ "convert", directory.File("packed.iff"), directory.File("packed.bits") })
                  .exitCode,
        0);
    EXPECT_EQ(ReadWholeFile(directory.File("plain.bits")),
        ReadWholeFile(directory.File("packed.bits")));
}

} // namespace
