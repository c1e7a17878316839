#include "tools/publish/plugin_library.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/plugins/plugin_path.h"
#include "tests/support/temp_dir.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

void put(Bytes& bytes, std::size_t at, std::uint64_t value, int size, bool bigEndian = false) {
    if (bytes.size() < at + static_cast<std::size_t>(size)) {
        bytes.resize(at + static_cast<std::size_t>(size));
    }
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (bigEndian ? size - 1 - i : i);
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
    }
}

void putText(Bytes& bytes, std::size_t at, const std::string& text) {
    if (bytes.size() < at + text.size()) {
        bytes.resize(at + text.size());
    }
    std::memcpy(&bytes[at], text.data(), text.size());
}

const char* problemOf(ClientPlatform platform, const Bytes& bytes) {
    return pluginLibraryProblem(platform, bytes.size(),
                                [&bytes](std::uint64_t offset, void* out, std::size_t size) {
                                    EXPECT_LE(offset + size, bytes.size());
                                    std::memcpy(out, bytes.data() + offset, size);
                                    return true;
                                });
}

// A DLL as a linker lays it out, cut to what the check reads: the MZ header, the PE header,
// the optional header with 16 data directories, one section at RVA 0x1000 (file offset 0x400)
// holding the export table, its three arrays and the names.
struct Pe {
    static const std::size_t kPe = 0x80;
    static const std::size_t kOptional = kPe + 24;
    static const std::size_t kSectionData = 0x400;
    static const std::uint32_t kSectionRva = 0x1000;

    explicit Pe(bool x64, const std::vector<std::string>& names = {"other", "plugin_init"})
        : x64(x64) {
        putText(bytes, 0, "MZ");
        put(bytes, 0x3C, kPe, 4);
        putText(bytes, kPe, std::string("PE\0\0", 4));
        put(bytes, kPe + 4, x64 ? 0x8664 : 0x14C, 2);
        put(bytes, kPe + 6, 1, 2);  // sections
        put(bytes, kPe + 20, optionalSize(), 2);
        put(bytes, kPe + 22, 0x2000 | 0x0002, 2);  // a DLL, executable
        put(bytes, kOptional, x64 ? 0x20B : 0x10B, 2);
        put(bytes, kOptional + directories(), 16, 4);
        put(bytes, kOptional + directories() + 4, kSectionRva, 4);
        put(bytes, kOptional + directories() + 8, 0x100, 4);
        // The export table: a function, a name and an ordinal for each name, then the names.
        const std::uint32_t count = static_cast<std::uint32_t>(names.size());
        const std::uint32_t functions = kSectionRva + 40;
        const std::uint32_t nameTable = functions + 4 * count;
        const std::uint32_t ordinals = nameTable + 4 * count;
        std::uint32_t text = ordinals + 2 * count;
        put(bytes, at(kSectionRva) + 20, count, 4);
        put(bytes, at(kSectionRva) + 24, count, 4);
        put(bytes, at(kSectionRva) + 28, functions, 4);
        put(bytes, at(kSectionRva) + 32, nameTable, 4);
        put(bytes, at(kSectionRva) + 36, ordinals, 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            put(bytes, at(functions) + 4 * i, 0x3000 + 16 * i, 4);
            put(bytes, at(nameTable) + 4 * i, text, 4);
            put(bytes, at(ordinals) + 2 * i, i, 2);
            putText(bytes, at(text), names[i] + std::string(1, '\0'));
            text += static_cast<std::uint32_t>(names[i].size() + 1);
        }
        const std::size_t dataSize = bytes.size() - kSectionData;
        const std::size_t section = sectionTable();
        putText(bytes, section, ".edata");
        put(bytes, section + 8, dataSize, 4);  // size in memory
        put(bytes, section + 12, kSectionRva, 4);
        put(bytes, section + 16, dataSize, 4);  // size in the file
        put(bytes, section + 20, kSectionData, 4);
    }

    std::size_t directories() const { return x64 ? 108 : 92; }
    std::size_t optionalSize() const { return directories() + 4 + 16 * 8; }
    std::size_t sectionTable() const { return kOptional + optionalSize(); }
    // The file offset of an RVA inside the section.
    static std::size_t at(std::uint32_t rva) { return kSectionData + (rva - kSectionRva); }
    // The file offset of the export table's field at `offset`.
    static std::size_t exports(std::size_t offset) { return at(kSectionRva) + offset; }

