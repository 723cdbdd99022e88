// Bitplane slicing, once per image row: the encoder's hot loop. Both
// layouts, one byte a pixel and B_RGB32, go through the same steps: the
// widest kernel takes what it can, the narrower ones the rest.

#include "bitplane.h"

#include "cpu/cpu_features.h"
#include "formats/ilbm.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if TARNWICK_HAS_SSE2_KERNELS
#include <emmintrin.h>
#endif
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr size_t kPixelsPerPlaneByte = 8;

// A row of one byte a pixel is sliced as one channel; a B_RGB32 row (blue,
// green, red, alpha) as three, red, green and blue, each into eight plane
// rows, plane 0 first.
constexpr size_t ChannelCount(size_t pixelBytes) { return pixelBytes == 1 ? 1 : 3; }
constexpr size_t ChannelByte(size_t pixelBytes, size_t channel)
{
    return pixelBytes == 1 ? 0 : 2 - channel;
}

// The channel bytes of `count` pixels (8 for a whole group), `kPixelBytes`
// apart from `first` on, first pixel in the high lane; the lanes of missing
// pixels are 0.
template <size_t kPixelBytes>
uint64 GatherPixels(const uint8* first, size_t count)
{
    uint64 lanes = 0;
    for (size_t pixel = 0; pixel < count; ++pixel)
        lanes |= uint64(first[pixel * kPixelBytes]) << (8 * (7 - pixel));
    return lanes;
}

// Transposes the 8 x 8 bit matrix whose row r is byte r and column c bit c:
// afterwards byte c holds in bit r what byte r held in bit c. Three rounds
// swap 1 x 1, 2 x 2 and 4 x 4 blocks across the diagonal.
constexpr uint64 TransposeBits(uint64 matrix)
{
    uint64 swap = (matrix ^ (matrix >> 7)) & 0x00AA00AA00AA00AA;
    matrix ^= swap ^ (swap << 7);
    swap = (matrix ^ (matrix >> 14)) & 0x0000CCCC0000CCCC;
    matrix ^= swap ^ (swap << 14);
    swap = (matrix ^ (matrix >> 28)) & 0x00000000F0F0F0F0;
    matrix ^= swap ^ (swap << 28);
    return matrix;
}

// One group of eight pixels, first pixel in the high lane, into plane byte
// `byteIndex` of each of the eight plane rows. After the transpose, byte b
// holds bit b of the eight pixels with the first pixel in bit 7.
inline void ScatterPlaneBytes(uint64 lanes, uint8* planes, size_t planeStride, size_t byteIndex)
{
    const uint64 planeBytes = TransposeBits(lanes);
    for (size_t bit = 0; bit < 8; ++bit)
        planes[bit * planeStride + byteIndex] = uint8(planeBytes >> (8 * bit));
}

// Slices one channel of the pixels from `firstPixel` (a multiple of 8) to
// the width, eight at a time, into the eight plane rows at `planes`;
// `source` is the channel's byte of pixel 0.
template <size_t kPixelBytes>
void SliceEight(const uint8* source, size_t firstPixel, size_t width, uint8* planes,
    size_t planeStride)
{
    const size_t wholeGroups = width / kPixelsPerPlaneByte;
    const size_t groupBytes = kPixelsPerPlaneByte * kPixelBytes;
    for (size_t group = firstPixel / kPixelsPerPlaneByte; group < wholeGroups; ++group) {
        const uint64 lanes = GatherPixels<kPixelBytes>(source + group * groupBytes, kPixelsPerPlaneByte);
        ScatterPlaneBytes(lanes, planes, planeStride, group);
    }
    if (const size_t rest = width % kPixelsPerPlaneByte; rest != 0 && width > firstPixel) {
        const uint64 lanes = GatherPixels<kPixelBytes>(source + wholeGroups * groupBytes, rest);
        ScatterPlaneBytes(lanes, planes, planeStride, wholeGroups);
    }
}

#if TARNWICK_HAS_SSE2_KERNELS
// Sixteen pixels at a time: every SSE2 machine (every x86-64 one) gathers
// the top bits of 16 bytes in one instruction, so a plane's two bytes of
// 16 pixels cost a move mask and an add.
constexpr size_t kPixelsPerVector = 16;

