// Builds IFF ILBM streams for tests and samples: chunks with computed sizes
// and pad bytes, BMHD, CMAP, CAMG, text, DPI, GRAB, CRNG, CCRT, DRNG and
// BODY chunks from plain values, each laid out field by field here, BODY
// data from pixel values (unpacked or ByteRun1-packed, one plane row at a
// time), and raw bytes for the odd cases.
#pragma once

#include "formats/chunk.h"
#include "formats/ilbm.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// A header with the fields the decoder reads; the rest are plain defaults
// (aspect 10:11, page of the image's size).
BitmapHeader MakeIlbmHeader(uint16 width, uint16 height, uint8 planes,
    uint8 compression = kCompressionByteRun1, uint8 masking = 0);

// The 20 BMHD bytes of `header`.
std::vector<uint8> EncodeIlbmHeader(const BitmapHeader& header);

// ByteRun1 for one plane row: runs of two or more equal bytes are replicate
// runs, everything else literal runs, each at most 128 bytes.
std::vector<uint8> PackByteRun1(std::span<const uint8> row);

// The plane rows of an image, row by row: `pixels` holds w * h values, top
// row first, and bit p of a value is the pixel's bit in plane p (so with 24
// planes a value is red | green << 8 | blue << 16). With masking 1 each row
// also gets a mask plane row whose bits are set where the value is not 0.
// Pixels beyond w in the last plane word are 0.
std::vector<uint8> MakePlaneRows(const BitmapHeader& header, std::span<const uint32> pixels);

// BODY data from plane rows as MakePlaneRows lays them out: stored as they
// are with compression 0, every plane row packed on its own with 1.
std::vector<uint8> MakeBody(const BitmapHeader& header, std::span<const uint8> planeRows);

// Line palette chunks' data, from the layouts in formats/ilbm.h. Words are
// 0x0RGB registers unless said otherwise.
//
// SHAM: version 0, then 16 registers for each set (a line, or a pair).
std::vector<uint8> MakeShamData(std::span<const std::array<uint16, 16>> sets);
// CTBL and BEAM: the words of every line, line by line.
std::vector<uint8> MakeColorTableData(std::span<const uint16> words);

// One line of PCHG changes: with 12-bit changes the registers of the first
// group (0-15) and the second (16-31), words register << 12 | 0xRGB; with
// 32-bit changes {register, red, green, blue}.
struct PchgWideChange {
    uint16 index;
    uint8 red;
    uint8 green;
    uint8 blue;
};
struct PchgLine {
    int16 line;
    std::vector<uint16> low;  // 12-bit, registers 0-15
    std::vector<uint16> high; // 12-bit, registers 16-31
    std::vector<PchgWideChange> wide; // 32-bit
};
enum class PchgKind : uint16 { k12Bit = 1, k32Bit = 2 };
// The data after the 20-byte header: the line mask for `lineCount` lines
// from `startLine`, then each changed line's changes, lines in order.
std::vector<uint8> MakePchgChanges(PchgKind kind, int16 startLine, uint16 lineCount,
    std::span<const PchgLine> lines);
// A whole PCHG chunk's data: the header (the counts filled in from
// `lines`), then `changes` as they are (compression 0) or Huffman-packed
// with a tree made for them (compression 1).
std::vector<uint8> MakePchgData(PchgKind kind, int16 startLine, uint16 lineCount,
    std::span<const PchgLine> lines, bool huffman);

// PCHG's Huffman packing: a tree of WORD nodes, the root last, in which a
// 0 bit goes to the node before and a 1 bit follows the node's own word (a
// leaf value when not negative, else a byte offset back); a leaf reached by
// a 0 bit is its value with bit 0x100 set. Bits most significant first,
// padded with 0 to whole ULONGs.
struct PchgHuffman {
    std::vector<uint8> tree;
    std::vector<uint8> packed;
};
PchgHuffman PackPchgHuffman(std::span<const uint8> data);

