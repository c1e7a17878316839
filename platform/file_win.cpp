#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/file_error.h"
#include "platform/file_error_record.h"
#include "platform/path_win.h"

namespace platform {

namespace {

// As the runtime's own opens share a file.
const DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

// CreateFileW on the path's wide name; a failure is recorded.
HANDLE createFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle =
        CreateFileW(wide.c_str(), access, kShareMode, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        recordWindowsError(GetLastError());
    }
    return handle;
}

// A stream over a handle that createFile opened: null (and the handle closed) when the path is
// a reparse point or a directory after all (a handle opened without following the reparse
// point at the path has its attribute).
std::FILE* streamOf(HANDLE handle, int flags, const char* mode) {
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        recordWindowsError(ERROR_ACCESS_DENIED);
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        recordErrno(errno);
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        recordErrno(errno);
        _close(fd);
    }
    return file;
}

}  // namespace

std::FILE* fileOpen(const std::string& path, const char* mode) {
    // What fopen does with the mode, on the wide name.
    const bool update = std::strchr(mode, '+') != nullptr;
    DWORD access = 0;
    DWORD disposition = 0;
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
            disposition = OPEN_EXISTING;
            flags = update ? _O_RDWR : _O_RDONLY;
            break;
        case 'w':
            access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
            disposition = CREATE_ALWAYS;
            flags = update ? _O_RDWR : _O_WRONLY;
            break;
        case 'a':
            access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
            disposition = OPEN_ALWAYS;
            flags = (update ? _O_RDWR : _O_WRONLY) | _O_APPEND;
            break;
        default:
            recordErrno(EINVAL);
            return nullptr;
    }
    return streamOf(createFile(path, access, disposition, FILE_ATTRIBUTE_NORMAL), flags, mode);
}

std::FILE* fileCreateNew(const std::string& path, bool /*ownerOnly*/) {
    // CREATE_NEW on the reparse point itself: a link at the path, dangling or not, exists.
    return streamOf(createFile(path, GENERIC_WRITE, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT),
                    _O_WRONLY, "wb");
}

std::FILE* fileAppendNoFollow(const std::string& path) {
    // GENERIC_WRITE rather than append data only: the sync (FlushFileBuffers) requires it. The
    // runtime moves to the end before every write.
    return streamOf(createFile(path, GENERIC_WRITE, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT),
                    _O_WRONLY | _O_APPEND, "ab");
}

bool fileSync(std::FILE* file) {
    if (std::fflush(file) != 0 || _commit(_fileno(file)) != 0) {
        recordStreamError();
        return false;
    }
    return true;
}

void recordStreamError() {
    // The runtime keeps the system's code of its last failed call in _doserrno, but a write
    // that the disk took only in part sets ENOSPC alone.
    if (errno == ENOSPC) {
        recordWindowsError(ERROR_DISK_FULL);
    } else if (_doserrno != 0) {
        recordWindowsError(static_cast<unsigned long>(_doserrno));
    } else {
        recordErrno(errno);
    }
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
