// SHAM and PCHG data from a picture's line palette (their layouts are in
// formats/ilbm.h).
#include "amiga.h"

#include <algorithm>
#include <array>

namespace {

// Turns a picture's per-row register changes into big-endian chunk bytes. LinePaletteChunkId and
// LinePaletteChunkData both choose by image.linePalettes, so the id and the bytes belong together.
// The SHAM path replays the changes into a running register set and writes that set out for every
// row; the PCHG path writes only the rows that change, after RowChanges has reduced them to one
// change per register. Both find a row's changes through lineStarts, whose length
// LinePaletteChunkData checks before either path runs.
void PutWord(std::vector<uint8>& data, uint32 value)
{
    data.push_back(uint8(value >> 8));
    data.push_back(uint8(value));
}

void PutLong(std::vector<uint8>& data, uint32 value)
{
    PutWord(data, value >> 16);
    PutWord(data, value & 0xFFFF);
}

// A 12-bit register word: the upper nibble of each component.
uint16 Rgb12(ColorRegister color)
{
    // Red 0xAB, green 0xCD, blue 0xEF gives 0x0ACE; the low nibbles are dropped, not rounded.
    return uint16((color.red >> 4) << 8 | (color.green >> 4) << 4 | color.blue >> 4);
}

// The registers that one row changes, each once, the last change of a
// register standing for it: registers commute, so ascending order shows
// the same colours.
struct RowChanges {
    std::array<bool, kMaxColorRegisters> changed {};
    // Not cleared between rows, so an entry means something only where changed is true.
    std::array<ColorRegister, kMaxColorRegisters> colors {};
    uint32 count = 0;

    void Take(std::span<const LineChange> changes)
    {
        changed.fill(false);
        count = 0;
        for (const LineChange& change : changes) {
            // Must test the mark before the next line sets it: a repeated register adds nothing to
            // count, yet its colour is still replaced.
            count += changed[change.index] ? 0 : 1;
            changed[change.index] = true;
            colors[change.index] = change.color;
        }
    }
};

std::span<const LineChange> ChangesOfRow(const IndexedImage& image, uint32 row)
{
    // Offsets row and row + 1 bound the changes, so lineStarts needs height + 1 entries for the
    // last row to have an end.
    return std::span<const LineChange>(image.lineChanges)
        .subspan(image.lineStarts[row], image.lineStarts[row + 1] - image.lineStarts[row]);
}

std::vector<uint8> ShamData(const IndexedImage& image)
{
    // Lives across rows, since a register keeps its colour until a later row changes it. A palette
    // shorter than this leaves the rest zero.
    std::array<ColorRegister, kShamRegisters> registers {};
    std::copy_n(image.palette.begin(), std::min(image.palette.size(), registers.size()),
        registers.begin());
    std::vector<uint8> data;
    data.reserve(kShamVersionBytes + size_t(image.height) * kShamRegisters * 2);
    PutWord(data, 0);
    for (uint32 row = 0; row < image.height; ++row) {
        for (const LineChange& change : ChangesOfRow(image, row)) {
            if (change.index < kShamRegisters)
                registers[change.index] = change.color;
        }
        for (const ColorRegister& color : registers)
            PutWord(data, Rgb12(color));
    }
    return data;
}

std::vector<uint8> PchgData(const IndexedImage& image)
{
    const bool wide = image.linePalettes == LinePalettes::kPchg32;
    // Rounded up to whole 32-bit words: 32 rows take one, 33 take two.
    const uint32 maskWords = (image.height + 31) / 32;
    std::vector<uint32> mask(maskWords, 0);
    std::vector<uint8> lines;
    uint32 changedLines = 0, minRegister = kMaxColorRegisters, maxRegister = 0;
    uint32 maxChanges = 0, totalChanges = 0;
    RowChanges row;
    for (uint32 y = 0; y < image.height; ++y) {
        row.Take(ChangesOfRow(image, y));
        if (row.count == 0)
            continue;
        // The top bit is the first row of a word: row 33 sets 0x40000000 in mask[1].
        mask[y / 32] |= 0x80000000u >> (y % 32);
        ++changedLines;
        maxChanges = std::max(maxChanges, row.count);
        totalChanges += row.count;
        if (wide) {
            PutWord(lines, row.count);
        } else {
            const auto low = std::count(row.changed.begin(), row.changed.begin() + 16, true);
            lines.push_back(uint8(low));
            lines.push_back(uint8(row.count - low));
        }
        for (uint32 index = 0; index < kMaxColorRegisters; ++index) {
            if (!row.changed[index])
                continue;
            minRegister = std::min(minRegister, index);
            maxRegister = std::max(maxRegister, index);
            const ColorRegister color = row.colors[index];
            if (wide) {
                PutWord(lines, index);
                // Blue goes before green here, unlike in Rgb12.
                lines.insert(lines.end(), { uint8(0), color.red, color.blue, color.green });
            } else {
                // Register 18 with colour 0xACE becomes 0x2ACE. The nibble alone can't tell 18
                // from 2; the two counts above do, as ascending order puts registers below 16
                // first.
                PutWord(lines, (index & 15) << 12 | Rgb12(color));
            }
        }
    }
    // The header holds totals known only after the loop, hence the separate buffer for lines.
    std::vector<uint8> data;
    data.reserve(kPchgHeaderBytes + 4 * maskWords + lines.size());
    PutWord(data, kPchgCompressionNone);
    PutWord(data, wide ? kPchgFlag32Bit : kPchgFlag12Bit);
    PutWord(data, 0); // the first line of the image
    PutWord(data, image.height);
    PutWord(data, changedLines);
    // Without changes minRegister still has its starting value, kMaxColorRegisters, which is no
    // register.
    PutWord(data, changedLines > 0 ? minRegister : 0);
    PutWord(data, maxRegister);
    PutWord(data, maxChanges);
    PutLong(data, totalChanges);
    for (const uint32 word : mask)
        PutLong(data, word);
    data.insert(data.end(), lines.begin(), lines.end());
    return data;
}

} // namespace

uint32 LinePaletteChunkId(const IndexedImage& image)
{
    switch (image.linePalettes) {
    case LinePalettes::kNone:
        return 0;
    case LinePalettes::kSham:
        return kShamId;
    case LinePalettes::kPchg12:
    case LinePalettes::kPchg32:
        return kPchgId;
    }
    return 0;
}

std::vector<uint8> LinePaletteChunkData(const IndexedImage& image)
{
    if (image.linePalettes == LinePalettes::kNone || image.lineStarts.size() != image.height + 1)
        return {};
    return image.linePalettes == LinePalettes::kSham ? ShamData(image) : PchgData(image);
}
