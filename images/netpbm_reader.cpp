/*
 * Turns a netpbm image into RGBA rows through one 64 KiB block of the file, which the header parse
 * and the row readers share. Open refills the block until the header parses, checks the data left
 * against the announced size and leaves the read mark at the first sample. Each ReadRow then fills
 * one row of 16-bit samples, by the raw or the plain path, and scales them to 8 bits. Rows come
 * strictly in file order, so Open must succeed first and no row can be read twice.
 */
#include "netpbm_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlockBytes = 64 * 1024;

// Counts the bits that maxval needs, at most 16: 255 gives 8, 256 gives 9 and 1 gives 1.
int BitsOfMaxval(uint32 maxval)
{
    int bits = 0;
    while (bits < 16 && (uint32(1) << bits) <= maxval)
        ++bits;
    return bits;
}

// A black-and-white image with alpha is told by its depth instead, so that the header still shows
// its alpha: depth 2 gives kGrayAlpha.
RasterColors ColorsOf(const NetpbmHeader& header)
{
    if (header.bitmap || (header.blackAndWhite && !header.alpha))
        return RasterColors::kBlackAndWhite;
    switch (header.depth) {
    case 1:
        return RasterColors::kGray;
    case 2:
        return RasterColors::kGrayAlpha;
    case 3:
        return RasterColors::kRgb;
    default:
        return RasterColors::kRgbAlpha;
    }
}

} // namespace

// Moves the unused bytes to the block's front, then reads once behind them. Offsets into the block
// go stale across a call, since fAt becomes 0. A read error and the file's end both give false.
bool NetpbmReader::Fill()
{
    if (fAt > 0) {
        std::memmove(fBlock.data(), fBlock.data() + fAt, fEnd - fAt);
        fEnd -= fAt;
        fAt = 0;
    }
    if (fEnd == fBlock.size())
        return true;
    const ssize_t count = fSource->Read(fBlock.data() + fEnd, fBlock.size() - fEnd);
    if (count <= 0)
        return false;
    fEnd += size_t(count);
    return true;
}

bool NetpbmReader::Open(BPositionIO* source, std::string& error)
{
    fSource = source;
    fBlock.resize(kBlockBytes);
    std::string reason;
    for (;;) {
        // The parse starts again from the block's first byte each time, which works because fAt
        // stays 0 until the header is complete.
        const NetpbmParse parsed
            = ParseNetpbmHeader(std::span<const uint8>(fBlock.data(), fEnd), fNetpbm, reason);
        if (parsed == NetpbmParse::kComplete)
            break;
        if (parsed == NetpbmParse::kInvalid || !Fill()) {
            error = parsed == NetpbmParse::kInvalid ? reason : "it ends within its header";
            return false;
        }
    }
    // The rest of the file after the header's bytes, which the block holds.
    const std::optional<uint64> left = BytesLeft(source);
    // The source already stands past the block, so the block's bytes behind the header are added.
    // An unknown length is taken as a huge one, halved so that the sum cannot overflow.
    const uint64 present = (fEnd - fNetpbm.dataOffset) + left.value_or(UINT64_MAX / 2);
    if (present < NetpbmLeastDataBytes(fNetpbm)) {
        error = "its samples are too short for its " + std::to_string(fNetpbm.width) + " x "
            + std::to_string(fNetpbm.height) + " pixels";
        return false;
    }
    fAt = fNetpbm.dataOffset;
    fHeader.kind = RasterKind::kNetpbm;
    fHeader.width = fNetpbm.width;
    fHeader.height = fNetpbm.height;
    fHeader.bitDepth = fNetpbm.bitmap ? 1 : BitsOfMaxval(fNetpbm.maxval);
    fHeader.colors = ColorsOf(fNetpbm);
    fHeader.netpbmMagic = fNetpbm.magic;
    fHeader.plain = fNetpbm.plain;
    fSamples.resize(size_t(fNetpbm.width) * fNetpbm.depth);
    if (!fNetpbm.plain)
        fRaw.resize(size_t(NetpbmRawRowBytes(fNetpbm)));
    return true;
}

