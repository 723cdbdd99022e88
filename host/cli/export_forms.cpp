/*
 * Turns a PlaneImage, which holds one value a pixel, into the bytes that export writes: bitplanes,
 * a mask, a palette file or KEY=VALUE facts. SliceBitplanes and SliceMask share SliceRow and
 * differ in the test they pass it and in where each row lands. EncodePalette builds text through
 * AppendFormatted and binary numbers through AppendBigEndian, and its 12-bit forms get their
 * colours from FourBitColor. Nothing here opens a file or keeps state between calls.
 */
#include "export_forms.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

// Rounds up to 16 pixels: width 1 gives 2 bytes, 17 gives 4 and 320 gives 40. The width is widened
// before 15 is added, so a 64-bit size_t does not wrap.
size_t BitplaneRowBytes(uint32 width)
{
    return (size_t(width) + 15) / 16 * 2;
}

namespace {

// Sets in `row` the bit of every pixel of row `y` for which `bit` says so.
template<typename PixelBit>
void SliceRow(const PlaneImage& image, size_t y, uint8* row, PixelBit bit)
{
    // Clears the padding past the width too; the loop below only ever sets bits.
    std::fill(row, row + BitplaneRowBytes(image.width), uint8(0));
    for (size_t x = 0; x < image.width; ++x) {
        // Pixel 10 lands in byte 1 as 0x80 >> 2, which is 0x20.
        if (bit(y * image.width + x))
            row[x / 8] |= uint8(0x80 >> (x % 8));
    }
}

} // namespace

std::vector<uint8> SliceBitplanes(const PlaneImage& image, BitplaneLayout layout)
{
    const size_t rowBytes = BitplaneRowBytes(image.width);
    std::vector<uint8> planes(rowBytes * image.height * image.planes);
    for (size_t plane = 0; plane < image.planes; ++plane) {
        for (size_t y = 0; y < image.height; ++y) {
            // For 4 planes of 200 rows, row 1 of plane 2 is row 1 * 4 + 2 = 6 when interleaved and
            // 2 * 200 + 1 = 401 when planar.
            const size_t row = layout == BitplaneLayout::kInterleaved
                ? y * image.planes + plane
                : plane * image.height + y;
            // Plane 0 takes the lowest bit of each value: a pixel of value 5 is set in planes 0
            // and 2.
            SliceRow(image, y, planes.data() + row * rowBytes,
                [&](size_t pixel) { return (image.values[pixel] >> plane) & 1; });
        }
    }
    return planes;
}

std::vector<uint8> SliceMask(const PlaneImage& image, bool invert)
{
    const size_t rowBytes = BitplaneRowBytes(image.width);
    std::vector<uint8> mask(rowBytes * image.height);
    for (size_t y = 0; y < image.height; ++y) {
        SliceRow(image, y, mask.data() + y * rowBytes, [&](size_t pixel) {
            // An empty `opaque` stands for an image that hides nothing. Inverting flips the
            // pixels' bits but not the padding, which SliceRow keeps clear.
            const bool there = image.opaque.empty() || image.opaque[pixel] != 0;
            return there != invert;
        });
    }
    return mask;
}

std::optional<PaletteForm> PaletteFormOf(std::string_view path)
{
    struct Extension {
        std::string_view text;
        PaletteForm form;
    };
    static constexpr Extension kExtensions[] = {
        { ".gpl", PaletteForm::kGimp },
        { ".pal", PaletteForm::kJasc },
        { ".act", PaletteForm::kAdobe },
        { ".rgb4", PaletteForm::kRgb4 },
        { ".rgb32", PaletteForm::kRgb32 },
        { ".s", PaletteForm::kCopperList },
        { ".h", PaletteForm::kCArray },
    };
    // A dot at the very start counts, because with -t the whole name may be just ".pal". A dot
    // before the last slash belongs to a folder and names no form.
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == path.npos || (slash != path.npos && dot < slash))
        return std::nullopt;
    std::string extension(path.substr(dot));
    // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
    // behaviour is undefined.
    for (char& character : extension)
        character = char(std::tolower(uint8(character)));
    for (const Extension& known : kExtensions) {
        if (extension == known.text)
            return known.form;
    }
    return std::nullopt;
}

