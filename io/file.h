// Files and directory chains. VFile owns a runtime-library file handle and closes it when it
// is destroyed; a VFile is used by one thread at a time. Paths are narrow strings (GBK on
// Windows, platform/dir.h); '/' and '\' both separate components. Failures are results, never
// exceptions; after a failed open, write, flush, sync or close, platform::lastFileError() tells
// the system's reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_error.h"

enum VFileMode {
    VFILE_NAME_ONLY = 1,    // store the name only; open nothing and succeed
    VFILE_READ = 2,         // existing file, "rb"
    VFILE_WRITE = 4,        // create or truncate, "wb+"
    VFILE_APPEND = 8,       // open or create for appending, "ab+"
    VFILE_CREATE = 16,      // with VFILE_READ or VFILE_READ_WRITE: create a missing file first
    VFILE_READ_WRITE = 32,  // existing file, "r+b"
    // With VFILE_WRITE or VFILE_APPEND: a file of the program's own (the staging folder's files,
    // the journal, the local manifest, the accepted serial, the log), never opened through a
    // link. VFILE_WRITE removes whatever file or link is at the name and creates a new file;
    // VFILE_APPEND continues a plain file there and otherwise does the same. A directory at the
    // name is left alone and the open fails (logged); a device is opened as it is. Every failure
    // of such an open is logged with the system's error.
    VFILE_OWN = 64
};

class VFile {
public:
    VFile() : isOpen(false), handle(nullptr) {}
    virtual ~VFile() { close(); }
    VFile(const VFile&) = delete;
    VFile& operator=(const VFile&) = delete;

    // Closes any open handle, stores the name, then opens by the first matching flag.
    // A mode without any flag logs "File open mode error" and fails.
    bool open(const std::string& fileName, int mode);
    // Reads until `count` bytes have arrived, end of file or an error; returns the bytes read.
    // A count of 0 or less is returned unchanged. After a short count, failed() tells an error
    // from the end of the file.
    std::int64_t read(std::int64_t count, void* out);
    // One underlying write; returns the bytes it stored (0 on failure).
    std::int64_t write(const void* data, std::int64_t length);
    // Writes until all `length` bytes are stored; false when a write stores nothing.
    bool writeAll(const void* data, std::int64_t length);
    void rewind();
    // Moves to `offset` bytes from the start (64 bits on every build) for the next read or
    // write; false when nothing is open or the system refuses.
    bool seek(std::uint64_t offset);
    // Pushes the runtime's buffered bytes to the system; false when it refuses them (a full
    // disk, for one) or nothing is open.
    bool flush();
    // flush() and then puts the file's bytes on the disk (platform::fileSync), so that a rename
    // after it never exposes a file whose content a power loss could still take.
    bool sync();
    // Whether a read or a write on the open handle has failed; false when nothing is open.
    bool failed() const;
    // Closes any open handle; false when the runtime reports an error as it closes it (bytes it
    // could not push out, for one). True when nothing was open.
    bool close();

    std::string name;
    bool isOpen;
    std::FILE* handle;  // meaningful only while isOpen
};

// Whether a directory search for path + "\*" finds any entry.
bool directoryExists(const std::string& path);
// The size in bytes of the first entry a search for `path` finds (64 bits on every build);
// -1 when none.
std::int64_t fileSize(const std::string& path);
// Creates every missing directory along the path, the last component included. A failure is
// logged ("Create directory error: %s") and ends the walk with false.
bool makeDirectories(const std::string& path);
// The same, except that the last component (a file name) is never created.
bool makeParentDirectories(const std::string& path);
// Reads the file at `path` into `text`, or its first `maxSize` bytes when it is longer; false
// when it cannot be opened or a read fails.
bool readFileText(const std::string& path, std::int64_t maxSize, std::string& text);
// Writes `bytes` to the open `file`, puts them on the disk (platform::fileSync) and closes the
// file, whatever happens; false when any of the three failed.
bool writeSyncedAndClose(std::FILE* file, const std::string& bytes);

// Writes a whole file of the program's own (VFILE_OWN) at `path`: `bytes`, on the disk before it
// returns; `append` adds them to what a plain file there holds. False when any step fails.
bool writeOwnFile(const std::string& path, const std::string& bytes, bool append = false);
// Renames a file of the program's own over `to` (platform::renameReplacing). A `from` that is
// not a plain file is never moved: a link planted at its name stays where it is. False then
// (logged; FILE_ERROR_NOT_FOUND recorded when nothing is there), and when the rename fails.
bool moveOwnFile(const std::string& from, const std::string& to);

// A file error for a log line: "system error 32 (in use)".
std::string fileErrorText(const platform::FileError& error);
// Replaces the file of the program's own at `path` by one holding `bytes` in one step: written
// aside as `path` + ".new" (writeOwnFile), then moved over it. False when any step fails.
bool replaceOwnFile(const std::string& path, const std::string& bytes);

// Deletes the directory with everything below it. A link is removed as a link and never
// descended into, the directory itself included. True when nothing of it is left (a missing
// directory included).
bool removeDirectoryTree(const std::string& path);
