#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace platform {

std::FILE* fileOpen(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* fileCreateNew(const std::string& path, bool /*ownerOnly*/) {
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

bool fileSync(std::FILE* file) {
    return std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

bool fileSeek(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        return false;
    }
    if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) {
        return false;
    }
    // Not every runtime's _fseeki64 clears the end-of-file indicator as fseek does (wine's
    // leaves it set), and a read that checks it first would then find nothing.
    std::clearerr(file);
    return true;
}

}  // namespace platform
