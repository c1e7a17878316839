#include "platform/dir.h"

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

}  // namespace platform
