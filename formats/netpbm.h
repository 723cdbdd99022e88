// netpbm's image headers: PBM, PGM and PPM, plain (P1, P2, P3: samples as
// decimal text) and raw (P4, P5, P6: samples as bytes, two big-endian
// ones each above a maxval of 255), and PAM (P7: named header lines, raw
// samples, with a tuple type that may carry alpha).
#pragma once

#include "SupportDefs.h"

#include <cstddef>
#include <span>
#include <string>

struct NetpbmHeader {
    char magic = 0; // '1' to '7'
    uint32 width = 0;
    uint32 height = 0;
    uint32 depth = 0;  // samples a pixel: 1 to 4
    uint32 maxval = 0; // 1 for PBM
    bool plain = false;
    bool bitmap = false;    // PBM: 1 is black; one bit a pixel when raw
    bool blackAndWhite = false; // PAM's BLACKANDWHITE: 1 is white
    bool alpha = false;     // the last sample is opacity
    size_t dataOffset = 0;  // the first byte of the samples
};

enum class NetpbmParse { kNeedMore, kInvalid, kComplete };

// Headers longer than this (comments included) are refused.
constexpr size_t kMaxNetpbmHeaderBytes = 64 * 1024;

// Parses the header at the start of `bytes`. kNeedMore when they end
// within it and are fewer than kMaxNetpbmHeaderBytes; kInvalid with
// `reason` set when it is not a header that Tarnwick reads.
NetpbmParse ParseNetpbmHeader(std::span<const uint8> bytes, NetpbmHeader& header,
    std::string& reason);

// The bytes of one raw row, and the fewest bytes that the samples can take
// (plain ones at least a digit each, and whitespace between them but in
// PBM).
uint64 NetpbmRawRowBytes(const NetpbmHeader& header);
uint64 NetpbmLeastDataBytes(const NetpbmHeader& header);
