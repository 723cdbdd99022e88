/*
 * Puts IFF pictures together byte by byte in big-endian order, so that tests control each field.
 * Pixels become plane rows, chunky rows or whole planes, are packed where the header asks for it,
 * and go as a chunk into an IlbmBuilder. The builder gathers chunks in call order and adds the
 * FORM header when Bytes is called. Palette changes per line take a path of their own: a line mask
 * and change records, packed by a Huffman tree on request, which yield chunk data for the caller
 * to wrap. Sizes and pixel counts must agree with the header, which the builders of pixel data
 * assert.
 */
#include "ilbm_builder.h"

#include "formats/pbm.h"
#include "tools/pair_packing.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <memory>
#include <queue>
#include <string>

namespace {

void AppendBigEndian32(std::vector<uint8>& bytes, uint32 value)
{
    unsigned char field[4];
    WriteBigEndian32(field, value);
    bytes.insert(bytes.end(), field, field + 4);
}

void AppendBigEndian16(std::vector<uint8>& bytes, uint16 value)
{
    bytes.push_back(uint8(value >> 8));
    bytes.push_back(uint8(value));
}

// A Huffman tree: a leaf (no children) or a node with its 0 and 1 sides.
struct HuffmanNode {
    // Holds a symbol in a leaf; an inner node leaves it at 0.
    uint8 value = 0;
    // Both sides are set or neither is, which is why IsLeaf can look at this one alone.
    std::unique_ptr<HuffmanNode> zero;
    std::unique_ptr<HuffmanNode> one;
    bool IsLeaf() const { return zero == nullptr; }
};

// Appends the words of `node`'s subtree, its root last; returns the root's
// word index.
size_t AppendTreeWords(const HuffmanNode& node, std::vector<int16>& words)
{
    // The 1 side's subtree goes first and the 0 side's last, so the 0 side's root lands directly
    // before this node's word and needs no offset. The node passed in must have both children.
    size_t oneRoot = 0;
    if (!node.one->IsLeaf())
        oneRoot = AppendTreeWords(*node.one, words);
    // 0x100 marks a leaf on the 0 side. An inner node's word in the same place is either 0 to 255
    // or negative, so a reader must test the sign before this bit.
    if (node.zero->IsLeaf())
        words.push_back(int16(0x100 | node.zero->value));
    else
        AppendTreeWords(*node.zero, words);
    const size_t self = words.size();
    // The 1 side is a leaf's value or a negative distance in bytes. With the 1 side's root at word
    // 1 and this node at word 3, the word is 2 * (1 - 3) = -4. Even 256 symbols need at most 510
    // words, so the distance fits 16 bits.
    words.push_back(node.one->IsLeaf() ? int16(node.one->value)
                                       : int16(2 * (int32(oneRoot) - int32(self))));
    return self;
}

// Walks the tree and gives each leaf the path to it, '0' or '1' for each step down. Symbols sit in
// leaves alone, so no code is the start of another and the bits need no separators.
void CollectCodes(const HuffmanNode& node, const std::string& prefix,
    std::map<uint8, std::string>& codes)
{
    if (node.IsLeaf()) {
        codes[node.value] = prefix;
        return;
    }
    CollectCodes(*node.zero, prefix + '0', codes);
    CollectCodes(*node.one, prefix + '1', codes);
}

} // namespace

std::vector<uint8> MakeShamData(std::span<const std::array<uint16, 16>> sets)
{
    // One zero word comes before the sets, and each set adds 32 bytes: two sets make 2 + 64 = 66
    // bytes.
    std::vector<uint8> bytes;
    AppendBigEndian16(bytes, 0);
    for (const auto& set : sets) {
        for (uint16 word : set)
            AppendBigEndian16(bytes, word);
    }
    return bytes;
}

std::vector<uint8> MakeColorTableData(std::span<const uint16> words)
{
    std::vector<uint8> bytes;
    for (uint16 word : words)
        AppendBigEndian16(bytes, word);
    return bytes;
}

