/*
 * Turns the per-line colour chunks of an ILBM into one form: a starting palette plus a flat list
 * of register changes indexed by row. ReadLinePalette picks a reader by chunk id, and each reader
 * sends its changes through one ChangeList, which fills the palette and the LinePalette it was
 * given by reference. Packed PCHG data is first expanded by UnpackPchgHuffman and then takes the
 * same path as unpacked data. The readers check sizes before they read, because the cursor's own
 * reads do not, and they must deliver rows in rising order.
 */
#include "line_palette.h"

#include <memory>
#include <new>

namespace {

constexpr size_t kPchgHuffmanHeaderBytes = 8; // tree size, unpacked size
constexpr int16 kHuffmanLeafFlag = 0x100;

// A 0x0RGB register: each nibble in both halves of its byte.
ColorRegister FromRgb12(uint16 word)
{
    // Multiplying by 17 copies a nibble into both halves, so 0x0F80 becomes 255, 136, 0. The top
    // nibble is ignored, which lets PCHG words pass through with their register number still in
    // it.
    return { uint8(((word >> 8) & 0xF) * 17), uint8(((word >> 4) & 0xF) * 17),
        uint8((word & 0xF) * 17) };
}

// A cursor over chunk data that refuses to read past its end.
struct DataReader {
    std::span<const uint8> data;
    size_t at = 0;

    // The subtraction is unsigned and relies on `at` never passing the end of the data. Byte, Word
    // and Long check nothing, so a caller has to cover them with Has or with a count derived from
    // the data's size.
    bool Has(size_t bytes) const { return data.size() - at >= bytes; }
    uint8 Byte() { return data[at++]; }
    uint16 Word()
    {
        const uint16 value = ReadBigEndian16(data.data() + at);
        at += 2;
        return value;
    }
    uint32 Long()
    {
        const uint32 value = ReadBigEndian32(data.data() + at);
        at += 4;
        return value;
    }
};

// Collects the changes row by row, rows in rising order; lines above the
// image go to the palette, lines below it are dropped.
class ChangeList {
public:
    ChangeList(uint16 height, Palette& palette, LinePalette& lines)
        : fHeight(height), fPalette(palette), fLines(lines)
    {
        fLines.changes.clear();
        // One entry more than there are rows, so that the last row also has an end: row r owns the
        // changes from rowStarts[r] up to, but not including, rowStarts[r + 1].
        fLines.rowStarts.assign(size_t(height) + 1, 0);
        fLines.changesOutside = 0;
    }

    // False when the image has more changes than 256 a row.
    [[nodiscard]] bool Add(int32 row, uint8 index, ColorRegister color)
    {
        // Later changes overwrite earlier ones here, so the palette ends up as it stands when row
        // 0 begins.
        if (row < 0) {
            fPalette[index] = color;
            ++fLines.changesOutside;
            return true;
        }
        if (uint32(row) >= fHeight) {
            ++fLines.changesOutside;
            return true;
        }
        if (fLines.changes.size() >= MaxLineChanges(fHeight))
            return false;
        // Closes every row up to this one at the current count, before the change is appended.
        // With height 4, two changes on row 1 and one on row 3, the starts become 0, 0, 2, 2, and
        // Finish adds the closing 3. A row lower than an earlier one would skip this loop and its
        // change would be filed under the later row.
        while (fNextRow <= uint32(row))
            fLines.rowStarts[fNextRow++] = uint32(fLines.changes.size());
        fLines.changes.push_back({ index, color });
        return true;
    }

    // A change of a register that no image has.
    void PassOver() { ++fLines.changesOutside; }

