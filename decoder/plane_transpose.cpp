#include "plane_transpose.h"

#include <cstring>

#if TARNWICK_HAS_SSE2_KERNELS
#include <emmintrin.h>
#endif
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr size_t kPlanesPerGroup = 8;

#if TARNWICK_HAS_SSE2_KERNELS

// Swaps the bits that `mask` selects with those `shift` places above them,
// in each 64-bit lane.
inline __m128i SwapBits(__m128i x, int shift, uint64 mask)
{
    const __m128i selected
        = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, shift)), _mm_set1_epi64x(int64(mask)));
    return _mm_xor_si128(_mm_xor_si128(x, selected), _mm_slli_epi64(selected, shift));
}

// One block of eight plane rows: bytes k to k + 15 of each. values[m] gets
// the pixel values of pixels 16m to 16m + 15 of the block.
inline void TransposeBlock(const uint8* planes, size_t planeStride, __m128i (&values)[8])
{
    __m128i rows[8];
    for (size_t plane = 0; plane < kPlanesPerGroup; ++plane)
        rows[plane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + plane * planeStride));
    // Three rounds of interleaving turn the 8 × 16 bytes around: afterwards
    // each 64-bit lane holds byte j of planes 0 to 7, in that order, for two
    // successive j.
    __m128i pairs[8];
    for (size_t index = 0; index < 4; ++index) {
        pairs[2 * index] = _mm_unpacklo_epi8(rows[2 * index], rows[2 * index + 1]);
        pairs[2 * index + 1] = _mm_unpackhi_epi8(rows[2 * index], rows[2 * index + 1]);
    }
    __m128i quads[8];
    quads[0] = _mm_unpacklo_epi16(pairs[0], pairs[2]);
    quads[1] = _mm_unpackhi_epi16(pairs[0], pairs[2]);
    quads[2] = _mm_unpacklo_epi16(pairs[1], pairs[3]);
    quads[3] = _mm_unpackhi_epi16(pairs[1], pairs[3]);
    quads[4] = _mm_unpacklo_epi16(pairs[4], pairs[6]);
    quads[5] = _mm_unpackhi_epi16(pairs[4], pairs[6]);
    quads[6] = _mm_unpacklo_epi16(pairs[5], pairs[7]);
    quads[7] = _mm_unpackhi_epi16(pairs[5], pairs[7]);
    for (size_t index = 0; index < 4; ++index) {
        __m128i lanes[2] = { _mm_unpacklo_epi32(quads[index], quads[index + 4]),
            _mm_unpackhi_epi32(quads[index], quads[index + 4]) };
        for (size_t half = 0; half < 2; ++half) {
            // Each lane is now an 8 × 8 bit matrix, byte i = plane i, bit
            // 7 - q = pixel q. Transposing it gives byte 7 - q = pixel q,
            // bit i = plane i; reversing the bytes puts pixel q in byte q.
            __m128i x = lanes[half];
            x = SwapBits(x, 7, 0x00AA00AA00AA00AAull);
            x = SwapBits(x, 14, 0x0000CCCC0000CCCCull);
            x = SwapBits(x, 28, 0x00000000F0F0F0F0ull);
            x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);
            values[2 * index + half] = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        }
    }
}

// 16 pixels of each colour as 64 bytes of B_RGB32.
inline void StoreTrueColor(uint8* out, __m128i red, __m128i green, __m128i blue)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i blueGreenLow = _mm_unpacklo_epi8(blue, green);
    const __m128i blueGreenHigh = _mm_unpackhi_epi8(blue, green);
    const __m128i redZeroLow = _mm_unpacklo_epi8(red, zero);
    const __m128i redZeroHigh = _mm_unpackhi_epi8(red, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(blueGreenLow, redZeroLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(blueGreenLow, redZeroLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(blueGreenHigh, redZeroHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(blueGreenHigh, redZeroHigh));
}

#endif

#if TARNWICK_HAS_AVX2_GFNI_KERNELS

// SwapBits on four 64-bit lanes.
__attribute__((target("avx2"))) inline __m256i SwapBits(__m256i x, int shift, uint64 mask)
{
    const __m256i selected = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, shift)),
        _mm256_set1_epi64x(int64(mask)));
    return _mm256_xor_si256(_mm256_xor_si256(x, selected), _mm256_slli_epi64(selected, shift));
}

