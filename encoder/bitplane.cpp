// Bitplane slicing and ByteRun1 packing, once per plane row of every image
// row: the encoder's hot loops.

#include "encoder.h"

#include "cpu/cpu_features.h"
#include "formats/ilbm.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if TARNWICK_HAS_SSE2_KERNELS
#include <emmintrin.h>
#endif
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr uint64 kLowBitOfEachByte = 0x0101010101010101;
constexpr uint64 kHighBitOfEachByte = 0x8080808080808080;
constexpr size_t kPixelsPerPlaneByte = 8;

// Where pixel p (0 to 7) of a group of eight lands in a 64-bit word.
enum class LaneOrder {
    kFirstPixelLow,  // byte p: what the gathering multiply wants
    kFirstPixelHigh, // byte 7 - p: what the bit transpose wants
};

template <LaneOrder order>
constexpr unsigned LaneShift(size_t pixel)
{
    return unsigned(8 * (order == LaneOrder::kFirstPixelLow ? pixel : 7 - pixel));
}

// The source bytes of `count` pixels (8 for a whole group), one a lane;
// the lanes of missing pixels are 0. `first` is the first pixel's byte.
template <LaneOrder order, uint32 kStride>
uint64 GatherPixels(const uint8* first, size_t count)
{
    uint64 lanes = 0;
    for (size_t pixel = 0; pixel < count; ++pixel)
        lanes |= uint64(first[pixel * kStride]) << LaneShift<order>(pixel);
    return lanes;
}

// The same with a stride known only at run time.
template <LaneOrder order>
uint64 GatherPixels(const uint8* first, size_t count, uint32 stride)
{
    uint64 lanes = 0;
    for (size_t pixel = 0; pixel < count; ++pixel)
        lanes |= uint64(first[pixel * stride]) << LaneShift<order>(pixel);
    return lanes;
}

// Bit 0 of lane p (first pixel low) goes to bit 7 - p of the result. The
// multiplier's set bits 63 - 9p put lane p's bit at 63 - p; every other
// product either lies below bit 56 at a place of its own, so that no carry
// reaches the top byte, or falls off the top.
constexpr uint8 GatherLowBits(uint64 lanes)
{
    return uint8(((lanes & kLowBitOfEachByte) * 0x8040201008040201) >> 56);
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
inline void ScatterPlaneBytes(uint64 lanes, uint8* planes, size_t planeRowBytes, size_t byteIndex)
{
    const uint64 planeBytes = TransposeBits(lanes);
    for (size_t bit = 0; bit < 8; ++bit)
        planes[bit * planeRowBytes + byteIndex] = uint8(planeBytes >> (8 * bit));
}

template <uint32 kStride>
void SliceOnePlane(const uint8* source, size_t width, uint32 stride, uint32 bit, uint8* out)
{
    const size_t wholeGroups = width / kPixelsPerPlaneByte;
    const size_t groupBytes = kPixelsPerPlaneByte * stride;
    for (size_t group = 0; group < wholeGroups; ++group) {
        const uint8* first = source + group * groupBytes;
        const uint64 lanes = kStride != 0
            ? GatherPixels<LaneOrder::kFirstPixelLow, kStride>(first, kPixelsPerPlaneByte)
            : GatherPixels<LaneOrder::kFirstPixelLow>(first, kPixelsPerPlaneByte, stride);
        out[group] = GatherLowBits(lanes >> bit);
    }
    if (const size_t rest = width % kPixelsPerPlaneByte; rest != 0) {
        const uint64 lanes
            = GatherPixels<LaneOrder::kFirstPixelLow>(source + wholeGroups * groupBytes, rest, stride);
        out[wholeGroups] = GatherLowBits(lanes >> bit);
    }
}

// Slices the pixels from `firstPixel` (a multiple of 8) to the width,
// eight at a time, into the eight plane rows at `planes`.
template <uint32 kStride>
void SliceEight(const uint8* source, size_t firstPixel, size_t width, uint32 stride,
    uint8* planes, size_t planeRowBytes)
{
    const size_t wholeGroups = width / kPixelsPerPlaneByte;
    const size_t groupBytes = kPixelsPerPlaneByte * stride;
    for (size_t group = firstPixel / kPixelsPerPlaneByte; group < wholeGroups; ++group) {
        const uint8* first = source + group * groupBytes;
        const uint64 lanes = kStride != 0
            ? GatherPixels<LaneOrder::kFirstPixelHigh, kStride>(first, kPixelsPerPlaneByte)
            : GatherPixels<LaneOrder::kFirstPixelHigh>(first, kPixelsPerPlaneByte, stride);
        ScatterPlaneBytes(lanes, planes, planeRowBytes, group);
    }
    if (const size_t rest = width % kPixelsPerPlaneByte; rest != 0 && width > firstPixel) {
        const uint64 lanes = GatherPixels<LaneOrder::kFirstPixelHigh>(
            source + wholeGroups * groupBytes, rest, stride);
        ScatterPlaneBytes(lanes, planes, planeRowBytes, wholeGroups);
    }
}

#if defined(__SSE2__)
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

// Sixteen source bytes, first pixel first, into plane bytes `byteIndex` and
// `byteIndex` + 1 of each of the eight plane rows at `planes`. Adding a
// vector to itself shifts every byte left by one, bringing the next lower
// bit to the top.
inline void ScatterSixteen(__m128i pixels, uint8* planes, size_t planeRowBytes, size_t byteIndex)
{
    __m128i bits = ReverseBytesInHalves(pixels);
    for (size_t bit = 8; bit-- > 0;) {
        // The mask's low byte is the first plane byte; x86 is little-endian.
        const uint16 mask = uint16(_mm_movemask_epi8(bits));
        std::memcpy(planes + bit * planeRowBytes + byteIndex, &mask, sizeof(mask));
        bits = _mm_add_epi8(bits, bits);
    }
}

// The whole 16-pixel groups of a one-byte-a-pixel row from `firstPixel` (a
// multiple of 16) on; returns the number of pixels done.
size_t SliceSixteens(const uint8* source, size_t firstPixel, size_t width, uint8* planes,
    size_t planeRowBytes)
{
    const size_t wholeVectors = width / kPixelsPerVector;
    for (size_t vector = firstPixel / kPixelsPerVector; vector < wholeVectors; ++vector) {
        const __m128i pixels = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(source + vector * kPixelsPerVector));
        ScatterSixteen(pixels, planes, planeRowBytes, 2 * vector);
    }
    return wholeVectors * kPixelsPerVector;
}

