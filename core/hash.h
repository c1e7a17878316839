// A short name derived from any text, the same for the same text on every run and system:
// FNV-1a over the bytes, 64 bits, as 16 lower-case hex digits. Pure; not for security.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string textHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}
