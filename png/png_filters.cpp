#include "png_filters.h"

#include "cpu/cpu_features.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if TARNWICK_HAS_SSE2_KERNELS
#include <emmintrin.h>
#endif

namespace {

// The floor of (a + b) / 2 in eight bits.
inline uint8 FloorAverage(uint8 a, uint8 b)
{
    return uint8((a & b) + ((a ^ b) >> 1));
}

// Paeth's prediction, in 16-bit lanes when vectorised: a + b - 2c lies
// within +-510.
inline uint8 PaethPrediction(uint8 a, uint8 b, uint8 c)
{
    const int16 pa = int16(std::abs(int16(b) - int16(c)));
    const int16 pb = int16(std::abs(int16(a) - int16(c)));
    const int16 pc = int16(std::abs(int16(a) + int16(b) - 2 * int16(c)));
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// A filtered byte's cost: its distance from 0 as a signed byte.
inline uint32 Cost(uint8 filtered)
{
    return uint32(std::min<uint8>(filtered, uint8(-filtered)));
}

// The five sums of one stretch of a row, bytes [from, to), each with a
// left neighbour. At most 2^24 bytes, so that no sum passes 2^31.
struct FilterCosts {
    uint64 sums[5] = {};
};

__attribute__((always_inline)) inline void AddCosts(const uint8* row, const uint8* above,
    size_t from, size_t to, size_t pixelBytes, FilterCosts& costs)
{
    uint32 none = 0, sub = 0, up = 0, average = 0, paeth = 0;
    for (size_t i = from; i < to; ++i) {
        const uint8 x = row[i];
        const uint8 a = row[i - pixelBytes];
        const uint8 b = above[i];
        const uint8 c = above[i - pixelBytes];
        none += Cost(x);
        sub += Cost(uint8(x - a));
        up += Cost(uint8(x - b));
        average += Cost(uint8(x - FloorAverage(a, b)));
        paeth += Cost(uint8(x - PaethPrediction(a, b, c)));
    }
    costs.sums[0] += none;
    costs.sums[1] += sub;
    costs.sums[2] += up;
    costs.sums[3] += average;
    costs.sums[4] += paeth;
}

constexpr size_t kStretchBytes = size_t(1) << 24;

__attribute__((always_inline)) inline void AddRowCosts(const uint8* row, const uint8* above,
    size_t rowBytes, size_t pixelBytes, FilterCosts& costs)
{
    for (size_t from = pixelBytes; from < rowBytes; from += kStretchBytes)
        AddCosts(row, above, from, std::min(rowBytes, from + kStretchBytes), pixelBytes, costs);
}

template <size_t kPixelBytes>
__attribute__((always_inline)) inline size_t CountOneColourChanges(const uint8* row,
    size_t pixels)
{
    uint32 count = 0;
    for (size_t x = 1; x < pixels; ++x) {
        const uint8* pixel = row + x * kPixelBytes;
        const uint8* left = pixel - kPixelBytes;
        const uint32 same = uint32(pixel[0] == left[0]) + uint32(pixel[1] == left[1])
            + uint32(pixel[2] == left[2]);
        count += same == 2 ? 1 : 0;
    }
    return count;
}

__attribute__((always_inline)) inline size_t CountOneColourChangesOf(const uint8* row,
    size_t pixels, size_t pixelBytes)
{
    // Counted in stretches whose counts fit 32 bits.
    size_t count = 0;
    for (size_t from = 0; from < pixels; from += kStretchBytes) {
        const size_t stretch = std::min(kStretchBytes + 1, pixels - from);
        const uint8* start = row + from * pixelBytes;
        count += pixelBytes == 3 ? CountOneColourChanges<3>(start, stretch)
                                 : CountOneColourChanges<4>(start, stretch);
    }
    return count;
}

size_t CountOneColourChangesPortable(const uint8* row, size_t pixels, size_t pixelBytes)
{
    return CountOneColourChangesOf(row, pixels, pixelBytes);
}

void AddRowCostsPortable(const uint8* row, const uint8* above, size_t rowBytes,
    size_t pixelBytes, FilterCosts& costs)
{
    AddRowCosts(row, above, rowBytes, pixelBytes, costs);
}

#if TARNWICK_HAS_AVX2_GFNI_KERNELS
__attribute__((target("avx2"))) void AddRowCostsAvx2(const uint8* row, const uint8* above,
    size_t rowBytes, size_t pixelBytes, FilterCosts& costs)
{
    AddRowCosts(row, above, rowBytes, pixelBytes, costs);
}

__attribute__((target("avx2"))) size_t CountOneColourChangesAvx2(const uint8* row, size_t pixels,
    size_t pixelBytes)
{
    return CountOneColourChangesOf(row, pixels, pixelBytes);
}
#endif

using CountFunction = size_t (*)(const uint8*, size_t, size_t);

CountFunction ChooseCountOneColourChanges()
{
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (ReadCpuVectorSupport().avx2)
        return &CountOneColourChangesAvx2;
#endif
    return &CountOneColourChangesPortable;
}

using AddRowCostsFunction = void (*)(const uint8*, const uint8*, size_t, size_t, FilterCosts&);

AddRowCostsFunction ChooseAddRowCosts()
{
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (ReadCpuVectorSupport().avx2)
        return &AddRowCostsAvx2;
#endif
    return &AddRowCostsPortable;
}

#if TARNWICK_HAS_SSE2_KERNELS
// A pixel of 3 or 4 bytes in the low lanes of a vector, read and written
// as 4 bytes: the fourth of a 3-byte pixel is the next pixel's first,
// read along and written over before that pixel is undone.
inline __m128i LoadFourBytes(const uint8* bytes)
{
    uint32 word;
    std::memcpy(&word, bytes, 4);
    return _mm_cvtsi32_si128(int(word));
}

inline void StoreFourBytes(uint8* bytes, __m128i pixel)
{
    const uint32 word = uint32(_mm_cvtsi128_si32(pixel));
    std::memcpy(bytes, &word, 4);
}

// Average and Paeth undone a pixel at a time, its bytes side by side: each
// pixel waits for the one on its left, so the bytes of one pixel are all
// that can go together. `out` holds the first pixel already, and the row
// at least 4 bytes more; the pixels are undone as long as 4 bytes of each
// lie within the row, and where the rest begins is returned.
template <size_t pixelBytes>
size_t UnfilterAveragePixels(const uint8* filtered, const uint8* above, uint8* out,
    size_t rowBytes)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = LoadFourBytes(out);
    size_t i = pixelBytes;
    for (; i + 4 <= rowBytes; i += pixelBytes) {
        const __m128i b = LoadFourBytes(above + i);
        // _mm_avg_epu8 rounds up; the floor is one less where a + b is odd.
        const __m128i average = _mm_sub_epi8(_mm_avg_epu8(left, b),
            _mm_and_si128(_mm_xor_si128(left, b), one));
        left = _mm_add_epi8(LoadFourBytes(filtered + i), average);
        StoreFourBytes(out + i, left);
    }
    return i;
}

template <size_t pixelBytes>
size_t UnfilterPaethPixels(const uint8* filtered, const uint8* above, uint8* out,
    size_t rowBytes)
{
    const __m128i zero = _mm_setzero_si128();
    const auto absolute
        = [&](__m128i value) { return _mm_max_epi16(value, _mm_sub_epi16(zero, value)); };
    __m128i a = _mm_unpacklo_epi8(LoadFourBytes(out), zero);
    __m128i c = _mm_unpacklo_epi8(LoadFourBytes(above), zero);
    size_t i = pixelBytes;
    for (; i + 4 <= rowBytes; i += pixelBytes) {
        const __m128i b = _mm_unpacklo_epi8(LoadFourBytes(above + i), zero);
        const __m128i pa = absolute(_mm_sub_epi16(b, c));
        const __m128i pb = absolute(_mm_sub_epi16(a, c));
        const __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
        const __m128i predicted
            = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
        const __m128i x = _mm_add_epi8(LoadFourBytes(filtered + i),
            _mm_packus_epi16(predicted, zero));
        StoreFourBytes(out + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    }
    return i;
}
#endif

} // namespace

void FilterPngRow(PngFilter filter, const uint8* row, const uint8* above, uint8* out,
    size_t rowBytes, size_t pixelBytes)
{
    const size_t head = std::min(pixelBytes, rowBytes);
    switch (filter) {
    case PngFilter::kNone:
        std::memcpy(out, row, rowBytes);
        return;
    case PngFilter::kSub:
        std::memcpy(out, row, head);
        for (size_t i = head; i < rowBytes; ++i)
            out[i] = uint8(row[i] - row[i - pixelBytes]);
        return;
    case PngFilter::kUp:
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8(row[i] - above[i]);
        return;
    case PngFilter::kAverage:
        for (size_t i = 0; i < head; ++i)
            out[i] = uint8(row[i] - (above[i] >> 1));
        for (size_t i = head; i < rowBytes; ++i)
            out[i] = uint8(row[i] - FloorAverage(row[i - pixelBytes], above[i]));
        return;
    case PngFilter::kPaeth:
        // With no left neighbour Paeth predicts the byte above.
        for (size_t i = 0; i < head; ++i)
            out[i] = uint8(row[i] - above[i]);
        for (size_t i = head; i < rowBytes; ++i)
            out[i] = uint8(row[i] - PaethPrediction(row[i - pixelBytes], above[i],
                                        above[i - pixelBytes]));
        return;
    }
}

bool UnfilterPngRow(uint8 filterType, const uint8* filtered, const uint8* above, uint8* out,
    size_t rowBytes, size_t pixelBytes)
{
    const size_t head = std::min(pixelBytes, rowBytes);
    size_t from = head; // the first byte that the plain loops below undo
    switch (PngFilter(filterType)) {
    case PngFilter::kNone:
        std::memcpy(out, filtered, rowBytes);
        return true;
    case PngFilter::kSub:
        std::memcpy(out, filtered, head);
        for (size_t i = head; i < rowBytes; ++i)
            out[i] = uint8(filtered[i] + out[i - pixelBytes]);
        return true;
    case PngFilter::kUp:
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8(filtered[i] + above[i]);
        return true;
    case PngFilter::kAverage:
        for (size_t i = 0; i < head; ++i)
            out[i] = uint8(filtered[i] + (above[i] >> 1));
#if TARNWICK_HAS_SSE2_KERNELS
        if ((pixelBytes == 3 || pixelBytes == 4) && rowBytes >= pixelBytes + 4) {
            from = pixelBytes == 3 ? UnfilterAveragePixels<3>(filtered, above, out, rowBytes)
                                   : UnfilterAveragePixels<4>(filtered, above, out, rowBytes);
        }
#endif
        for (size_t i = from; i < rowBytes; ++i)
            out[i] = uint8(filtered[i] + FloorAverage(out[i - pixelBytes], above[i]));
        return true;
    case PngFilter::kPaeth:
        for (size_t i = 0; i < head; ++i)
            out[i] = uint8(filtered[i] + above[i]);
#if TARNWICK_HAS_SSE2_KERNELS
        if ((pixelBytes == 3 || pixelBytes == 4) && rowBytes >= pixelBytes + 4) {
            from = pixelBytes == 3 ? UnfilterPaethPixels<3>(filtered, above, out, rowBytes)
                                   : UnfilterPaethPixels<4>(filtered, above, out, rowBytes);
        }
#endif
        for (size_t i = from; i < rowBytes; ++i)
            out[i] = uint8(filtered[i]
                + PaethPrediction(out[i - pixelBytes], above[i], above[i - pixelBytes]));
        return true;
    }
    return false;
}

PngFilter LeastCostPngFilter(const uint8* row, const uint8* above, size_t rowBytes,
    size_t pixelBytes)
{
    static const AddRowCostsFunction addRowCosts = ChooseAddRowCosts();
    FilterCosts costs;
    // The bytes without a left neighbour: Sub keeps them, Average halves
    // the byte above, Paeth takes it whole.
    const size_t head = std::min(pixelBytes, rowBytes);
    for (size_t i = 0; i < head; ++i) {
        costs.sums[0] += Cost(row[i]);
        costs.sums[1] += Cost(row[i]);
        costs.sums[2] += Cost(uint8(row[i] - above[i]));
        costs.sums[3] += Cost(uint8(row[i] - (above[i] >> 1)));
        costs.sums[4] += Cost(uint8(row[i] - above[i]));
    }
    addRowCosts(row, above, rowBytes, pixelBytes, costs);
    size_t least = 0;
    for (size_t filter = 1; filter < 5; ++filter) {
        if (costs.sums[filter] < costs.sums[least])
            least = filter;
    }
    return PngFilter(least);
}

bool RowLooksLikeHam(const uint8* row, size_t rowBytes, size_t pixelBytes)
{
    static const CountFunction countOneColourChanges = ChooseCountOneColourChanges();
    if (pixelBytes != 3 && pixelBytes != 4)
        return false;
    const size_t pixels = rowBytes / pixelBytes;
    return 4 * countOneColourChanges(row, pixels, pixelBytes) > pixels;
}