std::vector<uint8> MakePchgChanges(PchgKind kind, int16 startLine, uint16 lineCount,
    std::span<const PchgLine> lines)
{
    // One bit for each line, rounded up to whole 32-bit words: 33 lines take two words.
    std::vector<uint32> mask((size_t(lineCount) + 31) / 32, 0);
    for (const PchgLine& line : lines) {
        const size_t bit = size_t(line.line - startLine);
        mask[bit / 32] |= 0x80000000u >> (bit % 32);
    }
    std::vector<uint8> bytes;
    for (uint32 word : mask)
        AppendBigEndian32(bytes, word);
    // The records carry no line numbers; a reader pairs them with the mask's set bits in order. So
    // `lines` must be sorted from the top down and name no line twice.
    for (const PchgLine& line : lines) {
        if (kind == PchgKind::k12Bit) {
            // Both counts come before either list and take one byte each, so a list can hold at
            // most 255 changes.
            bytes.push_back(uint8(line.low.size()));
            bytes.push_back(uint8(line.high.size()));
            for (uint16 word : line.low)
                AppendBigEndian16(bytes, word);
            for (uint16 word : line.high)
                AppendBigEndian16(bytes, word);
        } else {
            // A wide record has one 16-bit count, then six bytes for each change.
            AppendBigEndian16(bytes, uint16(line.wide.size()));
            for (const PchgWideChange& change : line.wide) {
                AppendBigEndian16(bytes, change.index);
                // Alpha, red, blue, green: the order of the layout.
                bytes.insert(bytes.end(), { 0x00, change.red, change.blue, change.green });
            }
        }
    }
    return bytes;
}

std::vector<uint8> MakePchgData(PchgKind kind, int16 startLine, uint16 lineCount,
    std::span<const PchgLine> lines, bool huffman)
{
    const std::vector<uint8> changes = MakePchgChanges(kind, startLine, lineCount, lines);
    uint32 total = 0;
    uint16 most = 0;
    for (const PchgLine& line : lines) {
        // All three lists are counted whatever the kind, while MakePchgChanges writes just those
        // of the kind. A line should therefore fill no list of the other kind, or the totals
        // exceed the records.
        const size_t count = line.low.size() + line.high.size() + line.wide.size();
        total += uint32(count);
        most = std::max(most, uint16(count));
    }
    std::vector<uint8> bytes;
    AppendBigEndian16(bytes, huffman ? 1 : 0);
    AppendBigEndian16(bytes, uint16(kind));
    AppendBigEndian16(bytes, uint16(startLine));
    AppendBigEndian16(bytes, lineCount);
    AppendBigEndian16(bytes, uint16(lines.size()));
    AppendBigEndian16(bytes, 0);   // min register
    AppendBigEndian16(bytes, 255); // max register
    AppendBigEndian16(bytes, most);
    AppendBigEndian32(bytes, total);
    if (!huffman) {
        bytes.insert(bytes.end(), changes.begin(), changes.end());
        return bytes;
    }
    const PchgHuffman packed = PackPchgHuffman(changes);
    // The tree's size tells where the packed bits begin. The second size is that of the changes
    // before packing: it tells a decoder when to stop, since the zero bits that pad the end could
    // otherwise read as more symbols.
    AppendBigEndian32(bytes, uint32(packed.tree.size()));
    AppendBigEndian32(bytes, uint32(changes.size()));
    bytes.insert(bytes.end(), packed.tree.begin(), packed.tree.end());
    bytes.insert(bytes.end(), packed.packed.begin(), packed.packed.end());
    return bytes;
}