namespace {

// The nearest n for which n * 17 is the component: 8 gives 0, 9 gives 1, and 255 gives 263 / 17 =
// 15, so the result fits 4 bits.
uint16 FourBits(uint8 component)
{
    return uint16((component + 8) / 17);
}

// Keeps at most 127 characters a call. snprintf returns the length it wanted, or a negative number
// on failure, hence the clamp. Text of unbounded length, such as a palette's name, must be
// appended directly.
void AppendFormatted(std::string& text, const char* format, auto... values)
{
    char line[128];
    const int length = std::snprintf(line, sizeof(line), format, values...);
    text.append(line, size_t(std::clamp(length, 0, int(sizeof(line)) - 1)));
}

// Appends the lowest `size` bytes of `value`, highest first: 0x0F80 with size 2 gives 0F 80.
void AppendBigEndian(std::string& bytes, uint32 value, int size)
{
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        bytes += char(uint8(value >> shift));
}

std::string Identifier(std::string_view name)
{
    // A leading digit, or nothing, takes a '_' before it.
    std::string identifier;
    if (name.empty() || std::isdigit(uint8(name[0])))
        identifier = "_";
    for (char character : name)
        identifier += std::isalnum(uint8(character)) ? character : '_';
    return identifier;
}

// Colour registers 0x180 on, two bytes apart.
constexpr uint32 kColor00 = 0x0180;
// AGA's BPLCON3: the bank of 32 registers in bits 15-13, LOCT (bit 9) for
// the low nibbles, and PF2OF at 3 (bits 12-10), its value after reset.
constexpr uint32 kBplcon3 = 0x0106;
constexpr uint32 kBplcon3Base = 0x0C00;
constexpr uint32 kLoct = 0x0200;
// Serves both as the size of an AGA bank and as the most registers that FitsOriginalChipset
// accepts.
constexpr size_t kBankRegisters = 32;

// Writes register moves only, without the wait that ends a copper list, so the lines belong inside
// a longer list.
void AppendCopperList(std::string& text, std::span<const ColorRegister> colors)
{
    if (FitsOriginalChipset(colors)) {
        text += "; copper list: colour registers (OCS/ECS)\n";
        for (size_t index = 0; index < colors.size(); ++index)
            AppendFormatted(text, "\tdc.w\t$%04X,$%04X\n", unsigned(kColor00 + 2 * index),
                unsigned(FourBitColor(colors[index])));
        return;
    }
    text += "; copper list: colour registers, high then low nibbles, bank by bank (AGA)\n";
    // Register 40 is number 8 of bank 1: BPLCON3 takes $2C00 for the high nibbles and $2E00 for
    // the low ones, and the colour goes to $0190 each time.
    for (size_t first = 0; first < colors.size(); first += kBankRegisters) {
        const size_t end = std::min(colors.size(), first + kBankRegisters);
        const uint32 bank = uint32(first / kBankRegisters) << 13;
        // The order matters: on AGA a write with LOCT clear sets both nibbles of a component, so
        // the low ones must come second or they would be lost.
        for (bool low : { false, true }) {
            AppendFormatted(text, "\tdc.w\t$%04X,$%04X\n", unsigned(kBplcon3),
                unsigned(kBplcon3Base | bank | (low ? kLoct : 0)));
            for (size_t index = first; index < end; ++index) {
                const ColorRegister& color = colors[index];
                const int shift = low ? 0 : 4;
                // Red 0xAB, green 0xCD and blue 0xEF give $0ACE in the high pass and $0BDF in the
                // low one.
                const unsigned word = (((color.red >> shift) & 0xF) << 8)
                    | (((color.green >> shift) & 0xF) << 4) | ((color.blue >> shift) & 0xF);
                AppendFormatted(text, "\tdc.w\t$%04X,$%04X\n",
                    unsigned(kColor00 + 2 * (index - first)), word);
            }
        }
    }
    // Goes back to bank 0 with LOCT clear, so that later colour moves reach registers 0 to 31 in
    // the usual way.
    AppendFormatted(text, "\tdc.w\t$%04X,$%04X\n", unsigned(kBplcon3), unsigned(kBplcon3Base));
}

} // namespace

uint16 FourBitColor(const ColorRegister& color)
{
    return uint16(FourBits(color.red) << 8 | FourBits(color.green) << 4 | FourBits(color.blue));
}

