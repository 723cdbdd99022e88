// The facts of an ILBM beyond its pixels, as Tarnwick reads, describes and
// writes them, and the PNG chunk that carries the Amiga-only ones.
//
//   NAME, AUTH, ANNO, "(c) "  text: the image's name, its author, a remark
//         and the copyright; Latin-1 by the Amiga's convention, ended by
//         the chunk or by a NUL.
//   DPI   4 bytes: dots per inch across and down (uint16 each).
//   GRAB  4 bytes: the hot spot, x and y (int16 each).
//   CRNG  8 bytes: pad (int16, 0), rate (int16, 16384 is 60 steps a
//         second), flags (int16: 1 active, 2 reverse), low, high (uint8).
//   CCRT  14 bytes: direction (int16: 0 none, 1 forwards, -1 backwards),
//         start, end (uint8), seconds, microseconds (int32, the time of a
//         step), pad (int16, 0).
//   DRNG  8 bytes and cells: min, max (uint8), rate, flags (int16),
//         ntrue, nregs (uint8), then ntrue colour cells of 4 bytes (cell,
//         red, green, blue) and nregs register cells of 2 (cell, index).
//   CAMG  the display mode word (ilbm.h).
//
// Memory stays bounded whatever a file holds: a text keeps at most
// kMaxIlbmTextBytes bytes, and at most kMaxRangesOfAKind ranges of each
// kind are kept; the first text of each kind counts, later ones and
// further ranges are passed over. Pads are written as 0.
//
// The PNG chunk "ilBm" (ancillary, private, safe to copy) holds the facts
// that PNG has no chunk for: a version byte (1), then records, each an ILBM
// chunk id (4 bytes), a big-endian uint32 length and that many bytes, the
// chunk's data as the ILBM holds it, without pad: CAMG, DPI, GRAB, then
// each CRNG, CCRT and DRNG. A reader passes over records of other ids.
#pragma once

#include "Message.h"
#include "ilbm.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32 kNameId = FourCharCode("NAME");
constexpr uint32 kAuthorId = FourCharCode("AUTH");
constexpr uint32 kAnnotationId = FourCharCode("ANNO");
constexpr uint32 kCopyrightId = FourCharCode("(c) ");
constexpr uint32 kDpiId = FourCharCode("DPI ");
constexpr uint32 kGrabId = FourCharCode("GRAB");
constexpr uint32 kCrngId = FourCharCode("CRNG");
constexpr uint32 kCcrtId = FourCharCode("CCRT");
constexpr uint32 kDrngId = FourCharCode("DRNG");

constexpr size_t kDpiBytes = 4;
constexpr size_t kGrabBytes = 4;
constexpr size_t kCrngBytes = 8;
constexpr size_t kCcrtBytes = 14;
constexpr size_t kDrngHeadBytes = 8;
constexpr size_t kDrngColorCellBytes = 4;
constexpr size_t kDrngRegisterCellBytes = 2;
constexpr size_t kMaxDrngCells = 255;
constexpr size_t kMaxDrngBytes = kDrngHeadBytes
    + kMaxDrngCells * (kDrngColorCellBytes + kDrngRegisterCellBytes); // 1538

constexpr size_t kMaxIlbmTextBytes = 4096;
constexpr size_t kMaxRangesOfAKind = 16;

// The text chunks, in the order of IlbmExtras::texts.
constexpr size_t kIlbmTextKinds = 4;
constexpr uint32 kIlbmTextIds[kIlbmTextKinds] = { kNameId, kAuthorId, kAnnotationId,
    kCopyrightId };

// The PNG chunk of the Amiga-only facts, and the one layout it has so far.
constexpr char kIlbmPngChunkType[5] = "ilBm";
constexpr uint8 kIlbmPngChunkVersion = 1;
// The most that chunk can hold with every kind of fact at its limit.
constexpr size_t kMaxIlbmPngChunkBytes = 1 + 3 * (8 + 4)
    + kMaxRangesOfAKind * (8 + kCrngBytes + 8 + kCcrtBytes + 8 + kMaxDrngBytes);

struct DotsPerInch {
    uint16 x = 0;
    uint16 y = 0;
};

struct GrabPoint {
    int16 x = 0;
    int16 y = 0;
};

struct ColorRange { // CRNG
    int16 rate = 0;
    int16 flags = 0;
    uint8 low = 0;
    uint8 high = 0;
};

struct CycleRange { // CCRT
    int16 direction = 0;
    uint8 start = 0;
    uint8 end = 0;
    int32 seconds = 0;
    int32 microseconds = 0;
};