PchgHuffman PackPchgHuffman(std::span<const uint8> data)
{
    // An ordered map, so leaves are made in order of byte value and the same data gives the same
    // tree. For data of a single value the added symbol is the next one up, with 255 wrapping to
    // 0.
    std::map<uint8, size_t> counts;
    for (uint8 byte : data)
        ++counts[byte];
    // A tree needs two leaves; a second symbol that never occurs is added.
    if (counts.size() < 2)
        counts[uint8(counts.empty() ? 0 : counts.begin()->first + 1)] += 0;
    using Entry = std::pair<size_t, size_t>; // count, index into `pending`
    std::vector<std::unique_ptr<HuffmanNode>> pending;
    // std::greater puts the smallest count on top. Equal counts fall back to the index, so ties
    // are settled the same way in each run.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (const auto& [value, count] : counts) {
        auto leaf = std::make_unique<HuffmanNode>();
        leaf->value = value;
        queue.push({ count, pending.size() });
        pending.push_back(std::move(leaf));
    }
    while (queue.size() > 1) {
        // The rarer of the two goes to the 0 side. For the bytes 1, 1, 2 the symbol 2 gets code 0
        // and 1 gets code 1, the tree words are 0x102 and 1, and the bits are 110.
        const Entry zero = queue.top();
        queue.pop();
        const Entry one = queue.top();
        queue.pop();
        auto node = std::make_unique<HuffmanNode>();
        // The moved entries stay behind as null pointers, so the indices held in the queue remain
        // valid; no queue entry refers to them any more.
        node->zero = std::move(pending[zero.second]);
        node->one = std::move(pending[one.second]);
        queue.push({ zero.first + one.first, pending.size() });
        pending.push_back(std::move(node));
    }
    const HuffmanNode& root = *pending[queue.top().second];

    std::vector<int16> words;
    AppendTreeWords(root, words);
    std::map<uint8, std::string> codes;
    CollectCodes(root, "", codes);
    std::string bits;
    for (uint8 byte : data)
        bits += codes[byte];
    // Fills the last 32-bit word with zeros: 40 bits gain 24. The outer remainder keeps 32 bits
    // from gaining another 32.
    bits.append((32 - bits.size() % 32) % 32, '0');

    PchgHuffman result;
    for (int16 word : words)
        AppendBigEndian16(result.tree, uint16(word));
    // The padding made the length a multiple of 8, so the inner loop stays within the string. The
    // first bit becomes the top bit: 110 and its padding give C0 00 00 00.
    for (size_t at = 0; at < bits.size(); at += 8) {
        uint8 byte = 0;
        for (size_t bit = 0; bit < 8; ++bit)
            byte = uint8((byte << 1) | (bits[at + bit] == '1' ? 1 : 0));
        result.packed.push_back(byte);
    }
    return result;
}

BitmapHeader MakeIlbmHeader(uint16 width, uint16 height, uint8 planes, uint8 compression,
    uint8 masking)
{
    // Position and transparent colour stay 0 unless the caller sets them afterwards.
    BitmapHeader header {};
    header.w = width;
    header.h = height;
    header.nPlanes = planes;
    header.masking = masking;
    header.compression = compression;
    header.xAspect = 10;
    header.yAspect = 11;
    // A width above 32767 turns negative here, but EncodeIlbmHeader casts it back and writes the
    // same 16 bits.
    header.pageWidth = int16(width);
    header.pageHeight = int16(height);
    return header;
}

std::vector<uint8> EncodeIlbmHeader(const BitmapHeader& header)
{
    // Fields go to fixed offsets one by one, so neither the struct's padding nor the host's byte
    // order reaches the stream.
    std::vector<uint8> bytes(kBmhdBytes);
    WriteBigEndian16(&bytes[0], header.w);
    WriteBigEndian16(&bytes[2], header.h);
    WriteBigEndian16(&bytes[4], uint16(header.x));
    WriteBigEndian16(&bytes[6], uint16(header.y));
    bytes[8] = header.nPlanes;
    bytes[9] = header.masking;
    bytes[10] = header.compression;
    bytes[11] = header.pad1;
    WriteBigEndian16(&bytes[12], header.transparentColor);
    bytes[14] = header.xAspect;
    bytes[15] = header.yAspect;
    WriteBigEndian16(&bytes[16], uint16(header.pageWidth));
    WriteBigEndian16(&bytes[18], uint16(header.pageHeight));
    return bytes;
}

