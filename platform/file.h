// Runtime-library file streams opened by path (GBK names on Windows, as platform/dir.h says).
// The caller owns the returned stream. A call that fails records why (file_error.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Opens as fopen does with the runtime's mode strings ("rb", "wb+", "ab+", "r+b"); null on
// failure. '\' separates components on every platform.
std::FILE* fileOpen(const std::string& path, const char* mode);

// Creates a file that does not exist yet and opens it for writing ("wb"); null when anything
// is at the path (a link too, whether or not what it points to exists) or the file cannot be
// made. With `ownerOnly` no other user may read it (mode 0600 on POSIX, from the start; a
// Windows file takes its folder's access rights either way).
std::FILE* fileCreateNew(const std::string& path, bool ownerOnly);

// Opens an existing plain file for appending ("ab"), never through a link: null when the path
// is a link or anything but a plain file, or the file cannot be opened.
std::FILE* fileAppendNoFollow(const std::string& path);

// Pushes the stream's buffered bytes to the system and asks the system to put the file's
// bytes on the disk before it returns, so that a rename after it never exposes a file whose
// content a power loss could still take. False when either step fails.
bool fileSync(std::FILE* file);

// Moves the stream to `offset` bytes from the file's start (64-bit offsets on every build) and
// clears its end-of-file and error indicators; false when the system refuses.
bool fileSeek(std::FILE* file, std::uint64_t offset);

}  // namespace platform
