// The text the player sees when a file of the installation could not be made, written,
// replaced or removed, chosen by the system's reason (platform/file_error.h). Pure.
#pragma once

#include <string>

#include "platform/file_error.h"

enum FileAction {
    CREATING_FILE,   // a new file or folder: a denied access is a right the program lacks
    REPLACING_FILE,  // a file that is there (replaced, moved or deleted): a denied access comes
                     // from another program that holds it, as a sharing violation does
};

// `name`: the file, relative to the installation directory (GBK); `otherwise`: the text for a
// reason that no text of its own names. In use (and, for REPLACING_FILE, access denied):
// MSG_FILE_IN_USE with the name; access denied for CREATING_FILE: MSG_NO_WRITE_PERMISSION; disk
// full: MSG_DISK_WRITE_ERROR; path too long: MSG_PATH_TOO_LONG.
std::string fileFailureText(FileAction action, platform::FileErrorKind kind,
                            const std::string& name, const char* otherwise);

// The text for a server's manifest that did not arrive, by the HTTP status of the last answer
// (0: no answer at all): MSG_RELEASE_NOT_FOUND for 404 and 410, MSG_SERVER_UNREACHABLE without
// an answer, MSG_FETCH_MANIFEST_ERROR otherwise.
const char* manifestFetchFailureText(int statusCode);