// TransposeBlock for two blocks at once, for processors with AVX2 but no
// GFNI: 32 bytes of each of eight plane rows. Lane 0 of values[m] gets
// pixels 16m to 16m + 15 of the first block, lane 1 the same pixels of the
// second.
__attribute__((target("avx2"))) inline void TransposeTwoBlocksAvx2(const uint8* planes,
    size_t planeStride, __m256i (&values)[8])
{
    __m256i rows[8];
    for (size_t plane = 0; plane < kPlanesPerGroup; ++plane)
        rows[plane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + plane * planeStride));
    __m256i pairs[8];
    for (size_t index = 0; index < 4; ++index) {
        pairs[2 * index] = _mm256_unpacklo_epi8(rows[2 * index], rows[2 * index + 1]);
        pairs[2 * index + 1] = _mm256_unpackhi_epi8(rows[2 * index], rows[2 * index + 1]);
    }
    __m256i quads[8];
    quads[0] = _mm256_unpacklo_epi16(pairs[0], pairs[2]);
    quads[1] = _mm256_unpackhi_epi16(pairs[0], pairs[2]);
    quads[2] = _mm256_unpacklo_epi16(pairs[1], pairs[3]);
    quads[3] = _mm256_unpackhi_epi16(pairs[1], pairs[3]);
    quads[4] = _mm256_unpacklo_epi16(pairs[4], pairs[6]);
    quads[5] = _mm256_unpackhi_epi16(pairs[4], pairs[6]);
    quads[6] = _mm256_unpacklo_epi16(pairs[5], pairs[7]);
    quads[7] = _mm256_unpackhi_epi16(pairs[5], pairs[7]);
    // One byte shuffle reverses the bytes of each 64-bit lane, where SSE2
    // needs five instructions.
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
        7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (size_t index = 0; index < 4; ++index) {
        const __m256i lanes[2] = { _mm256_unpacklo_epi32(quads[index], quads[index + 4]),
            _mm256_unpackhi_epi32(quads[index], quads[index + 4]) };
        for (size_t half = 0; half < 2; ++half) {
            __m256i x = lanes[half];
            x = SwapBits(x, 7, 0x00AA00AA00AA00AAull);
            x = SwapBits(x, 14, 0x0000CCCC0000CCCCull);
            x = SwapBits(x, 28, 0x00000000F0F0F0F0ull);
            values[2 * index + half] = _mm256_shuffle_epi8(x, reverse);
        }
    }
}

// The pixel values of two blocks as the two-block transposes leave them,
// stored in pixel order: whole 32-byte stores, each joining the same lane
// of two neighbouring vectors.
__attribute__((target("avx2"))) inline void StoreTwoBlocksOfValues(const __m256i (&values)[8],
    uint8* out)
{
    for (size_t index = 0; index < 4; ++index) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * index),
            _mm256_permute2x128_si256(values[2 * index], values[2 * index + 1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * kPlaneBlockBytes + 32 * index),
            _mm256_permute2x128_si256(values[2 * index], values[2 * index + 1], 0x31));
    }
}

// StoreTrueColor for 16 pixels of each of two blocks: lane 0 of the colours
// goes to `first`, lane 1 to `second`.
__attribute__((target("avx2"))) inline void StoreTwoTrueColor(uint8* first, uint8* second,
    __m256i red, __m256i green, __m256i blue)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i blueGreenLow = _mm256_unpacklo_epi8(blue, green);
    const __m256i blueGreenHigh = _mm256_unpackhi_epi8(blue, green);
    const __m256i redZeroLow = _mm256_unpacklo_epi8(red, zero);
    const __m256i redZeroHigh = _mm256_unpackhi_epi8(red, zero);
    // Per lane: pixels 0-3, 4-7, 8-11 and 12-15.
    const __m256i pixels0 = _mm256_unpacklo_epi16(blueGreenLow, redZeroLow);
    const __m256i pixels4 = _mm256_unpackhi_epi16(blueGreenLow, redZeroLow);
    const __m256i pixels8 = _mm256_unpacklo_epi16(blueGreenHigh, redZeroHigh);
    const __m256i pixels12 = _mm256_unpackhi_epi16(blueGreenHigh, redZeroHigh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), _mm256_permute2x128_si256(pixels0, pixels4, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + 32),
        _mm256_permute2x128_si256(pixels8, pixels12, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second), _mm256_permute2x128_si256(pixels0, pixels4, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + 32),
        _mm256_permute2x128_si256(pixels8, pixels12, 0x31));
}