std::vector<uint8> PackByteRun1(std::span<const uint8> row)
{
    std::vector<uint8> packed;
    AppendPairPackedRow(row, packed);
    return packed;
}

std::vector<uint8> MakePlaneRows(const BitmapHeader& header, std::span<const uint32> pixels)
{
    assert(pixels.size() == size_t(header.w) * header.h);
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    // Includes the mask plane when the header asks for one; it lies after the colour planes of
    // each row.
    const size_t planesPerRow = PlanesPerRow(header);
    std::vector<uint8> rows(planesPerRow * planeRowBytes * header.h, 0);
    for (size_t y = 0; y < header.h; ++y) {
        uint8* row = rows.data() + y * planesPerRow * planeRowBytes;
        for (size_t x = 0; x < header.w; ++x) {
            const uint32 value = pixels[y * header.w + x];
            // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1 of its plane row.
            const uint8 bit = uint8(0x80 >> (x % 8));
            // A pixel has 32 bits and a shift by 32 or more is undefined, so planes past the 32nd
            // stay zero.
            for (size_t plane = 0; plane < std::min<size_t>(header.nPlanes, 32); ++plane) {
                if ((value >> plane) & 1)
                    row[plane * planeRowBytes + x / 8] |= bit;
            }
            // The mask marks each pixel whose value is not 0, so value 0 is the see-through one.
            if (planesPerRow > header.nPlanes && value != 0)
                row[header.nPlanes * planeRowBytes + x / 8] |= bit;
        }
    }
    return rows;
}

std::vector<uint8> MakeBody(const BitmapHeader& header, std::span<const uint8> planeRows)
{
    if (header.compression == kCompressionNone)
        return { planeRows.begin(), planeRows.end() };
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    std::vector<uint8> body;
    // Each plane row is packed by itself, so no run crosses from one into the next. A width of 0
    // gives rows of no bytes, and without the second test the offset would stand still for ever.
    for (size_t offset = 0; offset + planeRowBytes <= planeRows.size() && planeRowBytes > 0;
         offset += planeRowBytes) {
        std::vector<uint8> packed = PackByteRun1(planeRows.subspan(offset, planeRowBytes));
        body.insert(body.end(), packed.begin(), packed.end());
    }
    return body;
}

IlbmBuilder& IlbmBuilder::Chunk(uint32 id, std::span<const uint8> data)
{
    AppendBigEndian32(fContent, id);
    AppendBigEndian32(fContent, uint32(data.size()));
    fContent.insert(fContent.end(), data.begin(), data.end());
    // The pad byte keeps the next chunk at an even offset and is not counted in the size field: 3
    // bytes of data store size 3 but take 12 bytes in all.
    if (data.size() % 2 != 0)
        fContent.push_back(0);
    return *this;
}

IlbmBuilder& IlbmBuilder::Header(const BitmapHeader& header)
{
    return Chunk(kBmhdId, EncodeIlbmHeader(header));
}

IlbmBuilder& IlbmBuilder::ColorMap(std::span<const ColorRegister> registers)
{
    std::vector<uint8> bytes;
    for (const ColorRegister& entry : registers)
        bytes.insert(bytes.end(), { entry.red, entry.green, entry.blue });
    return Chunk(kCmapId, bytes);
}

IlbmBuilder& IlbmBuilder::DisplayMode(uint32 mode)
{
    std::vector<uint8> bytes;
    AppendBigEndian32(bytes, mode);
    return Chunk(kCamgId, bytes);
}

IlbmBuilder& IlbmBuilder::Body(std::span<const uint8> data)
{
    return Chunk(kBodyId, data);
}

IlbmBuilder& IlbmBuilder::Text(uint32 id, std::string_view text)
{
    // The size comes from the view, so no terminating zero is written.
    return Chunk(id, std::span(reinterpret_cast<const uint8*>(text.data()), text.size()));
}

IlbmBuilder& IlbmBuilder::Dpi(uint16 x, uint16 y)
{
    const uint8 bytes[] = { uint8(x >> 8), uint8(x), uint8(y >> 8), uint8(y) };
    return Chunk(FourCharCode("DPI "), bytes);
}