// The same for B_RGB32 pixels (blue, green, red, alpha), into the 24 plane
// rows of red, green and blue.
size_t SliceTrueColorSixteens(const uint8* source, size_t firstPixel, size_t width, uint8* planes,
    size_t planeRowBytes)
{
    const size_t wholeVectors = width / kPixelsPerVector;
    const __m128i lowByteOfWord = _mm_set1_epi16(0x00FF);
    const auto load = [](const uint8* bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    };
    for (size_t vector = firstPixel / kPixelsPerVector; vector < wholeVectors; ++vector) {
        const uint8* first = source + 4 * kPixelsPerVector * vector;
        const __m128i quad0 = load(first);
        const __m128i quad1 = load(first + 16);
        const __m128i quad2 = load(first + 32);
        const __m128i quad3 = load(first + 48);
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
        const __m128i blue = _mm_packus_epi16(_mm_and_si128(blueRed0, lowByteOfWord),
            _mm_and_si128(blueRed1, lowByteOfWord));
        const __m128i red
            = _mm_packus_epi16(_mm_srli_epi16(blueRed0, 8), _mm_srli_epi16(blueRed1, 8));
        const __m128i green = _mm_packus_epi16(_mm_and_si128(greenAlpha0, lowByteOfWord),
            _mm_and_si128(greenAlpha1, lowByteOfWord));
        ScatterSixteen(red, planes, planeRowBytes, 2 * vector);
        ScatterSixteen(green, planes + 8 * planeRowBytes, planeRowBytes, 2 * vector);
        ScatterSixteen(blue, planes + 16 * planeRowBytes, planeRowBytes, 2 * vector);
    }
    return wholeVectors * kPixelsPerVector;
}
#endif

#if TARNWICK_HAS_AVX2_GFNI_KERNELS

// Thirty-two pixels at a time with the GFNI affine instruction, which
// multiplies each byte x by an 8 x 8 bit matrix held in a 64-bit lane: bit j
// of the result is the parity of x AND byte 7 - j of the matrix. With the
// source bytes of eight pixels as the matrix (pixel p in byte p) and x = 1
// << i, result byte i has bit i of pixel 7 - j in bit j: the plane byte of
// bit i, first pixel high.
constexpr size_t kPixelsPerGfniStep = 32;
constexpr int64 kPickBits = 0x8040201008040201; // byte i = 1 << i

