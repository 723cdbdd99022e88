// Whole conversions on memory streams, 4096 × 4096 photo-like images, in
// bytes of Be bitmap per second. Each benchmark checks its output once
// before it is timed. DecodeAlpha and DecodeIndices decode with those
// translation options on, DecodeThreadsN on N threads.

#include "images.h"
#include "support/ilbm_builder.h"

#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "formats/be_bitmap.h"
#include "reference/decoder_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace {

// As a multiple of 32 it leaves no padding in the rows of any colour space used here. One image
// has 16,777,216 pixels, which is 64 MiB as B_RGB32.
constexpr uint16 kSide = 4096;

// The B_RGB32 pixels that a palette image decodes to, alpha 255.
std::vector<uint8> LookUpPalette(std::span<const uint8> indices, std::span<const ColorRegister> palette)
{
    // Every index must be below the palette's size, as nothing checks it here. The bytes go out as
    // blue, green, red, alpha, the order of B_RGB32 in memory.
    std::vector<uint8> pixels(indices.size() * 4);
    for (size_t pixel = 0; pixel < indices.size(); ++pixel) {
        const ColorRegister& color = palette[indices[pixel]];
        pixels[4 * pixel + 0] = color.blue;
        pixels[4 * pixel + 1] = color.green;
        pixels[4 * pixel + 2] = color.red;
        pixels[4 * pixel + 3] = 255;
    }
    return pixels;
}

struct DecodeInput {
    std::vector<uint8> ilbm;
    std::vector<uint8> expectedPixels; // the Be bitmap's rows
    std::vector<uint8> expectedIndices; // of palette images: the B_CMAP8 rows
};

enum class DecodeKind { kPalette, kPaletteWithMask, kExtraHalfBrite, kHam, kTrueColor };

// Makes the pixel values first, then derives from them both the ILBM and the rows it should decode
// to. The expectation therefore never comes from the decoder under test; for HAM it comes from the
// reference conversion.
DecodeInput MakeDecodeInput(DecodeKind kind, uint8 planes, bool packed)
{
    DecodeInput input;
    // kPaletteWithMask differs from kPalette in the masking field alone; pixels and palette are
    // made the same way.
    const BitmapHeader header = MakeIlbmHeader(kSide, kSide, planes,
        packed ? kCompressionByteRun1 : kCompressionNone,
        kind == DecodeKind::kPaletteWithMask ? kMaskingHasMask : 0);
    std::vector<ColorRegister> palette;
    std::vector<uint32> values;
    std::optional<uint32> displayMode;
    switch (kind) {
    case DecodeKind::kPalette:
    case DecodeKind::kPaletteWithMask: {
        // Values stay below 1 << planes: 5 planes give 0 to 31 with a ramp of 32 registers, so the
        // look-up stays inside the palette.
        const std::vector<uint8> indices = MakePhotoIndices(kSide, kSide, 1u << planes);
        palette = MakeRampPalette(1u << planes);
        input.expectedPixels = LookUpPalette(indices, palette);
        input.expectedIndices = indices;
        values = IndicesAsPixelValues(indices);
        break;
    }
    case DecodeKind::kExtraHalfBrite: {
        // 32 registers; values 32 to 63 take the halves of 0 to 31.
        const std::vector<uint8> indices = MakePhotoIndices(kSide, kSide, 64);
        // Only these 32 registers go into the file, and displayMode stays unset, so the decoder
        // has to find the half-bright colours from the 6 planes and the short palette. The 64
        // expanded entries serve the expectation: a red of 200 in register 3 is 100 in entry 35.
        palette = MakeRampPalette(32);
        std::vector<ColorRegister> expanded = palette;
        for (const ColorRegister& color : palette)
            expanded.push_back({ uint8(color.red >> 1), uint8(color.green >> 1), uint8(color.blue >> 1) });
        input.expectedPixels = LookUpPalette(indices, expanded);
        values = IndicesAsPixelValues(indices);
        break;
    }
    case DecodeKind::kHam: {
        // HAM spends two bits of a value on its control code. Of 6 planes, 4 bits are left to pick
        // one of 16 registers; of 8 planes, 6 bits pick one of 64.
        palette = MakeRampPalette(planes == 8 ? 64 : 16);
        displayMode = kCamgHamFlag;
        const std::vector<uint8> ham
            = MakeHamValues(MakePhotoRgb32(kSide, kSide, 0), kSide, kSide, planes, palette);
        // The plain HAM rule, row by row: every row starts from register 0.
        std::array<ColorRegister, kMaxColorRegisters> registers {};
        // The reference takes a full-size register array, so the entries beyond the palette stay
        // zero.
        std::copy(palette.begin(), palette.end(), registers.begin());
        input.expectedPixels.resize(4 * ham.size());
        for (size_t row = 0; row < kSide; ++row)
            ConvertHamValuesReference(std::span<const uint8>(ham).subspan(row * kSide, kSide), registers,
                planes == 8, input.expectedPixels.data() + 4 * row * kSide);
        values = IndicesAsPixelValues(ham);
        break;
    }
    case DecodeKind::kTrueColor: {
        // Decoded 24-plane pixels carry alpha 0.
        input.expectedPixels = MakePhotoRgb32(kSide, kSide, 0);
        values = Rgb32AsPixelValues(input.expectedPixels);
        break;
    }
    }
    // The palette is empty for true colour, and the display mode is set for HAM alone.
    input.ilbm = MakeIlbm(header, palette, values, displayMode);
    return input;
}

