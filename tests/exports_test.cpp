// Reads the add-on's dynamic symbol table from its ELF file and compares the
// symbols it defines with the add-on interface.

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Compares the names that the built add-on exports with a fixed list of eight.
// DefinedDynamicSymbols loads the whole file, walks its section headers to the dynamic symbol
// table, and looks up each symbol's name in the string table linked to it. Headers and symbols are
// copied out through ReadAt, which refuses a range past the end of the file; a refusal ends the
// loop in hand.
template<typename T>
bool ReadAt(const std::vector<char>& file, uint64_t offset, T& value)
{
    // The size test comes first so that the unsigned subtraction cannot wrap; adding sizeof(T) to
    // a huge offset could.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}

// The names of the global and weak symbols that the file defines in its
// dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    // A file that cannot be opened leaves the vector empty, so it is reported here too.
    if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return {};
    }
    std::set<std::string> names;
    for (unsigned index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr section;
        if (!ReadAt(file, header.e_shoff + uint64_t(index) * header.e_shentsize, section))
            break;
        if (section.sh_type != SHT_DYNSYM)
            continue;
        Elf64_Shdr strings;
        // For a symbol table, sh_link is the section index of its string table.
        if (!ReadAt(file, header.e_shoff + uint64_t(section.sh_link) * header.e_shentsize, strings))
            break;
        for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size;
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            if (!ReadAt(file, section.sh_offset + offset, symbol))
                break;
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined symbols are imports, not exports.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0
                || (binding != STB_GLOBAL && binding != STB_WEAK))
                continue;
            if (symbol.st_name >= strings.sh_size)
                continue;
            names.insert(std::string(file.data() + strings.sh_offset + symbol.st_name));
        }
    }
    return names;
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheAddonInterface)
{
    const std::set<std::string> expected = {
        "translatorName",
        "translatorInfo",
        "translatorVersion",
        "inputFormats",
        "outputFormats",
        "Identify",
        "Translate",
        "MakeConfig",
    };
    // Set equality fails on an extra export as well as a missing one.
    EXPECT_EQ(DefinedDynamicSymbols(TARNWICK_ADDON_PATH), expected);
}

} // namespace
