// Deflating the bands of a PNG's image data, with ISA-L or zlib.
//
// A band is raw deflate: it starts from a preset dictionary (the 32 KiB
// of filtered bytes before it), and ends either the stream or, with a sync
// flush, on a byte border, so that the next band's deflate data can follow
// it directly.
//
// ISA-L (Intel's igzip) deflates photographs four times as fast as zlib's
// level 6 for about 4 % more bytes. It looks up one earlier place for each
// match, where zlib follows a chain of them, and so it loses most where
// matches abound: a band of line art or of palette indices comes out a
// third to a half larger than zlib makes it. Such bands are the ones that
// deflate to a small part of themselves, and zlib is quick on them. So
// every band is deflated with ISA-L, and once more with zlib when ISA-L
// made less than `zlibBelow` of it, the smaller kept. The choice is the
// band's own, so the bytes do not depend on the number of workers. The
// checksums come from ISA-L's vector code. Neither library's header is
// included here.
#pragma once

#include "SupportDefs.h"

#include <memory>
#include <span>

struct DeflateSettings {
    int isalLevel = 1; // 1 to 3
    int zlibLevel = 0; // 1 to 9; 0: ISA-L alone
    // The fraction of its bytes that ISA-L must deflate a band to before
    // zlib deflates it again; above 1, zlib deflates every band.
    double zlibBelow = 0;
    // zlib's Z_FILTERED, which suits filtered rows, rather than its default
    // strategy, which suits unfiltered ones.
    bool filteredStrategy = false;
};

// The most bytes that `inputBytes` deflate to as one band with either
// library, flush and block headers included.
size_t BandDeflateBound(size_t inputBytes);

// The memory that one BandDeflater with `settings` holds for bands of
// `largestInputBytes`.
size_t BandDeflaterBytes(const DeflateSettings& settings, size_t largestInputBytes);

// One thread's deflate state, used for one band after another.
class BandDeflater {
public:
    BandDeflater();
    ~BandDeflater();
    BandDeflater(const BandDeflater&) = delete;
    BandDeflater& operator=(const BandDeflater&) = delete;

    // For bands of at most `largestInputBytes`. False when the library
    // refused the settings.
    [[nodiscard]] bool Init(const DeflateSettings& settings, size_t largestInputBytes);

    // Deflates `input` as the continuation of `dictionary` (at most 32 KiB,
    // may be empty) into `output`, which holds BandDeflateBound bytes of
    // the input; `last` ends the deflate stream. The number of bytes
    // written, or 0 when deflate failed.
    [[nodiscard]] size_t Deflate(std::span<const uint8> dictionary, std::span<const uint8> input,
        bool last, std::span<uint8> output);

private:
    struct State;
    std::unique_ptr<State> fState;
};

// The zlib stream's Adler-32 of `bytes` after `adler` (1 to start), and
// that of two parts from theirs, the second part `secondBytes` long.
uint32 UpdateAdler32(uint32 adler, std::span<const uint8> bytes);
uint32 CombineAdler32(uint32 first, uint32 second, uint64 secondBytes);
// A PNG chunk's CRC-32 of `bytes` after `crc` (0 to start).
uint32 UpdateCrc32(uint32 crc, std::span<const uint8> bytes);