// Runs the conversion into `destination` from its start; false on failure.
// Without options, the add-on's call when it is asked for none.
bool Decode(MemoryIO& source, MemoryIO& destination, const DecodeOptions& options)
{
    // Both streams are reused from run to run. Without going back to the start, a second run would
    // read from the end of the source and write after the first output.
    source.Seek(0, SEEK_SET);
    destination.Seek(0, SEEK_SET);
    // The same test as in TranslateStream, so that what is timed is the path the add-on takes for
    // these options.
    if (!options.alpha && !options.indices && options.threads == 1)
        return ProcessChunks(&source, &destination, nullptr);
    return ProcessChunks(&source, &destination, options, nullptr);
}

// The rows that the options make of the image: indices of a palette image,
// 24-plane pixels with alpha 255, or alpha from the builder's mask, which is
// set where the value is not 0.
std::vector<uint8> ExpectedRows(const DecodeInput& input, DecodeKind kind, const DecodeOptions& options)
{
    if (options.indices && (kind == DecodeKind::kPalette || kind == DecodeKind::kExtraHalfBrite))
        return input.expectedIndices;
    // Palette pixels without a mask already carry alpha 255 here, so asking for alpha leaves them
    // as they are.
    std::vector<uint8> rows = input.expectedPixels;
    if (options.alpha && kind == DecodeKind::kTrueColor) {
        for (size_t offset = 3; offset < rows.size(); offset += 4)
            rows[offset] = 255;
    }
    if (options.alpha && kind == DecodeKind::kPaletteWithMask) {
        // Only the fourth byte changes: a masked-out pixel keeps the colour of register 0 and gets
        // alpha 0.
        for (size_t pixel = 0; pixel < input.expectedIndices.size(); ++pixel)
            rows[4 * pixel + 3] = input.expectedIndices[pixel] != 0 ? 255 : 0;
    }
    return rows;
}

