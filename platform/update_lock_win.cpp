#include "platform/update_lock.h"

#include <windows.h>

#include "platform/lock_name.h"
#include "platform/path_win.h"

namespace platform {

namespace {

// A kernel object name holds no backslash and at most MAX_PATH characters; other texts
// are replaced by a name derived from them (FNV-1a), so that every text gives a lock.
std::string mutexName(const std::string& name) {
    if (name.size() < MAX_PATH && name.find('\\') == std::string::npos) {
        return name;
    }
    return derivedLockName(name);
}

}  // namespace

LockHandle updateLockOpen(const std::string& name) {
    // A name that is not GBK takes the derived name, which is ASCII.
    std::wstring wide;
    if (!wideFromGbk(mutexName(name), wide)) {
        wideFromGbk(derivedLockName(name), wide);
    }
    return LockHandle::of(
        reinterpret_cast<std::uintptr_t>(CreateMutexW(nullptr, FALSE, wide.c_str())));
}

bool updateLockWait(LockHandle lock) {
    if (lock == 0) {
        return false;
    }
    // An abandoned mutex (its owner ended without releasing it) is owned by the waiter too.
    DWORD result = WaitForSingleObject(reinterpret_cast<HANDLE>(lock.value()), INFINITE);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

bool updateLockTry(LockHandle lock) {
    if (lock == 0) {
        return false;
    }
    DWORD result = WaitForSingleObject(reinterpret_cast<HANDLE>(lock.value()), 0);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void updateLockRelease(LockHandle lock) {
    if (lock != 0) {
        ReleaseMutex(reinterpret_cast<HANDLE>(lock.value()));
    }
}

void updateLockClose(LockHandle lock) {
    if (lock != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(lock.value()));
    }
}

}  // namespace platform