bool NetpbmReader::ReadRawRow(std::string& error)
{
    size_t copied = 0;
    while (copied < fRaw.size()) {
        if (fAt == fEnd && !Fill()) {
            error = "it ends after " + std::to_string(fRowsRead) + " of its "
                + std::to_string(fNetpbm.height) + " rows";
            return false;
        }
        // A row may span several blocks, so each pass copies what the block still has or what the
        // row still lacks, whichever is less.
        const size_t count = std::min(fRaw.size() - copied, fEnd - fAt);
        std::memcpy(fRaw.data() + copied, fBlock.data() + fAt, count);
        copied += count;
        fAt += count;
    }
    if (fNetpbm.bitmap) {
        // Eight pixels share a byte, the leftmost in the highest bit: pixel 10 is bit 5 of byte 1.
        for (uint32 x = 0; x < fNetpbm.width; ++x)
            fSamples[x] = (fRaw[x / 8] >> (7 - x % 8)) & 1;
        return true;
    }
    const bool wide = fNetpbm.maxval > 255;
    for (size_t sample = 0; sample < fSamples.size(); ++sample) {
        // Two-byte samples store the high byte first: 0x01 0x2C gives 300.
        fSamples[sample] = wide ? uint16(fRaw[2 * sample] << 8 | fRaw[2 * sample + 1])
                                : fRaw[sample];
    }
    return true;
}

bool NetpbmReader::ReadPlainSample(uint32& value, std::string& error)
{
    // Whitespace and, as netpbm allows, comments between samples.
    for (;;) {
        if (fAt == fEnd && !Fill()) {
            error = "it ends after " + std::to_string(fRowsRead) + " of its "
                + std::to_string(fNetpbm.height) + " rows";
            return false;
        }
        const uint8 byte = fBlock[fAt];
        if (byte == '#') {
            while (fAt < fEnd && fBlock[fAt] != '\n') {
                // Fill sets fAt back to 0, so a comment may run on into the next block. At the
                // file's end the outer loop reports the missing sample.
                if (++fAt == fEnd && !Fill())
                    break;
            }
            continue;
        }
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v'
            || byte == '\f') {
            ++fAt;
            continue;
        }
        break;
    }
    // A plain PBM's samples are single digits, with or without space.
    value = 0;
    int digits = 0;
    // The file may end right after a number's last digit; the digits read so far still count.
    while (fAt < fEnd || Fill()) {
        const uint8 byte = fBlock[fAt];
        if (byte < '0' || byte > '9')
            break;
        value = value * 10 + (byte - '0');
        ++fAt;
        ++digits;
        // Stopping once past 65535 keeps the value at 655359 or below, so it cannot overflow
        // however many digits follow.
        if (fNetpbm.bitmap || value > 65535)
            break;
    }
    if (digits == 0) {
        error = "a plain sample is not a number";
        return false;
    }
    return true;
}

bool NetpbmReader::ReadPlainRow(std::string& error)
{
    for (uint16& sample : fSamples) {
        uint32 value = 0;
        if (!ReadPlainSample(value, error))
            return false;
        if (value > fNetpbm.maxval) {
            error = "a sample is above its maxval " + std::to_string(fNetpbm.maxval);
            return false;
        }
        sample = uint16(value);
    }
    return true;
}

bool NetpbmReader::ReadRow(std::span<uint8> rgba, std::string& error)
{
    if (fRowsRead == fNetpbm.height) {
        error = "no rows are left";
        return false;
    }
    if (!(fNetpbm.plain ? ReadPlainRow(error) : ReadRawRow(error)))
        return false;
    const uint32 maxval = fNetpbm.maxval;
    // Rounds to the nearest step: with maxval 15, a 7 gives (1785 + 7) / 15 = 119. The clamp
    // matters for raw samples, which unlike plain ones were not checked against maxval. At 65535
    // the sum is at most 16744192, well within 32 bits.
    const auto scale = [maxval](uint32 value) {
        return uint8((std::min(value, maxval) * 255 + maxval / 2) / maxval);
    };
    const uint32 depth = fNetpbm.depth;
    for (uint32 x = 0; x < fNetpbm.width; ++x) {
        const uint16* samples = &fSamples[size_t(x) * depth];
        uint8* pixel = &rgba[size_t(x) * 4];
        if (fNetpbm.bitmap) {
            // PBM: 1 is black.
            pixel[0] = pixel[1] = pixel[2] = samples[0] ? 0 : 255;
            pixel[3] = 255;
            continue;
        }
        if (depth >= 3) {
            pixel[0] = scale(samples[0]);
            pixel[1] = scale(samples[1]);
            pixel[2] = scale(samples[2]);
        } else {
            pixel[0] = pixel[1] = pixel[2] = scale(samples[0]);
        }
        // Alpha is the pixel's last sample: index 1 at depth 2, index 3 at depth 4.
        pixel[3] = fNetpbm.alpha ? scale(samples[depth - 1]) : 255;
    }
    ++fRowsRead;
    return true;
}