// The GFNI affine instruction multiplies each byte x by an 8 × 8 bit matrix
// A held in a 64-bit lane: bit j of the result is the parity of x AND byte
// 7 - j of A. With x = 0x80 >> q it picks bit 7 - q of every byte of A, so
// result byte q, bit j = bit 7 - q of A's byte 7 - j. Loading the planes in
// reverse order makes A's byte 7 - j plane j, and result byte q bit j then
// is pixel q's bit in plane j: the pixel values, in one instruction.
constexpr int64 kPickPixels = 0x0102040810204080; // byte q = 0x80 >> q

// As TransposeBlock, for two blocks at once: 32 bytes of each of eight
// plane rows. Lane 0 of values[m] gets pixels 16m to 16m + 15 of the first
// block, lane 1 the same pixels of the second.
__attribute__((target("avx2,gfni"))) inline void TransposeTwoBlocksGfni(const uint8* planes,
    size_t planeStride, __m256i (&values)[8])
{
    __m256i rows[8];
    for (size_t plane = 0; plane < kPlanesPerGroup; ++plane)
        rows[plane] = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(planes + (kPlanesPerGroup - 1 - plane) * planeStride));
    // The interleaving of TransposeBlock, within each 128-bit lane.
    __m256i pairs[8];
    for (size_t index = 0; index < 4; ++index) {
        pairs[2 * index] = _mm256_unpacklo_epi8(rows[2 * index], rows[2 * index + 1]);
        pairs[2 * index + 1] = _mm256_unpackhi_epi8(rows[2 * index], rows[2 * index + 1]);
    }
    __m256i quads[8];
    quads[0] = _mm256_unpacklo_epi16(pairs[0], pairs[2]);
    quads[1] = _mm256_unpackhi_epi16(pairs[0], pairs[2]);
    quads[2] = _mm256_unpacklo_epi16(pairs[1], pairs[3]);
    quads[3] = _mm256_unpackhi_epi16(pairs[1], pairs[3]);
    quads[4] = _mm256_unpacklo_epi16(pairs[4], pairs[6]);
    quads[5] = _mm256_unpackhi_epi16(pairs[4], pairs[6]);
    quads[6] = _mm256_unpacklo_epi16(pairs[5], pairs[7]);
    quads[7] = _mm256_unpackhi_epi16(pairs[5], pairs[7]);
    const __m256i pick = _mm256_set1_epi64x(kPickPixels);
    for (size_t index = 0; index < 4; ++index) {
        values[2 * index] = _mm256_gf2p8affine_epi64_epi8(
            pick, _mm256_unpacklo_epi32(quads[index], quads[index + 4]), 0);
        values[2 * index + 1] = _mm256_gf2p8affine_epi64_epi8(
            pick, _mm256_unpackhi_epi32(quads[index], quads[index + 4]), 0);
    }
}

#endif

// byte q of kSpread[b] is bit 7 - q of b: one plane byte spread over eight
// pixels.
struct SpreadTable {
    uint64 entries[256];
    constexpr SpreadTable()
        : entries()
    {
        for (unsigned value = 0; value < 256; ++value)
            for (unsigned pixel = 0; pixel < 8; ++pixel)
                if (value & (0x80u >> pixel))
                    entries[value] |= uint64(1) << (8 * pixel);
    }
};

constexpr SpreadTable kSpread;

// The values of the 8 pixels of plane byte k, as bytes of one integer.
inline uint64 GatherEightValues(const uint8* planes, size_t planeStride, size_t k)
{
    uint64 gathered = 0;
    for (size_t plane = 0; plane < kPlanesPerGroup; ++plane)
        gathered |= kSpread.entries[planes[plane * planeStride + k]] << plane;
    return gathered;
}

inline void StoreLittleEndian64(uint8* bytes, uint64 value)
{
    for (size_t index = 0; index < 8; ++index)
        bytes[index] = uint8(value >> (8 * index));
}

} // namespace