// The plane bytes of four groups of eight pixels, groups 0 and 2 in `first`,
// 1 and 3 in `second` (each 64-bit lane as the affine step left it: byte i
// for bit i), stored as 4 bytes into each of the eight plane rows at
// `planes`, from byte `byteIndex` on.
__attribute__((target("avx2,gfni"))) inline void StoreFourPlaneBytes(__m128i first, __m128i second,
    uint8* planes, size_t planeRowBytes, size_t byteIndex)
{
    // Bytes of groups 0 and 1 interleaved, then of 2 and 3, then both:
    // 32-bit word i is bit i's plane bytes of groups 0, 1, 2, 3.
    const __m128i groups01 = _mm_unpacklo_epi8(first, second);
    const __m128i groups23 = _mm_unpackhi_epi8(first, second);
    const __m128i bits0to3 = _mm_unpacklo_epi16(groups01, groups23);
    const __m128i bits4to7 = _mm_unpackhi_epi16(groups01, groups23);
    uint8 words[32];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), bits0to3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 16), bits4to7);
    for (size_t bit = 0; bit < 8; ++bit)
        std::memcpy(planes + bit * planeRowBytes + byteIndex, words + 4 * bit, 4);
}

// The whole 32-pixel groups of a one-byte-a-pixel row; returns the number
// of pixels done.
__attribute__((target("avx2,gfni"))) size_t SliceThirtyTwosGfni(const uint8* source, size_t width,
    uint8* planes, size_t planeRowBytes)
{
    const size_t steps = width / kPixelsPerGfniStep;
    const __m256i pick = _mm256_set1_epi64x(kPickBits);
    for (size_t step = 0; step < steps; ++step) {
        const __m256i pixels = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(source + step * kPixelsPerGfniStep));
        // Groups 0, 2 in the low half and 1, 3 in the high half.
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_gf2p8affine_epi64_epi8(pick, pixels, 0), 0xD8);
        StoreFourPlaneBytes(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1), planes,
            planeRowBytes, 4 * step);
    }
    return steps * kPixelsPerGfniStep;
}

// The same for B_RGB32 pixels, into the 24 plane rows of red, green, blue.
__attribute__((target("avx2,gfni"))) size_t SliceTrueColorThirtyTwosGfni(const uint8* source,
    size_t width, uint8* planes, size_t planeRowBytes)
{
    const size_t steps = width / kPixelsPerGfniStep;
    const __m256i pick = _mm256_set1_epi64x(kPickBits);
    // Within each 128-bit half (four pixels): blue, green, red and alpha
    // bytes gathered four by four; then the halves' 32-bit words are put in
    // the order blue 0-3, blue 4-7, green 0-3, green 4-7, red, alpha.
    const __m256i byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
        0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i byGroup = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (size_t step = 0; step < steps; ++step) {
        const uint8* first = source + 4 * kPixelsPerGfniStep * step;
        // Eight pixels each: 64-bit lanes blue, green, red, alpha, as plane
        // bytes after the affine step.
        __m128i low[4], high[4];
        for (size_t group = 0; group < 4; ++group) {
            const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 32 * group));
            const __m256i channels = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, byChannel), byGroup);
            const __m256i bytes = _mm256_gf2p8affine_epi64_epi8(pick, channels, 0);
            low[group] = _mm256_castsi256_si128(bytes);       // blue, green
            high[group] = _mm256_extracti128_si256(bytes, 1); // red, alpha
        }
        const size_t byteIndex = 4 * step;
        StoreFourPlaneBytes(_mm_unpacklo_epi64(high[0], high[2]), _mm_unpacklo_epi64(high[1], high[3]),
            planes, planeRowBytes, byteIndex);
        StoreFourPlaneBytes(_mm_unpackhi_epi64(low[0], low[2]), _mm_unpackhi_epi64(low[1], low[3]),
            planes + 8 * planeRowBytes, planeRowBytes, byteIndex);
        StoreFourPlaneBytes(_mm_unpacklo_epi64(low[0], low[2]), _mm_unpacklo_epi64(low[1], low[3]),
            planes + 16 * planeRowBytes, planeRowBytes, byteIndex);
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