class IlbmBuilder {
public:
    // A FORM of `formType`: ILBM, or another form of the same chunks.
    explicit IlbmBuilder(uint32 formType = kIlbmId) : fFormType(formType) {}

    // Any chunk: id, size, data, and a zero pad byte after odd sizes.
    IlbmBuilder& Chunk(uint32 id, std::span<const uint8> data);
    IlbmBuilder& Header(const BitmapHeader& header);
    IlbmBuilder& ColorMap(std::span<const ColorRegister> registers);
    IlbmBuilder& DisplayMode(uint32 mode);
    IlbmBuilder& Body(std::span<const uint8> data);
    // NAME, AUTH, ANNO, "(c) " or any other chunk of text, its bytes as given.
    IlbmBuilder& Text(uint32 id, std::string_view text);
    IlbmBuilder& Dpi(uint16 x, uint16 y);
    IlbmBuilder& Grab(int16 x, int16 y);
    // CRNG: pad 0, rate, flags, low, high.
    IlbmBuilder& Crng(int16 rate, int16 flags, uint8 low, uint8 high);
    // CCRT: direction, start, end, seconds, microseconds, pad 0.
    IlbmBuilder& Ccrt(int16 direction, uint8 start, uint8 end, int32 seconds, int32 microseconds);
    // DRNG: min, max, rate, flags, the cell counts, then the colour cells
    // (cell, red, green, blue) and the register cells (cell, index).
    IlbmBuilder& Drng(uint8 min, uint8 max, int16 rate, int16 flags,
        std::span<const uint8> colorCells, std::span<const uint8> registerCells);
    // Bytes added as they are, without any framing: a chunk header with a
    // size that lies, a truncated chunk, junk.
    IlbmBuilder& Raw(std::span<const uint8> bytes);
    // The FORM size written instead of the computed one.
    IlbmBuilder& FormSize(uint32 size);

    // "FORM", the size (computed: 4 plus every byte added), the form type,
    // and everything added, in order.
    std::vector<uint8> Bytes() const;

private:
    uint32 fFormType;
    std::vector<uint8> fContent;
    std::optional<uint32> fFormSize;
};

// A whole image: BMHD, CMAP (when `palette` is not empty), CAMG (when
// given), and the BODY made from `pixels`.
std::vector<uint8> MakeIlbm(const BitmapHeader& header, std::span<const ColorRegister> palette,
    std::span<const uint32> pixels, std::optional<uint32> displayMode = std::nullopt);

// FORM PBM: the BODY of chunky rows, `pixels` holding w * h bytes, top row
// first. Each row is w bytes and a zero pad byte when w is odd; with
// compression 1 each row, its pad byte included, is packed on its own.
std::vector<uint8> MakePbmBody(const BitmapHeader& header, std::span<const uint8> pixels);

// FORM ACBM: the ABIT data of `pixels` (w * h values): all plane rows of
// plane 0, top row first, then those of plane 1, and so on, each plane row
// PlaneRowBytes(w) bytes.
std::vector<uint8> MakeAbit(const BitmapHeader& header, std::span<const uint8> pixels);

// Whole images: BMHD, CMAP (when `palette` is not empty), CAMG (when
// given), and the pixel data.
std::vector<uint8> MakePbm(const BitmapHeader& header, std::span<const ColorRegister> palette,
    std::span<const uint8> pixels);
std::vector<uint8> MakeAcbm(const BitmapHeader& header, std::span<const ColorRegister> palette,
    std::span<const uint8> pixels, std::optional<uint32> displayMode = std::nullopt);

// A palette of `entries` registers, each unlike every other.
std::vector<ColorRegister> DistinctPalette(size_t entries);

// IFF group chunks, for files of several images: "CAT ", "LIST" or
// "PROP", its size (computed: 4 plus every member), its content type, and
// each member as it stands (a whole FORM, or another group), with a zero
// pad byte after one of odd length.
std::vector<uint8> MakeIffGroup(uint32 groupId, uint32 type,
    std::initializer_list<std::span<const uint8>> members);