void GatherPixelValuesPortable(const uint8* planes, size_t planeStride, uint8* values)
{
    for (size_t k = 0; k < planeStride; ++k)
        StoreLittleEndian64(values + 8 * k, GatherEightValues(planes, planeStride, k));
}

void GatherTrueColorPixelsPortable(const uint8* planes, size_t planeStride, uint8* pixels)
{
    const uint8* red = planes;
    const uint8* green = planes + kPlanesPerGroup * planeStride;
    const uint8* blue = planes + 2 * kPlanesPerGroup * planeStride;
    for (size_t k = 0; k < planeStride; ++k) {
        const uint64 reds = GatherEightValues(red, planeStride, k);
        const uint64 greens = GatherEightValues(green, planeStride, k);
        const uint64 blues = GatherEightValues(blue, planeStride, k);
        uint8* out = pixels + 4 * 8 * k;
        for (size_t pixel = 0; pixel < 8; ++pixel, out += 4) {
            out[0] = uint8(blues >> (8 * pixel));
            out[1] = uint8(greens >> (8 * pixel));
            out[2] = uint8(reds >> (8 * pixel));
            out[3] = 0;
        }
    }
}

#if TARNWICK_HAS_SSE2_KERNELS

void GatherPixelValuesSse2(const uint8* planes, size_t planeStride, uint8* values)
{
    for (size_t k = 0; k < planeStride; k += kPlaneBlockBytes) {
        __m128i block[8];
        TransposeBlock(planes + k, planeStride, block);
        for (size_t index = 0; index < 8; ++index)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 8 * k + 16 * index), block[index]);
    }
}

void GatherTrueColorPixelsSse2(const uint8* planes, size_t planeStride, uint8* pixels)
{
    const uint8* red = planes;
    const uint8* green = planes + kPlanesPerGroup * planeStride;
    const uint8* blue = planes + 2 * kPlanesPerGroup * planeStride;
    for (size_t k = 0; k < planeStride; k += kPlaneBlockBytes) {
        __m128i reds[8], greens[8], blues[8];
        TransposeBlock(red + k, planeStride, reds);
        TransposeBlock(green + k, planeStride, greens);
        TransposeBlock(blue + k, planeStride, blues);
        uint8* out = pixels + 4 * 8 * k;
        for (size_t index = 0; index < 8; ++index, out += 64)
            StoreTrueColor(out, reds[index], greens[index], blues[index]);
    }
}

#endif

#if TARNWICK_HAS_AVX2_GFNI_KERNELS

__attribute__((target("avx2"))) void GatherPixelValuesAvx2(const uint8* planes, size_t planeStride,
    uint8* values)
{
    size_t k = 0;
    for (; k + 2 * kPlaneBlockBytes <= planeStride; k += 2 * kPlaneBlockBytes) {
        __m256i blocks[8];
        TransposeTwoBlocksAvx2(planes + k, planeStride, blocks);
        StoreTwoBlocksOfValues(blocks, values + 8 * k);
    }
    // A stride of an odd number of blocks ends in one block, which the
    // SSE2 transpose takes.
    if (k < planeStride) {
        __m128i block[8];
        TransposeBlock(planes + k, planeStride, block);
        for (size_t index = 0; index < 8; ++index)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 8 * k + 16 * index), block[index]);
    }
}

__attribute__((target("avx2"))) void GatherTrueColorPixelsAvx2(const uint8* planes, size_t planeStride,
    uint8* pixels)
{
    const uint8* red = planes;
    const uint8* green = planes + kPlanesPerGroup * planeStride;
    const uint8* blue = planes + 2 * kPlanesPerGroup * planeStride;
    size_t k = 0;
    for (; k + 2 * kPlaneBlockBytes <= planeStride; k += 2 * kPlaneBlockBytes) {
        __m256i reds[8], greens[8], blues[8];
        TransposeTwoBlocksAvx2(red + k, planeStride, reds);
        TransposeTwoBlocksAvx2(green + k, planeStride, greens);
        TransposeTwoBlocksAvx2(blue + k, planeStride, blues);
        uint8* out = pixels + 4 * 8 * k;
        for (size_t index = 0; index < 8; ++index)
            StoreTwoTrueColor(out + 64 * index, out + 4 * 8 * kPlaneBlockBytes + 64 * index, reds[index],
                greens[index], blues[index]);
    }
    if (k < planeStride) {
        __m128i reds[8], greens[8], blues[8];
        TransposeBlock(red + k, planeStride, reds);
        TransposeBlock(green + k, planeStride, greens);
        TransposeBlock(blue + k, planeStride, blues);
        for (size_t index = 0; index < 8; ++index)
            StoreTrueColor(pixels + 4 * 8 * k + 64 * index, reds[index], greens[index], blues[index]);
    }
}

