#include "platform/file_lock.h"

#include <windows.h>

#include "platform/file_error_record.h"
#include "platform/path_win.h"

namespace platform {

namespace {

HANDLE handleOf(FileLockHandle lock) {
    return reinterpret_cast<HANDLE>(lock.value());
}

// The first byte is the lock; a range beyond the end of the (empty) file may be locked.
bool lockFirstByte(FileLockHandle lock, DWORD flags) {
    if (lock == 0) {
        return false;
    }
    OVERLAPPED at = {};
    return LockFileEx(handleOf(lock), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

}  // namespace

FileLockHandle fileLockOpen(const std::string& path) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return FileLockHandle();
    }
    HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        recordWindowsError(GetLastError());
        return FileLockHandle();
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        recordWindowsError(ERROR_ACCESS_DENIED);
        CloseHandle(file);
        return FileLockHandle();
    }
    return FileLockHandle::of(reinterpret_cast<std::uintptr_t>(file));
}

bool fileLockWait(FileLockHandle lock) {
    return lockFirstByte(lock, 0);
}

bool fileLockTry(FileLockHandle lock) {
    return lockFirstByte(lock, LOCKFILE_FAIL_IMMEDIATELY);
}

void fileLockRelease(FileLockHandle lock) {
    if (lock != 0) {
        OVERLAPPED at = {};
        UnlockFileEx(handleOf(lock), 0, 1, 0, &at);
    }
}

void fileLockClose(FileLockHandle lock) {
    if (lock != 0) {
        CloseHandle(handleOf(lock));
    }
}

}  // namespace platform
