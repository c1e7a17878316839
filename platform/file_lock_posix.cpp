#include "platform/file_lock.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_error_record.h"
#include "platform/path_posix.h"

namespace platform {

namespace {

int descriptor(FileLockHandle lock) {
    return static_cast<int>(lock.value()) - 1;
}

}  // namespace

FileLockHandle fileLockOpen(const std::string& path) {
    const std::string name = posixPath(path);
    const int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    // Another user's processes must be able to open it too; flock() needs no write access.
    int fd = open(name.c_str(), O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES) {
        fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        recordErrno(errno);
        return FileLockHandle();
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        recordErrno(EISDIR);
        close(fd);
        return FileLockHandle();
    }
    return FileLockHandle::of(static_cast<std::uintptr_t>(fd) + 1);
}

bool fileLockWait(FileLockHandle lock) {
    if (lock == 0) {
        return false;
    }
    int result;
    do {
        result = flock(descriptor(lock), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool fileLockTry(FileLockHandle lock) {
    return lock != 0 && flock(descriptor(lock), LOCK_EX | LOCK_NB) == 0;
}

void fileLockRelease(FileLockHandle lock) {
    if (lock != 0) {
        flock(descriptor(lock), LOCK_UN);
    }
}

void fileLockClose(FileLockHandle lock) {
    if (lock != 0) {
        close(descriptor(lock));
    }
}

}  // namespace platform
