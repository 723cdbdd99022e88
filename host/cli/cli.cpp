#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The length of the UTF-8 sequence that starts `text`, or 0 when it is not
// one: overlong forms, surrogates and code points past U+10FFFF are not.
size_t Utf8SequenceBytes(std::string_view text, char32_t& codePoint)
{
    const auto byte = [&](size_t index) { return uint8_t(text[index]); };
    const uint8_t lead = byte(0);
    size_t length;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(index) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF
        || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// The marks and embeddings that reorder the text around them (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069): printed raw, they make a
// name read as another, "gpj.exe" as "exe.jpg".
bool IsBidirectionalControl(char32_t codePoint)
{
    return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F
        || (codePoint >= 0x202A && codePoint <= 0x202E)
        || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void AppendHexEscape(std::string& printable, uint8_t byte)
{
    constexpr char kDigits[] = "0123456789abcdef";
    printable += "\\x";
    printable += kDigits[byte >> 4];
    printable += kDigits[byte & 0xF];
}

} // namespace

std::string PrintableText(std::string_view text)
{
    std::string printable;
    printable.reserve(text.size());
    while (!text.empty()) {
        const uint8_t byte = uint8_t(text[0]);
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '\\')
                printable += '\\';
            printable += char(byte);
            text.remove_prefix(1);
            continue;
        }
        if (byte == '\n' || byte == '\t' || byte == '\r') {
            printable += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
            text.remove_prefix(1);
            continue;
        }
        char32_t codePoint = 0;
        const size_t length = byte >= 0x80 ? Utf8SequenceBytes(text, codePoint) : 0;
        // U+0080 to U+009F are the C1 controls, CSI among them; a terminal
        // in UTF-8 mode may act on them.
        if (length == 0 || codePoint <= 0x9F || IsBidirectionalControl(codePoint)) {
            for (size_t index = 0; index < std::max<size_t>(length, 1); ++index)
                AppendHexEscape(printable, uint8_t(text[index]));
            text.remove_prefix(std::max<size_t>(length, 1));
            continue;
        }
        printable.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return printable;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "tarnwick: %s\nusage: tarnwick [--addon PATH] COMMAND [ARGS]\n",
        PrintableText(message).c_str());
    return kExitUsage;
}

std::string_view UsageLines(std::string_view help)
{
    const size_t end = help.find("\n\n");
    return end == help.npos ? help : help.substr(0, end + 1);
}

int CommandUsageError(std::string_view command, std::string_view help,
    const std::string& message)
{
    const std::string_view usage = UsageLines(help);
    std::fprintf(stderr, "tarnwick: %s\n%.*s", PrintableText(message).c_str(), int(usage.size()),
        usage.data());
    std::fprintf(stderr, "see 'tarnwick %.*s --help'\n", int(command.size()), command.data());
    return kExitUsage;
}

void ReportFailure(const std::string& file, const std::string& reason)
{
    std::fprintf(stderr, "tarnwick: %s: %s\n", PrintableText(file).c_str(),
        PrintableText(reason).c_str());
}

void ReportNote(const std::string& file, const std::string& note)
{
    std::fprintf(stderr, "tarnwick: %s: note: %s\n", PrintableText(file).c_str(),
        PrintableText(note).c_str());
}

void ReportProblem(const std::string& message)
{
    std::fprintf(stderr, "tarnwick: %s\n", PrintableText(message).c_str());
}

int FinishStandardOutput(int status)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    // A command that failed has said why already, and a conversion to
    // standard output reports its own failed writes.
    if ((flushed && std::ferror(stdout) == 0) || status != kExitSuccess)
        return status;
    // A write that failed earlier left only the error flag; its errno is
    // long gone.
    ReportProblem(std::string("cannot write standard output: ")
        + (flushed || flushError == 0 ? "a write failed" : std::strerror(flushError)));
    return kExitFailure;
}