[[maybe_unused]] bool RowHoldsPixels(std::span<const uint8> row, size_t width, uint32 stride,
    uint32 byteOffset)
{
    return width == 0 || (width - 1) * stride + byteOffset < row.size();
}

// Eight bytes in little-endian order: byte i of memory in bits 8i to 8i + 7.
inline uint64 LoadLittleEndian64(const uint8* bytes)
{
    uint64 value;
    std::memcpy(&value, bytes, sizeof(value));
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

// The lane (0 to 7) of the lowest zero byte of a word that has one. The
// borrow of the subtraction can flag bytes above the lowest zero byte, never
// below it, so the lowest flag is exact.
inline size_t LowestZeroByte(uint64 word)
{
    const uint64 flags = (word - kLowBitOfEachByte) & ~word & kHighBitOfEachByte;
    return size_t(std::countr_zero(flags)) / 8;
}

inline bool HasZeroByte(uint64 word)
{
    return ((word - kLowBitOfEachByte) & ~word & kHighBitOfEachByte) != 0;
}

// The end of the run of bytes equal to `value` that starts at `from`,
// looking no further than `limit`.
size_t EqualRunEnd(const uint8* in, size_t from, size_t limit, uint8 value)
{
    const uint64 pattern = kLowBitOfEachByte * value;
    while (from + 8 <= limit) {
        const uint64 differences = LoadLittleEndian64(in + from) ^ pattern;
        if (differences != 0)
            return from + size_t(std::countr_zero(differences)) / 8;
        from += 8;
    }
    while (from < limit && in[from] == value)
        ++from;
    return from;
}

// The first position j in [from, to) where in[j], in[j + 1] and in[j + 2]
// are equal, or `to` when there is none. Bytes up to to + 1 are read, so
// `to` may be at most n - 2 for an input of n bytes: eight positions from
// `from` need the bytes up to from + 9, which from + 8 <= to keeps inside.
size_t FindTriple(const uint8* in, size_t from, size_t to)
{
    while (from + 8 <= to) {
        const uint64 here = LoadLittleEndian64(in + from);
        const uint64 next = LoadLittleEndian64(in + from + 1);
        const uint64 afterNext = LoadLittleEndian64(in + from + 2);
        // Zero bytes mark the positions whose next two bytes equal theirs.
        const uint64 differences = (here ^ next) | (here ^ afterNext);
        if (HasZeroByte(differences))
            return from + LowestZeroByte(differences);
        from += 8;
    }
    for (; from < to; ++from) {
        if (in[from] == in[from + 1] && in[from] == in[from + 2])
            return from;
    }
    return to;
}

} // namespace

void SliceBitplane(std::span<const uint8> row, uint16 width, uint32 stride, uint32 byteOffset,
    uint32 bit, std::span<uint8> out)
{
    const size_t planeRowBytes = PlaneRowBytes(width);
    assert(out.size() >= planeRowBytes);
    assert(bit < 8 && stride > 0 && RowHoldsPixels(row, width, stride, byteOffset));
    if (width == 0)
        return;
    const uint8* source = row.data() + byteOffset;
    switch (stride) {
    case 1:
        SliceOnePlane<1>(source, width, stride, bit, out.data());
        break;
    case 4:
        SliceOnePlane<4>(source, width, stride, bit, out.data());
        break;
    default:
        SliceOnePlane<0>(source, width, stride, bit, out.data());
        break;
    }
    ClearPastWidth(out.data(), width, planeRowBytes);
}

