#include "tools/publish/plugin_library.h"

#include <cstring>
#include <vector>

#include "core/little_endian.h"

namespace {

// Bounds on the counts that the headers state: far above any real library's, they keep a
// hostile file from making the check run for long. (A PE file's 16-bit section count is
// bounded by its field.)
const std::uint64_t kMaxSections = 1u << 16;
const std::uint64_t kMaxNames = 1u << 20;
const std::uint64_t kMaxSymbols = 1u << 22;

// The entry point's name with its terminating NUL, as both formats store names.
const std::size_t kEntryPointBytes = sizeof PLUGIN_ENTRY_POINT;

// Reads inside the file only, integers in the file's byte order.
class FileBytes {
public:
    FileBytes(std::uint64_t size, const ReadAt& readAt) : size_(size), readAt_(readAt) {}

    // False for a range outside the file, and when the read fails (failed() tells).
    bool read(std::uint64_t offset, void* out, std::size_t count) const {
        if (offset > size_ || count > size_ - offset) {
            return false;
        }
        if (!readAt_(offset, out, count)) {
            failed_ = true;
            return false;
        }
        return true;
    }
    bool failed() const { return failed_; }

    // An unsigned integer of `bytes` (1 to 8) bytes at `at` in `buffer`.
    std::uint64_t get(const std::uint8_t* at, int bytes) const {
        if (!bigEndian) {
            return getLittleEndian(at, bytes);
        }
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = (value << 8) | at[i];
        }
        return value;
    }

    bool bigEndian = false;

private:
    std::uint64_t size_;
    const ReadAt& readAt_;
    mutable bool failed_ = false;
};

bool startsWith(const FileBytes& file, const char* magic, std::size_t length) {
    std::uint8_t bytes[4];
    return length <= sizeof bytes && file.read(0, bytes, length) &&
           std::memcmp(bytes, magic, length) == 0;
}

// ---- PE (Windows) ----

const std::uint16_t kMachineI386 = 0x14C;
const std::uint16_t kMachineAmd64 = 0x8664;
const std::uint16_t kMagicPe32 = 0x10B;
const std::uint16_t kMagicPe32Plus = 0x20B;
const std::uint16_t kCharacteristicDll = 0x2000;

struct PeSection {
    std::uint64_t address;  // in memory, relative to the image's base
    std::uint64_t memorySize;
    std::uint64_t fileOffset;
    std::uint64_t fileSize;
};

// The image's sections, to find the file offset of an address relative to its base (RVA).
class PeImage {
public:
    explicit PeImage(const FileBytes& file) : file_(file) {}

    bool readSections(std::uint64_t table, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint8_t header[40];
            if (!file_.read(table + i * 40, header, sizeof header)) {
                return false;
            }
            PeSection section;
            section.memorySize = getLittleEndian(header + 8, 4);
            section.address = getLittleEndian(header + 12, 4);
            section.fileSize = getLittleEndian(header + 16, 4);
            section.fileOffset = getLittleEndian(header + 20, 4);
            if (section.memorySize == 0) {
                section.memorySize = section.fileSize;
            }
            sections_.push_back(section);
        }
        return true;
    }

    // Reads `count` bytes at `rva`, all of them from one section's bytes in the file.
    bool read(std::uint64_t rva, void* out, std::size_t count) const {
        for (const PeSection& section : sections_) {
            if (rva < section.address || rva - section.address >= section.memorySize) {
                continue;
            }
            const std::uint64_t offset = rva - section.address;
            return offset <= section.fileSize && count <= section.fileSize - offset &&
                   file_.read(section.fileOffset + offset, out, count);
        }
        return false;
    }

    bool readInteger(std::uint64_t rva, int bytes, std::uint64_t& value) const {
        std::uint8_t buffer[4];
        if (!read(rva, buffer, static_cast<std::size_t>(bytes))) {
            return false;
        }
        value = getLittleEndian(buffer, bytes);
        return true;
    }

private:
    const FileBytes& file_;
    std::vector<PeSection> sections_;
};

