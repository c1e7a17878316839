// libFuzzer target: parseManifest on a parsed text. Every entry that comes out must install
// inside the base directory, and the objects it names (its package's, its patches') must be
// names a request can take; patches come only with a target digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    ManifestList list;
    if (!parseManifestText(text.data(), size, list)) {
        return 0;
    }
    for (const ManifestEntry& entry : list) {
        std::string target = installTarget("base/", entry);
        normalizePath(target);
        const bool escapes =
            target.compare(0, 5, "base/") != 0 || target.find("/../") != std::string::npos ||
            (target.size() > 3 && target.compare(target.size() - 3, 3, "/..") == 0) ||
            target.find(':') != std::string::npos ||
            entryPathProblem(entry.file, entry.path) != nullptr;
        if (escapes || (!entry.object.empty() && objectNameProblem(entry.object) != nullptr) ||
            (!entry.patches.empty() && !entry.hasTargetDigest())) {
            std::abort();
        }
        for (const ManifestPatch& patch : entry.patches) {
            if (objectNameProblem(patch.object) != nullptr || patch.baseSha256.size() != 64 ||
                patch.sha256.size() != 64) {
                std::abort();
            }
        }
    }
    return 0;
}
