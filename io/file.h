// Files and directory chains. VFile owns a runtime-library file handle and closes it when it
// is destroyed; a VFile is used by one thread at a time. Paths are narrow strings in the system
// code page; '/' and '\' both separate components. Failures are results, never exceptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum VFileMode {
    VFILE_NAME_ONLY = 1,   // store the name only; open nothing and succeed
    VFILE_READ = 2,        // existing file, "rb"
    VFILE_WRITE = 4,       // create or truncate, "wb+"
    VFILE_APPEND = 8,      // open or create for appending, "ab+"
    VFILE_CREATE = 16,     // with VFILE_READ or VFILE_READ_WRITE: create a missing file first
    VFILE_READ_WRITE = 32  // existing file, "r+b"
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

// Deletes the directory with everything below it. True when nothing of it is left (a missing
// directory included).
bool removeDirectoryTree(const std::string& path);
