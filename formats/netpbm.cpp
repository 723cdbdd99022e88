/*
 * Turns the leading bytes of a PBM, PGM, PPM or PAM stream into its dimensions, sample layout and
 * data offset, and works out how many bytes the samples need. ParseNetpbmHeader picks the path by
 * the magic digit: ParsePam for named lines, or bare numbers in a fixed order. Both walk one
 * Cursor, whose sticky end flag tells a header cut short from a malformed one. The two size
 * functions expect a header that came back as kComplete.
 */
#include "netpbm.h"

#include <cstring>
#include <string_view>

namespace {

// The 0 that Peek returns at the end is not among these, so a loop that runs until whitespace must
// test `ended` too.
bool IsSpace(uint8 byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v'
        || byte == '\f';
}

// Walks the header's bytes; every read past the end marks the header as
// incomplete.
struct Cursor {
    std::span<const uint8> bytes;
    size_t at = 0;
    // Once set it stays set: callers look at it after a whole read, not after each byte.
    bool ended = false;

    bool More() const { return at < bytes.size(); }
    uint8 Peek()
    {
        if (!More()) {
            ended = true;
            return 0;
        }
        return bytes[at];
    }
};

// Skips whitespace and comments (a '#' to the end of its line).
void SkipSpace(Cursor& cursor)
{
    for (;;) {
        const uint8 byte = cursor.Peek();
        if (cursor.ended)
            return;
        if (byte == '#') {
            // Stops on the newline, which the next pass skips as whitespace.
            while (cursor.Peek() != '\n' && !cursor.ended)
                ++cursor.at;
        } else if (IsSpace(byte)) {
            ++cursor.at;
        } else {
            return;
        }
    }
}

// A decimal number of at most 10 digits that fits 32 bits.
bool ReadNumber(Cursor& cursor, uint32& value)
{
    SkipSpace(cursor);
    uint64 number = 0;
    int digits = 0;
    // Digits that touch the end of the bytes still return true, but with `ended` set, so that a
    // "12" that may be the start of "128" is caught by the caller's next read or Peek.
    while (cursor.Peek() >= '0' && cursor.Peek() <= '9' && !cursor.ended) {
        number = number * 10 + (cursor.bytes[cursor.at] - '0');
        ++cursor.at;
        // Ten digits cannot overflow the 64-bit sum. Leading zeros count as digits, so an eleventh
        // refuses even a small number.
        if (++digits > 10 || number > UINT32_MAX)
            return false;
    }
    value = uint32(number);
    return digits > 0;
}

// A PAM header line's word, after whitespace.
std::string_view ReadWord(Cursor& cursor)
{
    SkipSpace(cursor);
    const size_t start = cursor.at;
    while (!IsSpace(cursor.Peek()) && !cursor.ended)
        ++cursor.at;
    // The view points into the caller's bytes; nothing is copied.
    return std::string_view(reinterpret_cast<const char*>(cursor.bytes.data()) + start,
        cursor.at - start);
}

// Decides what running out of bytes means. The cursor's span is cut to kMaxNetpbmHeaderBytes, so a
// full span means that more input cannot help.
NetpbmParse Incomplete(const Cursor& cursor, std::string& reason)
{
    if (cursor.bytes.size() >= kMaxNetpbmHeaderBytes) {
        reason = "its header is longer than 64 KiB";
        return NetpbmParse::kInvalid;
    }
    return NetpbmParse::kNeedMore;
}

NetpbmParse ParsePam(Cursor& cursor, NetpbmHeader& header, std::string& reason)
{
    std::string_view tupleType;
    // Flags rather than a test for 0, so that "WIDTH 0" is reported as an empty image and not as a
    // missing line.
    bool width = false;
    bool height = false;
    bool depth = false;
    bool maxval = false;
    for (;;) {
        const std::string_view word = ReadWord(cursor);
        // A word that touches the end may be cut short ("WID"), so this comes before the names are
        // compared.
        if (cursor.ended)
            return Incomplete(cursor, reason);
        // Each comma expression marks the line as seen and yields the field to fill. Lines may
        // come in any order, and a repeated one overwrites the earlier value.
        uint32* number = word == "WIDTH" ? (width = true, &header.width)
            : word == "HEIGHT"           ? (height = true, &header.height)
            : word == "DEPTH"            ? (depth = true, &header.depth)
            : word == "MAXVAL"           ? (maxval = true, &header.maxval)
                                         : nullptr;
        if (number != nullptr) {
            if (!ReadNumber(cursor, *number)) {
                if (cursor.ended)
                    return Incomplete(cursor, reason);
                reason = "its PAM header's " + std::string(word) + " is not a number";
                return NetpbmParse::kInvalid;
            }
        } else if (word == "TUPLTYPE") {
            // The rest of the line; only the known names matter.
            tupleType = ReadWord(cursor);
            if (cursor.ended)
                return Incomplete(cursor, reason);
        } else if (word == "ENDHDR") {
            // The samples start after the line's end.
            while (cursor.Peek() != '\n' && !cursor.ended)
                ++cursor.at;
            if (cursor.ended)
                return Incomplete(cursor, reason);
            // Steps over the newline, so that dataOffset is the first sample byte.
            ++cursor.at;
            break;
        } else {
            // Cut to 20 characters, as a word in damaged data may run to thousands.
            reason = "its PAM header has an unknown line " + std::string(word.substr(0, 20));
            return NetpbmParse::kInvalid;
        }
    }
    if (!width || !height || !depth || !maxval) {
        reason = "its PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
        return NetpbmParse::kInvalid;
    }
    if (header.depth < 1 || header.depth > 4) {
        reason = "its PAM tuples have " + std::to_string(header.depth)
            + " samples, and Tarnwick reads 1 to 4 (grey or RGB, with or without alpha)";
        return NetpbmParse::kInvalid;
    }
    if (tupleType == "BLACKANDWHITE" || tupleType == "BLACKANDWHITE_ALPHA")
        header.blackAndWhite = true;
    // Alpha follows from the sample count alone, whatever the tuple type says.
    header.alpha = header.depth == 2 || header.depth == 4;
    header.dataOffset = cursor.at;
    return NetpbmParse::kComplete;
}

} // namespace

