#include "platform/file.h"

#include "platform/path_posix.h"

namespace platform {

std::FILE* fileOpen(const std::string& path, const char* mode) {
    return std::fopen(posixPath(path).c_str(), mode);
}

}  // namespace platform
