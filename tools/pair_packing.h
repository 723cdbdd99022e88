// ByteRun1 as the plainest packers write it: every run of two to 128 equal
// bytes becomes a replicate run, the bytes between them literal runs of at
// most 128. The bundled sample and the tests' ILBM builder pack this way;
// the encoder keeps pairs in literal runs, so the decoder meets both forms.
#pragma once

#include "formats/ilbm.h"

#include <span>
#include <vector>

// Appends `row`, one plane row, packed.
inline void AppendPairPackedRow(std::span<const uint8> row, std::vector<uint8>& packed)
{
    size_t at = 0;
    while (at < row.size()) {
        size_t equal = 1;
        while (at + equal < row.size() && equal < kMaxReplicateRun && row[at + equal] == row[at])
            ++equal;
        if (equal >= 2) {
            packed.push_back(uint8(257 - equal)); // 1 - equal as a signed byte
            packed.push_back(row[at]);
            at += equal;
            continue;
        }
        // Literal bytes until a pair of equal bytes begins.
        size_t end = at + 1;
        while (end < row.size() && end - at < kMaxLiteralRun
            && !(end + 1 < row.size() && row[end] == row[end + 1]))
            ++end;
        packed.push_back(uint8(end - at - 1));
        packed.insert(packed.end(), row.begin() + ptrdiff_t(at), row.begin() + ptrdiff_t(end));
        at = end;
    }
}
