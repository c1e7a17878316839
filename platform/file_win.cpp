#include "platform/file.h"

namespace platform {

std::FILE* fileOpen(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace platform
