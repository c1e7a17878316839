// A lock held on a file: every process that opens the same file meets the same lock, whichever
// user or session runs it, on a shared drive too. The file is opened (and created when missing)
// without following a link at its name, and is never removed. Handles are shared by no two
// threads at once.
#pragma once

#include <string>

#include "platform/native_types.h"

namespace platform {

// Opens the lock file at `path`, creating it (readable and writable by every user who may
// write its folder) when missing; not held. 0 when it cannot be opened, or is a link or a
// directory.
FileLockHandle fileLockOpen(const std::string& path);

// Waits without a time limit until the caller holds the lock. True when it is held.
bool fileLockWait(FileLockHandle lock);

// Takes the lock only when nobody holds it, without waiting. True when it is now held.
bool fileLockTry(FileLockHandle lock);

// Gives up a lock that the caller holds. The handle stays valid for a later wait.
void fileLockRelease(FileLockHandle lock);

// Closes the handle; a lock still held is given up.
void fileLockClose(FileLockHandle lock);

}  // namespace platform