// The library may call this several times for one benchmark with growing iteration counts. Making
// the input and checking the output happen outside the timed loop in each call.
void BenchmarkDecode(benchmark::State& state, DecodeKind kind, uint8 planes, bool packed,
    DecodeOptions options)
{
    // Inputs are made on the first call of each benchmark and kept for its
    // later calls only: one case's images live at a time.
    static std::tuple<DecodeKind, uint8, bool> cachedCase;
    static std::unique_ptr<DecodeInput> cached;
    // The options are not part of the key, since they change how the image is decoded and not the
    // image itself.
    if (cached == nullptr || cachedCase != std::tuple(kind, planes, packed)) {
        // Frees the old images before the new ones are made; assigning alone would hold both sets
        // in memory for a while.
        cached.reset();
        cached = std::make_unique<DecodeInput>(MakeDecodeInput(kind, planes, packed));
        cachedCase = { kind, planes, packed };
    }
    MemoryIO source(cached->ilbm);
    MemoryIO destination;
    // This checked run also grows the destination to its final size, so the timed runs write into
    // memory that is already there.
    if (!Decode(source, destination, options)) {
        state.SkipWithError("the decoder refused the image");
        return;
    }
    const std::span<const uint8> output = destination.Buffer();
    const std::vector<uint8> expected = ExpectedRows(*cached, kind, options);
    // The sizes are compared first, so memcmp cannot read past the end of a short output.
    if (output.size() != kBitmapHeaderBytes + expected.size()
        || std::memcmp(output.data() + kBitmapHeaderBytes, expected.data(), expected.size()) != 0) {
        state.SkipWithError("the decoded pixels differ from the image");
        return;
    }
    for (auto _ : state) {
        bool decoded = Decode(source, destination, options);
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(decoded);
    }
    // Counts the bytes of the Be bitmap written, header included. DecodeIndices writes one byte a
    // pixel instead of four, so at an equal rate it handles four times as many pixels.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(output.size()));
}

// A Be bitmap stream of the photo in `colors`.
std::vector<uint8> MakeBitmapInput(color_space colors, std::vector<uint8>& rows, uint32& rowBytes)
{
    switch (colors) {
    case B_GRAY1:
        // One bit a pixel, rounded up to whole 32-bit words: 4127 / 32 is 128 words, or 512 bytes.
        rowBytes = (kSide + 31) / 32 * 4;
        rows = MakePhotoGray1(kSide, kSide, rowBytes);
        break;
    case B_CMAP8:
        rowBytes = kSide;
        rows = MakePhotoIndices(kSide, kSide, 256);
        break;
    default:
        rowBytes = 4 * kSide;
        rows = MakePhotoRgb32(kSide, kSide, 255);
        break;
    }
    // The bounds include their right and bottom edges, so 4096 pixels end at 4095. The data size
    // is at most 16384 * 4096 = 67,108,864 bytes, well inside 32 bits.
    TranslatorBitmap header { B_TRANSLATOR_BITMAP,
        BRect(0.0f, 0.0f, float(kSide) - 1.0f, float(kSide) - 1.0f), rowBytes, colors,
        rowBytes * kSide };
    unsigned char headerBytes[kBitmapHeaderBytes];
    EncodeBitmapHeader(header, headerBytes);
    std::vector<uint8> stream(headerBytes, headerBytes + kBitmapHeaderBytes);
    // The rows follow the header directly, with no gap, and are also kept apart in `rows` for the
    // comparison after decoding.
    stream.insert(stream.end(), rows.begin(), rows.end());
    return stream;
}

// The colour registers of an ILBM stream's CMAP as the decoder applies
// them, with four-bit values widened.
std::vector<ColorRegister> ReadPalette(std::span<const uint8> ilbm)
{
    // Walks the chunks after the FORM header until the CMAP turns up or too few bytes are left for
    // another chunk header.
    for (size_t offset = kFormHeaderBytes; offset + kChunkHeaderBytes <= ilbm.size();) {
        const uint32 id = ReadBigEndian32(ilbm.data() + offset);
        const uint32 size = ReadBigEndian32(ilbm.data() + offset + 4);
        // A CMAP that claims more bytes than the stream holds is stepped over, not read.
        if (id == kCmapId && offset + kChunkHeaderBytes + size <= ilbm.size()) {
            std::vector<ColorRegister> palette(size / kColorRegisterBytes);
            std::memcpy(palette.data(), ilbm.data() + offset + kChunkHeaderBytes, palette.size() * kColorRegisterBytes);
            // The colours count as four-bit only if every component of every register has a low
            // half of zero; one full eight-bit value leaves the whole palette as it is. Widening
            // copies the high half down, so 0xF0 becomes 0xFF and 0x70 becomes 0x77.
            bool fourBit = true;
            for (const ColorRegister& color : palette)
                fourBit = fourBit && (color.red & 15) == 0 && (color.green & 15) == 0 && (color.blue & 15) == 0;
            if (fourBit) {
                for (ColorRegister& color : palette)
                    color = { uint8(color.red | color.red >> 4), uint8(color.green | color.green >> 4),
                        uint8(color.blue | color.blue >> 4) };
            }
            return palette;
        }
        // IFF chunks of odd size are followed by a pad byte that the size leaves out: a chunk of 5
        // bytes moves the offset by 8 + 5 + 1 = 14.
        offset += kChunkHeaderBytes + size + (size & 1);
    }
    // Without a CMAP, the first pixel of an indexed image fails the range check in
    // EncodedImageMatches. B_RGB32 images never look at the palette.
    return {};
}

