// Reads each add-on's dynamic symbol table from its ELF file and compares the
// symbols it defines with the add-on interface; loads the PBM add-on and
// calls it.

#include "formats/pbm.h"
#include "support/ilbm_builder.h"

#include "TranslatorAddOn.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Two separate checks on built add-ons. The first loads a whole file into memory and follows its
// section headers to the dynamic symbol table, then through that table's link to the string table,
// collecting a set of names that must equal the expected set for each add-on. The second goes
// through the dynamic loader instead: it looks symbols up by name, compares the data ones, and
// calls Identify on a stream built in memory.
template<typename T>
bool ReadAt(const std::vector<char>& file, uint64_t offset, T& value)
{
    // The offset comes from fields of the file itself, so offset + sizeof(T) could wrap round to a
    // small number; subtracting after the first test cannot. In a 100-byte file a 64-byte T is
    // read at offset 36 but refused at 37.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    // Copied, not cast, because the offset need not be aligned for T.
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
    // ReadAt stands first so that header is examined only once it is filled. A file that cannot be
    // opened gives an empty vector and ends here too.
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
        // For a dynamic symbol table, sh_link is the section index of the string table that its
        // st_name offsets refer to.
        Elf64_Shdr strings;
        if (!ReadAt(file, header.e_shoff + uint64_t(section.sh_link) * header.e_shentsize, strings))
            break;
        for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size;
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            if (!ReadAt(file, section.sh_offset + offset, symbol))
                break;
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined entries are imports, and local symbols cannot be found by other modules.
            // Name offset 0 means no name, as in the table's reserved first entry.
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
    for (const char* path : { TARNWICK_ADDON_PATH, TARNWICK_PBM_ADDON_PATH }) {
        SCOPED_TRACE(path);
        // Comparing whole sets fails on an extra export as well as on a missing one.
        EXPECT_EQ(DefinedDynamicSymbols(path), expected);
    }
}

TEST(Exports, ThePbmAddOnNamesItselfAndTranslates)
{
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* const library = dlopen(TARNWICK_PBM_ADDON_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto* name = static_cast<const char*>(dlsym(library, "translatorName"));
    const auto* version = static_cast<const int32*>(dlsym(library, "translatorVersion"));
    const auto* inputs = static_cast<const translation_format*>(dlsym(library, "inputFormats"));
    const auto* outputs = static_cast<const translation_format*>(dlsym(library, "outputFormats"));
    using IdentifyFunction = status_t (*)(BPositionIO*, const translation_format*, BMessage*,
        translator_info*, uint32);
    const auto identify = reinterpret_cast<IdentifyFunction>(dlsym(library, "Identify"));
    // Stops the test before the pointers are dereferenced below.
    ASSERT_TRUE(name != nullptr && version != nullptr && inputs != nullptr && outputs != nullptr
        && identify != nullptr);
    EXPECT_STREQ(name, "TarnwickPbm");
    EXPECT_EQ(*version, 100);
    EXPECT_EQ(inputs[0].type, kPbmId);
    EXPECT_EQ(inputs[1].type, kAcbmId);
    EXPECT_EQ(inputs[2].type, B_TRANSLATOR_BITMAP);
    // A zero type ends each list, so these entries also fix the lengths: three inputs and two
    // outputs.
    EXPECT_EQ(inputs[3].type, 0u);
    EXPECT_EQ(outputs[0].type, B_TRANSLATOR_BITMAP);
    EXPECT_EQ(outputs[1].type, kPbmId);
    EXPECT_EQ(outputs[2].type, 0u);

    // One value for each pixel of a 3 by 2 image; 1 fits in its 4 planes.
    const std::vector<uint8> values(6, 1);
    MemoryIO stream(MakePbm(MakeIlbmHeader(3, 2, 4), {}, values));
    translator_info info = {};
    EXPECT_EQ(identify(&stream, nullptr, nullptr, &info, 0), B_OK);
    EXPECT_STREQ(info.name, "IFF PBM, 4 planes");
    // Unloaded last, since name, version and both lists point into the library.
    dlclose(library);
}

} // namespace