IlbmBuilder& IlbmBuilder::Grab(int16 x, int16 y)
{
    const uint8 bytes[] = { uint8(uint16(x) >> 8), uint8(x), uint8(uint16(y) >> 8), uint8(y) };
    return Chunk(FourCharCode("GRAB"), bytes);
}

IlbmBuilder& IlbmBuilder::Crng(int16 rate, int16 flags, uint8 low, uint8 high)
{
    const uint8 bytes[] = { 0, 0, uint8(uint16(rate) >> 8), uint8(rate), uint8(uint16(flags) >> 8),
        uint8(flags), low, high };
    return Chunk(FourCharCode("CRNG"), bytes);
}

IlbmBuilder& IlbmBuilder::Ccrt(int16 direction, uint8 start, uint8 end, int32 seconds,
    int32 microseconds)
{
    // Four bytes here, two 32-bit times and two zero bytes at the end make 14.
    std::vector<uint8> bytes = { uint8(uint16(direction) >> 8), uint8(direction), start, end };
    AppendBigEndian32(bytes, uint32(seconds));
    AppendBigEndian32(bytes, uint32(microseconds));
    bytes.insert(bytes.end(), { 0, 0 });
    return Chunk(FourCharCode("CCRT"), bytes);
}

IlbmBuilder& IlbmBuilder::Drng(uint8 min, uint8 max, int16 rate, int16 flags,
    std::span<const uint8> colorCells, std::span<const uint8> registerCells)
{
    // The counts are in cells, not bytes: four bytes make a colour cell and two a register cell.
    // Spans should hold whole cells, as a remainder is written but not counted.
    std::vector<uint8> bytes = { min, max, uint8(uint16(rate) >> 8), uint8(rate),
        uint8(uint16(flags) >> 8), uint8(flags), uint8(colorCells.size() / 4),
        uint8(registerCells.size() / 2) };
    bytes.insert(bytes.end(), colorCells.begin(), colorCells.end());
    bytes.insert(bytes.end(), registerCells.begin(), registerCells.end());
    return Chunk(FourCharCode("DRNG"), bytes);
}

IlbmBuilder& IlbmBuilder::Raw(std::span<const uint8> bytes)
{
    // No header, size or padding is added, so a test can insert a cut or malformed chunk. The
    // bytes still count towards the FORM size that Bytes works out.
    fContent.insert(fContent.end(), bytes.begin(), bytes.end());
    return *this;
}

IlbmBuilder& IlbmBuilder::FormSize(uint32 size)
{
    // Replaces just the size that Bytes writes; the content is kept whole, so a test can make the
    // FORM claim more or less than it holds.
    fFormSize = size;
    return *this;
}

std::vector<uint8> IlbmBuilder::Bytes() const
{
    std::vector<uint8> bytes;
    AppendBigEndian32(bytes, kFormId);
    // The size covers the form type and the content but not the 8 bytes before them: 28 bytes of
    // content give 32 in a stream of 40.
    AppendBigEndian32(bytes, fFormSize.value_or(uint32(4 + fContent.size())));
    AppendBigEndian32(bytes, fFormType);
    bytes.insert(bytes.end(), fContent.begin(), fContent.end());
    return bytes;
}

std::vector<uint8> MakeIlbm(const BitmapHeader& header, std::span<const ColorRegister> palette,
    std::span<const uint32> pixels, std::optional<uint32> displayMode)
{
    // The body goes last, so a reader that works through the chunks in order knows size, palette
    // and display mode before it meets pixels. An empty palette or absent mode leaves its chunk
    // out altogether.
    IlbmBuilder builder;
    builder.Header(header);
    if (!palette.empty())
        builder.ColorMap(palette);
    if (displayMode.has_value())
        builder.DisplayMode(*displayMode);
    builder.Body(MakeBody(header, MakePlaneRows(header, pixels)));
    return builder.Bytes();
}

