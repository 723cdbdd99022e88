/*
 * Decodes the BMHD bytes, adjusts palettes and emits the Be bitmap header, keeping no state
 * between calls. The palette functions edit the caller's array in place. Half-brite twins are
 * computed from the registers as they stand, so a later change to the lower 32 does not reach
 * their twins. WriteBeBitmapHeader fills the caller's image description, then gives notice, then
 * writes, and sets the written flag last.
 */
#include "chunk_rules.h"

#include "formats/be_bitmap.h"
#include "formats/stream.h"

BitmapHeader DecodeIlbmHeader(const unsigned char (&bytes)[kBmhdBytes])
{
    BitmapHeader header;
    header.w = ReadBigEndian16(bytes + 0);
    header.h = ReadBigEndian16(bytes + 2);
    // Positions and page sizes are signed: a stored 0xFFFF becomes -1.
    header.x = int16(ReadBigEndian16(bytes + 4));
    header.y = int16(ReadBigEndian16(bytes + 6));
    header.nPlanes = bytes[8];
    header.masking = bytes[9];
    header.compression = bytes[10];
    header.pad1 = bytes[11];
    header.transparentColor = ReadBigEndian16(bytes + 12);
    header.xAspect = bytes[14];
    header.yAspect = bytes[15];
    header.pageWidth = int16(ReadBigEndian16(bytes + 16));
    header.pageHeight = int16(ReadBigEndian16(bytes + 18));
    return header;
}

bool IsHam(uint32 displayMode, uint8 planes, bool display)
{
    if ((displayMode & kCamgHamFlag) == 0)
        return false;
    return planes == kHam6Planes || planes == kHam8Planes
        || (display && (planes == kHam5Planes || planes == kHam7Planes));
}

bool ExpandHalfBrite(Palette& palette, size_t entries, uint8 planes)
{
    if (entries != kHalfBriteRegisters || planes != kHalfBritePlanes)
        return false;
    SetHalfBriteTwins(palette, HalfBriteTwins::kEightBit);
    return true;
}

void SetHalfBriteTwins(Palette& palette, HalfBriteTwins twins)
{
    // Reads stay in the lower 32 registers and writes in the upper 32, so no twin is made from
    // another twin. A component of 0xB0 gives 88 with kEightBit, but 5 * 17 = 85 with kOcs.
    for (size_t index = 0; index < kHalfBriteRegisters; ++index) {
        const ColorRegister& full = palette[index];
        // The 4-bit value n is the upper nibble; (n >> 1) * 17 is its half.
        palette[index + kHalfBriteRegisters] = twins == HalfBriteTwins::kOcs
            ? ColorRegister { uint8((full.red >> 5) * 17), uint8((full.green >> 5) * 17),
                  uint8((full.blue >> 5) * 17) }
            : ColorRegister { uint8(full.red >> 1), uint8(full.green >> 1),
                  uint8(full.blue >> 1) };
    }
}

void ScaleFourBitPalette(Palette& palette, size_t entries)
{
    // All entries are tested before any is changed, so one set low nibble leaves the whole palette
    // untouched.
    for (size_t index = 0; index < entries; ++index) {
        const ColorRegister& entry = palette[index];
        if (((entry.red | entry.green | entry.blue) & 0x0F) != 0)
            return;
    }
    for (size_t index = 0; index < entries; ++index) {
        ColorRegister& entry = palette[index];
        entry.red = uint8(entry.red | (entry.red >> 4));
        entry.green = uint8(entry.green | (entry.green >> 4));
        entry.blue = uint8(entry.blue | (entry.blue >> 4));
    }
}

void FillGreyRamp(Palette& palette, uint8 planes, bool ham)
{
    // HAM with 7 or 8 planes gets 64 levels, with fewer planes 16.
    const unsigned levelPlanes = ham ? (planes >= kHam7Planes ? 6 : 4) : planes;
    if (levelPlanes < 1 || levelPlanes > kMaxPalettePlanes)
        return;
    const unsigned levels = 1u << levelPlanes;
    for (unsigned index = 0; index < levels; ++index) {
        // At least one plane means at least two levels, so the divisor is never 0. Two planes give
        // 0, 85, 170 and 255.
        const uint8 grey = uint8(index * 255 / (levels - 1));
        palette[index] = { grey, grey, grey };
    }
}

bool WriteBeBitmapHeader(BPositionIO* destination, const BitmapHeader& header,
    color_space colors, const Palette& palette, size_t paletteEntries, DecodedImage* image,
    const HeaderNotice& notice)
{
    if (image != nullptr) {
        image->colors = colors;
        image->paletteEntries = paletteEntries;
        // With no entries, the image's palette keeps its previous contents.
        if (paletteEntries > 0)
            image->palette = palette;
        if (notice.function != nullptr)
            notice.function(notice.context, *image);
    }
    const uint32 rowBytes = PixelBytesPerRow(colors, header.w);
    // BRect edges are inclusive, so a width of 320 gives a right edge of 319.
    const TranslatorBitmap bitmap {
        B_TRANSLATOR_BITMAP,
        BRect(0.0f, 0.0f, float(header.w) - 1.0f, float(header.h) - 1.0f),
        rowBytes,
        colors,
        rowBytes * header.h,
    };
    unsigned char bytes[kBitmapHeaderBytes];
    EncodeBitmapHeader(bitmap, bytes);
    if (!WriteExactly(destination, bytes, sizeof(bytes)))
        return false;
    if (image != nullptr)
        image->headerWritten = true;
    return true;
}
