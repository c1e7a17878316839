// Why a file call of the platform layer failed. Every call of dir.h, file.h and file_lock.h that
// changes or opens something, and on Windows libraryLoad and processStart, records the system's
// code of a failure (GetLastError on Windows, errno elsewhere) for the calling thread, where
// lastFileError() finds it, with a small classification of it. Successes leave the record as it
// was: read it right after the call that failed. Thread-safe: each thread has its own record.
#pragma once

namespace platform {

enum FileErrorKind {
    FILE_ERROR_NONE,           // nothing recorded
    FILE_ERROR_IN_USE,         // another program holds the file (sharing or lock violation)
    FILE_ERROR_ACCESS_DENIED,  // the system refuses the access (rights, write protection)
    FILE_ERROR_DISK_FULL,      // no room left on the volume, or the user's quota is used up
    FILE_ERROR_PATH_TOO_LONG,  // the path or one of its names is longer than the system takes
    FILE_ERROR_NOT_FOUND,      // the file, or a folder on its path, is not there
    FILE_ERROR_OTHER
};

struct FileError {
    FileErrorKind kind = FILE_ERROR_NONE;
    long code = 0;  // the system's number: a Windows error code, or an errno value
};

// The calling thread's last recorded failure.
FileError lastFileError();
// Records a failure that a caller found itself (a path that is not what it must be), so that
// the thread's record tells of it.
void setLastFileError(FileError error);
// Records the runtime library's error of a stream call (fwrite, fflush, fclose) that has just
// failed on the calling thread.
void recordStreamError();

// The kind of a Windows error code, and of an errno value: pure tables, in every build.
FileErrorKind windowsErrorKind(unsigned long code);
FileErrorKind errnoKind(int code);

// The kind in a few words for log lines ("in use", "access denied", "disk full", ...).
const char* fileErrorKindName(FileErrorKind kind);

}  // namespace platform
