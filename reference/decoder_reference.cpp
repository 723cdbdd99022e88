/*
 * Turns an image body stored as rows of bit planes into colour indices or 4-byte pixels in blue,
 * green, red, alpha order, working one bit at a time. DecodeBodyReference drives the rest: for
 * each image row it unpacks every plane row, gathers the bits into pixel values, maps them to
 * colours and then sets alpha if asked. One offset into the body runs through all plane rows, so
 * they must be unpacked in stored order, with none skipped. The colour steps write all four bytes
 * of a pixel, so alpha has to come after them.
 */
#include "decoder_reference.h"

#include <cstring>

// Fills one plane row and moves the offset past the bytes used. It returns false when the data
// ends first, with the row perhaps partly written and the offset already moved.
bool UnpackPlaneRowReference(std::span<const uint8> body, size_t& offset, uint8 compression,
    std::span<uint8> planeRow)
{
    const size_t planeRowBytes = planeRow.size();
    if (compression == kCompressionNone) {
        // The offset must not be past the end on entry, since this unsigned subtraction would
        // wrap.
        if (body.size() - offset < planeRowBytes)
            return false;
        for (size_t position = 0; position < planeRowBytes; ++position)
            planeRow[position] = body[offset++];
        return true;
    }
    size_t position = 0;
    while (position < planeRowBytes) {
        if (offset >= body.size())
            return false;
        const int8 control = int8(body[offset++]);
        if (control == kByteRun1NoOp)
            continue;
        // A run is cut at the plane row's end; the rest of a literal run is
        // left in the data, where its first byte is the next control byte.
        if (control >= 0) {
            // Control n copies n + 1 bytes, so 0 still copies one.
            for (int copy = 0; copy <= control && position < planeRowBytes; ++copy) {
                if (offset >= body.size())
                    return false;
                planeRow[position++] = body[offset++];
            }
        } else {
            if (offset >= body.size())
                return false;
            const uint8 value = body[offset++];
            // A negative control n repeats the value 1 - n times: byte 0xFE is -2 and gives three
            // copies.
            for (int copy = 0; copy < 1 - control && position < planeRowBytes; ++copy)
                planeRow[position++] = value;
        }
    }
    return true;
}

namespace {

bool PlaneBit(const uint8* planeRow, size_t pixel)
{
    // The leftmost pixel is the top bit of its byte: pixel 10 tests 0x20 of byte 1.
    return (planeRow[pixel / 8] & (0x80 >> (pixel % 8))) != 0;
}

} // namespace

void GatherPixelValuesReference(const uint8* planes, size_t planeStride, uint8* values)
{
    // Padding pixels at the row's end are converted too, so the output needs room for 8 *
    // planeStride values, not just for the image width.
    for (size_t pixel = 0; pixel < 8 * planeStride; ++pixel) {
        values[pixel] = 0;
        // Plane n supplies bit n, so a pixel set in planes 0 and 2 only gets the value 5.
        for (size_t plane = 0; plane < 8; ++plane)
            if (PlaneBit(planes + plane * planeStride, pixel))
                values[pixel] |= uint8(1u << plane);
    }
}

void GatherTrueColorPixelsReference(const uint8* planes, size_t planeStride, uint8* pixels)
{
    for (size_t pixel = 0; pixel < 8 * planeStride; ++pixel) {
        uint8* bytes = pixels + 4 * pixel;
        // The bits are ORed in below, so old contents must go first. Byte 3 stays 0 until an alpha
        // step sets it.
        std::memset(bytes, 0, 4);
        for (size_t plane = 0; plane < 24; ++plane) {
            // Planes 0-7 are red (byte 2), 8-15 green (byte 1), 16-23 blue
            // (byte 0).
            if (PlaneBit(planes + plane * planeStride, pixel))
                bytes[2 - plane / 8] |= uint8(1u << (plane % 8));
        }
    }
}

// Values index the palette unchecked, so each must be below kMaxColorRegisters.
void LookUpIndexedValuesReference(std::span<const uint8> values,
    std::span<const ColorRegister, kMaxColorRegisters> palette, uint8* pixels)
{
    for (size_t pixel = 0; pixel < values.size(); ++pixel) {
        const ColorRegister& color = palette[values[pixel]];
        uint8* bytes = pixels + 4 * pixel;
        bytes[0] = color.blue;
        bytes[1] = color.green;
        bytes[2] = color.red;
        bytes[3] = 255;
    }
}

