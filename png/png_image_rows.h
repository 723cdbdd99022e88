// The rows of a PNG that is not interlaced, from its image data: the
// consecutive IDAT chunks, each CRC checked, their zlib stream inflated by
// ISA-L (twice as fast as zlib here) and each row unfiltered against the
// one before. libpng reads everything before the image data; this reads
// only the image data, and no further than the last row needs.
//
// The reasons for a failure are libpng's where it has one: "IDAT: CRC
// error", "Not enough image data", "bad adaptive filter value", and
// "IDAT: " before the inflater's. The stream's Adler-32 is not checked,
// as libpng does not check it once the rows are read. ISA-L's header is
// not included here.
#pragma once

#include "DataIO.h"

#include <memory>
#include <string>

class PngImageRows {
public:
    PngImageRows();
    ~PngImageRows();
    PngImageRows(const PngImageRows&) = delete;
    PngImageRows& operator=(const PngImageRows&) = delete;

    // Starts at the chunk header at `firstChunk`, which must be the first
    // IDAT's, for rows of `rowBytes` (the packed samples, without the
    // filter-type byte) and pixels of `pixelBytes` (1 below 8 bits).
    [[nodiscard]] bool Start(BPositionIO* source, off_t firstChunk, size_t rowBytes,
        size_t pixelBytes, std::string& error);

    // The next row, unfiltered: `rowBytes` bytes, valid until the next
    // call; null with the reason in `error` on failure, after which every
    // call fails.
    const uint8* NextRow(std::string& error);

private:
    struct State;
    std::unique_ptr<State> fState;
};
