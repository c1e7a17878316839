#include "platform/update_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/lock_name.h"

namespace platform {

namespace {

int descriptor(LockHandle lock) {
    return static_cast<int>(lock.value()) - 1;
}

// Each user's locks are the user's own, as a named mutex belongs to one session: the user's
// runtime directory, or /tmp with the user id in the name. Any text (slashes, any length) gives
// a valid file name, the same one for the same text.
std::string lockFilePath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        return std::string(runtime) + "/" + derivedLockName(name) + ".lock";
    }
    return "/tmp/" + derivedLockName(name) + "-" + std::to_string(getuid()) + ".lock";
}

}  // namespace

LockHandle updateLockOpen(const std::string& name) {
    int fd = open(lockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd < 0 ? LockHandle() : LockHandle::of(static_cast<std::uintptr_t>(fd) + 1);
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
