#include "platform/dir.h"

#include <windows.h>

#include "platform/file_error_record.h"
#include "platform/path_win.h"

namespace platform {

namespace {

// Records the system's error of the call that has just failed; false, for the caller's result.
bool failed() {
    recordWindowsError(GetLastError());
    return false;
}

bool succeeded(BOOL result) {
    return result != 0 || failed();
}

PathKind kindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return PATH_LINK;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return PATH_DIRECTORY;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? PATH_OTHER : PATH_FILE;
}

// A file this program replaces or deletes may have been made read-only (by the player, or by
// a copy from a disc): the attribute goes. The attributes it had, to give back should the call
// fail, or INVALID_FILE_ATTRIBUTES when nothing was changed.
DWORD clearReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) !=
            FILE_ATTRIBUTE_READONLY ||
        !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes;
}

void restoreAttributes(const std::wstring& path, DWORD attributes) {
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        SetFileAttributesW(path.c_str(), attributes);
        SetLastError(error);
    }
}

// Runs `call` once, and once more without the read-only attribute of `path` when it was
// denied: the attribute comes back when the second call fails too.
template <typename Call>
bool despiteReadOnly(const std::wstring& path, Call call) {
    if (call()) {
        return true;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) {
        return failed();
    }
    const DWORD attributes = clearReadOnly(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_ACCESS_DENIED);
        return failed();
    }
    if (call()) {
        return true;
    }
    const bool result = failed();
    restoreAttributes(path, attributes);
    return result;
}

// The entry's name as GBK: where its long name has no GBK form, its short (8.3) name when that
// has one; otherwise a name that names nothing.
std::string entryName(const WIN32_FIND_DATAW& data) {
    std::string name;
    if (gbkFromWide(data.cFileName, name)) {
        return name;
    }
    if (data.cAlternateFileName[0] != L'\0' && gbkFromWide(data.cAlternateFileName, name)) {
        return name;
    }
    return gbkOrMarked(data.cFileName);
}

}  // namespace

bool findFirstEntry(const std::string& pattern, std::uint64_t* size) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(widePath(pattern).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    if (size != nullptr) {
        *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return true;
}

bool createDirectory(const std::string& path) {
    const std::wstring wide = widePath(path);
    return !wide.empty() && succeeded(CreateDirectoryW(wide.c_str(), nullptr));
}

bool deleteFile(const std::string& path) {
    const std::wstring wide = widePath(path);
    return !wide.empty() && despiteReadOnly(wide, [&] { return DeleteFileW(wide.c_str()) != 0; });
}

bool removeDirectory(const std::string& path) {
    const std::wstring wide = widePath(path);
    return !wide.empty() && succeeded(RemoveDirectoryW(wide.c_str()));
}

PathKind pathKind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? PATH_MISSING : kindOf(attributes);
}

bool deleteLink(const std::string& path) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return failed();
    }
    // A link to a directory and a junction are directories of their own, removed as such; the
    // directory they point to is never entered. Wine shows a Unix link to a directory so but
    // removes it only as a file.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(wide.c_str())) {
        return true;
    }
    return succeeded(DeleteFileW(wide.c_str()));
}

std::vector<DirectoryEntry> listDirectory(const std::string& path) {
    std::vector<DirectoryEntry> entries;
    // A search of "<link>\*" would list the directory the link points to.
    if (pathKind(path.empty() ? std::string(".") : path) == PATH_LINK) {
        return entries;
    }
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') {
        pattern += '\\';
    }
    pattern += '*';
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(widePath(pattern).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        const std::wstring wide = data.cFileName;
        if (wide != L"." && wide != L"..") {
            entries.push_back({entryName(data), kindOf(data.dwFileAttributes)});
        }
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return entries;
}

bool renameReplacing(const std::string& from, const std::string& to) {
    const std::wstring source = widePath(from);
    const std::wstring target = widePath(to);
    if (source.empty() || target.empty()) {
        return false;
    }
    // MOVEFILE_REPLACE_EXISTING refuses a directory to move.
    const DWORD attributes = GetFileAttributesW(source.c_str());
    const DWORD replace =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            ? 0
            : MOVEFILE_REPLACE_EXISTING;
    return despiteReadOnly(target, [&] {
        return MoveFileExW(source.c_str(), target.c_str(), replace | MOVEFILE_WRITE_THROUGH) != 0;
    });
}

bool copyPermissions(const std::string&, const std::string&) {
    return true;
}

}  // namespace platform
