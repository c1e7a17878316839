#include "io/file.h"

#include <algorithm>
#include <vector>

#include "log/log.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/file_error.h"

namespace {

// Opens an existing file; with `create`, a missing one is first made empty ("wb+") and the
// open is tried once more.
std::FILE* openExisting(const std::string& name, const char* mode, bool create) {
    std::FILE* handle = platform::fileOpen(name, mode);
    if (handle == nullptr && create) {
        if (std::FILE* created = platform::fileOpen(name, "wb+")) {
            std::fclose(created);
        }
        handle = platform::fileOpen(name, mode);
    }
    return handle;
}

// Opens a file of the program's own: a plain file is continued or replaced by a new one, a link
// is removed as a link and a new file made in its place; a device (which follows no link) is
// opened as it is, a directory not at all.
std::FILE* openOwnFile(const std::string& name, bool append) {
    switch (platform::pathKind(name)) {
        case platform::PATH_MISSING:
            break;
        case platform::PATH_DIRECTORY:
            LogPrint(LOG_CAT_RES, LOG_ERR, "A directory is in the way of %s", name.c_str());
            platform::setLastFileError({platform::FILE_ERROR_OTHER, 0});
            return nullptr;
        case platform::PATH_OTHER:
            return platform::fileOpen(name, append ? "ab" : "wb");
        case platform::PATH_LINK:
            if (!platform::deleteLink(name)) {
                return nullptr;
            }
            break;
        case platform::PATH_FILE:
            if (append) {
                if (std::FILE* handle = platform::fileAppendNoFollow(name)) {
                    return handle;
                }
            }
            // A plain file that cannot be deleted (a device the system shows as one) follows no
            // link either: it is written in place.
            if (!platform::deleteFile(name)) {
                return platform::fileOpen(name, append ? "ab" : "wb");
            }
            break;
    }
    return platform::fileCreateNew(name, false);
}

// openOwnFile, with a failure logged.
std::FILE* openOwn(const std::string& name, bool append) {
    std::FILE* file = openOwnFile(name, append);
    if (file == nullptr) {
        const platform::FileError error = platform::lastFileError();
        LogPrint(LOG_CAT_RES, LOG_ERR, "Open %s err: %s", name.c_str(),
                 fileErrorText(error).c_str());
        platform::setLastFileError(error);
    }
    return file;
}

}  // namespace

bool VFile::open(const std::string& fileName, int mode) {
    close();
    if (&fileName != &name) {
        name = fileName;
    }
    if (mode & VFILE_NAME_ONLY) {
        return true;
    }
    if (mode & VFILE_READ) {
        handle = openExisting(name, "rb", (mode & VFILE_CREATE) != 0);
    } else if (mode & VFILE_OWN) {
        if (!(mode & (VFILE_WRITE | VFILE_APPEND))) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "File open mode error");
            return false;
        }
        handle = openOwn(name, (mode & VFILE_WRITE) == 0);
    } else if (mode & VFILE_WRITE) {
        handle = platform::fileOpen(name, "wb+");
    } else if (mode & VFILE_READ_WRITE) {
        handle = openExisting(name, "r+b", (mode & VFILE_CREATE) != 0);
    } else if (mode & VFILE_APPEND) {
        handle = platform::fileOpen(name, "ab+");
    } else {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "File open mode error");
        return false;
    }
    isOpen = handle != nullptr;
    return isOpen;
}

std::int64_t VFile::read(std::int64_t count, void* out) {
    if (count <= 0) {
        return count;
    }
    if (!isOpen) {
        return 0;
    }
    unsigned char* dest = static_cast<unsigned char*>(out);
    std::int64_t done = 0;
    while (done < count) {
        if (std::feof(handle) || std::ferror(handle)) {
            break;
        }
        done += static_cast<std::int64_t>(
            std::fread(dest + done, 1, static_cast<std::size_t>(count - done), handle));
    }
    return done;
}

std::int64_t VFile::write(const void* data, std::int64_t length) {
    if (!isOpen || length <= 0) {
        return 0;
    }
    const std::size_t stored = std::fwrite(data, 1, static_cast<std::size_t>(length), handle);
    if (stored < static_cast<std::size_t>(length)) {
        platform::recordStreamError();
    }
    return static_cast<std::int64_t>(stored);
}

bool VFile::writeAll(const void* data, std::int64_t length) {
    const char* bytes = static_cast<const char*>(data);
    std::int64_t done = 0;
    while (done < length) {
        std::int64_t stored = write(bytes + done, length - done);
        if (stored <= 0) {
            return false;
        }
        done += stored;
    }
    return true;
}

void VFile::rewind() {
    if (isOpen) {
        std::rewind(handle);
    }
}

bool VFile::seek(std::uint64_t offset) {
    return isOpen && platform::fileSeek(handle, offset);
}

bool VFile::flush() {
    if (!isOpen) {
        return false;
    }
    if (std::fflush(handle) != 0) {
        platform::recordStreamError();
        return false;
    }
    return true;
}

bool VFile::sync() {
    return isOpen && platform::fileSync(handle);
}

