#include "update/file_failure.h"

#include "core/text.h"
#include "update/messages.h"

std::string fileFailureText(FileAction action, platform::FileErrorKind kind,
                            const std::string& name, const char* otherwise) {
    switch (kind) {
        case platform::FILE_ERROR_ACCESS_DENIED:
            if (action == CREATING_FILE) {
                return MSG_NO_WRITE_PERMISSION;
            }
            return formatString(MSG_FILE_IN_USE, name.c_str());
        case platform::FILE_ERROR_IN_USE:
            return formatString(MSG_FILE_IN_USE, name.c_str());
        case platform::FILE_ERROR_DISK_FULL:
            return MSG_DISK_WRITE_ERROR;
        case platform::FILE_ERROR_PATH_TOO_LONG:
            return MSG_PATH_TOO_LONG;
        default:
            return otherwise;
    }
}

const char* manifestFetchFailureText(int statusCode) {
    switch (statusCode) {
        case 0:
            return MSG_SERVER_UNREACHABLE;
        case 404:
        case 410:
            return MSG_RELEASE_NOT_FOUND;
        default:
            return MSG_FETCH_MANIFEST_ERROR;
    }
}
