#include "platform/file.h"

#include <io.h>

namespace platform {

std::FILE* fileOpen(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool fileSync(std::FILE* file) {
    return std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

}  // namespace platform
