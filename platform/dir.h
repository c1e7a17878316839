// Directory search, directory creation and file deletion. Paths are narrow strings in the
// system code page; both '/' and '\' separate components on every platform. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Starts a directory search for `pattern` (a path, or a directory followed by "\*") and
// reports whether it finds any entry. The size of the first entry goes to *size when given.
bool findFirstEntry(const std::string& pattern, std::uint64_t* size);

// Creates one directory; its parent must exist. False when it cannot be created.
bool createDirectory(const std::string& path);

// Deletes one file. False when it cannot be deleted.
bool deleteFile(const std::string& path);

}  // namespace platform
