#include "platform/update_lock.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.h"
#include "platform/lock_name.h"

namespace platform {

namespace {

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

// Here the named lock is a lock file, which the file lock's calls hold and give up.
FileLockHandle fileLock(LockHandle lock) {
    return FileLockHandle::of(lock.value());
}

}  // namespace

LockHandle updateLockOpen(const std::string& name) {
    int fd = open(lockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd < 0 ? LockHandle() : LockHandle::of(static_cast<std::uintptr_t>(fd) + 1);
}

bool updateLockWait(LockHandle lock) {
    return fileLockWait(fileLock(lock));
}

bool updateLockTry(LockHandle lock) {
    return fileLockTry(fileLock(lock));
}

void updateLockRelease(LockHandle lock) {
    fileLockRelease(fileLock(lock));
}

void updateLockClose(LockHandle lock) {
    fileLockClose(fileLock(lock));
}

}  // namespace platform
