#include "platform/dir.h"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_posix.h"

namespace platform {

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
    return mkdir(posixPath(path).c_str(), 0777) == 0;
}

bool deleteFile(const std::string& path) {
    return unlink(posixPath(path).c_str()) == 0;
}

bool removeDirectory(const std::string& path) {
    return rmdir(posixPath(path).c_str()) == 0;
}

std::vector<DirectoryEntry> listDirectory(const std::string& path) {
    std::vector<DirectoryEntry> entries;
    const std::string directory = posixPath(path);
    DIR* d = opendir(directory.empty() ? "." : directory.c_str());
    if (d == nullptr) {
        return entries;
    }
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        const bool isDirectory =
            stat((directory + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.push_back({name, isDirectory});
    }
    closedir(d);
    return entries;
}

bool renameReplacing(const std::string& from, const std::string& to) {
    return std::rename(posixPath(from).c_str(), posixPath(to).c_str()) == 0;
}

}  // namespace platform