// Reverses the byte order within each 8-byte half, so that the move mask
// puts the first of eight pixels in the high bit of its plane byte.
inline __m128i ReverseBytesInHalves(__m128i bytes)
{
    bytes = _mm_shufflelo_epi16(bytes, 0x1B);
    bytes = _mm_shufflehi_epi16(bytes, 0x1B);
    return _mm_or_si128(_mm_slli_epi16(bytes, 8), _mm_srli_epi16(bytes, 8));
}

// Sixteen channel bytes, first pixel first, into plane bytes `byteIndex`
// and `byteIndex` + 1 of each of the eight plane rows at `planes`. Adding a
// vector to itself shifts every byte left by one, bringing the next lower
// bit to the top.
inline void ScatterSixteen(__m128i pixels, uint8* planes, size_t planeStride, size_t byteIndex)
{
    __m128i bits = ReverseBytesInHalves(pixels);
    for (size_t bit = 8; bit-- > 0;) {
        // The mask's low byte is the first plane byte; x86 is little-endian.
        const uint16 mask = uint16(_mm_movemask_epi8(bits));
        std::memcpy(planes + bit * planeStride + byteIndex, &mask, sizeof(mask));
        bits = _mm_add_epi8(bits, bits);
    }
}

inline __m128i Load128(const uint8* bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The channels of sixteen pixels at `first`, one vector each, in plane
// order.
template <size_t kPixelBytes>
inline void LoadSixteen(const uint8* first, __m128i (&channels)[ChannelCount(kPixelBytes)])
{
    if constexpr (kPixelBytes == 1) {
        channels[0] = Load128(first);
    } else {
        const __m128i lowByteOfWord = _mm_set1_epi16(0x00FF);
        const __m128i quad0 = Load128(first);
        const __m128i quad1 = Load128(first + 16);
        const __m128i quad2 = Load128(first + 32);
        const __m128i quad3 = Load128(first + 48);
        // Blue and red are bytes 0 and 2 of a pixel, the low bytes of its
        // two 16-bit words; green and alpha the high bytes.
        const __m128i blueRed0 = _mm_packus_epi16(_mm_and_si128(quad0, lowByteOfWord),
            _mm_and_si128(quad1, lowByteOfWord));
        const __m128i blueRed1 = _mm_packus_epi16(_mm_and_si128(quad2, lowByteOfWord),
            _mm_and_si128(quad3, lowByteOfWord));
        const __m128i greenAlpha0
            = _mm_packus_epi16(_mm_srli_epi16(quad0, 8), _mm_srli_epi16(quad1, 8));
        const __m128i greenAlpha1
            = _mm_packus_epi16(_mm_srli_epi16(quad2, 8), _mm_srli_epi16(quad3, 8));
        channels[0]
            = _mm_packus_epi16(_mm_srli_epi16(blueRed0, 8), _mm_srli_epi16(blueRed1, 8));
        channels[1] = _mm_packus_epi16(_mm_and_si128(greenAlpha0, lowByteOfWord),
            _mm_and_si128(greenAlpha1, lowByteOfWord));
        channels[2] = _mm_packus_epi16(_mm_and_si128(blueRed0, lowByteOfWord),
            _mm_and_si128(blueRed1, lowByteOfWord));
    }
}

// The whole 16-pixel groups of a row from `firstPixel` (a multiple of 16)
// on; returns the number of pixels done.
template <size_t kPixelBytes>
size_t SliceSixteens(const uint8* source, size_t firstPixel, size_t width, uint8* planes,
    size_t planeStride)
{
    const size_t wholeVectors = width / kPixelsPerVector;
    for (size_t vector = firstPixel / kPixelsPerVector; vector < wholeVectors; ++vector) {
        __m128i channels[ChannelCount(kPixelBytes)];
        LoadSixteen<kPixelBytes>(source + kPixelBytes * kPixelsPerVector * vector, channels);
        for (size_t channel = 0; channel < ChannelCount(kPixelBytes); ++channel)
            ScatterSixteen(channels[channel], planes + 8 * channel * planeStride, planeStride,
                2 * vector);
    }
    return wholeVectors * kPixelsPerVector;
}
#endif

#if TARNWICK_HAS_AVX2_GFNI_KERNELS

// Thirty-two pixels at a time with AVX2 alone: the move mask of the SSE2
// steps over 32 bytes, four plane bytes a plane.
constexpr size_t kPixelsPerAvx2Step = 32;

// The channels of the 32 pixels at `first`, one vector each, in plane
// order; in each, byte 8g + j is the channel byte of pixel 8g + 7 - j, so
// that a move mask puts the first of eight pixels in the high bit of its
// plane byte.
template <size_t kPixelBytes>
__attribute__((target("avx2"))) inline void LoadThirtyTwo(const uint8* first,
    __m256i (&channels)[ChannelCount(kPixelBytes)])
{
    if constexpr (kPixelBytes == 1) {
        const __m256i reverseGroups = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
            9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        channels[0] = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)), reverseGroups);
    } else {
        // Within each 128-bit half (four pixels): each channel's four bytes
        // in one 32-bit word, last pixel first; then the halves' words in
        // the order blue 7-4, blue 3-0, green 7-4, green 3-0, red, alpha.
        const __m256i byChannel = _mm256_setr_epi8(12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7,
            3, 12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3);
        const __m256i byGroup = _mm256_setr_epi32(4, 0, 5, 1, 6, 2, 7, 3);
        // Eight pixels each: 64-bit lanes blue, green, red and alpha.
        __m256i groups[4];
        for (size_t group = 0; group < 4; ++group) {
            const __m256i pixels
                = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 32 * group));
            groups[group] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, byChannel), byGroup);
        }
        // Halves blue and red, or green and alpha, of two groups each.
        const __m256i blueRed01 = _mm256_unpacklo_epi64(groups[0], groups[1]);
        const __m256i blueRed23 = _mm256_unpacklo_epi64(groups[2], groups[3]);
        const __m256i greenAlpha01 = _mm256_unpackhi_epi64(groups[0], groups[1]);
        const __m256i greenAlpha23 = _mm256_unpackhi_epi64(groups[2], groups[3]);
        channels[0] = _mm256_permute2x128_si256(blueRed01, blueRed23, 0x31);
        channels[1] = _mm256_permute2x128_si256(greenAlpha01, greenAlpha23, 0x20);
        channels[2] = _mm256_permute2x128_si256(blueRed01, blueRed23, 0x20);
    }
}

