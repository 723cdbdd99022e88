#include "iff_probe.h"

#include "sub_stream.h"

#include "formats/chunk.h"
#include "formats/ilbm.h"
#include "formats/stream.h"

#include <cstdio>
#include <string>

namespace {

// IFF forms of images that Tarnwick does not read, by their form type.
struct UnreadForm {
    uint32 type;
    const char* what;
};

constexpr UnreadForm kUnreadForms[] = {
    { FourCharCode("PBM "), "an IFF PBM image (chunky pixels, not bitplanes)" },
    { FourCharCode("ACBM"), "an IFF ACBM image (contiguous bitplanes)" },
    { FourCharCode("ANIM"), "an IFF ANIM animation" },
    { FourCharCode("DEEP"), "an IFF DEEP image (chunky true colour)" },
    { FourCharCode("RGBN"), "an IFF RGBN image (run-length 12-bit colour)" },
    { FourCharCode("RGB8"), "an IFF RGB8 image (run-length 24-bit colour)" },
};

constexpr char kIlbmsRead[] = "; Tarnwick reads FORM ILBM images of 1 to 8 or 24 planes";

// A chunk id as text when its four bytes are printable, else in hex.
std::string IdText(uint32 id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char character = char((id >> shift) & 0xFF);
        if (character < 0x20 || character >= 0x7F) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%08X", unsigned(id));
            return hex;
        }
        text += character;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string ByteText(off_t offset)
{
    return "byte " + std::to_string(int64(offset));
}

// Reads `size` bytes at `offset`; false when the stream does not hold them.
bool ReadAt(BPositionIO* stream, off_t offset, void* bytes, size_t size)
{
    return stream->Seek(offset, SEEK_SET) == offset && ReadExactly(stream, bytes, size);
}

// Why the add-on refused a FORM ILBM, from a walk of its chunks up to the
// BODY, as the decoder reads them: to the end of the stream, `end`, not of
// the FORM, whose size the decoder does not use. Offsets are told from the
// start of the file, which the stream's 0 is `base` bytes into. Empty when
// the walk finds nothing to name.
std::string DescribeRefusedIlbm(BPositionIO* stream, off_t end, off_t base, uint64 formBytes,
    bool display)
{
    const auto at = [base](off_t offset) { return ByteText(base + offset); };
    bool haveHeader = false;
    BitmapHeader header {};
    for (off_t offset = off_t(kFormHeaderBytes);;) {
        if (offset >= end && uint64(end) < formBytes)
            return "this ILBM ends at " + at(end) + ", before its BODY, "
                + std::to_string(formBytes - uint64(end))
                + " bytes short of the end its FORM gives; the file is truncated";
        if (offset >= end)
            return "this ILBM ends at " + at(end) + " without a BODY; it holds no image";
        ChunkHeader chunk;
        unsigned char bytes[kChunkHeaderBytes];
        if (end - offset < off_t(kChunkHeaderBytes) || !ReadAt(stream, offset, bytes, sizeof(bytes)))
            return "this ILBM ends at " + at(end) + " inside a chunk header, before its BODY; the "
                "file is truncated";
        chunk = DecodeChunkHeader(bytes);
        const std::string name = "its " + IdText(chunk.id) + " chunk at " + at(offset);
        if (chunk.size < 0)
            return "this ILBM is damaged: " + name + " gives the size " + std::to_string(chunk.size);
        const off_t data = offset + off_t(kChunkHeaderBytes);
        // What a chunk header alone shows comes first, and a BMHD's fields
        // before the rest of its chunk: of a stream, the host keeps only so
        // much of an ILBM that the decoder will refuse.
        if (chunk.id == kBodyId)
            return haveHeader ? std::string() : "this ILBM is damaged: " + name + " comes before any BMHD";
        if (chunk.id == kBmhdId) {
            if (haveHeader)
                return "this ILBM is damaged: " + name + " is its second BMHD";
            if (size_t(chunk.size) < kBmhdBytes)
                return "this ILBM is damaged: " + name + " holds " + std::to_string(chunk.size)
                    + " bytes, not the 20 of a BMHD";
            unsigned char bmhd[kBmhdBytes];
            if (data + off_t(kBmhdBytes) > end || !ReadAt(stream, data, bmhd, sizeof(bmhd)))
                return "this ILBM is truncated: " + name + " runs past the end of the file, at "
                    + at(end);
            haveHeader = true;
            header.w = ReadBigEndian16(bmhd + 0);
            header.h = ReadBigEndian16(bmhd + 2);
            header.nPlanes = bmhd[8];
            header.compression = bmhd[10];
            // 32 planes have a rule by the display's rules.
            if (header.nPlanes > kMaxPalettePlanes && header.nPlanes != kTrueColorPlanes
                && !(display && header.nPlanes == kTrueColorAlphaPlanes))
                return "this is an ILBM of " + std::to_string(header.nPlanes) + " planes"
                    + kIlbmsRead;
            if (header.compression > kCompressionByteRun1)
                return "this ILBM's BMHD gives compression " + std::to_string(header.compression)
                    + ", which Tarnwick does not read (0 none, 1 ByteRun1)";
            // The decoder's output, 4 bytes a pixel, must fit a Be bitmap's
            // 32-bit size.
            if (uint64(header.w) * header.h * 4 > UINT32_MAX)
                return "this ILBM's BMHD of " + std::to_string(header.w) + " x "
                    + std::to_string(header.h)
                    + " pixels is refused: a Be bitmap holds at most 4 GiB of pixels";
        }
        if (chunk.id == kCmapId && size_t(chunk.size) > kMaxCmapBytes)
            return "this ILBM is damaged: " + name + " holds " + std::to_string(chunk.size)
                + " bytes, more than the 256 colours of a CMAP";
        if (data + off_t(chunk.size) > end)
            return "this ILBM is truncated: " + name + " runs past the end of the file, at "
                + at(end);
        offset = data + off_t(chunk.size) + off_t(ChunkPadBytes(chunk.size));
    }
}

// Groups inside groups are read this deep; a file nested deeper is refused.
constexpr int kMaxGroupDepth = 8;
// The facts of an image take about 600 bytes: a group of more images is
// refused, so that a file of many small FORMs cannot hold the probe's
// memory without bound.
constexpr size_t kMaxGroupImages = 16384;

bool IsGroup(uint32 id)
{
    return id == kCatId || id == kListId;
}

// The images of the group chunk (CAT or LIST) at `start`, each FORM probed
// by the add-on as a stream of its own; a FORM that it refuses fails the
// whole file, naming the image.
bool CollectGroup(BPositionIO* stream, off_t start, off_t fileEnd, int depth, bool display,
    const IdentifyForm& identify, ImageCollection& collection, std::string& error)
{
    unsigned char bytes[kFormHeaderBytes];
    if (fileEnd - start < off_t(kFormHeaderBytes) || !ReadAt(stream, start, bytes, sizeof(bytes))) {
        error = "this IFF " + std::string(collection.group) + " ends at " + ByteText(fileEnd)
            + " inside the header of a group at " + ByteText(start) + "; the file is truncated";
        return false;
    }
    const ChunkHeader group = { ReadBigEndian32(bytes), int32(ReadBigEndian32(bytes + 4)) };
    const std::string where = "the " + IdText(group.id) + " at " + ByteText(start);
    const off_t groupEnd = start + off_t(kChunkHeaderBytes) + off_t(group.size);
    if (group.size < 4 || groupEnd > fileEnd) {
        error = "this IFF " + std::string(collection.group) + " is truncated: " + where
            + " runs past the end of the file, at " + ByteText(fileEnd);
        return false;
    }
    for (off_t offset = start + off_t(kFormHeaderBytes); offset < groupEnd;) {
        ChunkHeader chunk;
        unsigned char header[kChunkHeaderBytes];
        if (groupEnd - offset < off_t(kChunkHeaderBytes)
            || !ReadAt(stream, offset, header, sizeof(header))) {
            error = "this IFF " + std::string(collection.group) + " is damaged: " + where
                + " ends inside a chunk header at " + ByteText(offset);
            return false;
        }
        chunk = DecodeChunkHeader(header);
        const off_t chunkEnd = offset + off_t(kChunkHeaderBytes) + off_t(chunk.size);
        if (chunk.size < 0 || chunkEnd > groupEnd) {
            error = "this IFF " + std::string(collection.group) + " is damaged: its "
                + IdText(chunk.id) + " at " + ByteText(offset) + " runs past the end of " + where;
            return false;
        }
        if (chunk.id == kFormId) {
            if (collection.images.size() == kMaxGroupImages) {
                error = "this IFF " + std::string(collection.group) + " holds more than "
                    + std::to_string(kMaxGroupImages)
                    + " images, more than Tarnwick takes from one file; split it";
                return false;
            }
            CollectedImage image;
            image.offset = offset;
            image.length = chunkEnd - offset;
            SubStream form(stream, image.offset, image.length);
            std::string reason;
            if (!identify(&form, image.facts, reason)) {
                if (reason.empty())
                    reason = DescribeRefusedIff(&form, image.length, image.offset, display);
                if (reason.empty())
                    reason = "Tarnwick cannot read it";
                error = "image " + std::to_string(collection.images.size() + 1) + " of this IFF "
                    + collection.group + ", the FORM at " + ByteText(offset) + ": " + reason;
                return false;
            }
            collection.images.push_back(std::move(image));
        } else if (IsGroup(chunk.id)) {
            if (depth == kMaxGroupDepth) {
                error = "this IFF " + std::string(collection.group) + " nests groups more than "
                    + std::to_string(kMaxGroupDepth) + " deep";
                return false;
            }
            if (!CollectGroup(stream, offset, chunkEnd, depth + 1, display, identify, collection,
                    error))
                return false;
        }
        // A LIST's PROP chunks, and anything else, are passed over.
        offset = chunkEnd + off_t(ChunkPadBytes(chunk.size));
    }
    return true;
}

} // namespace

