// Internal to the platform layer: a short name derived from any lock name, the same for the
// same text on every run (FNV-1a, 64 bits): "autoupdate-" and 16 hex digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

inline std::string derivedLockName(const std::string& name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char derived[32];
    std::snprintf(derived, sizeof derived, "autoupdate-%016llx",
                  static_cast<unsigned long long>(hash));
    return derived;
}

}  // namespace platform