// Decodes what the encoder wrote and compares it with the source rows.
bool EncodedImageMatches(std::span<const uint8> ilbm, color_space colors, std::span<const uint8> rows,
    uint32 rowBytes)
{
    MemoryIO source(ilbm);
    MemoryIO decoded;
    if (!ProcessChunks(&source, &decoded, nullptr))
        return false;
    const std::vector<ColorRegister> palette = ReadPalette(ilbm);
    const uint8* pixel = decoded.Buffer().data() + kBitmapHeaderBytes;
    // The pixel pointer is used only after this check, so the loop below stays inside the decoded
    // buffer.
    if (decoded.BufferLength() != kBitmapHeaderBytes + size_t(kSide) * kSide * 4)
        return false;
    for (uint32 y = 0; y < kSide; ++y) {
        // Source rows are found by rowBytes, while the decoded side runs on at 4 bytes a pixel
        // without gaps.
        const uint8* row = rows.data() + size_t(y) * rowBytes;
        for (uint32 x = 0; x < kSide; ++x, pixel += 4) {
            uint8 want[3];
            if (colors == B_RGB32) {
                // Blue, green and red are compared and alpha is not, since 24 planes have no room
                // for it.
                std::memcpy(want, row + 4 * x, 3);
            } else {
                // In a B_GRAY1 row the leftmost pixel is the highest bit: x = 10 is in byte 1,
                // shifted down by 7 - 2 = 5.
                const uint32 index = colors == B_CMAP8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
                if (index >= palette.size())
                    return false;
                want[0] = palette[index].blue;
                want[1] = palette[index].green;
                want[2] = palette[index].red;
            }
            if (std::memcmp(pixel, want, 3) != 0)
                return false;
        }
    }
    return true;
}

// Follows the pattern of BenchmarkDecode: one conversion is checked by decoding it again, then the
// same streams are run in the timed loop.
void BenchmarkEncode(benchmark::State& state, color_space colors, bool packed)
{
    static color_space cachedColors = B_NO_COLOR_SPACE;
    static std::vector<uint8> bitmap, rows;
    static uint32 rowBytes;
    // Keyed by colour space alone, because packing changes the output and not the bitmap. The rows
    // and their length are kept with the bitmap, as later calls compare against them.
    if (cachedColors != colors) {
        bitmap = MakeBitmapInput(colors, rows, rowBytes);
        cachedColors = colors;
    }
    const Compression compression = packed ? Compression::kByteRun1 : Compression::kNone;
    MemoryIO source(bitmap);
    MemoryIO destination;
    if (!WriteIff(&source, &destination, compression)) {
        state.SkipWithError("the encoder refused the bitmap");
        return;
    }
    if (!EncodedImageMatches(destination.Buffer(), colors, rows, rowBytes)) {
        state.SkipWithError("the encoded image decodes to other pixels");
        return;
    }
    // The destination is reused from its start: it has grown to its final
    // size once, so the timed runs measure the encoder, not the allocator.
    for (auto _ : state) {
        source.Seek(0, SEEK_SET);
        destination.Seek(0, SEEK_SET);
        bool encoded = WriteIff(&source, &destination, compression);
        benchmark::DoNotOptimize(encoded);
    }
    // Counts the Be bitmap read, not the ILBM written, so packed and unpacked runs are rated on
    // the same number of bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bitmap.size()));
}

// For example "Decode/8planes/packed/4096x4096"; the parts between slashes let a benchmark filter
// pick out an operation, a plane layout or a packing.
std::string ShapeName(const char* operation, const char* planes, bool packed)
{
    return std::string(operation) + "/" + planes + (packed ? "/packed/" : "/unpacked/")
        + std::to_string(kSide) + "x" + std::to_string(kSide);
}

