// The built plug-in exports the twenty entry points by their plain names,
// and nothing else: read from the ELF dynamic symbol table on Linux, from
// the PE export directory on Win32, and each name found by the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugin.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>

#include "streams.h"
#endif

namespace {

// Both platform tests compare the names they read with this set, and the loader test looks up each
// of its names. A set drops repeated entries, so a name typed twice here would shorten it, and the
// count test below would fail.
const std::set<std::string> kEntryPoints = {
    "FltAllocProc",      "FltDoSpecial",        "FltFreeProc",      "FltGetData",
    "FltGetInfo",        "FltGetRtns",          "FltGetSectionData", "FltLocalDown",
    "FltLocalUp",        "FltSetData",          "FltSetSectionData", "FltSetSoRtn",
    "FltSetUser",        "FltStreamClose",      "FltStreamOpen",    "FltStreamRead",
    "FltStreamReadRecord", "FltStreamSection",  "FltStreamSeek",    "FltStreamTell",
};

// Guards the list itself: a new export must be added to the set and this number raised together,
// as well as the ordinal count in the Win32 test.
TEST(Exports, ListHasTwentyNames) { EXPECT_EQ(kEntryPoints.size(), 20u); }

// Loads the plug-in; fails the test when it cannot.
struct Loaded {
    // The order of the members matters: the initializer of ok passes pointers to plugin and error,
    // so both must be constructed before it.
    host::Plugin plugin;
    std::string error;
    bool ok = host::LoadPlugin(TARFLT_PLUGIN_PATH, &plugin, &error);
    // Runs as well when a failed ASSERT leaves the test early. A load that failed has nothing to
    // unload, hence the test of ok.
    ~Loaded() {
        if (ok) host::UnloadPlugin(&plugin);
    }
};

// Gives null for a name the loader cannot find, which the tests use both as a failure and as the
// expected answer.
void *Lookup(void *library, const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return ::dlsym(library, name);
#endif
}

// Checks both directions: each listed name resolves, and four other spellings do not. In Win32
// stdcall decoration the number after the @ is the byte count of the arguments, so 8 fits two
// arguments of four bytes.
TEST(Exports, EachEntryPointIsFoundByItsPlainName) {
    Loaded loaded;
    ASSERT_TRUE(loaded.ok) << loaded.error;
    for (const std::string &name : kEntryPoints)
        EXPECT_NE(Lookup(loaded.plugin.library, name.c_str()), nullptr) << name;
    // Decorated or internal names are not reachable.
    for (const char *name : {"_FltGetRtns", "FltGetRtns@8", "NoOpRoutine", "HostRead"})
        EXPECT_EQ(Lookup(loaded.plugin.library, name), nullptr) << name;
}

// Ties the two ways to reach a routine together: the address in each table slot must equal the
// address the loader gives for the name expected there.
TEST(Exports, TableFromGetRtnsMatchesTheNamedExports) {
    Loaded loaded;
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // Zeroed first, so a slot that the plug-in leaves alone compares equal to the null expected
    // for an unused one.
    FltEntryPoint table[FLT_ENTRY_SLOTS] = {};
    loaded.plugin.GetRtns(table, host::kHostVersion);
    // The position is the slot number, so an entry must not be moved. Seventeen slots are named
    // and 15, 16 and 19 to 21 are null; FltGetRtns, FltGetSectionData and FltSetSectionData have
    // no slot and are reached by name.
    const char *const bySlot[] = {"FltStreamOpen", "FltStreamSection", "FltStreamRead",
                                  "FltStreamTell", "FltStreamSeek",    "FltGetInfo",
                                  "FltGetData",    "FltSetData",       "FltLocalUp",
                                  "FltLocalDown",  "FltAllocProc",     "FltFreeProc",
                                  "FltSetUser",    "FltSetSoRtn",      "FltStreamClose",
                                  nullptr,         nullptr,            "FltStreamReadRecord",
                                  "FltDoSpecial",  nullptr,            nullptr,
                                  nullptr};
    static_assert(sizeof(bySlot) / sizeof(bySlot[0]) == FLT_ENTRY_SLOTS, "one name per slot");
    for (int slot = 0; slot < FLT_ENTRY_SLOTS; ++slot) {
        // An unused slot is expected to be null, not merely skipped, so a stray pointer in slot 15
        // fails the test.
        void *expect = bySlot[slot] ? Lookup(loaded.plugin.library, bySlot[slot]) : nullptr;
        EXPECT_EQ(reinterpret_cast<void *>(table[slot]), expect) << "slot " << slot;
    }
}

#if defined(_WIN32)

// The names of the loaded module's export directory.
std::vector<std::string> ExportedNames(HMODULE module) {
    std::vector<std::string> names;
    // A module handle is the address where the image is mapped, so a relative virtual address
    // becomes a pointer by adding it to this base, with no translation through the section table.
    const auto *base = reinterpret_cast<const uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A zero address means that the image has no export directory; the caller then gets an empty
    // list.
    if (dir.VirtualAddress == 0) return names;
    const auto *exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    const auto *nameRvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    // NumberOfNames is the length of the name table. Exports that have only an ordinal are not in
    // it, so the caller counts those separately.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char *>(base + nameRvas[i]));
    return names;
}

TEST(Exports, DllExportsExactlyTheTwentyUndecoratedNames) {
    Loaded loaded;
    ASSERT_TRUE(loaded.ok) << loaded.error;
    auto *module = static_cast<HMODULE>(loaded.plugin.library);
    std::vector<std::string> names = ExportedNames(module);
    // The comparison as sets ignores order and repeats; the comparison of sizes after it catches a
    // repeated name.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kEntryPoints);
    EXPECT_EQ(names.size(), kEntryPoints.size()) << "a name is exported twice";
    const auto *base = reinterpret_cast<const uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(
        base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
    // NumberOfFunctions is the length of the address table, which includes exports without a name.
    // With twenty names, a value of 21 would mean an extra ordinal.
    EXPECT_EQ(exports->NumberOfFunctions, 20u) << "exports by ordinal only";
}

TEST(Exports, DllNeedsNoRuntimeDllBesideIt) {
    Loaded loaded;
    ASSERT_TRUE(loaded.ok) << loaded.error;
    const auto *base = reinterpret_cast<const uint8_t *>(loaded.plugin.library);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Must stop the test here: with an address of zero the loop below would read the DOS header as
    // import descriptors.
    ASSERT_NE(dir.VirtualAddress, 0u);
    // The import table has no count; a descriptor with zero fields ends it, and a zero Name is the
    // sign used here.
    for (const auto *imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base +
                                                                             dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        std::string name(reinterpret_cast<const char *>(base + imp->Name));
        // DLL names are not case-sensitive and may be stored in either case, so KERNEL32.dll is
        // lowered before the comparison. Adding 32 turns an ASCII capital into its small letter,
        // 'K' (75) into 'k' (107).
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        EXPECT_TRUE(name == "kernel32.dll" || name == "msvcrt.dll") << "imports " << name;
    }
}

#else

// The defined, visible names of the dynamic symbol table of an ELF file.
// Only the 64-bit and 32-bit forms of the host's own byte order are read.
template <typename Ehdr, typename Shdr, typename Sym, int kClass>
bool DynamicNames(const std::vector<uint8_t> &file, std::vector<std::string> *names,
                  std::string *error) {
    // The size is tested first, so that the class byte is read only from a file that holds a whole
    // header.
    if (file.size() < sizeof(Ehdr) || file[EI_CLASS] != kClass) {
        *error = "not an ELF file of this class";
        return false;
    }
    Ehdr eh;
    // Copied rather than cast, because a byte vector promises neither the alignment nor the type
    // of the header. Sections and symbols are read the same way.
    std::memcpy(&eh, file.data(), sizeof eh);
    // The section lambda copies without checks of its own and relies on this one. For example, 30
    // headers of 64 bytes need 1920 bytes after e_shoff.
    if (eh.e_shentsize != sizeof(Shdr) ||
        eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * sizeof(Shdr) > file.size()) {
        *error = "bad section header table";
        return false;
    }
    auto section = [&](size_t i) {
        Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Shdr), sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        // For a dynamic symbol table sh_link is the index of its string table, so it has to be in
        // range before section() is called with it.
        if (sh.sh_link >= eh.e_shnum || sh.sh_entsize != sizeof(Sym) ||
            sh.sh_offset + sh.sh_size > file.size()) {
            *error = "bad .dynsym";
            return false;
        }
        Shdr strtab = section(sh.sh_link);
        if (strtab.sh_offset + strtab.sh_size > file.size()) {
            *error = "bad .dynstr";
            return false;
        }
        const char *strings = reinterpret_cast<const char *>(file.data() + strtab.sh_offset);
        // Steps by whole symbols; a remainder shorter than one symbol at the end is not read.
        for (size_t at = 0; at + sizeof(Sym) <= sh.sh_size; at += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + at, sizeof sym);
            // An undefined symbol is one the plug-in imports, and a zero st_name means no name, as
            // in the first entry of the table.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
            // The high four bits of st_info hold the binding and the low four the type: 0x12 is
            // binding 1 (global) and type 2 (function).
            unsigned bind = sym.st_info >> 4;
            if (bind == STB_LOCAL) continue;
            if (sym.st_name >= strtab.sh_size) {
                *error = "symbol name outside .dynstr";
                return false;
            }
            // The length is limited to what is left of the string table, so a last name without
            // its terminator does not run past the table.
            names->emplace_back(strings + sym.st_name,
                                strnlen(strings + sym.st_name, strtab.sh_size - sym.st_name));
        }
        return true;
    }
    *error = "no .dynsym section";
    return false;
}

TEST(Exports, SharedObjectExportsExactlyTheTwentyNames) {
    std::vector<uint8_t> file;
    ASSERT_TRUE(host::ReadWholeFile(TARFLT_PLUGIN_PATH, &file)) << TARFLT_PLUGIN_PATH;
    // The first 16 bytes hold the magic and the class byte, both of which are read before
    // DynamicNames checks the full header size.
    ASSERT_GE(file.size(), size_t{EI_NIDENT});
    ASSERT_EQ(0, std::memcmp(file.data(), ELFMAG, SELFMAG)) << "not an ELF file";
    std::vector<std::string> names;
    std::string error;
    // The class byte picks the structure sizes, so a 32-bit plug-in can be checked by the same
    // code. Any value other than ELFCLASS64 goes to the 32-bit reader, which refuses it unless it
    // is ELFCLASS32.
    bool ok = file[EI_CLASS] == ELFCLASS64
                  ? DynamicNames<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, ELFCLASS64>(file, &names, &error)
                  : DynamicNames<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, ELFCLASS32>(file, &names, &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kEntryPoints);
    EXPECT_EQ(names.size(), kEntryPoints.size()) << "a name is exported twice";
}

#endif

}  // namespace