    bool x64;
    Bytes bytes;
};

struct ElfSymbol {
    std::string name;
    unsigned info = (1 << 4) | 2;  // global function
    unsigned other = 0;            // default visibility
    unsigned section = 7;          // defined
};

// A shared object cut to what the check reads: the ELF header, then the dynamic strings, the
// dynamic symbols (a null one first) and three section headers (null, .dynsym, .dynstr).
struct Elf {
    Elf(bool wide, bool bigEndian,
        const std::vector<ElfSymbol>& symbols = {{"other"}, {"plugin_init"}})
        : wide(wide), bigEndian(bigEndian) {
        putText(bytes, 0,
                "\x7f"
                "ELF");
        bytes.push_back(wide ? 2 : 1);
        bytes.push_back(bigEndian ? 2 : 1);
        bytes.push_back(1);
        bytes.resize(headerSize());
        field(16, 3, 2);   // a shared object
        field(18, 62, 2);  // x86-64, not looked at
        const std::size_t strings = headerSize();
        std::string text(1, '\0');
        std::vector<std::size_t> names;
        for (const ElfSymbol& symbol : symbols) {
            names.push_back(text.size());
            text += symbol.name + std::string(1, '\0');
        }
        putText(bytes, strings, text);
        const std::size_t symbolsAt = bytes.size();
        bytes.resize(symbolsAt + symbolSize());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const std::size_t at = bytes.size();
            bytes.resize(at + symbolSize());
            field(at, names[i], 4);
            bytes[at + (wide ? 4 : 12)] = static_cast<std::uint8_t>(symbols[i].info);
            bytes[at + (wide ? 5 : 13)] = static_cast<std::uint8_t>(symbols[i].other);
            field(at + (wide ? 6 : 14), symbols[i].section, 2);
        }
        sectionTable = bytes.size();
        bytes.resize(sectionTable + 3 * sectionHeaderSize());
        section(1, 11, symbolsAt, (symbols.size() + 1) * symbolSize(), 2, symbolSize());
        section(2, 3, strings, text.size(), 0, 0);
        field(wide ? 40 : 32, sectionTable, word());
        field(wide ? 58 : 46, sectionHeaderSize(), 2);
        field(wide ? 60 : 48, 3, 2);
    }

    std::size_t headerSize() const { return wide ? 64 : 52; }
    std::size_t symbolSize() const { return wide ? 24 : 16; }
    std::size_t sectionHeaderSize() const { return wide ? 64 : 40; }
    int word() const { return wide ? 8 : 4; }

    void field(std::size_t at, std::uint64_t value, int size) {
        put(bytes, at, value, size, bigEndian);
    }

    void section(std::size_t index, std::uint64_t type, std::uint64_t offset, std::uint64_t size,
                 std::uint64_t link, std::uint64_t entrySize) {
        const std::size_t at = sectionTable + index * sectionHeaderSize();
        field(at + 4, type, 4);
        field(at + (wide ? 24 : 16), offset, word());
        field(at + (wide ? 32 : 20), size, word());
        field(at + (wide ? 40 : 24), link, 4);
        field(at + (wide ? 56 : 36), entrySize, word());
    }
    // The file offset of section header `index`'s field for the size, or the link.
    std::size_t sizeField(std::size_t index) const {
        return sectionTable + index * sectionHeaderSize() + (wide ? 32 : 20);
    }
    std::size_t linkField(std::size_t index) const {
        return sectionTable + index * sectionHeaderSize() + (wide ? 40 : 24);
    }

    bool wide;
    bool bigEndian;
    std::size_t sectionTable = 0;
    Bytes bytes;
};

struct Case {
    const char* what;
    ClientPlatform platform;
    std::function<Bytes()> file;
    const char* problem;  // a part of the reason; empty: a plug-in
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const char* problem = problemOf(c.platform, c.file());
        if (*c.problem == 0) {
            EXPECT_EQ(problem, nullptr) << c.what << ": " << problem;
        } else {
            ASSERT_NE(problem, nullptr) << c.what;
            EXPECT_NE(std::string(problem).find(c.problem), std::string::npos)
                << c.what << ": " << problem;
        }
    }
}