namespace {

// The slicers with or without the AVX2 and GFNI kernels.
void SliceEightBitplanesUsing(bool gfni, std::span<const uint8> row, uint16 width, uint32 stride,
    uint32 byteOffset, std::span<uint8> planes)
{
    const size_t planeRowBytes = PlaneRowBytes(width);
    assert(planes.size() >= 8 * planeRowBytes);
    assert(stride > 0 && RowHoldsPixels(row, width, stride, byteOffset));
    if (width == 0)
        return;
    const uint8* source = row.data() + byteOffset;
    switch (stride) {
    case 1: {
        size_t done = 0;
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
        if (gfni)
            done = SliceThirtyTwosGfni(source, width, planes.data(), planeRowBytes);
#endif
#if defined(__SSE2__)
        done = SliceSixteens(source, done, width, planes.data(), planeRowBytes);
#endif
        SliceEight<1>(source, done, width, stride, planes.data(), planeRowBytes);
        break;
    }
    case 4:
        SliceEight<4>(source, 0, width, stride, planes.data(), planeRowBytes);
        break;
    default:
        SliceEight<0>(source, 0, width, stride, planes.data(), planeRowBytes);
        break;
    }
    for (size_t bit = 0; bit < 8; ++bit)
        ClearPastWidth(planes.data() + bit * planeRowBytes, width, planeRowBytes);
}

void SliceTrueColorBitplanesUsing(bool gfni, std::span<const uint8> row, uint16 width,
    std::span<uint8> planes)
{
    const size_t planeRowBytes = PlaneRowBytes(width);
    assert(planes.size() >= 24 * planeRowBytes);
    assert(row.size() >= 4 * size_t(width));
    if (width == 0)
        return;
    size_t done = 0;
    // The vector steps read whole pixels, alpha included, and so only
    // inside the row.
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (gfni)
        done = SliceTrueColorThirtyTwosGfni(row.data(), width, planes.data(), planeRowBytes);
#endif
#if defined(__SSE2__)
    done = SliceTrueColorSixteens(row.data(), done, width, planes.data(), planeRowBytes);
#endif
    // Red (byte 2), green (byte 1) and blue (byte 0) of the pixels left.
    for (size_t channel = 0; channel < 3; ++channel) {
        uint8* channelPlanes = planes.data() + 8 * channel * planeRowBytes;
        SliceEight<4>(row.data() + 2 - channel, done, width, 4, channelPlanes, planeRowBytes);
        for (size_t bit = 0; bit < 8; ++bit)
            ClearPastWidth(channelPlanes + bit * planeRowBytes, width, planeRowBytes);
    }
}

bool UseGfni()
{
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    return CpuHasAvx2Gfni();
#else
    return false;
#endif
}

} // namespace

void SliceEightBitplanes(std::span<const uint8> row, uint16 width, uint32 stride,
    uint32 byteOffset, std::span<uint8> planes)
{
    SliceEightBitplanesUsing(UseGfni(), row, width, stride, byteOffset, planes);
}

void SliceTrueColorBitplanes(std::span<const uint8> row, uint16 width, std::span<uint8> planes)
{
    SliceTrueColorBitplanesUsing(UseGfni(), row, width, planes);
}

void SliceEightBitplanesWithoutGfni(std::span<const uint8> row, uint16 width, uint32 stride,
    uint32 byteOffset, std::span<uint8> planes)
{
    SliceEightBitplanesUsing(false, row, width, stride, byteOffset, planes);
}

void SliceTrueColorBitplanesWithoutGfni(std::span<const uint8> row, uint16 width,
    std::span<uint8> planes)
{
    SliceTrueColorBitplanesUsing(false, row, width, planes);
}

uint32 PackByteRun1(std::span<const uint8> in, std::span<uint8> out)
{
    const size_t n = in.size();
    assert(out.size() >= MaxPackedBytes(uint32(n)));
    const uint8* source = in.data();
    uint8* packed = out.data();
    // Three equal bytes can start no later than n - 3.
    const size_t tripleEnd = n >= 2 ? n - 2 : 0;
    size_t k = 0;
    while (k < n) {
        const size_t runLimit = std::min(n, k + kMaxReplicateRun);
        if (k + 2 < n && source[k] == source[k + 1] && source[k] == source[k + 2]) {
            const size_t end = EqualRunEnd(source, k + 3, runLimit, source[k]);
            // 1 - count as a signed byte: 2 to 128 copies give 0xFF to 0x81.
            *packed++ = uint8(257 - (end - k));
            *packed++ = source[k];
            k = end;
            continue;
        }
        // The literal's first byte is taken whatever follows it: it did not
        // start three equal bytes. After it, the run ends before any three
        // equal bytes, after 128 bytes, or at the end of the row.
        const size_t literalLimit = std::min(n, k + kMaxLiteralRun);
        const size_t searchEnd = std::min(literalLimit, tripleEnd);
        size_t end = literalLimit;
        if (k + 1 < searchEnd) {
            const size_t triple = FindTriple(source, k + 1, searchEnd);
            if (triple < searchEnd)
                end = triple;
        }
        const size_t count = end - k;
        *packed++ = uint8(count - 1);
        std::memcpy(packed, source + k, count);
        packed += count;
        k = end;
    }
    return uint32(packed - out.data());
}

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