// ScatterSixteen for 32 channel bytes as LoadThirtyTwo leaves them: plane
// bytes `byteIndex` to `byteIndex` + 3 of each of the eight plane rows.
__attribute__((target("avx2"))) inline void ScatterThirtyTwo(__m256i bits, uint8* planes,
    size_t planeStride, size_t byteIndex)
{
    for (size_t bit = 8; bit-- > 0;) {
        const uint32 mask = uint32(_mm256_movemask_epi8(bits));
        std::memcpy(planes + bit * planeStride + byteIndex, &mask, sizeof(mask));
        bits = _mm256_add_epi8(bits, bits);
    }
}

// The whole 32-pixel groups of a row; returns the number of pixels done.
template <size_t kPixelBytes>
__attribute__((target("avx2"))) size_t SliceThirtyTwosAvx2(const uint8* source, size_t width,
    uint8* planes, size_t planeStride)
{
    const size_t steps = width / kPixelsPerAvx2Step;
    for (size_t step = 0; step < steps; ++step) {
        __m256i channels[ChannelCount(kPixelBytes)];
        LoadThirtyTwo<kPixelBytes>(source + kPixelBytes * kPixelsPerAvx2Step * step, channels);
        for (size_t channel = 0; channel < ChannelCount(kPixelBytes); ++channel)
            ScatterThirtyTwo(channels[channel], planes + 8 * channel * planeStride, planeStride, 4 * step);
    }
    return steps * kPixelsPerAvx2Step;
}

// Thirty-two pixels at a time with the GFNI affine instruction, which
// multiplies each byte x by an 8 x 8 bit matrix held in a 64-bit lane: bit j
// of the result is the parity of x AND byte 7 - j of the matrix. With the
// channel bytes of eight pixels as the matrix (pixel p in byte p) and x = 1
// << i, result byte i has bit i of pixel 7 - j in bit j: the plane byte of
// bit i, first pixel high.
constexpr size_t kPixelsPerGfniStep = 32;
constexpr int64 kPickBits = 0x8040201008040201; // byte i = 1 << i

