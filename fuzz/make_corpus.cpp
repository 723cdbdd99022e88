// Writes the fuzzers' seed corpus from the images that the tests build:
//   tarnwick_make_corpus DIRECTORY
// fills DIRECTORY/body, DIRECTORY/decode, DIRECTORY/encode,
// DIRECTORY/raster, DIRECTORY/round_trip, DIRECTORY/pbm_decode and
// DIRECTORY/pbm_encode, one
// file per seed, each ending in the option byte that the targets read. Files
// already there stay, so that saved crash inputs survive a rewrite.

#include "body_input.h"
#include "round_trip_image.h"

#include "formats/ilbm.h"
#include "support/ilbm_builder.h"
#include "support/raster_files.h"
#include "support/sample_images.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The targets take the last byte of an input as its flags, so the flags are appended after the
// content. The bytes come by value because they grow here. When the file cannot be opened the
// stream is in a failed state, the write does nothing and the result is false.
bool WriteSeed(const std::filesystem::path& directory, const std::string& name,
    std::vector<uint8> bytes, uint8 flags)
{
    bytes.push_back(flags);
    // Binary mode keeps newline bytes as they are on every platform. An older seed of the same
    // name is replaced; files under other names are not touched.
    std::ofstream file(directory / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace

// Builds the corpus one group of seeds after another. A failed write does not stop the run: it
// clears written, later seeds are still tried, and the exit status becomes 1 at the end. A sample
// bitmap that does not encode ends the run at once with 1, and a wrong argument count with 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick_make_corpus DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const std::filesystem::path decode = root / "decode";
    const std::filesystem::path encode = root / "encode";
    const std::filesystem::path roundTrip = root / "round_trip";
    const std::filesystem::path body = root / "body";
    const std::filesystem::path pbmDecode = root / "pbm_decode";
    const std::filesystem::path pbmEncode = root / "pbm_encode";
    const std::filesystem::path raster = root / "raster";
    for (const std::filesystem::path& directory :
        { body, decode, encode, raster, roundTrip, pbmDecode, pbmEncode })
        std::filesystem::create_directories(directory);

    // The option byte's low three bits pick the source's read cap; the
    // seeds take turns, so that every cap starts out covered.
    uint8 flags = 0;
    bool written = true;
    size_t seeds = 0;
    // This sets only the cap, leaving bits 3 to 7 clear; a seed that needs one of those calls
    // WriteSeed itself and takes its cap from seeds % 8. The counter wraps at 256, a multiple of
    // 8, so the turns keep their order.
    auto write = [&](const std::filesystem::path& directory, const std::string& name,
                     std::vector<uint8> bytes) {
        // WriteSeed stands left of the && so that it runs even after an earlier failure; the other
        // way round, one failure would skip every later seed made here.
        written = WriteSeed(directory, name, std::move(bytes), flags++ % 8) && written;
        ++seeds;
    };

    for (const SampleImage& image : SampleIlbms())
        write(decode, image.name, image.bytes);
    // Encoder options before a B_CMAP8 bitmap: 5 planes, 32 registers,
    // Extra-Half-Brite, transparent colour 3, aspect 10:11; HAM6 with 16
    // registers; and 5 planes with a PCHG that changes register 1 on line
    // 0 to a 24-bit colour (header, line mask, count, the change).
    const struct {
        const char* name;
        // The eighth byte is the length of the line palette that follows the first eight. In the
        // third seed a 20-byte header, 4 bytes of mask, a 2-byte count and a 6-byte change make
        // 32. If the two disagree, the encode target splits palette and bitmap in the wrong place.
        std::vector<uint8> options;
    } optionSeeds[] = {
        { "options_5planes_ehb", { 5, 31, 1, 3, 10, 11, 0, 0 } },
        { "options_ham6", { 6, 15, 2, 255, 1, 1, 0, 0 } },
        { "options_5planes_pchg", { 5, 31, 0, 255, 1, 1, 2, 32,
            0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1,
            0x80, 0, 0, 0,
            0, 1,
            0, 1, 0, 0x12, 0x34, 0x56 } },
    };
    for (const SampleImage& image : SampleBitmaps()) {
        write(encode, image.name, image.bytes);
        // The choice goes by name, so a sample renamed away from this prefix loses its option
        // seeds without a message.
        if (image.name.starts_with("cmap8")) {
            for (const auto& seed : optionSeeds) {
                std::vector<uint8> bytes = seed.options;
                bytes.insert(bytes.end(), image.bytes.begin(), image.bytes.end());
                // Bit 3 makes the encode target take the option bytes; without it they would be
                // read as the start of the bitmap. With 13 seeds so far the byte is 0x0D: options,
                // and reads of at most 64 bytes.
                written = WriteSeed(encode, image.name + "_" + seed.name, std::move(bytes),
                              uint8(0x08 | (seeds % 8)))
                    && written;
                ++seeds;
            }
        }
        // The encoder's own files, unpacked and packed, become seeds for the decode target.
        for (uint8 setting : { uint8(0), uint8(1) }) {
            std::vector<uint8> ilbm = EncodeWithSetting(image.bytes, setting);
            if (ilbm.empty()) {
                std::fprintf(stderr, "tarnwick_make_corpus: %s does not encode\n",
                    image.name.c_str());
                return 1;
            }
            write(decode, "written_" + image.name + (setting == 1 ? "_packed" : "_unpacked"),
                std::move(ilbm));
        }
    }

    // Round trips: each colour space at widths around byte and plane-word
    // boundaries, padded rows, an origin away from zero, and pixel bytes
    // that repeat (runs) or do not (literals).
    struct Shape {
        uint32 width;
        uint32 height;
        uint32 padding;
        int8 left;
        int8 top;
    };
    // Sixteen pixels fill one 16-bit plane word exactly, 17 spill one pixel into a second, and 130
    // take eight words and two pixels more.
    const Shape shapes[] = { { 1, 1, 0, 0, 0 }, { 16, 2, 0, 0, 0 }, { 17, 3, 3, -4, 9 },
        { 130, 2, 1, 0, 0 } };
    const std::vector<uint8> runs = { 7, 7, 7, 7, 7, 200, 200, 1, 2, 3 };
    const std::vector<uint8> noise = { 0x3A, 0xC5, 0x5E, 0x91, 0x0F, 0xE2, 0x77, 0x18, 0xB4 };
    for (color_space colors : { B_GRAY1, B_CMAP8, B_RGB32 }) {
        const std::string space = colors == B_GRAY1 ? "gray1"
            : colors == B_CMAP8                   ? "cmap8"
                                                  : "rgb32";
        for (const Shape& shape : shapes) {
            for (const std::vector<uint8>* pattern : { &runs, &noise }) {
                // The name leaves out padding and origin, so two shapes of equal width and height
                // would overwrite each other's seeds. A full name is "gray1_17x3_noise".
                const std::string name = space + "_" + std::to_string(shape.width) + "x"
                    + std::to_string(shape.height) + (pattern == &runs ? "_runs" : "_noise");
                write(roundTrip, name,
                    MakeRoundTripInput(colors, shape.width, shape.height, shape.padding,
                        shape.left, shape.top, *pattern));
            }
        }
    }

    // BODY data of every kind of sample image, whole and cut short in its
    // last row.
    uint8 paletteSeed = 0;
    for (const IlbmRecipe& recipe : SampleIlbmRecipes()) {
        // The HAM flag counts only with 6 or 8 planes here; at any other depth the body is not
        // described as HAM.
        const bool ham = recipe.displayMode.has_value() && (*recipe.displayMode & kCamgHamFlag) != 0
            && (recipe.header.nPlanes == 6 || recipe.header.nPlanes == 8);
        const std::vector<uint8> data = MakeBody(recipe.header, MakePlaneRows(recipe.header, recipe.pixels));
        write(body, recipe.name, MakeBodyInput(recipe.header, ham, paletteSeed, data));
        // The min keeps the subtraction from wrapping on a tiny body: 40 bytes leave 37, and 2
        // leave none. The header is unchanged, so it still announces every row.
        write(body, recipe.name + "_cut", MakeBodyInput(recipe.header, ham, paletteSeed,
            std::span<const uint8>(data).first(data.size() - std::min<size_t>(data.size(), 3))));
        // As 37 is odd, the seed runs through all 256 values before one repeats. A recipe's whole
        // and cut bodies share one palette.
        paletteSeed = uint8(paletteSeed + 37);
    }

    // Images that the display's rules read otherwise, with flag bit 5 set:
    // line palettes of every layout, HAM with 5 planes, Extra-Half-Brite by
    // the CAMG bit, 32 planes, CMYK; each also with bit 7, in the original
    // chipset's colours.
    {
        std::vector<ColorRegister> colorMap;
        for (unsigned index = 0; index < 32; ++index)
            colorMap.push_back({ uint8(index * 8), uint8(index * 3), uint8(255 - index) });
        std::vector<std::array<uint16, 16>> sets(3);
        for (size_t set = 0; set < sets.size(); ++set) {
            // The set number goes into each of the three 4-bit channels and the index is added, so
            // set 2, index 5 gives 0x227. The same register therefore differs from set to set.
            for (size_t index = 0; index < 16; ++index)
                sets[set][index] = uint16(set * 0x111 + index);
        }
        const std::vector<PchgLine> small = { { 1, { 0x1F00 }, { 0x20F0 }, {} }, { 4, { 0x000F }, {}, {} } };
        const std::vector<PchgLine> wide = { { -1, {}, {}, { { 3, 1, 2, 3 } } },
            { 2, {}, {}, { { 40, 9, 8, 7 }, { 1, 200, 100, 50 } } } };
        // At four bytes a colour this makes four colours, as many as two planes can index.
        const std::vector<uint8> cmyk = { 0, 0, 0, 0, 255, 0, 0, 0, 100, 50, 25, 10, 200, 200, 0, 100 };
        const struct {
            const char* name;
            uint8 planes;
            std::optional<uint32> displayMode;
            uint32 chunkId;
            std::vector<uint8> chunk;
        } displaySeeds[] = {
            { "display_sham_ham6", 6, kCamgHamFlag, kShamId, MakeShamData(sets) },
            { "display_ctbl", 4, std::nullopt, kCtblId, MakeColorTableData(std::vector<uint16>(6 * 8, 0x0F0)) },
            { "display_pchg_12bit", 5, std::nullopt, kPchgId, MakePchgData(PchgKind::k12Bit, 0, 6, small, false) },
            { "display_pchg_32bit_huffman", 6, kCamgHalfBriteFlag, kPchgId, MakePchgData(PchgKind::k32Bit, -1, 7, wide, true) },
            { "display_ham5", 5, kCamgHamFlag, 0, {} },
            { "display_32planes", 32, std::nullopt, 0, {} },
            { "display_cmyk", 2, std::nullopt, kCmykId, cmyk },
        };
        for (const auto& seed : displaySeeds) {
            const BitmapHeader header = MakeIlbmHeader(19, 6, seed.planes, kCompressionByteRun1,
                seed.planes == 32 ? kMaskingHasMask : 0);
            std::vector<uint32> pixels(size_t(header.w) * header.h);
            // The multiplication scatters neighbouring indices over 32 bits, and the shift keeps
            // as many top bits as there are planes, so no value outgrows them. With 5 planes,
            // index 1 gives 2654435761 >> 27, which is 19.
            for (size_t index = 0; index < pixels.size(); ++index)
                pixels[index] = uint32(index * 2654435761u) >> (seed.planes == 32 ? 0 : 32 - seed.planes);
            IlbmBuilder builder;
            builder.Header(header);
            // The CMYK seed brings its colours in its own chunk, so it gets no CMAP; nor does the
            // image with more than 8 planes.
            if (seed.chunkId != kCmykId && seed.planes <= 8)
                builder.ColorMap(colorMap);
            if (seed.displayMode.has_value())
                builder.DisplayMode(*seed.displayMode);
            if (seed.chunkId != 0)
                builder.Chunk(seed.chunkId, seed.chunk);
            // The body goes in last because the decoder walks the chunks up to BODY, and colours
            // or a mode placed after it would come too late.
            builder.Body(MakeBody(header, MakePlaneRows(header, pixels)));
            // The second file adds bit 7 and keeps the cap, so the pair differs in its last byte
            // alone. With 10 seeds so far the two bytes are 0x22 and 0xA2.
            const uint8 flags = uint8(0x20 | (seeds % 8));
            written = WriteSeed(decode, seed.name, builder.Bytes(), flags) && written;
            // And as the original chipset shows them, with flag bit 7.
            written = WriteSeed(decode, std::string(seed.name) + "_ocs", builder.Bytes(),
                          uint8(0x80 | flags))
                && written;
            ++seeds;
        }
    }

    // PBM and ACBM files of a few shapes, and the bitmaps the PBM add-on
    // writes.
    for (const uint8 planes : { uint8(1), uint8(5), uint8(8) }) {
        for (const uint16 width : { uint16(7), uint16(16), uint16(33) }) {
            std::vector<uint8> values(size_t(width) * 3);
            // Two of every five values are equal and the others follow the index, which mixes
            // short runs with changing bytes; the mask keeps each value within the planes. With 5
            // planes, indices 0 and 1 give 3, and index 2 gives 58 & 31, which is 26.
            for (size_t index = 0; index < values.size(); ++index)
                values[index] = uint8((index % 5 < 2 ? 3 : index * 29) & ((1u << planes) - 1));
            const std::string shape = std::to_string(planes) + "planes_" + std::to_string(width) + "x3";
            write(pbmDecode, "pbm_" + shape + "_packed",
                MakePbm(MakeIlbmHeader(width, 3, planes), {}, values));
            write(pbmDecode, "pbm_" + shape + "_unpacked",
                MakePbm(MakeIlbmHeader(width, 3, planes, kCompressionNone), {}, values));
            std::vector<uint8> acbm = MakeAcbm(MakeIlbmHeader(width, 3, planes, kCompressionNone), {}, values,
                planes == 8 ? std::optional<uint32>(kCamgHamFlag) : std::nullopt);
            // Bit 3 is set for the ACBM files, while the PBM files above go through write, which
            // leaves it clear.
            written = WriteSeed(pbmDecode, "acbm_" + shape, std::move(acbm), uint8(0x08 | (seeds % 8)))
                && written;
            ++seeds;
        }
    }
    for (const SampleImage& image : SampleBitmaps()) {
        if (!image.name.starts_with("cmap8") && !image.name.starts_with("gray1"))
            continue;
        write(pbmEncode, image.name, image.bytes);
    }
    // Palette files, asked as colour maps (flag bit 6): a BMHD of no pixels
    // and a CMAP, with and without the BMHD, and one cut short of its FORM.
    {
        std::vector<ColorRegister> colorMap;
        for (unsigned index = 0; index < 20; ++index)
            colorMap.push_back({ uint8(index * 12), uint8(255 - index * 5), uint8(index) });
        const std::vector<uint8> palette
            = IlbmBuilder().Header(MakeIlbmHeader(0, 0, 0)).ColorMap(colorMap).Bytes();
        std::vector<uint8> cut = palette;
        // The CMAP is the last chunk, so the cut falls inside it: its 60 bytes become 53, which is
        // 17 whole colours and two bytes of the next.
        cut.resize(cut.size() - 7);
        const std::pair<const char*, std::vector<uint8>> colorMapSeeds[] = {
            { "colormap_ppmtoilbm", palette },
            { "colormap_without_bmhd", IlbmBuilder().ColorMap(colorMap).Bytes() },
            { "colormap_cut", cut },
        };
        for (const auto& [name, bytes] : colorMapSeeds) {
            written = WriteSeed(decode, name, bytes, uint8(0x40 | (seeds % 8))) && written;
            ++seeds;
        }
    }

    // An image with every fact beyond its pixels that describe reports:
    // texts, DPI, GRAB and each kind of colour range.
    {
        const BitmapHeader header = MakeIlbmHeader(19, 3, 4);
        std::vector<uint32> pixels(size_t(header.w) * header.h);
        for (size_t index = 0; index < pixels.size(); ++index)
            pixels[index] = uint32(index % 16);
        // A true-colour cell of a DRNG is four bytes, the cell and its red, green and blue; a
        // register cell is two, the cell and the register.
        const uint8 colorCells[] = { 4, 0x10, 0x20, 0x30 };
        const uint8 registerCells[] = { 5, 2 };
        IlbmBuilder builder;
        builder.Header(header)
            .DisplayMode(0x8004)
            .Dpi(72, 72)
            .Grab(1, -1)
            .Crng(16384, 1, 1, 7)
            .Ccrt(1, 2, 5, 0, 250000)
            .Drng(0, 3, 100, 1, colorCells, registerCells)
            .Text(FourCharCode("NAME"), "name")
            .Text(FourCharCode("AUTH"), "author")
            .Text(FourCharCode("ANNO"), "annotation")
            .Text(FourCharCode("(c) "), "copyright")
            .Body(MakeBody(header, MakePlaneRows(header, pixels)));
        written = WriteSeed(decode, "every_fact", builder.Bytes(), uint8(seeds % 8)) && written;
        ++seeds;
    }

    // The images of pixels, small, of each kind that their readers know.
    {
        constexpr uint32 kWidth = 13;
        constexpr uint32 kHeight = 9;
        std::vector<uint8> gray;
        std::vector<uint8> rgb;
        std::vector<uint8> rgba;
        std::vector<uint8> cmyk;
        std::vector<uint8> indices;
        // The buffers grow in step over 117 pixels: one byte a pixel in gray and indices, three in
        // rgb, four in rgba and cmyk. Products past 255 wrap, which only varies the pattern, but
        // indices must stay inside the colour table below, and 0 to 6 do.
        for (uint32 pixel = 0; pixel < kWidth * kHeight; ++pixel) {
            gray.push_back(uint8(pixel * 3));
            for (uint8 sample : { uint8(pixel * 5), uint8(pixel * 11), uint8(255 - pixel) }) {
                rgb.push_back(sample);
                rgba.push_back(sample);
                cmyk.push_back(sample);
            }
            rgba.push_back(uint8(pixel * 17));
            cmyk.push_back(uint8(pixel));
            indices.push_back(uint8(pixel % 7));
        }
        // Eight entries, since the size of a GIF colour table is a power of two.
        const std::vector<GifColorType> colors = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 },
            { 0, 0, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 255, 255, 255 }, { 9, 9, 9 } };
        const auto bytesOf = [](const std::string& text) {
            return std::vector<uint8>(text.begin(), text.end());
        };
        std::string ppm16 = "P6\n2 2\n65535\n";
        // Four pixels of three samples, two bytes each, need exactly 24 bytes after the header.
        ppm16.append(24, '\x7f');
        // Raw samples may contain zero bytes, at which a string built from a plain literal would
        // end, so two entries give their length. For pbm_raw it is 11: seven header bytes and two
        // rows of two bytes, as nine one-bit pixels need two. Change the length together with the
        // text.
        const std::pair<const char*, std::string> images[] = {
            { "jpeg_gray", MakeJpeg(kWidth, kHeight, 1, gray) },
            { "jpeg_rgb", MakeJpeg(kWidth, kHeight, 3, rgb) },
            { "jpeg_progressive", MakeJpeg(kWidth, kHeight, 3, rgb, 0, true) },
            { "jpeg_cmyk", MakeJpeg(kWidth, kHeight, 4, cmyk) },
            { "jpeg_turned", MakeJpeg(kWidth, kHeight, 3, rgb, 6) },
            { "gif", MakeGif(kWidth, kHeight, indices, colors, -1) },
            { "gif_interlaced_transparent", MakeGif(kWidth, kHeight, indices, colors, 2, true) },
            { "webp_lossy", MakeLossyWebp(kWidth, kHeight, rgb) },
            { "webp_lossless", MakeLosslessWebp(kWidth, kHeight, rgba) },
            { "pbm_plain", "P1\n# c\n3 2\n1 0 1\n010\n" },
            { "pbm_raw", std::string("P4 9 2\n\xaa\x80\x55\x00", 11) },
            { "pgm_plain", "P2 2 2 300\n0 300\n150 7\n" },
            { "ppm_plain", "P3 1 2 255 1 2 3 4 5 6" },
            { "ppm_raw_16", ppm16 },
            { "pam_rgba", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nabcd" },
            { "pam_gray_alpha",
                std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nENDHDR\n\x01\x02\x03\x04"
                            "\x05\x06\x07\x08", 56) },
        };
        for (const auto& [name, bytes] : images)
            write(raster, name, bytesOf(bytes));
    }

    if (!written) {
        std::fprintf(stderr, "tarnwick_make_corpus: cannot write into %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu seeds in %s\n", seeds, argv[1]);
    return 0;
}