NetpbmParse ParseNetpbmHeader(std::span<const uint8> bytes, NetpbmHeader& header,
    std::string& reason)
{
    header = NetpbmHeader {};
    if (bytes.size() < 3)
        return NetpbmParse::kNeedMore;
    if (bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7' || !IsSpace(bytes[2])) {
        reason = "it has no netpbm magic number";
        return NetpbmParse::kInvalid;
    }
    header.magic = char(bytes[1]);
    header.plain = header.magic <= '3';
    // Starts at 2, on the whitespace after the magic number.
    Cursor cursor { bytes.first(std::min(bytes.size(), kMaxNetpbmHeaderBytes)), 2 };
    if (header.magic == '7') {
        const NetpbmParse parsed = ParsePam(cursor, header, reason);
        if (parsed != NetpbmParse::kComplete)
            return parsed;
    } else {
        header.bitmap = header.magic == '1' || header.magic == '4';
        header.depth = header.magic == '3' || header.magic == '6' ? 3 : 1;
        // The order is fixed by the format, and a bitmap has no maxval to read.
        if (!ReadNumber(cursor, header.width) || !ReadNumber(cursor, header.height)
            || (!header.bitmap && !ReadNumber(cursor, header.maxval))) {
            if (cursor.ended)
                return Incomplete(cursor, reason);
            reason = "its header's sides or maxval are not numbers";
            return NetpbmParse::kInvalid;
        }
        if (header.bitmap)
            header.maxval = 1;
        // One whitespace byte ends the header; plain samples may have more.
        if (!IsSpace(cursor.Peek())) {
            if (cursor.ended)
                return Incomplete(cursor, reason);
            reason = "its header does not end in whitespace";
            return NetpbmParse::kInvalid;
        }
        header.dataOffset = cursor.at + 1;
    }
    // Both paths meet here, so these limits hold for PAM too.
    if (header.width == 0 || header.height == 0) {
        reason = "it has no pixels (a side of 0)";
        return NetpbmParse::kInvalid;
    }
    if (header.maxval == 0 || header.maxval > 65535) {
        reason = "its maxval " + std::to_string(header.maxval) + " is not 1 to 65535";
        return NetpbmParse::kInvalid;
    }
    return NetpbmParse::kComplete;
}

uint64 NetpbmRawRowBytes(const NetpbmHeader& header)
{
    // Rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
    if (header.bitmap)
        return (uint64(header.width) + 7) / 8;
    // Widened before multiplying, as a 32-bit product could wrap. Three RGBA pixels with a maxval
    // of 65535 take 3 * 4 * 2 = 24 bytes.
    return uint64(header.width) * header.depth * (header.maxval > 255 ? 2 : 1);
}

uint64 NetpbmLeastDataBytes(const NetpbmHeader& header)
{
    // A plain 2 by 2 PPM has 12 samples, so at least 12 digits and 11 separators, 23 bytes.
    const uint64 samples = uint64(header.width) * header.height * header.depth;
    if (!header.plain)
        return NetpbmRawRowBytes(header) * header.height;
    // A plain PBM's digits need no space between them; others do, but the
    // last.
    return header.bitmap ? samples : 2 * samples - 1;
}
