// The host's tables and text helpers, in process: formats by extension and
// by --to name, and names made safe to print.

#include "host/cli/cli.h"
#include "host/cli/convert_command.h"
#include "host/cli/export_command.h"
#include "host/conversion/image_formats.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Checks table lookups and text escaping against fixed cases, then holds the documentation against
// the option names that the commands report. The option tests load the manual page and completion
// script with ReadText, undo the page's escaped minus signs, and look for each name with
// NamesOption. Because the names come from ConvertOptionNames and ExportOptionNames, an option
// added there fails these tests until help, page and completion all mention it. The tests share no
// state and can run in any order.
TEST(HostFormats, ExtensionsAndToNamesFindTheirFormat)
{
    struct Case {
        const char* text;
        std::optional<ImageFormat> fromExtension; // of "dir/name.TEXT"
        std::optional<ImageFormat> fromToName;
    };
    // Extensions match in either case, but --to names only as the table spells them: "PNG" is kPng
    // as an extension and nothing as a --to name. The last case makes the path "dir/name.", whose
    // dot has nothing after it.
    const Case cases[] = {
        { "png", ImageFormat::kPng, ImageFormat::kPng },
        { "PNG", ImageFormat::kPng, std::nullopt },
        { "iff", ImageFormat::kIlbm, ImageFormat::kIlbm },
        { "ilbm", ImageFormat::kIlbm, ImageFormat::kIlbm },
        { "Lbm", ImageFormat::kIlbm, std::nullopt },
        { "bits", ImageFormat::kBitmap, ImageFormat::kBitmap },
        { "gif", ImageFormat::kGif, ImageFormat::kGif },
        { "JPG", ImageFormat::kJpeg, std::nullopt },
        { "pgm", ImageFormat::kPnm, ImageFormat::kPnm },
        { "tiff", std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(FormatFromExtension(std::string("dir/name.") + test.text), test.fromExtension);
        EXPECT_EQ(ParseFormat(test.text), test.fromToName);
    }
    // The dot must be in the last component.
    EXPECT_EQ(FormatFromExtension("pictures.png/name"), std::nullopt);
    // A round trip over the whole table: the extension and --to name that a format gives must both
    // lead back to it. ExtensionOfFormat has to supply the dot itself, as nothing is put between
    // it and "x".
    for (const ImageFormatFacts& facts : kImageFormats) {
        SCOPED_TRACE(facts.name);
        std::string path = "x";
        path += ExtensionOfFormat(facts.format);
        EXPECT_EQ(FormatFromExtension(path), facts.format);
        EXPECT_EQ(ParseFormat(facts.toName), facts.format);
    }
    EXPECT_EQ(TypeOfFormat(ImageFormat::kIlbm), FourCharCode("ILBM"));
    EXPECT_EQ(TypeOfFormat(ImageFormat::kBitmap), B_TRANSLATOR_BITMAP);
}

TEST(HostText, PrintableTextEscapesWhatATerminalWouldActOn)
{
    // The texts are std::string, not const char*, so that the NUL case can carry its length of 3;
    // a plain literal would end at the NUL.
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // A refused character is written out byte by byte as \x and two lower-case hex digits, so
    // U+202E, the bytes e2 80 ae, becomes three escapes. A backslash is doubled, which keeps a
    // name holding a real backslash and n distinct from an escaped line end. Invalid UTF-8 is
    // escaped too, while valid letters pass unchanged. Literals such as "a\x9b" "2J" are split
    // because a hex escape would otherwise take in the 2 that follows.
    const Case cases[] = {
        { "plain", "dir/picture 1.iff", "dir/picture 1.iff" },
        { "line ends and tabs", "a\nb\rc\td", "a\\nb\\rc\\td" },
        { "escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07" },
        { "delete", "a\x7f", "a\\x7f" },
        { "backslash", "a\\n", "a\\\\n" },
        { "UTF-8 letters stay", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xbc",
            "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xbc" },
        { "C1 control as UTF-8", "a\xc2\x9b" "2J", "a\\xc2\\x9b2J" },
        { "raw C1 byte", "a\x9b" "2J", "a\\x9b2J" },
        { "overlong slash", "\xc0\xaf", "\\xc0\\xaf" },
        { "surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80" },
        { "cut-off sequence", "ab\xe2\x82", "ab\\xe2\\x82" },
        { "past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80" },
        { "NUL", std::string("a\0b", 3), "a\\x00b" },
        // Reordering marks would show "gpj.exe" as "exe.jpg".
        { "right-to-left override", "a\xe2\x80\xaegpj.exe", "a\\xe2\\x80\\xaegpj.exe" },
        { "left-to-right embedding", "\xe2\x80\xaax", "\\xe2\\x80\\xaax" },
        { "pop directional formatting", "x\xe2\x80\xac", "x\\xe2\\x80\\xac" },
        { "right-to-left isolate", "\xe2\x81\xa7x", "\\xe2\\x81\\xa7x" },
        { "first strong isolate", "\xe2\x81\xa8x", "\\xe2\\x81\\xa8x" },
        { "pop directional isolate", "\xe2\x81\xa9x", "\\xe2\\x81\\xa9x" },
        { "left-to-right mark", "\xe2\x80\x8ex", "\\xe2\\x80\\x8ex" },
        { "right-to-left mark", "\xe2\x80\x8fx", "\\xe2\\x80\\x8fx" },
        { "Arabic letter mark", "\xd8\x9cx", "\\xd8\\x9cx" },
        // Their neighbours are ordinary text.
        { "zero width joiner stays", "\xe2\x80\x8d", "\xe2\x80\x8d" },
        { "Arabic semicolon stays", "\xd8\x9b", "\xd8\x9b" },
        { "left-to-right isolate", "\xe2\x81\xa6", "\\xe2\\x81\\xa6" },
        { "U+2065 stays", "\xe2\x81\xa5", "\xe2\x81\xa5" },
        { "U+202F stays", "\xe2\x80\xaf", "\xe2\x80\xaf" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(PrintableText(test.text), test.want);
    }
}

// A file that cannot be opened gives an empty string, not an error, so callers have to test for
// that.
std::string ReadText(const char* path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether `text` names the option `name` as a word of its own: "--to" is
// not found in "--top", nor "-o" in "-of".
bool NamesOption(const std::string& text, std::string_view name)
{
    // A rejected hit does not end the search. Looking for "--to" in "--top --to", the hit at 0
    // fails because of the p after it, and the search resumes at 1 and accepts the hit at 6.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        // A hyphen counts as part of a word, so "-to" is not found inside "--to". The start and
        // end of the text count as boundaries. The cast to uint8 is needed because std::isalnum is
        // undefined for negative values, which bytes of UTF-8 text can be where char is signed.
        const bool before = at == 0 || !(std::isalnum(uint8(text[at - 1])) || text[at - 1] == '-');
        const bool after = end == text.size() || !(std::isalnum(uint8(text[end])) || text[end] == '-');
        if (before && after)
            return true;
    }
    return false;
}

// Every option that the parser takes is in convert's help, in the manual
// page and in the shell completion.
TEST(ConvertOptions, EveryOneIsDocumented)
{
    std::string manual = ReadText(TARNWICK_MANUAL_PAGE);
    ASSERT_FALSE(manual.empty());
    // The page's roff writes a minus as "\-".
    for (size_t at; (at = manual.find("\\-")) != std::string::npos;)
        manual.erase(at, 1);
    const std::string completion = ReadText(TARNWICK_BASH_COMPLETION);
    ASSERT_FALSE(completion.empty());
    const std::vector<std::string_view> names = ConvertOptionNames();
    // With no names the loop below would pass without checking anything.
    ASSERT_FALSE(names.empty());
    for (std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        // EXPECT, not ASSERT, so that one run reports each place where a name is absent.
        EXPECT_TRUE(NamesOption(kConvertHelp, name));
        EXPECT_TRUE(NamesOption(manual, name));
        EXPECT_TRUE(NamesOption(completion, name));
    }
}

// The same for export, whose options name its own section of the page.
TEST(ExportOptions, EveryOneIsDocumented)
{
    // No test for an empty page is needed here: the heading would not be found in it, and the
    // assertion on section would fail.
    std::string manual = ReadText(TARNWICK_MANUAL_PAGE);
    for (size_t at; (at = manual.find("\\-")) != std::string::npos;)
        manual.erase(at, 1);
    const size_t section = manual.find(".SH EXPORT OPTIONS");
    ASSERT_NE(section, std::string::npos);
    // Drops what comes before the heading, so an option described only in an earlier section does
    // not count for export. Later sections, if the page has them, stay in the searched text.
    manual = manual.substr(section);
    const std::string completion = ReadText(TARNWICK_BASH_COMPLETION);
    // The four spaces are part of the search, which ties it to the script's indentation: indenting
    // the export branch less would make this fail.
    const size_t exportCase = completion.find("    export)");
    ASSERT_NE(exportCase, std::string::npos);
    const std::vector<std::string_view> names = ExportOptionNames();
    ASSERT_FALSE(names.empty());
    for (std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(NamesOption(kExportHelp, name));
        EXPECT_TRUE(NamesOption(manual, name));
        // Searches from the export branch to the end of the script, so a name offered only in an
        // earlier branch is not enough.
        EXPECT_TRUE(NamesOption(completion.substr(exportCase), name));
    }
}

} // namespace
