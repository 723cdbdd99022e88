// IFF ILBM, the interleaved bitmap of EA IFF 85, as Tarnwick reads and
// writes it.
//
// A stream is one FORM: "FORM", a 32-bit big-endian size (the bytes after
// the size field), and the form type "ILBM", followed by chunks. Each chunk
// is a 4-character id, a 32-bit big-endian size taken as signed (the data
// bytes, not counting this header or the pad byte), the data, and one pad
// byte when the size is odd, so that every chunk starts at an even offset.
//
//   BMHD  20 bytes: w, h (uint16), x, y (int16), nPlanes, masking,
//         compression, pad1 (uint8), transparentColor (uint16), xAspect,
//         yAspect (uint8), pageWidth, pageHeight (int16).
//   CMAP  3 bytes per colour register: red, green, blue.
//   CAMG  a 32-bit display mode word; bit 0x800 marks HAM (6 or 8 planes),
//         bit 0x80 Extra-Half-Brite.
//   BODY  the rows, top first. Each row is nPlanes plane rows, plane 0
//         first, then one mask plane row when masking is 1. A plane row is
//         the width rounded up to 16 pixels, one bit a pixel, high bit
//         leftmost. Bit p of a pixel's value is its bit in plane p; with 24
//         planes, planes 0-7 are red, 8-15 green, 16-23 blue, least
//         significant bit first.
//
// Chunks that the display hardware's rules add (read only when asked):
//
//   CMYK  4 bytes per colour register: cyan, magenta, yellow, black; a
//         palette for images without a CMAP.
//   SHAM  a UWORD version (0), then for each line 16 UWORD registers
//         0x0RGB; a chunk of half as many sets gives one to each pair of
//         lines, as interlaced pictures have.
//   CTBL, BEAM  for each line n UWORD registers 0x0RGB, n = size / h / 2.
//   PCHG  palette changes line by line. A 20-byte header: UWORD
//         compression (0 none, 1 Huffman), UWORD flags (1 12-bit changes,
//         2 32-bit changes, 4 alpha), WORD start line, UWORD line count,
//         changed lines, min register, max register, max changes, ULONG
//         total changes. With Huffman, a ULONG tree size and a ULONG
//         unpacked size, the tree (WORD nodes, the root last) and the packed
//         bits follow. The data: a line mask of (line count + 31) / 32
//         ULONGs, most significant bit first, then for each changed line
//         either UBYTE n16, UBYTE n32 and n16 + n32 UWORDs register << 12 |
//         0xRGB (the second group for registers 16-31), or a UWORD count
//         and that many {UWORD register; UBYTE alpha, red, blue, green}.
//         A change holds for the lines below it until another.
//
// With compression 1 every plane row is packed on its own with ByteRun1:
// a control byte n, taken as signed, is followed by n + 1 literal bytes
// (0..127), or by one byte repeated 1 - n times (-1..-127); -128 is a no-op.
#pragma once

#include "SupportDefs.h"

#include <cstddef>

constexpr uint32 kFormId = FourCharCode("FORM");
constexpr uint32 kIlbmId = FourCharCode("ILBM");
constexpr uint32 kBmhdId = FourCharCode("BMHD");
constexpr uint32 kCmapId = FourCharCode("CMAP");
constexpr uint32 kCamgId = FourCharCode("CAMG");
constexpr uint32 kBodyId = FourCharCode("BODY");
constexpr uint32 kCmykId = FourCharCode("CMYK");
constexpr uint32 kShamId = FourCharCode("SHAM");
constexpr uint32 kCtblId = FourCharCode("CTBL");
constexpr uint32 kBeamId = FourCharCode("BEAM");
constexpr uint32 kPchgId = FourCharCode("PCHG");

// The layouts of SHAM and PCHG, for their readers and writers.
constexpr size_t kShamVersionBytes = 2;
constexpr size_t kShamRegisters = 16;
constexpr size_t kPchgHeaderBytes = 20;
constexpr uint16 kPchgCompressionNone = 0;
constexpr uint16 kPchgCompressionHuffman = 1;
constexpr uint16 kPchgFlag12Bit = 1;
constexpr uint16 kPchgFlag32Bit = 2;
constexpr size_t kPchg12BitRegisters = 32;  // a 12-bit change names registers 0-31
constexpr size_t kPchg32BitChangeBytes = 6; // register, alpha, red, blue, green