// Changes the bytes of a DLL before they are checked.
std::function<Bytes()> pe(bool x64, const std::function<void(Pe&)>& change = nullptr) {
    return [x64, change] {
        Pe image(x64);
        if (change) {
            change(image);
        }
        return image.bytes;
    };
}

std::function<Bytes()> elf(bool wide, bool bigEndian, const std::vector<ElfSymbol>& symbols,
                           const std::function<void(Elf&)>& change = nullptr) {
    return [wide, bigEndian, symbols, change] {
        Elf image(wide, bigEndian, symbols);
        if (change) {
            change(image);
        }
        return image.bytes;
    };
}

const ClientPlatform kWin32 = CLIENT_WINDOWS;
const ClientPlatform kWin64 = CLIENT_WINDOWS_X64;
const ClientPlatform kLinux = CLIENT_LINUX;

TEST(PluginLibrary, WindowsDlls) {
    const std::uint32_t outside = 0x9000;
    expectCases({
        {"a 32-bit DLL", kWin32, pe(false), ""},
        {"an x86-64 DLL", kWin64, pe(true), ""},
        {"the entry point alone", kWin32, [] { return Pe(false, {"plugin_init"}).bytes; }, ""},
        {"only names like it", kWin32,
         [] {
             return Pe(false, {"plugin_ini", "plugin_init2", "Plugin_init"}).bytes;
         },
         "it does not export plugin_init"},
        {"no exports", kWin32, [] { return Pe(false, {}).bytes; }, "does not export plugin_init"},
        {"an x86-64 DLL for 32-bit clients", kWin32, pe(true), "not a 32-bit x86 (i386) file"},
        {"a 32-bit DLL for x86-64 clients", kWin64, pe(false), "not an x86-64 (AMD64) file"},
        {"a program", kWin32, pe(false, [](Pe& p) { put(p.bytes, Pe::kPe + 22, 0x0002, 2); }),
         "a Windows program, not a DLL"},
        {"text", kWin32, [] { return Bytes(200, 'x'); }, "not a DLL (no MZ header)"},
        {"empty", kWin32, [] { return Bytes(); }, "no MZ header"},
        {"an ELF file", kWin32, elf(true, false, {{"plugin_init"}}), "an ELF file (for Linux)"},
        {"the PE header past the end", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, 0x3C, p.bytes.size() - 10, 4); }), "no PE header"},
        {"the PE header far away", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, 0x3C, 0xFFFFFFF0u, 4); }), "no PE header"},
        {"a 32-bit header with the x86-64 magic", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::kOptional, 0x20B, 2); }),
         "optional header is damaged"},
        {"an optional header too short", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::kPe + 20, 96, 2); }), "optional header is damaged"},
        {"no data directories", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::kOptional + p.directories(), 0, 4); }),
         "it has no export table"},
        {"no export table", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::kOptional + p.directories() + 4, 0, 4); }),
         "it has no export table"},
        {"the export table outside every section", kWin32,
         pe(false, [=](Pe& p) { put(p.bytes, Pe::kOptional + p.directories() + 4, outside, 4); }),
         "export table lies outside the file's sections"},
        {"a section table past the end", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::kPe + 6, 0xFFFF, 2); }),
         "section table is damaged"},
        {"a section past the end of the file", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, p.sectionTable() + 20, 0xFFFFFF00u, 4); }),
         "export table lies outside"},
        {"a section longer in memory than in the file", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, p.sectionTable() + 16, 40, 4); }),
         "export table lies outside"},
        {"more names than a library holds", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::exports(24), 0xFFFFFFFFu, 4); }),
         "states more names"},
        {"more names than the section holds", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::exports(24), 100000, 4); }),
         ""},  // the names are read as far as the entry point
        {"a name outside every section", kWin32,
         pe(false,
            [=](Pe& p) {
                std::uint32_t names = static_cast<std::uint32_t>(p.bytes[Pe::exports(32)]) |
                                      static_cast<std::uint32_t>(p.bytes[Pe::exports(33)]) << 8;
                put(p.bytes, Pe::at(names + 4), outside, 4);
            }),
         "does not export plugin_init"},
        {"the entry point's ordinal past the functions", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::exports(20), 1, 4); }),
         "names plugin_init in its export table without a function"},
        {"the entry point without an address", kWin32,
         pe(false, [](Pe& p) { put(p.bytes, Pe::at(Pe::kSectionRva + 40) + 4, 0, 4); }),
         "without a function"},
        {"the name cut at the end of the section", kWin32,
         pe(false,
            [](Pe& p) {
                p.bytes.pop_back();  // the name's NUL
                put(p.bytes, p.sectionTable() + 16, p.bytes.size() - Pe::kSectionData, 4);
            }),
         "does not export plugin_init"},
    });
}