// Looks the entry point up in the export directory at `directory` as GetProcAddress does by
// name: the name, its ordinal, the function's address.
const char* peExportProblem(const PeImage& image, std::uint64_t directory) {
    std::uint8_t exports[40];
    if (!image.read(directory, exports, sizeof exports)) {
        return "its export table lies outside the file's sections";
    }
    const std::uint64_t functions = getLittleEndian(exports + 20, 4);
    const std::uint64_t names = getLittleEndian(exports + 24, 4);
    const std::uint64_t functionTable = getLittleEndian(exports + 28, 4);
    const std::uint64_t nameTable = getLittleEndian(exports + 32, 4);
    const std::uint64_t ordinalTable = getLittleEndian(exports + 36, 4);
    if (names > kMaxNames) {
        return "its export table states more names than a library holds";
    }
    for (std::uint64_t i = 0; i < names; ++i) {
        std::uint64_t nameAddress = 0;
        if (!image.readInteger(nameTable + 4 * i, 4, nameAddress)) {
            return "its export table lies outside the file's sections";
        }
        char name[kEntryPointBytes];
        if (!image.read(nameAddress, name, sizeof name) ||
            std::memcmp(name, PLUGIN_ENTRY_POINT, sizeof name) != 0) {
            continue;
        }
        std::uint64_t ordinal = 0;
        std::uint64_t function = 0;
        if (!image.readInteger(ordinalTable + 2 * i, 2, ordinal) || ordinal >= functions ||
            !image.readInteger(functionTable + 4 * ordinal, 4, function) || function == 0) {
            return "it names plugin_init in its export table without a function";
        }
        return nullptr;
    }
    return "it does not export plugin_init";
}

const char* peProblem(ClientPlatform platform, const FileBytes& file) {
    std::uint8_t dos[64];
    if (!file.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
        return startsWith(file,
                          "\x7f"
                          "ELF",
                          4)
                   ? "it is an ELF file (for Linux), not a DLL"
                   : "it is not a DLL (no MZ header)";
    }
    const std::uint64_t pe = getLittleEndian(dos + 0x3C, 4);
    std::uint8_t header[24];
    if (!file.read(pe, header, sizeof header) || std::memcmp(header, "PE\0\0", 4) != 0) {
        return "it is not a DLL (no PE header where its MZ header points)";
    }
    const bool x64 = platform == CLIENT_WINDOWS_X64;
    if (getLittleEndian(header + 4, 2) != (x64 ? kMachineAmd64 : kMachineI386)) {
        return x64 ? "it is not an x86-64 (AMD64) file, which the windows-x64 client loads"
                   : "it is not a 32-bit x86 (i386) file, which the windows client loads";
    }
    if ((getLittleEndian(header + 22, 2) & kCharacteristicDll) == 0) {
        return "it is a Windows program, not a DLL";
    }
    const std::uint64_t sections = getLittleEndian(header + 6, 2);
    const std::uint64_t optionalSize = getLittleEndian(header + 20, 2);
    const std::uint64_t optional = pe + sizeof header;
    // The count of data directories and the first of them, the export table's.
    const std::uint64_t directories = x64 ? 108 : 92;
    std::uint8_t optionalHeader[120];
    if (optionalSize < directories + 12 || !file.read(optional, optionalHeader, directories + 12) ||
        getLittleEndian(optionalHeader, 2) != (x64 ? kMagicPe32Plus : kMagicPe32)) {
        return "its PE optional header is damaged";
    }
    const std::uint64_t exportTable = getLittleEndian(optionalHeader + directories + 4, 4);
    if (getLittleEndian(optionalHeader + directories, 4) == 0 || exportTable == 0) {
        return "it has no export table, so it does not export plugin_init";
    }
    PeImage image(file);
    if (!image.readSections(optional + optionalSize, sections)) {
        return "its section table is damaged";
    }
    return peExportProblem(image, exportTable);
}

// ---- ELF (Linux) ----

const std::uint64_t kElfSharedObject = 3;
const std::uint64_t kSectionDynamicSymbols = 11;
const std::uint64_t kSectionStrings = 3;
const unsigned kBindGlobal = 1;
const unsigned kBindWeak = 2;
const unsigned kBindUnique = 10;
const unsigned kTypeFunction = 2;
const unsigned kTypeIndirectFunction = 10;
const unsigned kVisibilityDefault = 0;
const unsigned kVisibilityProtected = 3;

struct ElfSection {
    std::uint64_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t link = 0;
    std::uint64_t entrySize = 0;
};

class ElfFile {
public:
    explicit ElfFile(const FileBytes& file) : file_(file) {}

    bool wide = false;  // 64-bit
    std::uint64_t sectionTable = 0;
    std::uint64_t sectionHeaderSize = 0;

    bool section(std::uint64_t index, ElfSection& out) const {
        std::uint8_t header[64];
        const std::size_t size = wide ? 64 : 40;
        if (!file_.read(sectionTable + index * sectionHeaderSize, header, size)) {
            return false;
        }
        const int word = wide ? 8 : 4;
        out.type = file_.get(header + 4, 4);
        out.offset = file_.get(header + (wide ? 24 : 16), word);
        out.size = file_.get(header + (wide ? 32 : 20), word);
        out.link = file_.get(header + (wide ? 40 : 24), 4);
        out.entrySize = file_.get(header + (wide ? 56 : 36), word);
        return true;
    }

    // Whether the symbol at `at` is the entry point, as dlsym finds it: a function defined in
    // the object and visible from outside, named in `strings`.
    bool isEntryPoint(std::uint64_t at, const ElfSection& strings) const {
        std::uint8_t symbol[24];
        if (!file_.read(at, symbol, wide ? 24 : 16)) {
            return false;
        }
        const std::uint64_t name = file_.get(symbol, 4);
        const unsigned info = symbol[wide ? 4 : 12];
        const unsigned other = symbol[wide ? 5 : 13];
        const std::uint64_t sectionIndex = file_.get(symbol + (wide ? 6 : 14), 2);
        char text[kEntryPointBytes];
        if (name > strings.size || sizeof text > strings.size - name ||
            !file_.read(strings.offset + name, text, sizeof text) ||
            std::memcmp(text, PLUGIN_ENTRY_POINT, sizeof text) != 0) {
            return false;
        }
        const unsigned bind = info >> 4;
        const unsigned type = info & 0xF;
        const unsigned visibility = other & 3;
        return sectionIndex != 0 &&
               (bind == kBindGlobal || bind == kBindWeak || bind == kBindUnique) &&
               (type == kTypeFunction || type == kTypeIndirectFunction) &&
               (visibility == kVisibilityDefault || visibility == kVisibilityProtected);
    }

private:
    const FileBytes& file_;
};

const char* elfSymbolsProblem(const ElfFile& elf, const ElfSection& symbols,
                              std::uint64_t sectionCount) {
    ElfSection strings;
    const std::uint64_t symbolSize = elf.wide ? 24 : 16;
    if (symbols.link >= sectionCount || !elf.section(symbols.link, strings) ||
        strings.type != kSectionStrings || symbols.entrySize < symbolSize) {
        return "its dynamic symbol table is damaged";
    }
    const std::uint64_t count = symbols.size / symbols.entrySize;
    if (count > kMaxSymbols) {
        return "its dynamic symbol table states more symbols than a library holds";
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        if (elf.isEntryPoint(symbols.offset + i * symbols.entrySize, strings)) {
            return nullptr;
        }
    }
    return "it does not export plugin_init as a function";
}

const char* elfProblem(FileBytes& file) {
    std::uint8_t header[64];
    if (!file.read(0, header, 16) || std::memcmp(header,
                                                 "\x7f"
                                                 "ELF",
                                                 4) != 0) {
        return startsWith(file, "MZ", 2) ? "it is a Windows file (PE), not a shared object"
                                         : "it is not a shared object (no ELF header)";
    }
    ElfFile elf(file);
    if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2)) {
        return "its ELF header is damaged";
    }
    elf.wide = header[4] == 2;
    file.bigEndian = header[5] == 2;
    if (!file.read(0, header, elf.wide ? 64 : 52)) {
        return "its ELF header is damaged";
    }
    if (file.get(header + 16, 2) != kElfSharedObject) {
        return "it is an ELF program or object file, not a shared object";
    }
    elf.sectionTable = file.get(header + (elf.wide ? 40 : 32), elf.wide ? 8 : 4);
    elf.sectionHeaderSize = file.get(header + (elf.wide ? 58 : 46), 2);
    std::uint64_t sectionCount = file.get(header + (elf.wide ? 60 : 48), 2);
    if (elf.sectionTable == 0) {
        return "it has no section headers, where its dynamic symbols are found";
    }
    ElfSection section;
    if (elf.sectionHeaderSize < (elf.wide ? 64u : 40u) || !elf.section(0, section)) {
        return "its section headers are damaged";
    }
    // A count that does not fit the header's field is the first section's size.
    if (sectionCount == 0) {
        sectionCount = section.size;
    }
    if (sectionCount > kMaxSections) {
        return "its section headers are damaged";
    }
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        if (!elf.section(i, section)) {
            return "its section headers are damaged";
        }
        if (section.type == kSectionDynamicSymbols) {
            return elfSymbolsProblem(elf, section, sectionCount);
        }
    }
    return "it has no dynamic symbols, so it does not export plugin_init";
}

}  // namespace

const char* pluginLibraryProblem(ClientPlatform platform, std::uint64_t fileSize,
                                 const ReadAt& readAt) {
    FileBytes file(fileSize, readAt);
    const char* problem = platform == CLIENT_LINUX ? elfProblem(file) : peProblem(platform, file);
    return file.failed() ? "it cannot be read" : problem;
}

bool parseClientPlatform(const std::string& text, ClientPlatform& platform) {
    for (ClientPlatform known : {CLIENT_WINDOWS, CLIENT_WINDOWS_X64, CLIENT_LINUX}) {
        if (text == clientPlatformName(known)) {
            platform = known;
            return true;
        }
    }
    return false;
}

const char* clientPlatformName(ClientPlatform platform) {
    switch (platform) {
        case CLIENT_WINDOWS:
            return "windows";
        case CLIENT_WINDOWS_X64:
            return "windows-x64";
        case CLIENT_LINUX:
            break;
    }
    return "linux";
}