    // Has to run once after the last Add; until then the rows after the last changed one still
    // hold the 0 from the constructor.
    void Finish()
    {
        while (fNextRow <= fHeight)
            fLines.rowStarts[fNextRow++] = uint32(fLines.changes.size());
    }

private:
    uint32 fHeight;
    Palette& fPalette;
    LinePalette& fLines;
    uint32 fNextRow = 0;
};

// SHAM: 16 registers a line, or a pair of lines when the chunk holds sets
// for half the rows or fewer.
LinePaletteRead ReadSham(std::span<const uint8> data, uint16 height, ChangeList& list)
{
    DataReader reader { data };
    if (!reader.Has(kShamVersionBytes) || reader.Word() != 0)
        return LinePaletteRead::kUnknown;
    const size_t setBytes = 2 * kShamRegisters;
    const size_t sets = (data.size() - kShamVersionBytes) / setBytes;
    if (sets == 0)
        return LinePaletteRead::kUnknown;
    // With 200 sets for 400 rows, set 5 lands on row 10, and row 11 gets no changes of its own.
    const size_t rowsASet = sets < height ? 2 : 1;
    for (size_t set = 0; set < sets && set * rowsASet < height; ++set) {
        for (size_t index = 0; index < kShamRegisters; ++index) {
            if (!list.Add(int32(set * rowsASet), uint8(index), FromRgb12(reader.Word())))
                return LinePaletteRead::kDamaged;
        }
    }
    return LinePaletteRead::kRead;
}

// CTBL and BEAM: n registers a line, all lines.
LinePaletteRead ReadColorTable(std::span<const uint8> data, uint16 height, ChangeList& list)
{
    if (height == 0)
        return LinePaletteRead::kRead;
    // The register count is not stored but follows from the size: 6400 bytes for 200 rows give 16
    // registers. Rounding down keeps the unchecked reads below within the data, and leftover bytes
    // are ignored. The division is why a height of 0 returns earlier.
    const size_t registers = data.size() / height / 2;
    if (registers == 0)
        return LinePaletteRead::kUnknown;
    if (registers > kMaxColorRegisters)
        return LinePaletteRead::kDamaged;
    DataReader reader { data };
    for (size_t row = 0; row < height; ++row) {
        for (size_t index = 0; index < registers; ++index) {
            if (!list.Add(int32(row), uint8(index), FromRgb12(reader.Word())))
                return LinePaletteRead::kDamaged;
        }
    }
    return LinePaletteRead::kRead;
}

struct PchgHeader {
    uint16 compression;
    uint16 flags;
    int16 startLine;
    uint16 lineCount;
};

// The line mask and the changes of each line it marks.
LinePaletteRead ReadPchgChanges(std::span<const uint8> data, const PchgHeader& header,
    ChangeList& list)
{
    DataReader reader { data };
    const size_t maskWords = (size_t(header.lineCount) + 31) / 32;
    if (!reader.Has(4 * maskWords))
        return LinePaletteRead::kDamaged;
    // The mask has its own cursor because mask words and change data are consumed at different
    // paces.
    DataReader mask { data.first(4 * maskWords) };
    reader.at = 4 * maskWords;
    const bool wide = (header.flags & kPchgFlag32Bit) != 0;
    uint32 maskWord = 0;
    for (size_t line = 0; line < header.lineCount; ++line) {
        if (line % 32 == 0)
            maskWord = mask.Long();
        const bool changed = (maskWord & (0x80000000u >> (line % 32))) != 0;
        if (!changed)
            continue;
        // Can be negative when startLine is. Lines outside the image are still parsed in full,
        // since the next line's data begins only where this one's ends.
        const int32 row = int32(header.startLine) + int32(line);
        if (wide) {
            if (!reader.Has(2))
                return LinePaletteRead::kDamaged;
            const uint16 count = reader.Word();
            if (!reader.Has(kPchg32BitChangeBytes * count))
                return LinePaletteRead::kDamaged;
            for (uint16 change = 0; change < count; ++change) {
                const uint16 index = reader.Word();
                reader.Byte(); // alpha
                const uint8 red = reader.Byte();
                // Blue is stored before green here; the initializer below puts them back in order.
                const uint8 blue = reader.Byte();
                const uint8 green = reader.Byte();
                // Tested before the cast to uint8, which would otherwise fold a large register
                // number onto a low one.
                if (index >= kMaxColorRegisters)
                    list.PassOver();
                else if (!list.Add(row, uint8(index), { red, green, blue }))
                    return LinePaletteRead::kDamaged;
            }
        } else {
            if (!reader.Has(2))
                return LinePaletteRead::kDamaged;
            const size_t low = reader.Byte();
            const size_t high = reader.Byte();
            if (!reader.Has(2 * (low + high)))
                return LinePaletteRead::kDamaged;
            for (size_t change = 0; change < low + high; ++change) {
                const uint16 word = reader.Word();
                // The first `low` words address registers 0 to 15, the rest 16 to 31. The word
                // 0x3F80 sets register 3 in the first group and register 19 in the second.
                const uint8 index = uint8((word >> 12) + (change < low ? 0 : 16));
                if (!list.Add(row, index, FromRgb12(word)))
                    return LinePaletteRead::kDamaged;
            }
        }
    }
    return LinePaletteRead::kRead;
}

LinePaletteRead ReadPchg(std::span<const uint8> data, uint16 height, ChangeList& list)
{
    DataReader reader { data };
    if (!reader.Has(kPchgHeaderBytes))
        return LinePaletteRead::kDamaged;
    PchgHeader header;
    header.compression = reader.Word();
    header.flags = reader.Word();
    header.startLine = int16(reader.Word());
    header.lineCount = reader.Word();
    reader.at = kPchgHeaderBytes; // the counts after it are not needed
    if ((header.flags & (kPchgFlag12Bit | kPchgFlag32Bit)) == 0)
        return LinePaletteRead::kUnknown;
    if (header.compression == kPchgCompressionNone)
        return ReadPchgChanges(data.subspan(kPchgHeaderBytes), header, list);
    if (header.compression != kPchgCompressionHuffman)
        return LinePaletteRead::kUnknown;

    if (!reader.Has(kPchgHuffmanHeaderBytes))
        return LinePaletteRead::kDamaged;
    const uint32 treeBytes = reader.Long();
    const uint32 unpackedBytes = reader.Long();
    // The tree is made of 16-bit words, hence the even size. The unpacked size comes from the
    // file, so it is held to a limit derived from the image height before anything is allocated.
    if (treeBytes < 2 || treeBytes % 2 != 0 || !reader.Has(treeBytes)
        || unpackedBytes > MaxLinePaletteBytes(height))
        return LinePaletteRead::kDamaged;
    const std::span<const uint8> tree = data.subspan(reader.at, treeBytes);
    const std::span<const uint8> packed = data.subspan(reader.at + treeBytes);
    // The buffer starts uninitialized; it is parsed only after UnpackPchgHuffman succeeds, which
    // means that every byte was written.
    std::unique_ptr<uint8[]> unpacked(new (std::nothrow) uint8[unpackedBytes + 1]);
    if (unpacked == nullptr)
        return LinePaletteRead::kDamaged;
    const std::span<uint8> unpackedData(unpacked.get(), unpackedBytes);
    if (!UnpackPchgHuffman(tree, packed, unpackedData))
        return LinePaletteRead::kDamaged;
    return ReadPchgChanges(unpackedData, header, list);
}

LinePaletteRead ReadChanges(uint32 id, std::span<const uint8> data, uint16 height,
    ChangeList& list)
{
    switch (id) {
    case kShamId:
        return ReadSham(data, height, list);
    case kCtblId:
    case kBeamId:
        return ReadColorTable(data, height, list);
    case kPchgId:
        return ReadPchg(data, height, list);
    default:
        return LinePaletteRead::kUnknown;
    }
}

} // namespace