TEST(PluginLibrary, LinuxSharedObjects) {
    const std::vector<ElfSymbol> exported = {{"other"}, {"plugin_init"}};
    auto only = [](const ElfSymbol& symbol) { return std::vector<ElfSymbol>{{"other"}, symbol}; };
    ElfSymbol undefined{"plugin_init"};
    undefined.section = 0;
    ElfSymbol object{"plugin_init"};
    object.info = (1 << 4) | 1;
    ElfSymbol local{"plugin_init"};
    local.info = (0 << 4) | 2;
    ElfSymbol weak{"plugin_init"};
    weak.info = (2 << 4) | 2;
    ElfSymbol indirect{"plugin_init"};
    indirect.info = (1 << 4) | 10;
    ElfSymbol hidden{"plugin_init"};
    hidden.other = 2;
    ElfSymbol isProtected{"plugin_init"};
    isProtected.other = 3;
    expectCases({
        {"64-bit", kLinux, elf(true, false, exported), ""},
        {"32-bit", kLinux, elf(false, false, exported), ""},
        {"64-bit big-endian", kLinux, elf(true, true, exported), ""},
        {"32-bit big-endian", kLinux, elf(false, true, exported), ""},
        {"weak", kLinux, elf(true, false, only(weak)), ""},
        {"an indirect function", kLinux, elf(true, false, only(indirect)), ""},
        {"protected", kLinux, elf(true, false, only(isProtected)), ""},
        {"undefined", kLinux, elf(true, false, only(undefined)), "does not export plugin_init"},
        {"an object", kLinux, elf(true, false, only(object)), "does not export plugin_init"},
        {"local", kLinux, elf(true, false, only(local)), "does not export plugin_init"},
        {"hidden", kLinux, elf(false, false, only(hidden)), "does not export plugin_init"},
        {"only names like it", kLinux,
         elf(true, false, {{"plugin_ini"}, {"plugin_init2"}, {"xplugin_init"}}),
         "does not export plugin_init"},
        {"a program", kLinux, elf(true, false, exported, [](Elf& e) { e.field(16, 2, 2); }),
         "an ELF program or object file"},
        {"a DLL", kLinux, pe(false), "a Windows file (PE)"},
        {"text", kLinux, [] { return Bytes(100, 'x'); }, "no ELF header"},
        {"a class of its own", kLinux, elf(true, false, exported, [](Elf& e) { e.bytes[4] = 3; }),
         "ELF header is damaged"},
        {"a header cut short", kLinux,
         [] {
             Bytes bytes = Elf(true, false).bytes;
             bytes.resize(40);
             return bytes;
         },
         "ELF header is damaged"},
        {"no section headers", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(40, 0, 8); }), "no section headers"},
        {"section headers past the end", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(40, 0xFFFFFFFFFFFFFF00ull, 8); }),
         "section headers are damaged"},
        {"section headers too small", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(58, 16, 2); }),
         "section headers are damaged"},
        {"more section headers than the file holds", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(60, 0xFFFF, 2); }),
         ""},  // read as far as the dynamic symbols
        {"a count in the first section, too large", kLinux,
         elf(true, false, exported,
             [](Elf& e) {
                 e.field(60, 0, 2);
                 e.field(e.sizeField(0), 0xFFFFFFFFull, 8);
             }),
         "section headers are damaged"},
        {"a count in the first section", kLinux,
         elf(false, false, exported,
             [](Elf& e) {
                 e.field(48, 0, 2);
                 e.field(e.sizeField(0), 3, 4);
             }),
         ""},
        {"no dynamic symbols", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(e.sectionTable + 64 + 4, 2, 4); }),
         "it has no dynamic symbols"},
        {"the strings' link past the sections", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(e.linkField(1), 9, 4); }),
         "dynamic symbol table is damaged"},
        {"the strings' link to the symbols", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(e.linkField(1), 1, 4); }),
         "dynamic symbol table is damaged"},
        {"symbols of no size", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(e.sectionTable + 64 + 56, 0, 8); }),
         "dynamic symbol table is damaged"},
        {"more symbols than a library holds", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(e.sizeField(1), ~0ull, 8); }),
         "states more symbols"},
        {"more symbols than the file holds", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(e.sizeField(1), 24 * 1000, 8); }),
         ""},  // the symbols in the file are read; the entry point is among them
        {"strings cut before the name's end", kLinux,
         elf(true, false, exported, [](Elf& e) { e.field(e.sizeField(2), 1 + 6 + 11, 8); }),
         "does not export plugin_init"},
        {"strings past the end of the file", kLinux,
         elf(true, false, exported,
             [](Elf& e) { e.field(e.sectionTable + 2 * 64 + 24, 0xFFFFFFFFFFFFFFF0ull, 8); }),
         "does not export plugin_init"},
    });
}

