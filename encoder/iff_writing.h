// What the writers of IFF bitmaps (ILBM, PBM) share: the Be bitmap header
// and the image and rows that it gives, the options that both
// formats take alike, the BMHD and CMAP chunks, a source row read through a
// bounded buffer, and the FORM and BODY sizes rewritten after a packed
// BODY.
#pragma once

#include "DataIO.h"
#include "SupportDefs.h"
#include "encoder.h"

#include "formats/be_bitmap.h"
#include "formats/ilbm.h"

#include <cstddef>
#include <optional>
#include <span>

// A CMAP of black and white: register 0 white, register 1 black, as a set
// B_GRAY1 bit is black.
constexpr uint32 kGrayRegisters = 2;
// A CMAP of the system colour map, all of it.
constexpr uint32 kSystemRegisters = 256;

// Row bytes past the pixels are read through the row buffer in pieces of at
// most this size, so that a header announcing huge rows cannot make the
// writer allocate them. A row of 65535 B_RGB32 pixels is 262140 bytes, so
// the pixels of every row fit in the first piece.
constexpr uint32 kMaxRowBufferBytes = 1 << 20;

// The image and its source rows, as the Be bitmap header gives them.
struct SourceImage {
    color_space colors;
    uint16 width;
    uint16 height;
    uint32 rowBytes;   // a source row, pixels and padding
    uint32 pixelBytes; // the bytes of a source row that hold pixels
};

// Reads the Be bitmap header at the source's position. Refuses a header
// that fails the validity rule, bounds whose extent is not finite or does
// not fit the 16-bit BMHD fields (converting such a value to an integer is
// undefined) and, since nothing may be read beyond a row as read, rows too
// short for their pixels.
std::optional<SourceImage> ReadSourceImage(BPositionIO* source);

// The caller's colour map for a B_CMAP8 image (`indexed`), 2 to 256 whole
// registers, borrowed from `options` into `ownPalette` with its count in
// `colorRegisters`; no palette given leaves both alone. False for a palette
// of another size, or given for another colour space.
[[nodiscard]] bool ApplyPaletteOption(const EncodeOptions& options, bool indexed,
    uint32& colorRegisters, std::span<const ColorRegister>& ownPalette);

// The BMHD's aspect: the values given, each of which must fit its byte, or 1.
[[nodiscard]] bool ApplyAspectOptions(const EncodeOptions& options, uint8& xAspect,
    uint8& yAspect);

// The CMAP data and the pad byte that follows an odd count of them.
constexpr uint32 PaddedCmapDataBytes(uint32 colorRegisters)
{
    const uint32 dataBytes = uint32(kColorRegisterBytes) * colorRegisters;
    return dataBytes + dataBytes % 2;
}

// The FORM size field counts the form type and every chunk: 4 for the form
// type, the BMHD chunk, the CMAP chunk and its pad byte when there is one,
// the CAMG chunk when there is one, `extraBytes` of further chunks, and
// the BODY chunk header. The BODY data and its pad byte come on top.
constexpr uint32 FixedFormBytes(uint32 colorRegisters, bool displayMode, uint32 extraBytes = 0)
{
    const uint32 cmapBytes = colorRegisters == 0
        ? 0
        : uint32(kChunkHeaderBytes) + PaddedCmapDataBytes(colorRegisters);
    const uint32 camgBytes = displayMode ? uint32(kChunkHeaderBytes + kCamgBytes) : 0;
    return 4 + uint32(kChunkHeaderBytes + kBmhdBytes) + cmapBytes + camgBytes + extraBytes
        + uint32(kChunkHeaderBytes);
}

// The 20 BMHD bytes of `header`.
void EncodeBmhd(const BitmapHeader& header, unsigned char (&bytes)[kBmhdBytes]);

// The CMAP chunk, header, registers and pad byte: `ownPalette` when it is
// not empty (colorRegisters entries), white and black for kGrayRegisters,
// or else the system colour map's first `colorRegisters` colours. `bytes`
// must hold kChunkHeaderBytes + kMaxCmapBytes + 1. Returns its length.
size_t EncodeColorMap(std::span<const ColorRegister> ownPalette, uint32 colorRegisters,
    unsigned char* bytes);

// Reads one source row of `rowBytes` bytes. Its first min(rowBytes, buffer
// size) bytes, which hold all of its pixels, land at the start of `buffer`;
// the rest of a longer row passes through the buffer after its first
// `keptBytes` bytes, which it leaves alone.
[[nodiscard]] bool ReadRow(BPositionIO* source, std::span<uint8> buffer, uint32 rowBytes,
    uint32 keptBytes);

// After a packed BODY: its pad byte, then the FORM size (at `formStart` +
// 4) and the BODY size (at `bodySizePosition`) in place. A chunk of odd
// size is followed by a zero pad byte that its size does not count and the
// FORM size does.
[[nodiscard]] bool RewriteSizes(BPositionIO* destination, uint32 fixedFormBytes, off_t formStart,
    off_t bodySizePosition, uint32 packedBodyBytes);