struct DrngRange { // DRNG
    uint8 min = 0;
    uint8 max = 0;
    int16 rate = 0;
    int16 flags = 0;
    std::vector<uint8> colorCells;    // 4 bytes a cell, at most 255 cells
    std::vector<uint8> registerCells; // 2 bytes a cell, at most 255 cells
};

struct IlbmExtras {
    // NAME, AUTH, ANNO and "(c) ", each without the NUL that may end it.
    std::array<std::optional<std::string>, kIlbmTextKinds> texts;
    std::optional<uint32> displayMode;
    std::optional<DotsPerInch> dpi;
    std::optional<GrabPoint> grab;
    std::vector<ColorRange> colorRanges;
    std::vector<CycleRange> cycleRanges;
    std::vector<DrngRange> drngRanges;

    // True when none of the facts that only the Amiga has is there.
    bool HasNoAmigaFacts() const;
    bool Empty() const;
};

// A text chunk's data as text: up to its first NUL, at most
// kMaxIlbmTextBytes bytes.
std::string TextOfChunk(std::span<const uint8> data);

// Amiga text is Latin-1. A text that is valid UTF-8 and holds a character
// beyond U+00FF cannot be Latin-1 and is taken as UTF-8, as a newer writer
// may have put it; every other text is Latin-1.
bool IsUtf8BeyondLatin1(std::string_view text);
// The text in UTF-8, by that rule.
std::string IlbmTextAsUtf8(std::string_view text);
// UTF-8 text as an ILBM holds it: Latin-1 when every character fits, else
// the UTF-8 as it is. None for bytes that are not UTF-8.
std::optional<std::string> IlbmTextFromUtf8(std::string_view text);

// A chunk's data as its record; none for data of another size than the
// kind has.
std::optional<DotsPerInch> ParseDpi(std::span<const uint8> data);
std::optional<GrabPoint> ParseGrab(std::span<const uint8> data);
std::optional<ColorRange> ParseColorRange(std::span<const uint8> data);
std::optional<CycleRange> ParseCycleRange(std::span<const uint8> data);
std::optional<DrngRange> ParseDrngRange(std::span<const uint8> data);

// The ILBM chunks of everything but the display mode, each with its header
// and pad byte, in the order DPI, GRAB, CRNG, CCRT, DRNG, NAME, AUTH, ANNO,
// "(c) "; empty when there is none.
std::vector<uint8> EncodeExtraChunks(const IlbmExtras& extras);

// The fields of a BMessage that carry the facts; each name holds one item,
// or one item a range for the range fields. A null name is not read or
// written.
struct ExtrasFieldNames {
    std::array<const char*, kIlbmTextKinds> texts; // B_STRING_TYPE
    const char* displayMode;                        // int32
    const char* dpiX;                               // int32, 0 to 65535
    const char* dpiY;
    const char* grabX;                              // int32, -32768 to 32767
    const char* grabY;
    const char* crngRate;                           // int32 each, a range
    const char* crngFlags;
    const char* crngLow;
    const char* crngHigh;
    const char* ccrtDirection;
    const char* ccrtStart;
    const char* ccrtEnd;
    const char* ccrtSeconds;
    const char* ccrtMicroseconds;
    const char* drngMin;
    const char* drngMax;
    const char* drngRate;
    const char* drngFlags;
    const char* drngColorCells;                     // B_RAW_TYPE, a range
    const char* drngRegisterCells;
};

// Adds the facts that are there, replacing fields of the same names; false
// when the message ran out of memory.
[[nodiscard]] bool AddIlbmExtras(BMessage& message, const ExtrasFieldNames& names,
    const IlbmExtras& extras);

// Reads what the message holds. False when a field is there but malformed:
// of another type, a value that its chunk cannot hold, a text longer than
// kMaxIlbmTextBytes or with a NUL inside, half of a pair, range fields of
// different counts or more than kMaxRangesOfAKind ranges.
[[nodiscard]] bool ReadIlbmExtras(const BMessage& message, const ExtrasFieldNames& names,
    IlbmExtras& extras);

// The "ilBm" PNG chunk's data; empty when there is no Amiga-only fact.
std::vector<uint8> EncodeIlbmPngChunk(const IlbmExtras& extras);
// Takes its facts into `extras`; false when the chunk is damaged: another
// version, a record past its end, or a known record of the wrong size.
[[nodiscard]] bool DecodeIlbmPngChunk(std::span<const uint8> data, IlbmExtras& extras);