// The plane bytes of one channel of four groups of eight pixels, groups 0
// and 2 in `first`, 1 and 3 in `second` (each 64-bit lane as the affine step
// left it: byte i for bit i).
struct FourGroups {
    __m128i first;
    __m128i second;
};

// Stores four plane bytes into each of the eight plane rows at `planes`,
// from byte `byteIndex` on.
__attribute__((target("avx2,gfni"))) inline void StoreFourPlaneBytes(FourGroups groups,
    uint8* planes, size_t planeStride, size_t byteIndex)
{
    // Bytes of groups 0 and 1 interleaved, then of 2 and 3, then both:
    // 32-bit word i is bit i's plane bytes of groups 0, 1, 2, 3.
    const __m128i groups01 = _mm_unpacklo_epi8(groups.first, groups.second);
    const __m128i groups23 = _mm_unpackhi_epi8(groups.first, groups.second);
    const __m128i bits0to3 = _mm_unpacklo_epi16(groups01, groups23);
    const __m128i bits4to7 = _mm_unpackhi_epi16(groups01, groups23);
    uint8 words[32];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), bits0to3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 16), bits4to7);
    for (size_t bit = 0; bit < 8; ++bit)
        std::memcpy(planes + bit * planeStride + byteIndex, words + 4 * bit, 4);
}

// The plane bytes of each channel of the 32 pixels at `first`, in plane
// order.
template <size_t kPixelBytes>
__attribute__((target("avx2,gfni"))) inline void AffineThirtyTwo(const uint8* first,
    FourGroups (&channels)[ChannelCount(kPixelBytes)])
{
    const __m256i pick = _mm256_set1_epi64x(kPickBits);
    if constexpr (kPixelBytes == 1) {
        // Groups 0, 2 in the low half and 1, 3 in the high half.
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_gf2p8affine_epi64_epi8(pick, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)), 0),
            0xD8);
        channels[0] = { _mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1) };
    } else {
        // Within each 128-bit half (four pixels): blue, green, red and alpha
        // bytes gathered four by four; then the halves' 32-bit words are put
        // in the order blue 0-3, blue 4-7, green 0-3, green 4-7, red, alpha.
        const __m256i byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7,
            11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const __m256i byGroup = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        // Eight pixels each: 64-bit lanes blue, green, red, alpha, as plane
        // bytes after the affine step.
        __m128i low[4], high[4];
        for (size_t group = 0; group < 4; ++group) {
            const __m256i pixels
                = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 32 * group));
            const __m256i channelBytes
                = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, byChannel), byGroup);
            const __m256i bytes = _mm256_gf2p8affine_epi64_epi8(pick, channelBytes, 0);
            low[group] = _mm256_castsi256_si128(bytes);       // blue, green
            high[group] = _mm256_extracti128_si256(bytes, 1); // red, alpha
        }
        channels[0] = { _mm_unpacklo_epi64(high[0], high[2]), _mm_unpacklo_epi64(high[1], high[3]) };
        channels[1] = { _mm_unpackhi_epi64(low[0], low[2]), _mm_unpackhi_epi64(low[1], low[3]) };
        channels[2] = { _mm_unpacklo_epi64(low[0], low[2]), _mm_unpacklo_epi64(low[1], low[3]) };
    }
}

// The whole 32-pixel groups of a row; returns the number of pixels done.
template <size_t kPixelBytes>
__attribute__((target("avx2,gfni"))) size_t SliceThirtyTwosGfni(const uint8* source, size_t width,
    uint8* planes, size_t planeStride)
{
    const size_t steps = width / kPixelsPerGfniStep;
    for (size_t step = 0; step < steps; ++step) {
        FourGroups channels[ChannelCount(kPixelBytes)];
        AffineThirtyTwo<kPixelBytes>(source + kPixelBytes * kPixelsPerGfniStep * step, channels);
        for (size_t channel = 0; channel < ChannelCount(kPixelBytes); ++channel)
            StoreFourPlaneBytes(channels[channel], planes + 8 * channel * planeStride,
                planeStride, 4 * step);
    }
    return steps * kPixelsPerGfniStep;
}
#endif

