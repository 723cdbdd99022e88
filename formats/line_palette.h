// Line palettes: colour registers that change from one line of the display
// to the next (SHAM, CTBL, BEAM and PCHG chunks; their layouts are in
// formats/ilbm.h). Each is read into one list of register changes, row by
// row, that the body writer applies before it converts each row.
#pragma once

#include "ilbm.h"

#include <array>
#include <span>
#include <vector>

using Palette = std::array<ColorRegister, kMaxColorRegisters>;

// One register set to one colour, from its row on.
struct RegisterChange {
    uint8 index;
    ColorRegister color;
};

// Row y's changes are changes[rowStarts[y]] up to changes[rowStarts[y + 1]],
// applied in order; rowStarts has h + 1 entries.
struct LinePalette {
    std::vector<uint32> rowStarts;
    std::vector<RegisterChange> changes;
    // Changes that no row holds: for lines above the image (applied to the
    // palette at once) or below it, or of a register past 255.
    size_t changesOutside = 0;
};

// The most registers a line palette may set: 256 a row.
constexpr size_t MaxLineChanges(uint16 height) { return size_t(height) * kMaxColorRegisters; }

// The largest line palette chunk taken for an image of `height` rows: the
// bytes of 256 32-bit changes a row and their counts, the line mask and the
// headers. A larger chunk is refused as damaged.
constexpr size_t MaxLinePaletteBytes(uint16 height)
{
    return 64 + size_t(height) * (2 + 4 + 6 * kMaxColorRegisters);
}

enum class LinePaletteRead {
    kRead,    // `lines` holds the chunk's changes
    kUnknown, // a version, compression or kind of change that is not known: not used
    kDamaged, // the data end early or contradict themselves
};

// Reads the data of a chunk of `id` (kShamId, kCtblId, kBeamId or kPchgId)
// for an image of `height` rows into `lines`, replacing what it held.
// Changes for lines above the image (a PCHG chunk may start above it) are
// applied to `palette` at once. Allocates at most MaxLineChanges(height)
// changes and, for a packed PCHG, its unpacked data, at most
// MaxLinePaletteBytes(height).
[[nodiscard]] LinePaletteRead ReadLinePalette(uint32 id, std::span<const uint8> data,
    uint16 height, Palette& palette, LinePalette& lines);

// Undoes the Huffman packing of a PCHG chunk: `tree` holds big-endian WORD
// nodes, the root last. From a node, a 0 bit goes to the node before it,
// which is a leaf when it is positive with bit 0x100 set (its low byte the
// value); a 1 bit takes the node's own word: a leaf value when it is not
// negative, else a byte offset to the node to go to. Bits are taken most
// significant first. False when the bits run out or a step leaves the tree.
[[nodiscard]] bool UnpackPchgHuffman(std::span<const uint8> tree, std::span<const uint8> packed,
    std::span<uint8> unpacked);