// Why the add-on refused an IFF file (or one FORM of a CAT or LIST, `base`
// bytes into the file) that is one Tarnwick can name: an ILBM, and what of
// its chunks it cannot take; another image form; any other FORM by its
// type. Empty for anything else.
std::string DescribeRefusedIff(BPositionIO* stream, off_t end, off_t base, bool display)
{
    unsigned char form[kFormHeaderBytes];
    if (end >= 4 && end < off_t(kFormHeaderBytes) && ReadAt(stream, 0, form, 4)
        && ReadBigEndian32(form) == kFormId)
        return "this IFF file ends at " + ByteText(base + end)
            + " inside its FORM header; the file is truncated";
    if (!ReadAt(stream, 0, form, sizeof(form)) || ReadBigEndian32(form) != kFormId)
        return {};
    const uint32 type = ReadBigEndian32(form + 8);
    if (type == kIlbmId)
        return DescribeRefusedIlbm(stream, end, base,
            kChunkHeaderBytes + uint64(ReadBigEndian32(form + 4)), display);
    for (const UnreadForm& unread : kUnreadForms) {
        if (unread.type == type)
            return std::string("this is ") + unread.what + kIlbmsRead;
    }
    // Any other form with a readable type is named by it ("an IFF FORM
    // 8SVX file"); bytes that are not text make it no IFF file at all.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char character = char((type >> shift) & 0xFF);
        if (character < 0x20 || character >= 0x7F)
            return {};
    }
    std::string typeText;
    for (int shift = 24; shift >= 0; shift -= 8)
        typeText += char((type >> shift) & 0xFF);
    return "this is an IFF FORM " + typeText + " file" + kIlbmsRead;
}


bool IsIffGroup(BPositionIO* stream)
{
    unsigned char head[4];
    return ReadAt(stream, 0, head, sizeof(head)) && IsGroup(ReadBigEndian32(head));
}

bool CollectIffGroup(BPositionIO* stream, off_t end, bool display, const IdentifyForm& identify,
    ImageCollection& collection, std::string& error)
{
    collection = ImageCollection {};
    unsigned char head[4];
    if (!ReadAt(stream, 0, head, sizeof(head)) || !IsGroup(ReadBigEndian32(head))) {
        error = "not an IFF CAT or LIST";
        return false;
    }
    collection.group = ReadBigEndian32(head) == kCatId ? "CAT" : "LIST";
    if (!CollectGroup(stream, 0, end, 0, display, identify, collection, error))
        return false;
    if (collection.images.empty()) {
        error = "this IFF " + std::string(collection.group) + " holds no images" + kIlbmsRead;
        return false;
    }
    return true;
}
