// What the fuzz targets share: how an input picks its options, a bounded
// destination, a check that aborts with a message, and the comparison of an
// add-on's packed and unpacked writes.
#pragma once

#include "TranslatorAddOn.h"
#include "support/forwarding_stream.h"

#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <span>

// Every target takes the last byte of its input as option flags and
// converts the bytes before it.
struct FuzzInput {
    std::span<const uint8> data;
    uint8 flags = 0;
};

FuzzInput SplitFuzzInput(const uint8* bytes, size_t size);

// The most bytes one read of the source delivers, picked by the low three
// bits of the flags: no cap, or caps of 1, 2, 3, 7, 64, 509 and 4096 bytes.
size_t ReadCapFromFlags(uint8 flags);

// A memory destination that refuses every write reaching beyond `budget`
// bytes, so that an input announcing a huge image costs bounded time and
// memory. It remembers whether it ever had to refuse.
class BoundedMemoryStream final : public ForwardingStream {
public:
    explicit BoundedMemoryStream(size_t budget) : fBudget(budget) {}

    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;

    bool Overflowed() const { return fOverflowed; }

private:
    bool Fits(off_t position, size_t size);

    size_t fBudget;
    bool fOverflowed = false;
};

[[noreturn]] inline void FuzzFailure(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

// Unlike assert, stays in release builds, where the corpus is replayed.
#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : FuzzFailure(__FILE__, __LINE__, #condition))

// Budget of every encode target's destinations: far more than any input of
// libFuzzer's usual lengths can turn into, since a written IFF is never
// much longer than the bitmap it comes from.
constexpr size_t kEncodeOutputBudget = size_t(4) << 20;

// One write of an add-on, with its compression setting at 1 (packed) or 0.
struct Conversion {
    status_t result;
    std::span<const uint8> file;
    bool overflowed;
};

// Translates `bitmap`, read in reads of at most `readCap` bytes, from a Be
// bitmap to `type` with `translate` (an add-on's Translate), into
// `destination`; the add-on must answer B_OK or B_NO_TRANSLATOR.
Conversion WriteFromBitmap(TranslateFunction translate, uint32 type,
    std::span<const uint8> bitmap, size_t readCap, BMessage* options,
    BoundedMemoryStream& destination);

// Writes the same bitmap packed and unpacked, `encode(setting, destination)`
// giving each Conversion. The setting changes how the BODY is stored, never
// whether a bitmap converts; `decode(file, setting, decoded)` checks each
// file written and decodes it, and both must hold the same pixels unless
// they outgrow their destinations.
template <typename Encode, typename Decode>
void CheckPackedMatchesUnpacked(Encode encode, Decode decode)
{
    BoundedMemoryStream packedStream(kEncodeOutputBudget);
    BoundedMemoryStream unpackedStream(kEncodeOutputBudget);
    const Conversion packed = encode(uint8(1), packedStream);
    const Conversion unpacked = encode(uint8(0), unpackedStream);
    if (packed.overflowed || unpacked.overflowed)
        return;
    FUZZ_CHECK(packed.result == unpacked.result);
    if (packed.result != B_OK)
        return;
    BoundedMemoryStream packedPixels(kEncodeOutputBudget);
    BoundedMemoryStream unpackedPixels(kEncodeOutputBudget);
    decode(packed.file, uint8(1), packedPixels);
    decode(unpacked.file, uint8(0), unpackedPixels);
    if (!packedPixels.Overflowed() && !unpackedPixels.Overflowed())
        FUZZ_CHECK(std::ranges::equal(packedPixels.Buffer(), unpackedPixels.Buffer()));
}
