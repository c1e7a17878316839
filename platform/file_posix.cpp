#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include "platform/path_posix.h"

namespace platform {

std::FILE* fileOpen(const std::string& path, const char* mode) {
    return std::fopen(posixPath(path).c_str(), mode);
}

std::FILE* fileCreateNew(const std::string& path, bool ownerOnly) {
    const int fd = open(posixPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        ownerOnly ? 0600 : 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

bool fileSync(std::FILE* file) {
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool fileSeek(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        return false;
    }
    std::clearerr(file);
    return true;
}

}  // namespace platform
