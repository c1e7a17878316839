#include "platform/dir.h"

#include <windows.h>

namespace platform {

bool findFirstEntry(const std::string& pattern, std::uint64_t* size) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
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
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool deleteFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

bool removeDirectory(const std::string& path) {
    return RemoveDirectoryA(path.c_str()) != 0;
}

namespace {

PathKind kindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return PATH_LINK;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return PATH_DIRECTORY;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? PATH_OTHER : PATH_FILE;
}

}  // namespace

PathKind pathKind(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? PATH_MISSING : kindOf(attributes);
}

bool deleteLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // A link to a directory and a junction are directories of their own, removed as such; the
    // directory they point to is never entered. Wine shows a Unix link to a directory so but
    // removes it only as a file.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryA(path.c_str())) {
        return true;
    }
    return DeleteFileA(path.c_str()) != 0;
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
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") {
            entries.push_back({name, kindOf(data.dwFileAttributes)});
        }
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return entries;
}

bool renameReplacing(const std::string& from, const std::string& to) {
    // MOVEFILE_REPLACE_EXISTING refuses a directory to move.
    const DWORD attributes = GetFileAttributesA(from.c_str());
    const DWORD replace =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            ? 0
            : MOVEFILE_REPLACE_EXISTING;
    return MoveFileExA(from.c_str(), to.c_str(), replace | MOVEFILE_WRITE_THROUGH) != 0;
}

bool copyPermissions(const std::string&, const std::string&) {
    return true;
}

}  // namespace platform