// Every shorter piece of a good library is refused, without reading past its end.
TEST(PluginLibrary, EveryCutIsRefused) {
    const struct {
        ClientPlatform platform;
        Bytes bytes;
    } libraries[] = {
        {kWin32, Pe(false).bytes},
        {kWin64, Pe(true).bytes},
        {kLinux, Elf(true, false).bytes},
        {kLinux, Elf(false, true).bytes},
    };
    for (const auto& library : libraries) {
        ASSERT_EQ(problemOf(library.platform, library.bytes), nullptr);
        for (std::size_t size = 0; size < library.bytes.size(); ++size) {
            const Bytes cut(library.bytes.begin(), library.bytes.begin() + size);
            EXPECT_NE(problemOf(library.platform, cut), nullptr)
                << clientPlatformName(library.platform) << " cut to " << size;
        }
    }
}

// A read that fails is a reason, not a library, wherever it comes.
TEST(PluginLibrary, ReadFailures) {
    const Bytes bytes = Elf(true, false).bytes;
    for (std::size_t failAfter = 0; failAfter < 12; ++failAfter) {
        std::size_t reads = 0;
        const char* problem = pluginLibraryProblem(
            kLinux, bytes.size(), [&](std::uint64_t offset, void* out, std::size_t size) {
                if (reads++ == failAfter) {
                    return false;
                }
                std::memcpy(out, bytes.data() + offset, size);
                return true;
            });
        ASSERT_NE(problem, nullptr) << failAfter;
        EXPECT_STREQ(problem, "it cannot be read") << failAfter;
    }
}

// The test plug-ins, built for this platform.
TEST(PluginLibrary, TheTestPlugins) {
#if defined(_WIN64)
    const ClientPlatform platform = CLIENT_WINDOWS_X64;
#elif defined(_WIN32)
    const ClientPlatform platform = CLIENT_WINDOWS;
#else
    const ClientPlatform platform = CLIENT_LINUX;
#endif
    struct Plugin {
        const char* name;
        bool exports;
    } plugins[] = {{"plugin_ok", true}, {"plugin_fail", true}, {"plugin_none", false}};
    for (const Plugin& plugin : plugins) {
        const std::string text = readFile(testPluginPath(plugin.name));
        ASSERT_FALSE(text.empty()) << plugin.name;
        const Bytes bytes(text.begin(), text.end());
        const char* problem = problemOf(platform, bytes);
        EXPECT_EQ(problem == nullptr, plugin.exports) << plugin.name << ": " << problem;
    }
}

TEST(PluginLibrary, PlatformNames) {
    for (const char* name : {"windows", "windows-x64", "linux"}) {
        ClientPlatform platform = CLIENT_LINUX;
        ASSERT_TRUE(parseClientPlatform(name, platform)) << name;
        EXPECT_STREQ(clientPlatformName(platform), name);
    }
    ClientPlatform platform = CLIENT_LINUX;
    for (const char* name : {"", "Windows", "win32", "linux "}) {
        EXPECT_FALSE(parseClientPlatform(name, platform)) << name;
    }
}

}  // namespace