// The value itself is of no interest: initialising it runs the lambda during static
// initialisation, which registers the benchmarks before main starts.
const bool kRegistered = [] {
    struct DecodeCase {
        const char* planes;
        DecodeKind kind;
        uint8 planeCount;
    };
    const DecodeCase decodeCases[] = {
        { "1plane", DecodeKind::kPalette, 1 },
        { "5planes", DecodeKind::kPalette, 5 },
        { "6planes-ham", DecodeKind::kHam, 6 },
        { "6planes-ehb", DecodeKind::kExtraHalfBrite, 6 },
        { "8planes", DecodeKind::kPalette, 8 },
        { "8planes-ham", DecodeKind::kHam, 8 },
        { "24planes", DecodeKind::kTrueColor, 24 },
    };
    for (const DecodeCase& decodeCase : decodeCases) {
        for (bool packed : { true, false }) {
            // The arguments after the function are stored with the benchmark and passed to
            // BenchmarkDecode at every call. The plain decodes get default options and so take the
            // path without options.
            benchmark::RegisterBenchmark(ShapeName("Decode", decodeCase.planes, packed).c_str(),
                BenchmarkDecode, decodeCase.kind, decodeCase.planeCount, packed, DecodeOptions {})
                ->Unit(benchmark::kMillisecond);
        }
    }
    // The option paths that do work per pixel or per row of their own.
    struct OptionCase {
        const char* operation;
        const char* planes;
        DecodeKind kind;
        uint8 planeCount;
        DecodeOptions options;
    };
    // Options not named in an entry keep their defaults, so each case turns on a single one.
    const OptionCase optionCases[] = {
        { "DecodeAlpha", "8planes", DecodeKind::kPalette, 8, { .alpha = true } },
        { "DecodeAlpha", "8planes-mask", DecodeKind::kPaletteWithMask, 8, { .alpha = true } },
        { "DecodeAlpha", "24planes", DecodeKind::kTrueColor, 24, { .alpha = true } },
        { "DecodeIndices", "5planes", DecodeKind::kPalette, 5, { .indices = true } },
        { "DecodeIndices", "8planes", DecodeKind::kPalette, 8, { .indices = true } },
        // Rows unpacked and converted on a pool, into memory.
        { "DecodeThreads4", "8planes", DecodeKind::kPalette, 8, { .threads = 4 } },
        { "DecodeThreads4", "6planes-ham", DecodeKind::kHam, 6, { .threads = 4 } },
        { "DecodeThreads4", "24planes", DecodeKind::kTrueColor, 24, { .threads = 4 } },
        { "DecodeThreads8", "24planes", DecodeKind::kTrueColor, 24, { .threads = 8 } },
    };
    for (const OptionCase& optionCase : optionCases) {
        for (bool packed : { true, false }) {
            // These cases share BenchmarkDecode with the plain ones, and ExpectedRows adapts the
            // expected output to the options.
            benchmark::RegisterBenchmark(
                ShapeName(optionCase.operation, optionCase.planes, packed).c_str(), BenchmarkDecode,
                optionCase.kind, optionCase.planeCount, packed, optionCase.options)
                ->Unit(benchmark::kMillisecond);
        }
    }
    struct EncodeCase {
        const char* planes;
        color_space colors;
    };
    // The label gives the planes of the ILBM that is written, the colour space the bitmap it is
    // written from.
    const EncodeCase encodeCases[] = {
        { "1plane", B_GRAY1 },
        { "8planes", B_CMAP8 },
        { "24planes", B_RGB32 },
    };
    for (const EncodeCase& encodeCase : encodeCases) {
        // Keeping both packings of one colour space next to each other lets BenchmarkEncode use
        // its bitmap for the two of them when they run in the order of registration.
        for (bool packed : { true, false }) {
            benchmark::RegisterBenchmark(ShapeName("Encode", encodeCase.planes, packed).c_str(),
                BenchmarkEncode, encodeCase.colors, packed)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace
