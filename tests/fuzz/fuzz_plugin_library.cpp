// libFuzzer target: the publisher's check of plug-in libraries (PE and ELF headers, export and
// dynamic symbol tables) on arbitrary bytes, for every client platform. A file it takes must
// at least carry its format's magic, and no read may fall outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/publish/plugin_library.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ReadAt readAt = [data, size](std::uint64_t offset, void* out, std::size_t count) {
        require(offset <= size && count <= size - offset);
        std::memcpy(out, data + offset, count);
        return true;
    };
    for (ClientPlatform platform : {CLIENT_WINDOWS, CLIENT_WINDOWS_X64, CLIENT_LINUX}) {
        if (pluginLibraryProblem(platform, size, readAt) == nullptr) {
            require(platform == CLIENT_LINUX ? size >= 4 && std::memcmp(data,
                                                                        "\x7f"
                                                                        "ELF",
                                                                        4) == 0
                                             : size >= 2 && std::memcmp(data, "MZ", 2) == 0);
        }
    }
    return 0;
}
