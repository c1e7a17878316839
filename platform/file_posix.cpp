#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "platform/file_error.h"
#include "platform/file_error_record.h"
#include "platform/path_posix.h"

namespace platform {

namespace {

std::FILE* streamOf(int fd, const char* mode) {
    if (fd < 0) {
        recordErrno(errno);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        recordErrno(errno);
        close(fd);
    }
    return file;
}

}  // namespace

std::FILE* fileOpen(const std::string& path, const char* mode) {
    std::FILE* file = std::fopen(posixPath(path).c_str(), mode);
    if (file == nullptr) {
        recordErrno(errno);
    }
    return file;
}

std::FILE* fileCreateNew(const std::string& path, bool ownerOnly) {
    const int fd =
        open(posixPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
             ownerOnly ? 0600 : 0666);
    return streamOf(fd, "wb");
}

std::FILE* fileAppendNoFollow(const std::string& path) {
    const int fd = open(posixPath(path).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        recordErrno(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        recordErrno(EISDIR);
        close(fd);
        return nullptr;
    }
    return streamOf(fd, "ab");
}

bool fileSync(std::FILE* file) {
    if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
        recordErrno(errno);
        return false;
    }
    return true;
}

void recordStreamError() {
    recordErrno(errno);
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
