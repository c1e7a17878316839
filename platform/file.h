// Runtime-library file streams opened by path. The caller owns the returned stream.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// fopen with the runtime's mode strings ("rb", "wb+", "ab+", "r+b"); null on failure.
// '\' separates components on every platform.
std::FILE* fileOpen(const std::string& path, const char* mode);

}  // namespace platform