// Bytes that a plane row has beyond its last pixel's byte: one when the
// width's bytes are an odd count, since plane rows are whole 16-bit words.
void ClearPastWidth(uint8* planeRow, size_t width, size_t planeRowBytes)
{
    const size_t usedBytes = (width + kPixelsPerPlaneByte - 1) / kPixelsPerPlaneByte;
    std::fill(planeRow + usedBytes, planeRow + planeRowBytes, uint8(0));
}

template <size_t kPixelBytes>
void SliceUsing(Kernel kernel, std::span<const uint8> row, uint16 width, std::span<uint8> planes,
    size_t planeStride)
{
    constexpr size_t kChannels = ChannelCount(kPixelBytes);
    const size_t planeRowBytes = PlaneRowBytes(width);
    assert(CanRun(kernel));
    assert(planeStride >= planeRowBytes);
    assert(planes.size() >= (8 * kChannels - 1) * planeStride + planeRowBytes);
    assert(row.size() >= kPixelBytes * size_t(width));
    if (width == 0)
        return;
    // The vector steps read whole pixels, alpha included, and so only
    // inside the row.
    size_t done = 0;
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (kernel == Kernel::kAvx2Gfni)
        done = SliceThirtyTwosGfni<kPixelBytes>(row.data(), width, planes.data(), planeStride);
    else if (kernel == Kernel::kAvx2)
        done = SliceThirtyTwosAvx2<kPixelBytes>(row.data(), width, planes.data(), planeStride);
#endif
#if TARNWICK_HAS_SSE2_KERNELS
    if (kernel != Kernel::kPortable)
        done = SliceSixteens<kPixelBytes>(row.data(), done, width, planes.data(), planeStride);
#endif
    for (size_t channel = 0; channel < kChannels; ++channel) {
        uint8* channelPlanes = planes.data() + 8 * channel * planeStride;
        SliceEight<kPixelBytes>(row.data() + ChannelByte(kPixelBytes, channel), done, width,
            channelPlanes, planeStride);
        for (size_t bit = 0; bit < 8; ++bit)
            ClearPastWidth(channelPlanes + bit * planeStride, width, planeRowBytes);
    }
}

} // namespace

bool CanRun(Kernel kernel)
{
    if (kernel == Kernel::kAvx2) {
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
        return TARNWICK_HAS_SSE2_KERNELS && CpuHasAvx2();
#else
        return false;
#endif
    }
    if (kernel == Kernel::kAvx2Gfni) {
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
        return TARNWICK_HAS_SSE2_KERNELS && CpuHasAvx2Gfni();
#else
        return false;
#endif
    }
    return kernel == Kernel::kPortable || TARNWICK_HAS_SSE2_KERNELS;
}

Kernel BestKernel()
{
    // Asked once a row: the answer never changes within a process.
    static const Kernel best = [] {
        for (Kernel kernel : { Kernel::kAvx2Gfni, Kernel::kAvx2, Kernel::kSse2 }) {
            if (CanRun(kernel))
                return kernel;
        }
        return Kernel::kPortable;
    }();
    return best;
}

void SliceEightBitplanes(std::span<const uint8> row, uint16 width, std::span<uint8> planes,
    size_t planeStride)
{
    SliceUsing<1>(BestKernel(), row, width, planes, planeStride);
}

void SliceTrueColorBitplanes(std::span<const uint8> row, uint16 width, std::span<uint8> planes,
    size_t planeStride)
{
    SliceUsing<4>(BestKernel(), row, width, planes, planeStride);
}

void SliceEightBitplanesUsing(Kernel kernel, std::span<const uint8> row, uint16 width,
    std::span<uint8> planes, size_t planeStride)
{
    SliceUsing<1>(kernel, row, width, planes, planeStride);
}

void SliceTrueColorBitplanesUsing(Kernel kernel, std::span<const uint8> row, uint16 width,
    std::span<uint8> planes, size_t planeStride)
{
    SliceUsing<4>(kernel, row, width, planes, planeStride);
}