void ConvertHamValuesReference(std::span<const uint8> values,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham8, uint8* pixels)
{
    const unsigned dataBits = ham8 ? 6 : 4;
    // HAM8 data are the top 6 bits of the component and keep its low 2
    // bits; HAM6 data fill both nibbles, so 15 becomes 255.
    const auto modified = [ham8](unsigned data, uint8 previous) {
        // For HAM8, data 0x2A over a previous 0x57 gives 0xA8 | 3 = 0xAB. For HAM6, data 9 gives
        // 153.
        return ham8 ? uint8((data << 2) | (previous & 3u)) : uint8(data * 17);
    };
    // The running colour starts from register 0 on each call, so the caller must pass exactly one
    // row at a time for no colour to carry over from the row above.
    uint8 blue = palette[0].blue;
    uint8 green = palette[0].green;
    uint8 red = palette[0].red;
    for (size_t pixel = 0; pixel < values.size(); ++pixel) {
        const uint8 value = values[pixel];
        const unsigned data = value & ((1u << dataBits) - 1);
        // The two bits above the data choose the action: HAM6 value 0x2F has code 2 and data 15,
        // which sets red to 255 and keeps blue and green.
        switch ((value >> dataBits) & 3u) {
        case 0:
            blue = palette[value].blue;
            green = palette[value].green;
            red = palette[value].red;
            break;
        case 1:
            blue = modified(data, blue);
            break;
        case 2:
            red = modified(data, red);
            break;
        default:
            green = modified(data, green);
            break;
        }
        uint8* bytes = pixels + 4 * pixel;
        bytes[0] = blue;
        bytes[1] = green;
        bytes[2] = red;
        bytes[3] = 255;
    }
}

void ApplyMaskAlphaReference(const uint8* maskRow, size_t width, uint8* pixels)
{
    // A set mask bit means opaque. Only byte 3 changes.
    for (size_t pixel = 0; pixel < width; ++pixel)
        pixels[4 * pixel + 3] = PlaneBit(maskRow, pixel) ? 255 : 0;
}

namespace {

// HAM8's 6-bit data with 7 or 8 planes (a missing eighth plane reads as
// 0); HAM6's 4-bit data with any other count.
bool IsHam8Planes(uint8 planes)
{
    return planes >= 7;
}

// Whether the pixel of `value` is there, by the transparent colour: in a
// palette image every value equal to it is not; in a HAM image only a code-0
// value (taking a register straight) equal to it; a true-colour image has
// no transparent colour.
bool IsTransparentValue(const BitmapHeader& header, bool ham, uint32 value)
{
    if (header.masking != kMaskingHasTransparentColor || header.nPlanes == kTrueColorPlanes)
        return false;
    if (ham) {
        // With 6 planes, value 0x15 has code 1 and so stays opaque even if the transparent colour
        // is 0x15.
        const unsigned dataBits = IsHam8Planes(header.nPlanes) ? 6 : 4;
        if ((value >> dataBits) != 0)
            return false;
    }
    return value == header.transparentColor;
}

} // namespace

// When the data runs short, the result holds the complete rows before that point, and its row
// count tells how many; the row being unpacked is dropped.
ReferenceBody DecodeBodyReference(std::span<const uint8> body, const BitmapHeader& header,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham, BodyOutput output)
{
    const size_t width = header.w;
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    const bool trueColor = header.nPlanes == kTrueColorPlanes;
    // The planes that the image lacks stay zero.
    std::vector<uint8> planes(size_t(trueColor ? 24 : 8) * planeRowBytes, 0);
    std::vector<uint8> mask(planeRowBytes);
    std::vector<uint8> values(8 * planeRowBytes);
    std::vector<uint8> rowPixels(4 * 8 * planeRowBytes);
    ReferenceBody decoded { {}, 0 };
    size_t offset = 0;
    for (size_t row = 0; row < header.h; ++row) {
        // Planes from nPlanes on go to the mask buffer. They are unpacked even when the output has
        // no use for them, because the offset must pass over them to reach the next row.
        for (uint32 plane = 0; plane < PlanesPerRow(header); ++plane) {
            const std::span<uint8> planeRow = plane < header.nPlanes
                ? std::span<uint8>(planes).subspan(plane * planeRowBytes, planeRowBytes)
                : std::span<uint8>(mask);
            if (!UnpackPlaneRowReference(body, offset, header.compression, planeRow))
                return decoded;
        }
        if (output == BodyOutput::kColorIndices) {
            GatherPixelValuesReference(planes.data(), planeRowBytes, values.data());
            // Only the first width values are kept, which drops the padding pixels.
            decoded.pixels.insert(decoded.pixels.end(), values.begin(), values.begin() + width);
            ++decoded.rows;
            continue;
        }
        if (trueColor) {
            GatherTrueColorPixelsReference(planes.data(), planeRowBytes, rowPixels.data());
        } else {
            GatherPixelValuesReference(planes.data(), planeRowBytes, values.data());
            const std::span<const uint8> rowValues(values.data(), width);
            if (ham)
                ConvertHamValuesReference(rowValues, palette, IsHam8Planes(header.nPlanes),
                    rowPixels.data());
            else
                LookUpIndexedValuesReference(rowValues, palette, rowPixels.data());
        }
        if (output == BodyOutput::kRgb32WithAlpha) {
            if (header.masking == kMaskingHasMask) {
                ApplyMaskAlphaReference(mask.data(), width, rowPixels.data());
            } else {
                // A true-colour image never fills the values, which stay 0, but IsTransparentValue
                // returns false for it before looking at them, so every pixel becomes opaque.
                for (size_t pixel = 0; pixel < width; ++pixel) {
                    const bool transparent = IsTransparentValue(header, ham, values[pixel]);
                    rowPixels[4 * pixel + 3] = transparent ? 0 : 255;
                }
            }
        }
        decoded.pixels.insert(decoded.pixels.end(), rowPixels.begin(), rowPixels.begin() + 4 * width);
        ++decoded.rows;
    }
    return decoded;
}
