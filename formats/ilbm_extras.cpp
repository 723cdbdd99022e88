/*
 * Moves the facts that an ILBM holds beside its pixels (display mode, dots per inch, grab point,
 * three kinds of colour range, texts) between IlbmExtras and three outside forms: IFF chunk data,
 * BMessage fields and one versioned block of records. The chunks and the records share the same
 * encoders of each item and differ in framing, as a chunk of odd size is padded and a record is
 * not. The Parse functions undo those encoders and are reused when the block is decoded. Fields of
 * a message hold each range kind as parallel columns, one int32 or raw field per member, which are
 * joined by index. The readers report bad input by false or an empty optional, and a reader that
 * fills a caller's IlbmExtras may have filled part of it by then.
 */
#include "ilbm_extras.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kRecordHeaderBytes = 8; // id, length

// Adds four bytes at the end whatever the alignment there, which the records need, since they
// follow a single version byte and carry no padding.
void AppendBigEndian32(std::vector<uint8>& bytes, uint32 value)
{
    unsigned char word[4];
    WriteBigEndian32(word, value);
    bytes.insert(bytes.end(), word, word + 4);
}

// The length written is that of the data alone, so a reader can step from one record to the next
// by 8 + length.
void AppendRecord(std::vector<uint8>& bytes, uint32 id, std::span<const uint8> data)
{
    AppendBigEndian32(bytes, id);
    AppendBigEndian32(bytes, uint32(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
}

// A record with the pad byte that an IFF chunk of odd size takes.
void AppendChunk(std::vector<uint8>& bytes, uint32 id, std::span<const uint8> data)
{
    AppendRecord(bytes, id, data);
    // The pad byte is not counted in the size already written: 5 data bytes give a size of 5 and
    // take 8 + 5 + 1 = 14 bytes.
    if (data.size() % 2 != 0)
        bytes.push_back(0);
}

std::array<uint8, kDpiBytes> EncodeDpi(const DotsPerInch& dpi)
{
    // Left uninitialised, as the two writes below fill bytes 0 to 3.
    std::array<uint8, kDpiBytes> bytes;
    WriteBigEndian16(bytes.data(), dpi.x);
    WriteBigEndian16(bytes.data() + 2, dpi.y);
    return bytes;
}

// The signed coordinates go out as their 16-bit patterns, so -1 becomes FF FF and ParseGrab's cast
// to int16 brings it back.
std::array<uint8, kGrabBytes> EncodeGrab(const GrabPoint& grab)
{
    std::array<uint8, kGrabBytes> bytes;
    WriteBigEndian16(bytes.data(), uint16(grab.x));
    WriteBigEndian16(bytes.data() + 2, uint16(grab.y));
    return bytes;
}

std::array<uint8, kCrngBytes> EncodeColorRange(const ColorRange& range)
{
    // Zeroed because bytes 0 and 1 are not set below; ParseColorRange skips them too.
    std::array<uint8, kCrngBytes> bytes {};
    WriteBigEndian16(bytes.data() + 2, uint16(range.rate));
    WriteBigEndian16(bytes.data() + 4, uint16(range.flags));
    bytes[6] = range.low;
    bytes[7] = range.high;
    return bytes;
}

// Puts the direction in bytes 0-1, start and end in 2 and 3, seconds in 4-7 and microseconds in
// 8-11, all big-endian; ParseCycleRange reads the same offsets.
std::array<uint8, kCcrtBytes> EncodeCycleRange(const CycleRange& range)
{
    std::array<uint8, kCcrtBytes> bytes {};
    WriteBigEndian16(bytes.data(), uint16(range.direction));
    bytes[2] = range.start;
    bytes[3] = range.end;
    WriteBigEndian32(bytes.data() + 4, uint32(range.seconds));
    WriteBigEndian32(bytes.data() + 8, uint32(range.microseconds));
    return bytes;
}

// Writes a fixed head, then all the colour cells, then all the register cells. The cell vectors
// are already in stream layout and are copied as they are.
std::vector<uint8> EncodeDrngRange(const DrngRange& range)
{
    const size_t colorBytes = range.colorCells.size();
    const size_t registerBytes = range.registerCells.size();
    std::vector<uint8> bytes(kDrngHeadBytes + colorBytes + registerBytes);
    bytes[0] = range.min;
    bytes[1] = range.max;
    WriteBigEndian16(bytes.data() + 2, uint16(range.rate));
    WriteBigEndian16(bytes.data() + 4, uint16(range.flags));
    // The head counts cells, not bytes. Each vector must hold whole cells, and few enough for the
    // count to fit a byte, or ParseDrngRange would find a size that does not match the counts.
    bytes[6] = uint8(range.colorCells.size() / kDrngColorCellBytes);
    bytes[7] = uint8(range.registerCells.size() / kDrngRegisterCellBytes);
    std::copy(range.colorCells.begin(), range.colorCells.end(), bytes.begin() + kDrngHeadBytes);
    std::copy(range.registerCells.begin(), range.registerCells.end(),
        bytes.begin() + ptrdiff_t(kDrngHeadBytes + colorBytes));
    return bytes;
}

// The DPI, GRAB, CRNG, CCRT and DRNG data of `extras`, in that order, each
// appended to `bytes` with its id by `append`.
void AppendDpiGrabAndRanges(std::vector<uint8>& bytes, const IlbmExtras& extras,
    void (*append)(std::vector<uint8>&, uint32, std::span<const uint8>))
{
    // The array that the encoder returns is a temporary that lives only until the call ends, so
    // `append` must copy the bytes, as AppendChunk and AppendRecord do.
    if (extras.dpi)
        append(bytes, kDpiId, EncodeDpi(*extras.dpi));
    if (extras.grab)
        append(bytes, kGrabId, EncodeGrab(*extras.grab));
    for (const ColorRange& range : extras.colorRanges)
        append(bytes, kCrngId, EncodeColorRange(range));
    for (const CycleRange& range : extras.cycleRanges)
        append(bytes, kCcrtId, EncodeCycleRange(range));
    for (const DrngRange& range : extras.drngRanges)
        append(bytes, kDrngId, EncodeDrngRange(range));
}

// Every item of an int32 field, up to one past the most ranges; false for
// a field of another type.
bool FindInt32Items(const BMessage& message, const char* name, std::vector<int32>& values)
{
    // Cleared before the name is looked at, so a null name gives an empty column, the same as a
    // field that is not in the message.
    values.clear();
    if (name == nullptr)
        return true;
    // The bound is inclusive so that a field with too many items yields one more than the limit;
    // the callers see that count and refuse, where stopping at the limit would cut the list
    // unnoticed.
    for (int32 index = 0; index <= int32(kMaxRangesOfAKind); ++index) {
        int32 value = 0;
        const status_t status = message.FindInt32(name, index, &value);
        // A missing field and an index past the last item both end the list normally; at index 0
        // the result is an empty column.
        if (status == B_NAME_NOT_FOUND || status == B_BAD_INDEX)
            return true;
        if (status != B_OK)
            return false;
        values.push_back(value);
    }
    return true;
}

// The raw-data counterpart of FindInt32Items, with the same rules for null names, missing fields
// and the one item past the limit. The spans view the message's data without copying it, so the
// message must stay unchanged while they are in use.
bool FindRawItems(const BMessage& message, const char* name,
    std::vector<std::span<const uint8>>& items)
{
    items.clear();
    if (name == nullptr)
        return true;
    for (int32 index = 0; index <= int32(kMaxRangesOfAKind); ++index) {
        const void* data = nullptr;
        ssize_t bytes = 0;
        const status_t status = message.FindData(name, B_RAW_TYPE, index, &data, &bytes);
        if (status == B_NAME_NOT_FOUND || status == B_BAD_INDEX)
            return true;
        if (status != B_OK)
            return false;
        items.emplace_back(static_cast<const uint8*>(data), size_t(bytes));
    }
    return true;
}

// Both ends are included. The check runs on the int32 before it is narrowed, as a cast done first
// would wrap a value such as 65536 to 0 and hide it.
bool Fits(int32 value, int32 low, int32 high)
{
    return value >= low && value <= high;
}

bool FitsWord(int32 value)
{
    return Fits(value, INT16_MIN, INT16_MAX);
}

bool FitsByte(int32 value)
{
    return Fits(value, 0, UINT8_MAX);
}

// Replaces the field with the values; a null name adds nothing.
bool SetInt32Items(BMessage& message, const char* name, std::span<const int32> values)
{
    if (name == nullptr)
        return true;
    // Without this the new values would be added behind those already in the field, and its column
    // would no longer line up with the others of its kind.
    message.RemoveName(name);
    for (const int32 value : values) {
        if (message.AddInt32(name, value) != B_OK)
            return false;
    }
    return true;
}

// Works as SetInt32Items does, one raw item for each span. An empty span still has to be added as
// an item, since the position in the field ties the cells to their range.
bool SetRawItems(BMessage& message, const char* name,
    std::span<const std::span<const uint8>> items)
{
    if (name == nullptr)
        return true;
    message.RemoveName(name);
    for (const std::span<const uint8> item : items) {
        if (message.AddData(name, B_RAW_TYPE, item.data(), ssize_t(item.size())) != B_OK)
            return false;
    }
    return true;
}

// A pair of int32 fields that is either wholly there or wholly absent.
enum class Pair { kAbsent, kPresent, kMalformed };

// Decides whether two fields can be used together. `x` and `y` are meaningful only for kPresent;
// with kMalformed one of them may have been set.
Pair FindPair(const BMessage& message, const char* first, const char* second, int32& x, int32& y)
{
    if (first == nullptr || second == nullptr)
        return Pair::kAbsent;
    const status_t one = message.FindInt32(first, &x);
    const status_t two = message.FindInt32(second, &y);
    // Only when both are missing is the pair absent. One field without its partner, or one of
    // another type, is malformed rather than filled in with a default.
    if (one == B_NAME_NOT_FOUND && two == B_NAME_NOT_FOUND)
        return Pair::kAbsent;
    return one == B_OK && two == B_OK ? Pair::kPresent : Pair::kMalformed;
}

// Reads each text field that has a name. A field that is not in the message leaves the text in
// `extras` as it was, rather than clearing it.
bool ReadTexts(const BMessage& message, const ExtrasFieldNames& names, IlbmExtras& extras)
{
    for (size_t kind = 0; kind < kIlbmTextKinds; ++kind) {
        if (names.texts[kind] == nullptr)
            continue;
        const void* data = nullptr;
        ssize_t bytes = 0;
        const status_t status = message.FindData(names.texts[kind], B_STRING_TYPE, &data, &bytes);
        if (status == B_NAME_NOT_FOUND)
            continue;
        // The byte count includes the closing NUL, so it is at least 1 and the limit applies to
        // one less. Testing `bytes < 1` first keeps the subtraction from wrapping.
        if (status != B_OK || bytes < 1 || size_t(bytes) - 1 > kMaxIlbmTextBytes)
            return false;
        const char* text = static_cast<const char*>(data);
        // The NUL that ends it, and no other.
        if (std::memchr(text, '\0', size_t(bytes)) != text + bytes - 1)
            return false;
        // Drops the NUL: a field of 4 bytes `abc\0` gives 3 characters, and one of a lone NUL
        // gives a text that is present but empty.
        extras.texts[kind] = std::string(text, size_t(bytes) - 1);
    }
    return true;
}

// Builds the ranges from four parallel int32 columns, where item n of each column belongs to range
// n. Named fields that are all missing give no ranges, which is not an error.
bool ReadColorRanges(const BMessage& message, const ExtrasFieldNames& names, IlbmExtras& extras)
{
    std::vector<int32> rate, flags, low, high;
    if (!FindInt32Items(message, names.crngRate, rate)
        || !FindInt32Items(message, names.crngFlags, flags)
        || !FindInt32Items(message, names.crngLow, low)
        || !FindInt32Items(message, names.crngHigh, high))
        return false;
    const size_t count = rate.size();
    // The columns must be equally long, or the values of one range could not be told from the
    // next: 3 rates with 2 lows is refused. A count over the limit comes from the extra item that
    // FindInt32Items lets through.
    if (count > kMaxRangesOfAKind || flags.size() != count || low.size() != count
        || high.size() != count)
        return false;
    // Ranges from before are replaced, not added to, but only once the columns are known to match.
    extras.colorRanges.clear();
    for (size_t index = 0; index < count; ++index) {
        if (!FitsWord(rate[index]) || !FitsWord(flags[index]) || !FitsByte(low[index])
            || !FitsByte(high[index]))
            return false;
        extras.colorRanges.push_back({ int16(rate[index]), int16(flags[index]), uint8(low[index]),
            uint8(high[index]) });
    }
    return true;
}

// Same joining of columns as ReadColorRanges, with five of them.
bool ReadCycleRanges(const BMessage& message, const ExtrasFieldNames& names, IlbmExtras& extras)
{
    std::vector<int32> direction, start, end, seconds, microseconds;
    if (!FindInt32Items(message, names.ccrtDirection, direction)
        || !FindInt32Items(message, names.ccrtStart, start)
        || !FindInt32Items(message, names.ccrtEnd, end)
        || !FindInt32Items(message, names.ccrtSeconds, seconds)
        || !FindInt32Items(message, names.ccrtMicroseconds, microseconds))
        return false;
    const size_t count = direction.size();
    if (count > kMaxRangesOfAKind || start.size() != count || end.size() != count
        || seconds.size() != count || microseconds.size() != count)
        return false;
    extras.cycleRanges.clear();
    for (size_t index = 0; index < count; ++index) {
        // Seconds and microseconds are not checked, as they stay int32 in the range and every
        // value fits.
        if (!FitsWord(direction[index]) || !FitsByte(start[index]) || !FitsByte(end[index]))
            return false;
        extras.cycleRanges.push_back({ int16(direction[index]), uint8(start[index]),
            uint8(end[index]), seconds[index], microseconds[index] });
    }
    return true;
}

// Joins four int32 columns and two raw ones. Each raw item holds all the cells of one range, so a
// range without cells still needs an empty item in both raw fields to keep the counts equal.
bool ReadDrngRanges(const BMessage& message, const ExtrasFieldNames& names, IlbmExtras& extras)
{
    std::vector<int32> min, max, rate, flags;
    std::vector<std::span<const uint8>> colorCells, registerCells;
    if (!FindInt32Items(message, names.drngMin, min) || !FindInt32Items(message, names.drngMax, max)
        || !FindInt32Items(message, names.drngRate, rate)
        || !FindInt32Items(message, names.drngFlags, flags)
        || !FindRawItems(message, names.drngColorCells, colorCells)
        || !FindRawItems(message, names.drngRegisterCells, registerCells))
        return false;
    const size_t count = min.size();
    if (count > kMaxRangesOfAKind || max.size() != count || rate.size() != count
        || flags.size() != count || colorCells.size() != count || registerCells.size() != count)
        return false;
    extras.drngRanges.clear();
    for (size_t index = 0; index < count; ++index) {
        const std::span<const uint8> colors = colorCells[index];
        const std::span<const uint8> registers = registerCells[index];
        // A raw item must be a whole number of cells and within the cell limit, because
        // EncodeDrngRange later derives the one-byte counts by dividing these sizes.
        if (!FitsByte(min[index]) || !FitsByte(max[index]) || !FitsWord(rate[index])
            || !FitsWord(flags[index]) || colors.size() % kDrngColorCellBytes != 0
            || colors.size() / kDrngColorCellBytes > kMaxDrngCells
            || registers.size() % kDrngRegisterCellBytes != 0
            || registers.size() / kDrngRegisterCellBytes > kMaxDrngCells)
            return false;
        // The cells are copied into vectors of the range's own, so the result does not depend on
        // the message any longer.
        extras.drngRanges.push_back({ uint8(min[index]), uint8(max[index]), int16(rate[index]),
            int16(flags[index]), std::vector<uint8>(colors.begin(), colors.end()),
            std::vector<uint8>(registers.begin(), registers.end()) });
    }
    return true;
}

// The code points of UTF-8 text, one at a time; false at the end or at
// bytes that are not UTF-8 (overlong forms and surrogates included).
bool NextCodePoint(std::string_view& text, char32_t& codePoint, bool& valid)
{
    // `valid` tells the two false results apart: it stays true at the end of the text and turns
    // false at bad bytes. The view moves on only after a whole code point was accepted.
    valid = true;
    if (text.empty())
        return false;
    const uint8 lead = uint8(text[0]);
    // The high bits of the lead byte give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3,
    // 11110xxx 4. Anything else, such as a continuation byte in the lead's place, gives 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
        : (lead >> 3) == 0x1E                                      ? 4
                                                                   : 0;
    if (length == 0 || text.size() < length) {
        valid = false;
        return false;
    }
    // The shift leaves just the payload bits of the lead: 0x1F for length 2, 0x0F for 3 and 0x07
    // for 4. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t index = 1; index < length; ++index) {
        const uint8 next = uint8(text[index]);
        if ((next & 0xC0) != 0x80) {
            valid = false;
            return false;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // The least value that needs each length, indexed by the length itself; entry 0 is a filler.
    // C0 80 decodes to 0, below the 0x80 of length 2, and is refused as overlong.
    static constexpr char32_t kLeast[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        valid = false;
        return false;
    }
    codePoint = value;
    text.remove_prefix(length);
    return true;
}

// Only the one- and two-byte forms are here, enough for the single caller, which passes byte
// values up to 0xFF: 0xE9 becomes C3 A9. A code point from 0x800 up would append nothing.
void AppendUtf8(std::string& text, char32_t codePoint)
{
    if (codePoint < 0x80) {
        text += char(codePoint);
    } else if (codePoint < 0x800) {
        text += char(0xC0 | (codePoint >> 6));
        text += char(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

// True for text that is UTF-8 throughout and has at least one code point that Latin-1 lacks. This
// is how stored bytes are told apart: all other text is taken as Latin-1, even when it happens to
// be valid UTF-8.
bool IsUtf8BeyondLatin1(std::string_view text)
{
    bool beyond = false;
    char32_t codePoint = 0;
    bool valid = true;
    // Runs on after the first such code point, because bad bytes further on still make the answer
    // false.
    while (NextCodePoint(text, codePoint, valid))
        beyond = beyond || codePoint > 0xFF;
    return valid && beyond;
}

// Turns stored text into UTF-8. Bytes that pass IsUtf8BeyondLatin1 are returned unchanged;
// converting them again would encode each of their bytes separately.
std::string IlbmTextAsUtf8(std::string_view text)
{
    if (IsUtf8BeyondLatin1(text))
        return std::string(text);
    std::string utf8;
    // The cast through uint8 matters where char is signed: byte E9 would otherwise widen to a huge
    // code point instead of 0xE9.
    for (const char byte : text)
        AppendUtf8(utf8, char32_t(uint8(byte)));
    return utf8;
}

// The way back to stored bytes: Latin-1 when every code point fits, the UTF-8 itself when one does
// not. The latter is then just what IsUtf8BeyondLatin1 recognises. Nothing is returned only for
// input that is not UTF-8.
std::optional<std::string> IlbmTextFromUtf8(std::string_view text)
{
    std::string latin1;
    std::string_view rest = text;
    char32_t codePoint = 0;
    bool valid = true;
    bool fits = true;
    while (NextCodePoint(rest, codePoint, valid)) {
        fits = fits && codePoint <= 0xFF;
        // Once a code point did not fit, the byte added here is a cut-off value, but `fits` is
        // false by then and the whole string is discarded.
        latin1 += char(uint8(codePoint));
    }
    if (!valid)
        return std::nullopt;
    return fits ? latin1 : std::string(text);
}

// The texts are left out of this test on purpose of its use in EncodeIlbmPngChunk, whose records
// carry no texts: an image with texts alone needs no block.
bool IlbmExtras::HasNoAmigaFacts() const
{
    return !displayMode && !dpi && !grab && colorRanges.empty() && cycleRanges.empty()
        && drngRanges.empty();
}

// A text that is present but of zero length still counts, so such extras are not empty.
bool IlbmExtras::Empty() const
{
    return HasNoAmigaFacts()
        && std::none_of(texts.begin(), texts.end(), [](const auto& text) { return text.has_value(); });
}

// Takes the data up to the first NUL, or up to the length limit when no NUL comes before it. A
// chunk needs no closing NUL, and empty data gives an empty text.
std::string TextOfChunk(std::span<const uint8> data)
{
    const size_t kept = std::min(data.size(), kMaxIlbmTextBytes);
    const auto end = std::find(data.begin(), data.begin() + kept, uint8(0));
    return std::string(data.begin(), end);
}

// The size must match exactly, since the fixed offsets below are read without further checks; the
// other fixed-size parsers follow the same rule.
std::optional<DotsPerInch> ParseDpi(std::span<const uint8> data)
{
    if (data.size() != kDpiBytes)
        return std::nullopt;
    return DotsPerInch { ReadBigEndian16(data.data()), ReadBigEndian16(data.data() + 2) };
}

std::optional<GrabPoint> ParseGrab(std::span<const uint8> data)
{
    if (data.size() != kGrabBytes)
        return std::nullopt;
    return GrabPoint { int16(ReadBigEndian16(data.data())), int16(ReadBigEndian16(data.data() + 2)) };
}

std::optional<ColorRange> ParseColorRange(std::span<const uint8> data)
{
    if (data.size() != kCrngBytes)
        return std::nullopt;
    return ColorRange { int16(ReadBigEndian16(data.data() + 2)),
        int16(ReadBigEndian16(data.data() + 4)), data[6], data[7] };
}

std::optional<CycleRange> ParseCycleRange(std::span<const uint8> data)
{
    if (data.size() != kCcrtBytes)
        return std::nullopt;
    return CycleRange { int16(ReadBigEndian16(data.data())), data[2], data[3],
        int32(ReadBigEndian32(data.data() + 4)), int32(ReadBigEndian32(data.data() + 8)) };
}

// The size is checked twice: first that the head is there, so that the counts in bytes 6 and 7 can
// be read, then that the data is exactly as long as the counts say.
std::optional<DrngRange> ParseDrngRange(std::span<const uint8> data)
{
    if (data.size() < kDrngHeadBytes)
        return std::nullopt;
    const size_t colorBytes = size_t(data[6]) * kDrngColorCellBytes;
    const size_t registerBytes = size_t(data[7]) * kDrngRegisterCellBytes;
    if (data.size() != kDrngHeadBytes + colorBytes + registerBytes)
        return std::nullopt;
    const auto cells = data.begin() + kDrngHeadBytes;
    // The colour cells come first and the register cells take the rest, which the size check above
    // has made exactly `registerBytes` long.
    return DrngRange { data[0], data[1], int16(ReadBigEndian16(data.data() + 2)),
        int16(ReadBigEndian16(data.data() + 4)), std::vector<uint8>(cells, cells + colorBytes),
        std::vector<uint8>(cells + colorBytes, data.end()) };
}

// Gives whole chunks ready to be placed in a FORM, the texts last in the order of their kinds. The
// display mode is not among them, though the record block does hold it.
std::vector<uint8> EncodeExtraChunks(const IlbmExtras& extras)
{
    std::vector<uint8> bytes;
    AppendDpiGrabAndRanges(bytes, extras, AppendChunk);
    for (size_t kind = 0; kind < kIlbmTextKinds; ++kind) {
        if (const std::optional<std::string>& text = extras.texts[kind]) {
            AppendChunk(bytes, kIlbmTextIds[kind],
                std::span(reinterpret_cast<const uint8*>(text->data()), text->size()));
        }
    }
    return bytes;
}

// Writes only what `extras` holds: fields of absent facts and of empty range lists are left in the
// message as they are. Failure ends the adding, but the fields set before it stay set.
bool AddIlbmExtras(BMessage& message, const ExtrasFieldNames& names, const IlbmExtras& extras)
{
    for (size_t kind = 0; kind < kIlbmTextKinds; ++kind) {
        const char* name = names.texts[kind];
        if (name == nullptr || !extras.texts[kind])
            continue;
        const std::string& text = *extras.texts[kind];
        message.RemoveName(name);
        // `text.size() + 1` takes in the NUL that c_str() supplies, which ReadTexts requires as
        // the last byte.
        if (message.AddData(name, B_STRING_TYPE, text.c_str(), ssize_t(text.size() + 1)) != B_OK)
            return false;
    }
    // Turns a single value into a list of one, so that single fields and columns go through the
    // same SetInt32Items.
    const auto one = [](std::optional<int32> value) {
        return value ? std::vector<int32> { *value } : std::vector<int32> {};
    };
    // Each later step starts with `added &&`, so after the first failure no further field is
    // touched.
    bool added = true;
    if (extras.displayMode)
        added = SetInt32Items(message, names.displayMode, one(int32(*extras.displayMode)));
    if (extras.dpi) {
        added = added && SetInt32Items(message, names.dpiX, one(extras.dpi->x))
            && SetInt32Items(message, names.dpiY, one(extras.dpi->y));
    }
    if (extras.grab) {
        added = added && SetInt32Items(message, names.grabX, one(extras.grab->x))
            && SetInt32Items(message, names.grabY, one(extras.grab->y));
    }
    // Picks one member out of every range, in order. Calling it once for each member gives the
    // parallel columns that the readers join again by index.
    const auto column = [](const auto& ranges, auto field) {
        std::vector<int32> values;
        for (const auto& range : ranges)
            values.push_back(int32(field(range)));
        return values;
    };
    const std::vector<ColorRange>& crng = extras.colorRanges;
    if (!crng.empty()) {
        added = added
            && SetInt32Items(message, names.crngRate, column(crng, [](auto& r) { return r.rate; }))
            && SetInt32Items(message, names.crngFlags, column(crng, [](auto& r) { return r.flags; }))
            && SetInt32Items(message, names.crngLow, column(crng, [](auto& r) { return r.low; }))
            && SetInt32Items(message, names.crngHigh, column(crng, [](auto& r) { return r.high; }));
    }
    const std::vector<CycleRange>& ccrt = extras.cycleRanges;
    if (!ccrt.empty()) {
        added = added
            && SetInt32Items(message, names.ccrtDirection,
                column(ccrt, [](auto& r) { return r.direction; }))
            && SetInt32Items(message, names.ccrtStart, column(ccrt, [](auto& r) { return r.start; }))
            && SetInt32Items(message, names.ccrtEnd, column(ccrt, [](auto& r) { return r.end; }))
            && SetInt32Items(message, names.ccrtSeconds,
                column(ccrt, [](auto& r) { return r.seconds; }))
            && SetInt32Items(message, names.ccrtMicroseconds,
                column(ccrt, [](auto& r) { return r.microseconds; }));
    }
    const std::vector<DrngRange>& drng = extras.drngRanges;
    if (!drng.empty()) {
        std::vector<std::span<const uint8>> colors, registers;
        // The loop must go by reference: the spans view the vectors inside `extras`, and a copy of
        // the range would be gone before they are used.
        for (const DrngRange& range : drng) {
            colors.emplace_back(range.colorCells);
            registers.emplace_back(range.registerCells);
        }
        added = added
            && SetInt32Items(message, names.drngMin, column(drng, [](auto& r) { return r.min; }))
            && SetInt32Items(message, names.drngMax, column(drng, [](auto& r) { return r.max; }))
            && SetInt32Items(message, names.drngRate, column(drng, [](auto& r) { return r.rate; }))
            && SetInt32Items(message, names.drngFlags, column(drng, [](auto& r) { return r.flags; }))
            && SetRawItems(message, names.drngColorCells, colors)
            && SetRawItems(message, names.drngRegisterCells, registers);
    }
    return added;
}

// Reads what AddIlbmExtras writes, but checks it all, as the fields may come from elsewhere.
// Absent texts, display mode and pairs leave their members of `extras` unchanged, while the range
// lists are replaced. After false, `extras` may be partly filled.
bool ReadIlbmExtras(const BMessage& message, const ExtrasFieldNames& names, IlbmExtras& extras)
{
    if (!ReadTexts(message, names, extras))
        return false;
    if (names.displayMode != nullptr) {
        // The mode is a set of 32 bits carried in an int32, so a negative number is valid and
        // needs no range check; the cast restores the top bit.
        int32 mode = 0;
        const status_t status = message.FindInt32(names.displayMode, &mode);
        if (status == B_OK)
            extras.displayMode = uint32(mode);
        else if (status != B_NAME_NOT_FOUND)
            return false;
    }
    int32 x = 0;
    int32 y = 0;
    switch (FindPair(message, names.dpiX, names.dpiY, x, y)) {
    case Pair::kMalformed:
        return false;
    case Pair::kPresent:
        // Dots per inch are unsigned 16-bit values, 0 to 65535, unlike the signed grab point
        // below, which may be negative.
        if (!Fits(x, 0, UINT16_MAX) || !Fits(y, 0, UINT16_MAX))
            return false;
        extras.dpi = DotsPerInch { uint16(x), uint16(y) };
        break;
    case Pair::kAbsent:
        break;
    }
    switch (FindPair(message, names.grabX, names.grabY, x, y)) {
    case Pair::kMalformed:
        return false;
    case Pair::kPresent:
        if (!FitsWord(x) || !FitsWord(y))
            return false;
        extras.grab = GrabPoint { int16(x), int16(y) };
        break;
    case Pair::kAbsent:
        break;
    }
    return ReadColorRanges(message, names, extras) && ReadCycleRanges(message, names, extras)
        && ReadDrngRanges(message, names, extras);
}

// Builds the block that DecodeIlbmPngChunk reads: a version byte, then records of id, length and
// data without padding. Without any facts it is empty, with no version byte, and the decoder would
// refuse that, so an empty result stands for no block.
std::vector<uint8> EncodeIlbmPngChunk(const IlbmExtras& extras)
{
    std::vector<uint8> bytes;
    if (extras.HasNoAmigaFacts())
        return bytes;
    bytes.push_back(kIlbmPngChunkVersion);
    if (extras.displayMode) {
        unsigned char word[kCamgBytes];
        WriteBigEndian32(word, *extras.displayMode);
        AppendRecord(bytes, kCamgId, word);
    }
    AppendDpiGrabAndRanges(bytes, extras, AppendRecord);
    return bytes;
}

namespace {

// A range that was read goes into `ranges` while they are fewer than the
// most kept; false for one that was not read.
template <typename Range>
bool KeepRange(std::optional<Range> range, std::vector<Range>& ranges)
{
    // A range past the limit is dropped, yet still reported as read, so a block with too many
    // ranges is accepted and shortened. The message readers refuse that case instead.
    if (range && ranges.size() < kMaxRangesOfAKind)
        ranges.push_back(std::move(*range));
    return range.has_value();
}

} // namespace

// Walks the records by their lengths and adds what they hold to `extras`. A repeated display mode,
// DPI or grab record replaces the earlier one, and ranges are appended to those already there.
// After false, `extras` keeps the records read so far.
bool DecodeIlbmPngChunk(std::span<const uint8> data, IlbmExtras& extras)
{
    if (data.empty() || data[0] != kIlbmPngChunkVersion)
        return false;
    size_t offset = 1;
    while (offset < data.size()) {
        // `offset` never exceeds the size, so this subtraction cannot wrap. With one display mode
        // record the block is 1 + 8 + 4 = 13 bytes, and the offset goes from 1 to 9 to 13, where
        // the loop ends.
        if (data.size() - offset < kRecordHeaderBytes)
            return false;
        const uint32 id = ReadBigEndian32(data.data() + offset);
        const uint32 length = ReadBigEndian32(data.data() + offset + 4);
        offset += kRecordHeaderBytes;
        // Compared with what is left rather than by adding to the offset, so that a huge length
        // cannot overflow the sum.
        if (length > data.size() - offset)
            return false;
        const std::span<const uint8> record = data.subspan(offset, length);
        offset += length;
        // Turned false only by a record whose id is handled here but whose data does not parse.
        bool known = true;
        switch (id) {
        case kCamgId:
            known = record.size() == kCamgBytes;
            if (known)
                extras.displayMode = ReadBigEndian32(record.data());
            break;
        case kDpiId:
            extras.dpi = ParseDpi(record);
            known = extras.dpi.has_value();
            break;
        case kGrabId:
            extras.grab = ParseGrab(record);
            known = extras.grab.has_value();
            break;
        case kCrngId:
            known = KeepRange(ParseColorRange(record), extras.colorRanges);
            break;
        case kCcrtId:
            known = KeepRange(ParseCycleRange(record), extras.cycleRanges);
            break;
        case kDrngId:
            known = KeepRange(ParseDrngRange(record), extras.drngRanges);
            break;
        // An id that is not handled leaves `known` true, so its record is stepped over and the
        // rest is still read.
        default:
            break;
        }
        if (!known)
            return false;
    }
    return true;
}