// Walks the tree from its last word, one bit at a time, highest bit first, and returns to the root
// after each byte produced. A 1 bit reads the current word: zero or more is a byte, a negative
// value is a jump back. A 0 bit steps to the word before, which is a byte if it carries the leaf
// flag and otherwise the next node. Positions only fall between resets, so none passes the root,
// and each step uses up a bit, so the loop ends even on a malformed tree.
bool UnpackPchgHuffman(std::span<const uint8> tree, std::span<const uint8> packed,
    std::span<uint8> unpacked)
{
    const size_t nodes = tree.size() / 2;
    if (nodes == 0)
        return unpacked.empty();
    const auto node = [&](size_t index) { return int16(ReadBigEndian16(tree.data() + 2 * index)); };
    const size_t root = nodes - 1;
    size_t at = root;
    size_t produced = 0;
    size_t nextByte = 0;
    unsigned bits = 0;
    uint8 byte = 0;
    while (produced < unpacked.size()) {
        if (bits == 0) {
            if (nextByte == packed.size())
                return false;
            byte = packed[nextByte++];
            bits = 8;
        }
        const bool one = (byte & 0x80) != 0;
        byte = uint8(byte << 1);
        --bits;
        if (one) {
            const int16 word = node(at);
            if (word >= 0) {
                unpacked[produced++] = uint8(word);
                at = root;
                continue;
            }
            // A byte offset back to the node's 1 side.
            const size_t back = size_t(-(int32(word) / 2));
            // A word of -6 is 6 bytes, or 3 words: from node 4 the walk goes to node 1. A jump
            // past the start of the tree is refused.
            if (back > at)
                return false;
            at -= back;
        } else {
            if (at == 0)
                return false;
            --at;
            const int16 word = node(at);
            // The flag tells a byte from an inner node, and the cast drops it: 0x0141 yields 0x41.
            if (word > 0 && (word & kHuffmanLeafFlag) != 0) {
                unpacked[produced++] = uint8(word);
                at = root;
            }
        }
    }
    return true;
}

LinePaletteRead ReadLinePalette(uint32 id, std::span<const uint8> data, uint16 height,
    Palette& palette, LinePalette& lines)
{
    // The changes are gathered on a copy: a chunk that turns out damaged or
    // unknown leaves the palette as it was. Without memory for the changes
    // the image is refused like a damaged one.
    Palette changed = palette;
    LinePaletteRead read;
    try {
        ChangeList list(height, changed, lines);
        read = ReadChanges(id, data, height, list);
        list.Finish();
    } catch (const std::bad_alloc&) {
        // Covers the growth of the change list and its row starts; the unpacking buffer reports
        // its own failure with the same result.
        read = LinePaletteRead::kDamaged;
    }
    if (read == LinePaletteRead::kRead)
        palette = changed;
    else
        lines.changes.clear();
    return read;
}

