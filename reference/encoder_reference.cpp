#include "encoder_reference.h"

#include "formats/ilbm.h"

void SliceBitplaneReference(std::span<const uint8> row, uint16 width, uint32 stride,
    uint32 byteOffset, uint32 bit, std::span<uint8> out)
{
    const size_t planeRowBytes = PlaneRowBytes(width);
    for (size_t index = 0; index < planeRowBytes; ++index) {
        uint8 planeByte = 0;
        for (size_t j = 0; j < 8; ++j) {
            const size_t x = 8 * index + j;
            if (x < width && (row[x * stride + byteOffset] >> bit) & 1)
                planeByte |= uint8(0x80 >> j);
        }
        out[index] = planeByte;
    }
}

// Three or more equal bytes make a replicate run of at most 128; any other
// byte starts or extends a literal run of at most 128, which stops where
// three equal bytes begin.
uint32 PackByteRun1Reference(std::span<const uint8> in, std::span<uint8> out)
{
    const size_t n = in.size();
    size_t k = 0;
    size_t length = 0;
    const auto startsTriple
        = [&](size_t at) { return at + 2 < n && in[at] == in[at + 1] && in[at] == in[at + 2]; };
    while (k < n) {
        if (startsTriple(k)) {
            size_t count = 3;
            while (count < 128 && k + count < n && in[k + count] == in[k])
                ++count;
            out[length++] = uint8(int8(1 - int(count)));
            out[length++] = in[k];
            k += count;
        } else {
            const size_t control = length++;
            size_t count = 0;
            do {
                out[length++] = in[k++];
                ++count;
            } while (k < n && count < 128 && !startsTriple(k));
            out[control] = uint8(count - 1);
        }
    }
    return uint32(length);
}
