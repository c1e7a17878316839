#include "platform/dir.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_error_record.h"
#include "platform/path_posix.h"

namespace platform {

namespace {

// Records errno for a call that returned `result` (0 on success); whether it succeeded.
bool succeeded(int result) {
    if (result != 0) {
        recordErrno(errno);
        return false;
    }
    return true;
}

}  // namespace

bool findFirstEntry(const std::string& pattern, std::uint64_t* size) {
    std::string path = posixPath(pattern);
    // A trailing "/*" searches the directory itself; an open directory always lists ".".
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/*") == 0) {
        std::string dir = path.substr(0, path.size() - 2);
        DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
        if (d == nullptr) {
            return false;
        }
        bool found = readdir(d) != nullptr;
        closedir(d);
        if (found && size != nullptr) {
            *size = 0;
        }
        return found;
    }
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        return false;
    }
    if (size != nullptr) {
        *size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    return true;
}

bool createDirectory(const std::string& path) {
    return succeeded(mkdir(posixPath(path).c_str(), 0777));
}

bool deleteFile(const std::string& path) {
    return succeeded(unlink(posixPath(path).c_str()));
}

bool removeDirectory(const std::string& path) {
    return succeeded(rmdir(posixPath(path).c_str()));
}

namespace {

PathKind kindOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        return PATH_LINK;
    }
    if (S_ISDIR(st.st_mode)) {
        return PATH_DIRECTORY;
    }
    return S_ISREG(st.st_mode) ? PATH_FILE : PATH_OTHER;
}

}  // namespace

PathKind pathKind(const std::string& path) {
    struct stat st {};
    if (path.empty() || lstat(posixPath(path).c_str(), &st) != 0) {
        return PATH_MISSING;
    }
    return kindOf(st);
}

bool deleteLink(const std::string& path) {
    return succeeded(unlink(posixPath(path).c_str()));
}

std::vector<DirectoryEntry> listDirectory(const std::string& path) {
    std::vector<DirectoryEntry> entries;
    const std::string directory = posixPath(path);
    // Opened without following a link, and the entries looked at relative to that descriptor:
    // a link swapped in for the directory or one of its entries is never gone through.
    const int fd = open(directory.empty() ? "." : directory.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return entries;
    }
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return entries;
    }
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entries.push_back({name, kindOf(st)});
        }
    }
    closedir(d);
    return entries;
}

bool renameReplacing(const std::string& from, const std::string& to) {
    return succeeded(std::rename(posixPath(from).c_str(), posixPath(to).c_str()));
}

bool copyPermissions(const std::string& from, const std::string& to) {
    struct stat st {};
    return succeeded(stat(posixPath(from).c_str(), &st)) &&
           succeeded(chmod(posixPath(to).c_str(), st.st_mode & 07777));
}

}  // namespace platform
