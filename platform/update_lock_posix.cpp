#include "platform/update_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

int descriptor(LockHandle lock) {
    return static_cast<int>(lock) - 1;
}

// The lock file's name: FNV-1a of the lock's name, so that any text (slashes, any length)
// gives a valid file name, and the same text always gives the same one.
std::string lockFilePath(const std::string& name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/autoupdate-%016llx.lock",
                  static_cast<unsigned long long>(hash));
    return path;
}

}  // namespace

LockHandle updateLockOpen(const std::string& name) {
    int fd = open(lockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    return fd < 0 ? 0 : static_cast<LockHandle>(fd) + 1;
}

bool updateLockWait(LockHandle lock) {
    if (lock == 0) {
        return false;
    }
    int result;
    do {
        result = flock(descriptor(lock), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool updateLockTry(LockHandle lock) {
    return lock != 0 && flock(descriptor(lock), LOCK_EX | LOCK_NB) == 0;
}

void updateLockRelease(LockHandle lock) {
    if (lock != 0) {
        flock(descriptor(lock), LOCK_UN);
    }
}

void updateLockClose(LockHandle lock) {
    if (lock != 0) {
        close(descriptor(lock));
    }
}

}  // namespace platform