__attribute__((target("avx2,gfni"))) void GatherPixelValuesAvx2Gfni(const uint8* planes,
    size_t planeStride, uint8* values)
{
    size_t k = 0;
    for (; k + 2 * kPlaneBlockBytes <= planeStride; k += 2 * kPlaneBlockBytes) {
        __m256i blocks[8];
        TransposeTwoBlocksGfni(planes + k, planeStride, blocks);
        for (size_t index = 0; index < 8; ++index) {
            uint8* first = values + 8 * k + 16 * index;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(blocks[index]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 8 * kPlaneBlockBytes),
                _mm256_extracti128_si256(blocks[index], 1));
        }
    }
    // A stride of an odd number of blocks ends in one block, which the
    // SSE2 transpose takes.
    if (k < planeStride) {
        __m128i block[8];
        TransposeBlock(planes + k, planeStride, block);
        for (size_t index = 0; index < 8; ++index)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 8 * k + 16 * index), block[index]);
    }
}

__attribute__((target("avx2,gfni"))) void GatherTrueColorPixelsAvx2Gfni(const uint8* planes,
    size_t planeStride, uint8* pixels)
{
    const uint8* red = planes;
    const uint8* green = planes + kPlanesPerGroup * planeStride;
    const uint8* blue = planes + 2 * kPlanesPerGroup * planeStride;
    size_t k = 0;
    for (; k + 2 * kPlaneBlockBytes <= planeStride; k += 2 * kPlaneBlockBytes) {
        __m256i reds[8], greens[8], blues[8];
        TransposeTwoBlocksGfni(red + k, planeStride, reds);
        TransposeTwoBlocksGfni(green + k, planeStride, greens);
        TransposeTwoBlocksGfni(blue + k, planeStride, blues);
        uint8* out = pixels + 4 * 8 * k;
        for (size_t index = 0; index < 8; ++index) {
            StoreTrueColor(out + 64 * index, _mm256_castsi256_si128(reds[index]),
                _mm256_castsi256_si128(greens[index]), _mm256_castsi256_si128(blues[index]));
            StoreTrueColor(out + 4 * 8 * kPlaneBlockBytes + 64 * index,
                _mm256_extracti128_si256(reds[index], 1), _mm256_extracti128_si256(greens[index], 1),
                _mm256_extracti128_si256(blues[index], 1));
        }
    }
    if (k < planeStride) {
        __m128i reds[8], greens[8], blues[8];
        TransposeBlock(red + k, planeStride, reds);
        TransposeBlock(green + k, planeStride, greens);
        TransposeBlock(blue + k, planeStride, blues);
        for (size_t index = 0; index < 8; ++index)
            StoreTrueColor(pixels + 4 * 8 * k + 64 * index, reds[index], greens[index], blues[index]);
    }
}

#endif

void GatherPixelValues(const uint8* planes, size_t planeStride, uint8* values)
{
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (CpuHasAvx2Gfni())
        return GatherPixelValuesAvx2Gfni(planes, planeStride, values);
    if (CpuHasAvx2())
        return GatherPixelValuesAvx2(planes, planeStride, values);
#endif
#if TARNWICK_HAS_SSE2_KERNELS
    GatherPixelValuesSse2(planes, planeStride, values);
#else
    GatherPixelValuesPortable(planes, planeStride, values);
#endif
}

void GatherTrueColorPixels(const uint8* planes, size_t planeStride, uint8* pixels)
{
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (CpuHasAvx2Gfni())
        return GatherTrueColorPixelsAvx2Gfni(planes, planeStride, pixels);
    if (CpuHasAvx2())
        return GatherTrueColorPixelsAvx2(planes, planeStride, pixels);
#endif
#if TARNWICK_HAS_SSE2_KERNELS
    GatherTrueColorPixelsSse2(planes, planeStride, pixels);
#else
    GatherTrueColorPixelsPortable(planes, planeStride, pixels);
#endif
}