bool FitsOriginalChipset(std::span<const ColorRegister> colors)
{
    if (colors.size() > kBankRegisters)
        return false;
    // A multiple of 17 has two equal nibbles, as 0x33 has, so 4 bits hold it without loss.
    return std::all_of(colors.begin(), colors.end(), [](const ColorRegister& color) {
        return color.red % 17 == 0 && color.green % 17 == 0 && color.blue % 17 == 0;
    });
}

std::string EncodePalette(PaletteForm form, std::span<const ColorRegister> colors,
    std::string_view name)
{
    std::string bytes;
    switch (form) {
    case PaletteForm::kGimp:
        bytes = "GIMP Palette\nName: " + std::string(name) + "\nColumns: 16\n#\n";
        for (size_t index = 0; index < colors.size(); ++index)
            AppendFormatted(bytes, "%3u %3u %3u\tIndex %zu\n", unsigned(colors[index].red),
                unsigned(colors[index].green), unsigned(colors[index].blue), index);
        break;
    case PaletteForm::kJasc:
        AppendFormatted(bytes, "JASC-PAL\r\n0100\r\n%zu\r\n", colors.size());
        for (const ColorRegister& color : colors)
            AppendFormatted(bytes, "%u %u %u\r\n", unsigned(color.red), unsigned(color.green),
                unsigned(color.blue));
        break;
    case PaletteForm::kAdobe:
        // 256 entries, those the image lacks black.
        for (size_t index = 0; index < 256; ++index) {
            const ColorRegister color = index < colors.size() ? colors[index] : ColorRegister {};
            bytes += char(color.red);
            bytes += char(color.green);
            bytes += char(color.blue);
        }
        break;
    case PaletteForm::kRgb4:
        for (const ColorRegister& color : colors)
            AppendBigEndian(bytes, FourBitColor(color), 2);
        break;
    case PaletteForm::kRgb32:
        // The header of a LoadRGB32 table: the count in the high word, the first register, 0, in
        // the low one. The zero long after the colours ends the table.
        AppendBigEndian(bytes, uint32(colors.size()) << 16, 4);
        for (const ColorRegister& color : colors) {
            // LoadRGB32 takes 32 bits a component; repeating the byte makes 0xAB into 0xABABABAB
            // and 255 into the full scale.
            for (uint8 component : { color.red, color.green, color.blue })
                AppendBigEndian(bytes, uint32(component) * 0x01010101u, 4);
        }
        AppendBigEndian(bytes, 0, 4);
        break;
    case PaletteForm::kCopperList:
        bytes = "; " + std::string(name) + "\n";
        AppendCopperList(bytes, colors);
        break;
    case PaletteForm::kCArray: {
        const std::string identifier = Identifier(name);
        AppendFormatted(bytes, "/* %zu colour registers, 0x0RGB */\n", colors.size());
        bytes += "static const unsigned short " + identifier + "[";
        AppendFormatted(bytes, "%zu] = {", colors.size());
        for (size_t index = 0; index < colors.size(); ++index) {
            bytes += index % 8 == 0 ? "\n    " : " ";
            AppendFormatted(bytes, "0x%04X,", unsigned(FourBitColor(colors[index])));
        }
        bytes += "\n};\n";
        break;
    }
    }
    return bytes;
}

std::string InfoLines(const PlaneImage& image)
{
    // HAM is tested first, and 7 planes or more count as ham8.
    const char* mode = image.ham ? (image.planes >= 7 ? "ham8" : "ham6")
        : image.extraHalfBrite  ? "ehb"
                                : "palette";
    const char* masking = image.masking == kMaskingHasMask ? "plane"
        : image.masking == kMaskingHasTransparentColor    ? "color"
        : image.masking == 0                              ? "none"
                                                          : "lasso";
    std::string text;
    // Each call is cut at 127 characters, so further facts may need a call of their own, as the
    // next ones have.
    AppendFormatted(text, "WIDTH=%u\nHEIGHT=%u\nPLANES=%u\nROW_BYTES=%zu\nMODE=%s\n",
        unsigned(image.width), unsigned(image.height), unsigned(image.planes),
        BitplaneRowBytes(image.width), mode);
    AppendFormatted(text, "PALETTE_SIZE=%zu\nMASKING=%s\n", OwnRegisters(image), masking);
    if (image.masking == kMaskingHasTransparentColor)
        AppendFormatted(text, "TRANSPARENT_COLOR=%u\n", unsigned(image.transparentColor));
    return text;
}