std::vector<uint8> MakePbmBody(const BitmapHeader& header, std::span<const uint8> pixels)
{
    assert(pixels.size() == size_t(header.w) * header.h);
    std::vector<uint8> body;
    // One buffer serves all rows. Each copy overwrites just the first header.w bytes, so padding
    // beyond the width stays zero.
    std::vector<uint8> row(ChunkyRowBytes(header.w), 0);
    for (size_t y = 0; y < header.h; ++y) {
        std::copy_n(pixels.begin() + y * header.w, header.w, row.begin());
        if (header.compression == kCompressionNone) {
            body.insert(body.end(), row.begin(), row.end());
        } else if (!row.empty()) {
            const std::vector<uint8> packed = PackByteRun1(row);
            body.insert(body.end(), packed.begin(), packed.end());
        }
    }
    return body;
}

std::vector<uint8> MakeAbit(const BitmapHeader& header, std::span<const uint8> pixels)
{
    assert(pixels.size() == size_t(header.w) * header.h);
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    // Planes follow one another whole, unlike the row by row mix of MakePlaneRows. For 16 x 2
    // pixels a plane takes 4 bytes, so x = 9, y = 1 in plane 1 is byte 4 + 2 + 1 = 7, bit 0x40.
    // The header's compression and masking play no part here.
    const size_t planeBytes = planeRowBytes * header.h;
    std::vector<uint8> abit(planeBytes * header.nPlanes, 0);
    for (size_t plane = 0; plane < header.nPlanes; ++plane) {
        for (size_t y = 0; y < header.h; ++y) {
            for (size_t x = 0; x < header.w; ++x) {
                if ((pixels[y * header.w + x] >> plane) & 1)
                    abit[plane * planeBytes + y * planeRowBytes + x / 8] |= uint8(0x80 >> (x % 8));
            }
        }
    }
    return abit;
}

std::vector<uint8> MakePbm(const BitmapHeader& header, std::span<const ColorRegister> palette,
    std::span<const uint8> pixels)
{
    // The form type goes to the constructor, and the pixels are stored as one byte each instead of
    // in planes.
    IlbmBuilder builder(kPbmId);
    builder.Header(header);
    if (!palette.empty())
        builder.ColorMap(palette);
    builder.Body(MakePbmBody(header, pixels));
    return builder.Bytes();
}

std::vector<uint8> MakeAcbm(const BitmapHeader& header, std::span<const ColorRegister> palette,
    std::span<const uint8> pixels, std::optional<uint32> displayMode)
{
    IlbmBuilder builder(kAcbmId);
    builder.Header(header);
    if (!palette.empty())
        builder.ColorMap(palette);
    if (displayMode.has_value())
        builder.DisplayMode(*displayMode);
    // The planes go into an ABIT chunk, which takes the place of a BODY.
    builder.Chunk(kAbitId, MakeAbit(header, pixels));
    return builder.Bytes();
}

std::vector<ColorRegister> DistinctPalette(size_t entries)
{
    std::vector<ColorRegister> palette(entries);
    // The factor 7 is odd, so the reds of up to 256 entries all differ even after wrapping to 8
    // bits; from entry 256 on the colours repeat. Entry 1 is { 8, 252, 18 }.
    for (size_t index = 0; index < entries; ++index)
        palette[index] = { uint8(index * 7 + 1), uint8(255 - index * 3), uint8(index * 13 + 5) };
    return palette;
}

std::vector<uint8> MakeIffGroup(uint32 groupId, uint32 type,
    std::initializer_list<std::span<const uint8>> members)
{
    std::vector<uint8> content;
    AppendBigEndian32(content, type);
    for (std::span<const uint8> member : members) {
        content.insert(content.end(), member.begin(), member.end());
        // A member's pad byte counts in the group's size, since it lies inside the group: one
        // member of 13 bytes gives size 4 + 13 + 1 = 18. Members must bring their own headers.
        if (member.size() % 2 != 0)
            content.push_back(0);
    }
    std::vector<uint8> bytes;
    AppendBigEndian32(bytes, groupId);
    AppendBigEndian32(bytes, uint32(content.size()));
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}
