#include "platform/file.h"

#include <unistd.h>

#include "platform/path_posix.h"

namespace platform {

std::FILE* fileOpen(const std::string& path, const char* mode) {
    return std::fopen(posixPath(path).c_str(), mode);
}

bool fileSync(std::FILE* file) {
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

}  // namespace platform