constexpr size_t kFormHeaderBytes = 12; // "FORM", size, "ILBM"
constexpr size_t kChunkHeaderBytes = 8; // id, size
constexpr size_t kBmhdBytes = 20;
constexpr size_t kCamgBytes = 4;
constexpr size_t kColorRegisterBytes = 3;
constexpr size_t kMaxColorRegisters = 256;
constexpr size_t kMaxCmapBytes = kColorRegisterBytes * kMaxColorRegisters; // 768

constexpr uint32 kCamgHamFlag = 0x800;
constexpr uint32 kCamgHalfBriteFlag = 0x80;
constexpr uint32 kCamgHiresFlag = 0x8000;     // 640 pixels a line
constexpr uint32 kCamgSuperHiresFlag = 0x20;  // 1280 pixels a line (ECS, AGA)
constexpr uint32 kCamgLaceFlag = 0x4;         // interlaced: twice the lines
constexpr uint32 kCamgResolutionBits = kCamgHiresFlag | kCamgSuperHiresFlag | kCamgLaceFlag;
constexpr uint8 kMaskingHasMask = 1;    // a mask plane row follows each row's planes
constexpr uint8 kMaskingHasTransparentColor = 2; // pixels of transparentColor are not there
constexpr uint8 kCompressionNone = 0;
constexpr uint8 kCompressionByteRun1 = 1;
constexpr uint8 kTrueColorPlanes = 24;
constexpr uint8 kMaxPalettePlanes = 8;
// True colour with an alpha plane set: planes 24-31 hold alpha, least
// significant bit first.
constexpr uint8 kTrueColorAlphaPlanes = 32;
constexpr size_t kCmykRegisterBytes = 4;
constexpr size_t kMaxCmykBytes = kCmykRegisterBytes * kMaxColorRegisters; // 1024

// HAM6 and HAM8 hold the modify code in two of their planes. An
// Extra-Half-Brite image has 6 planes and 32 registers, shown also at half
// their brightness as colours 32 to 63.
constexpr uint8 kHam6Planes = 6;
constexpr uint8 kHam8Planes = 8;
constexpr uint8 kHamCodePlanes = 2;
constexpr uint8 kHalfBritePlanes = 6;
constexpr size_t kHalfBriteRegisters = 32;
// HAM with one plane fewer (5 or 7) reads the missing top plane as 0.
constexpr uint8 kHam5Planes = 5;
constexpr uint8 kHam7Planes = 7;

constexpr size_t kMaxLiteralRun = 128;  // control bytes 0..127
constexpr size_t kMaxReplicateRun = 128; // control bytes -1..-127 give 2..128
constexpr int8 kByteRun1NoOp = -128;

// The BMHD fields in host byte order.
struct BitmapHeader {
    uint16 w;
    uint16 h;
    int16 x;
    int16 y;
    uint8 nPlanes;
    uint8 masking;
    uint8 compression;
    uint8 pad1;
    uint16 transparentColor;
    uint8 xAspect;
    uint8 yAspect;
    int16 pageWidth;
    int16 pageHeight;
};

// One colour register; an array of them has the byte layout of CMAP data.
struct ColorRegister {
    uint8 red;
    uint8 green;
    uint8 blue;
};

static_assert(sizeof(ColorRegister) == kColorRegisterBytes);

// Row geometry. Every plane row, packed or not, unpacks to PlaneRowBytes.
constexpr uint32 WordsPerRow(uint32 width) { return (width + 15) >> 4; }
constexpr uint32 PlaneRowBytes(uint32 width) { return 2 * WordsPerRow(width); }
constexpr uint32 PlanesPerRow(const BitmapHeader& header)
{
    return header.nPlanes + (header.masking == kMaskingHasMask ? 1 : 0);
}

// The worst case of ByteRun1 for n input bytes: one control byte for every
// started 128 bytes.
constexpr uint32 MaxPackedBytes(uint32 inputBytes)
{
    return inputBytes + ((inputBytes + 127) >> 7);
}

// Big-endian integers in stream bytes.
constexpr uint16 ReadBigEndian16(const unsigned char* bytes)
{
    return uint16((uint16(bytes[0]) << 8) | bytes[1]);
}

constexpr uint32 ReadBigEndian32(const unsigned char* bytes)
{
    return (uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8)
        | uint32(bytes[3]);
}

constexpr void WriteBigEndian16(unsigned char* bytes, uint16 value)
{
    bytes[0] = uint8(value >> 8);
    bytes[1] = uint8(value);
}

constexpr void WriteBigEndian32(unsigned char* bytes, uint32 value)
{
    bytes[0] = uint8(value >> 24);
    bytes[1] = uint8(value >> 16);
    bytes[2] = uint8(value >> 8);
    bytes[3] = uint8(value);
}
