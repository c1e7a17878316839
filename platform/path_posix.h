// Internal to the POSIX platform layer: paths written with Windows separators made usable.
#pragma once

#include <string>

namespace platform {

// Every '\' becomes '/', so that paths built the Windows way name the same places.
inline std::string posixPath(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

}  // namespace platform
