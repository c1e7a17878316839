// Directory search, directory creation and file deletion. Paths are narrow strings: on Windows
// code page 936 (GBK) bytes whatever the system's code page, used through the wide functions
// (with "\\?\" from MAX_PATH on); elsewhere the bytes as they are. Both '/' and '\' separate
// components on every platform. Nothing here follows a link in the last component of a path: a
// symbolic link, a junction or another reparse point is reported and removed as a link, never as
// what it points to. The calls that change something record why they failed (file_error.h); the
// looks (findFirstEntry, pathKind, listDirectory) do not. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Starts a directory search for `pattern` (a path, or a directory followed by "\*") and
// reports whether it finds any entry. The size of the first entry goes to *size when given.
bool findFirstEntry(const std::string& pattern, std::uint64_t* size);

// Creates one directory; its parent must exist. False when it cannot be created.
bool createDirectory(const std::string& path);

// Deletes one file, a read-only one too. False when it cannot be deleted.
bool deleteFile(const std::string& path);

// Removes one empty directory. False when it cannot be removed.
bool removeDirectory(const std::string& path);

// What is at a path, looked at without following a link there.
enum PathKind {
    PATH_MISSING,    // nothing (or nothing the caller may look at)
    PATH_FILE,       // a plain file
    PATH_DIRECTORY,  // a real directory
    PATH_LINK,       // a symbolic link, a junction or another reparse point, whatever it points to
    PATH_OTHER       // a device, a pipe, a socket
};
PathKind pathKind(const std::string& path);

// Removes the link at `path` itself (a symbolic link to a file or a directory, a junction),
// never anything it points to. False when it cannot be removed.
bool deleteLink(const std::string& path);

struct DirectoryEntry {
    // Without the directory; never "." or "..". On Windows a name without a GBK form comes as its
    // short (8.3) name, or, without one, with '?' for each character that has none: a name that
    // names nothing, never another file.
    std::string name;
    PathKind kind;  // never PATH_MISSING
};

// The entries of a directory, in no particular order; empty when it cannot be read. A
// directory that is a link is not listed through it.
std::vector<DirectoryEntry> listDirectory(const std::string& path);

// Renames `from` to `to` in one step, replacing a file that `to` names, a read-only one too: a
// reader of `to` sees the old file or the new one, never a mix. Both lie on one volume. A
// directory (or a link) moves only to a name where nothing is. False when it fails (`to` held
// open by another process on Windows, for one), with both as they were.
bool renameReplacing(const std::string& from, const std::string& to);

// Gives the file at `to` the permission bits of the file at `from` (POSIX), so that a file
// installed in place of another keeps them (an executable stays one); nothing on Windows, where
// a file's rights come from its folder. False when they cannot be read or set.
bool copyPermissions(const std::string& from, const std::string& to);

}  // namespace platform
