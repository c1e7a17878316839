#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {

// As the runtime's own opens share a file.
const DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A stream over a handle that CreateFileA opened without following a reparse point at the path:
// null (and the handle closed) when the path is one after all.
std::FILE* streamOf(HANDLE handle, int flags, const char* mode) {
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

}  // namespace

std::FILE* fileOpen(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* fileCreateNew(const std::string& path, bool /*ownerOnly*/) {
    // CREATE_NEW on the reparse point itself: a link at the path, dangling or not, exists.
    return streamOf(CreateFileA(path.c_str(), GENERIC_WRITE, kShareMode, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                    0, "wb");
}

std::FILE* fileAppendNoFollow(const std::string& path) {
    // GENERIC_WRITE rather than append data only: the sync (FlushFileBuffers) requires it. The
    // runtime moves to the end before every write.
    return streamOf(CreateFileA(path.c_str(), GENERIC_WRITE, kShareMode, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                    _O_APPEND, "ab");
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