bool VFile::failed() const {
    return isOpen && std::ferror(handle) != 0;
}

bool VFile::close() {
    if (!isOpen) {
        return true;
    }
    const bool closed = std::fclose(handle) == 0;
    if (!closed) {
        platform::recordStreamError();
    }
    isOpen = false;
    handle = nullptr;
    return closed;
}

bool directoryExists(const std::string& path) {
    return platform::findFirstEntry(path + "\\*", nullptr);
}

std::int64_t fileSize(const std::string& path) {
    std::uint64_t size = 0;
    if (!platform::findFirstEntry(path, &size)) {
        return -1;
    }
    return static_cast<std::int64_t>(size);
}

namespace {

// Components end at the nearest separator of either kind, so that paths which mix '/' and
// '\' are created level by level.
std::size_t nextSeparator(const std::string& path, std::size_t from) {
    return path.find_first_of("/\\", from);
}

bool createPrefix(const std::string& path, std::size_t end) {
    std::string prefix = path.substr(0, end);
    // Another thread or process may create the same directory between the look and the
    // creation: one that exists afterwards is as good as one made here.
    if (!prefix.empty() && !directoryExists(prefix) && !platform::createDirectory(prefix) &&
        !directoryExists(prefix)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Create directory error: %s: %s", path.c_str(),
                 fileErrorText(platform::lastFileError()).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool makeDirectories(const std::string& path) {
    std::size_t p = 0;
    for (;;) {
        std::size_t i = nextSeparator(path, p);
        if (i == std::string::npos) {
            i = path.size();
        }
        if (!createPrefix(path, i)) {
            return false;
        }
        p = i + 1;
        if (p >= path.size()) {
            return true;
        }
    }
}

bool makeParentDirectories(const std::string& path) {
    std::size_t p = 0;
    for (;;) {
        std::size_t i = nextSeparator(path, p);
        if (i == std::string::npos) {
            return true;
        }
        if (!createPrefix(path, i)) {
            return false;
        }
        p = i + 1;
    }
}

bool removeDirectoryTree(const std::string& path) {
    switch (platform::pathKind(path)) {
        case platform::PATH_MISSING:
            return true;
        case platform::PATH_DIRECTORY:
            break;
        case platform::PATH_LINK:
            return platform::deleteLink(path);
        default:
            return platform::deleteFile(path);
    }
    for (const platform::DirectoryEntry& entry : platform::listDirectory(path)) {
        const std::string child = path + "/" + entry.name;
        switch (entry.kind) {
            case platform::PATH_DIRECTORY:
                removeDirectoryTree(child);
                break;
            case platform::PATH_LINK:
                platform::deleteLink(child);
                break;
            default:
                platform::deleteFile(child);
        }
    }
    return platform::removeDirectory(path) || platform::pathKind(path) == platform::PATH_MISSING;
}

bool readFileText(const std::string& path, std::int64_t maxSize, std::string& text) {
    VFile file;
    if (!file.open(path, VFILE_READ)) {
        return false;
    }
    text.clear();
    const std::int64_t kPiece = 65536;
    std::vector<char> piece(static_cast<std::size_t>(kPiece));
    while (static_cast<std::int64_t>(text.size()) < maxSize) {
        const std::int64_t wanted =
            std::min(kPiece, maxSize - static_cast<std::int64_t>(text.size()));
        const std::int64_t count = file.read(wanted, piece.data());
        text.append(piece.data(), static_cast<std::size_t>(count));
        if (count < wanted) {
            break;
        }
    }
    return !file.failed();
}

bool writeOwnFile(const std::string& path, const std::string& bytes, bool append) {
    VFile file;
    if (!file.open(path, (append ? VFILE_APPEND : VFILE_WRITE) | VFILE_OWN)) {
        return false;
    }
    const bool written =
        file.writeAll(bytes.data(), static_cast<std::int64_t>(bytes.size())) && file.sync();
    return file.close() && written;
}

bool moveOwnFile(const std::string& from, const std::string& to) {
    const platform::PathKind kind = platform::pathKind(from);
    if (kind != platform::PATH_FILE) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "%s is not a plain file, not moved to %s", from.c_str(),
                 to.c_str());
        // Missing: taken away meanwhile (a virus scanner's quarantine, for one).
        platform::setLastFileError({kind == platform::PATH_MISSING ? platform::FILE_ERROR_NOT_FOUND
                                                                   : platform::FILE_ERROR_OTHER,
                                    0});
        return false;
    }
    return platform::renameReplacing(from, to);
}

std::string fileErrorText(const platform::FileError& error) {
    return "system error " + std::to_string(error.code) + " (" +
           platform::fileErrorKindName(error.kind) + ")";
}

bool replaceOwnFile(const std::string& path, const std::string& bytes) {
    const std::string aside = path + ".new";
    return writeOwnFile(aside, bytes) && moveOwnFile(aside, path);
}

bool writeSyncedAndClose(std::FILE* file, const std::string& bytes) {
    bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    written = platform::fileSync(file) && written;
    return std::fclose(file) == 0 && written;
}
