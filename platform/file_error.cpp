#include "platform/file_error.h"

#include <cerrno>

#include "platform/file_error_record.h"

namespace platform {

namespace {

thread_local FileError threadError;

// Windows error codes by their names in winerror.h, kept here so that both builds have the
// table.
const unsigned long kFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
const unsigned long kPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
const unsigned long kAccessDenied = 5;          // ERROR_ACCESS_DENIED
const unsigned long kInvalidDrive = 15;         // ERROR_INVALID_DRIVE
const unsigned long kWriteProtect = 19;         // ERROR_WRITE_PROTECT
const unsigned long kSharingViolation = 32;     // ERROR_SHARING_VIOLATION
const unsigned long kLockViolation = 33;        // ERROR_LOCK_VIOLATION
const unsigned long kHandleDiskFull = 39;       // ERROR_HANDLE_DISK_FULL
const unsigned long kNetworkAccessDenied = 65;  // ERROR_NETWORK_ACCESS_DENIED
const unsigned long kBadNetPath = 53;           // ERROR_BAD_NETPATH
const unsigned long kBufferOverflow = 111;      // ERROR_BUFFER_OVERFLOW (a name too long)
const unsigned long kDiskFull = 112;            // ERROR_DISK_FULL
const unsigned long kFileNameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
const unsigned long kDeletePending = 303;       // ERROR_DELETE_PENDING
const unsigned long kUserMappedFile = 1224;     // ERROR_USER_MAPPED_FILE
const unsigned long kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

}  // namespace

FileError lastFileError() {
    return threadError;
}

void setLastFileError(FileError error) {
    threadError = error;
}

void recordWindowsError(unsigned long code) {
    threadError.kind = windowsErrorKind(code);
    threadError.code = static_cast<long>(code);
}

void recordErrno(int code) {
    threadError.kind = errnoKind(code);
    threadError.code = code;
}

FileErrorKind windowsErrorKind(unsigned long code) {
    switch (code) {
        case 0:
            return FILE_ERROR_NONE;
        // A file that another program is deleting goes away once that program lets go.
        case kSharingViolation:
        case kLockViolation:
        case kUserMappedFile:
        case kDeletePending:
            return FILE_ERROR_IN_USE;
        case kAccessDenied:
        case kWriteProtect:
        case kNetworkAccessDenied:
            return FILE_ERROR_ACCESS_DENIED;
        case kDiskFull:
        case kHandleDiskFull:
        case kDiskQuotaExceeded:
            return FILE_ERROR_DISK_FULL;
        case kFileNameTooLong:
        case kBufferOverflow:
            return FILE_ERROR_PATH_TOO_LONG;
        case kFileNotFound:
        case kPathNotFound:
        case kInvalidDrive:
        case kBadNetPath:
            return FILE_ERROR_NOT_FOUND;
        default:
            return FILE_ERROR_OTHER;
    }
}

FileErrorKind errnoKind(int code) {
    switch (code) {
        case 0:
            return FILE_ERROR_NONE;
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
            return FILE_ERROR_IN_USE;
        case EACCES:
        case EPERM:
        case EROFS:
            return FILE_ERROR_ACCESS_DENIED;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return FILE_ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return FILE_ERROR_PATH_TOO_LONG;
        case ENOENT:
        case ENOTDIR:
            return FILE_ERROR_NOT_FOUND;
        default:
            return FILE_ERROR_OTHER;
    }
}

const char* fileErrorKindName(FileErrorKind kind) {
    switch (kind) {
        case FILE_ERROR_NONE:
            return "no error";
        case FILE_ERROR_IN_USE:
            return "in use";
        case FILE_ERROR_ACCESS_DENIED:
            return "access denied";
        case FILE_ERROR_DISK_FULL:
            return "disk full";
        case FILE_ERROR_PATH_TOO_LONG:
            return "path too long";
        case FILE_ERROR_NOT_FOUND:
            return "not found";
        case FILE_ERROR_OTHER:
            break;
    }
    return "other";
}

}  // namespace platform
