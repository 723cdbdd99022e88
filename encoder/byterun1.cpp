// ByteRun1 packing, eight bytes a step where runs are long.

#include "byterun1.h"

#include "cpu/cpu_features.h"
#include "formats/ilbm.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if TARNWICK_HAS_AVX2_GFNI_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr uint64 kLowBitOfEachByte = 0x0101010101010101;
constexpr uint64 kHighBitOfEachByte = 0x8080808080808080;

// Eight bytes in little-endian order: byte i of memory in bits 8i to 8i + 7.
inline uint64 LoadLittleEndian64(const uint8* bytes)
{
    uint64 value;
    std::memcpy(&value, bytes, sizeof(value));
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

// The high bit of each byte lane that may be zero: the borrow of the
// subtraction can flag bytes above the lowest zero byte, never below it, so
// the lowest flag is exact, and there is a flag only when there is a zero
// byte.
inline uint64 ZeroByteFlags(uint64 word)
{
    return (word - kLowBitOfEachByte) & ~word & kHighBitOfEachByte;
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
        const uint64 flags = ZeroByteFlags((here ^ next) | (here ^ afterNext));
        if (flags != 0)
            return from + size_t(std::countr_zero(flags)) / 8;
        from += 8;
    }
    for (; from < to; ++from) {
        if (in[from] == in[from + 1] && in[from] == in[from + 2])
            return from;
    }
    return to;
}

// The scans eight bytes a step, on every processor.
struct PortableScans {
    static size_t RunEnd(const uint8* in, size_t from, size_t limit, uint8 value)
    {
        return EqualRunEnd(in, from, limit, value);
    }
    static size_t Triple(const uint8* in, size_t from, size_t to) { return FindTriple(in, from, to); }
};

#if TARNWICK_HAS_AVX2_GFNI_KERNELS
// The same scans 32 bytes a step with AVX2, leaving the last few bytes to
// the portable ones.
struct Avx2Scans {
    __attribute__((target("avx2"))) static size_t RunEnd(const uint8* in, size_t from, size_t limit,
        uint8 value)
    {
        const __m256i pattern = _mm256_set1_epi8(char(value));
        while (from + 32 <= limit) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + from));
            const uint32 equal = uint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, pattern)));
            if (equal != UINT32_MAX)
                return from + size_t(std::countr_one(equal));
            from += 32;
        }
        return EqualRunEnd(in, from, limit, value);
    }

    // 32 positions from `from` need the bytes up to from + 33, which
    // from + 32 <= to keeps inside (see FindTriple).
    __attribute__((target("avx2"))) static size_t Triple(const uint8* in, size_t from, size_t to)
    {
        // Most literals end within a few bytes: the first eight positions
        // as the portable scan takes them.
        if (from + 40 > to)
            return FindTriple(in, from, to);
        const size_t nearby = FindTriple(in, from, from + 8);
        if (nearby < from + 8)
            return nearby;
        from += 8;
        while (from + 32 <= to) {
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + from));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + from + 1));
            const __m256i afterNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + from + 2));
            const uint32 triples = uint32(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(here, next), _mm256_cmpeq_epi8(here, afterNext))));
            if (triples != 0)
                return from + size_t(std::countr_zero(triples));
            from += 32;
        }
        return FindTriple(in, from, to);
    }
};
#endif

// The packer over one way of scanning; inlined into each entry point, so
// that the AVX2 scans are compiled into the one that may use AVX2.
template <typename Scans>
__attribute__((always_inline)) inline uint32 PackWith(std::span<const uint8> in, std::span<uint8> out)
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
            const size_t end = Scans::RunEnd(source, k + 3, runLimit, source[k]);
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
            const size_t triple = Scans::Triple(source, k + 1, searchEnd);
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

} // namespace

uint32 PackByteRun1Portable(std::span<const uint8> in, std::span<uint8> out)
{
    return PackWith<PortableScans>(in, out);
}

#if TARNWICK_HAS_AVX2_GFNI_KERNELS
__attribute__((target("avx2"))) uint32 PackByteRun1Avx2(std::span<const uint8> in, std::span<uint8> out)
{
    return PackWith<Avx2Scans>(in, out);
}
#endif

uint32 PackByteRun1(std::span<const uint8> in, std::span<uint8> out)
{
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (CpuHasAvx2())
        return PackByteRun1Avx2(in, out);
#endif
    return PackByteRun1Portable(in, out);
}
