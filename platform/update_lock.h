// A lock named by a text, scoped to one user (one session on Windows): the single-instance
// guard. Handles are shared by no two threads at once.
#pragma once

#include <string>

#include "platform/native_types.h"

namespace platform {

// Creates or opens the lock named `name`, not owned. 0 on failure. A lock belongs to the user:
// the processes of one user (one session on Windows) that use the same name meet the same
// lock, and other users' processes never see it.
// Windows: a named mutex of that name (a name that Windows cannot take, with a backslash or
// of MAX_PATH characters or more, is replaced by one derived from it). Elsewhere: an flock()ed
// file of mode 0600 whose name is derived from `name`, in $XDG_RUNTIME_DIR when that is a
// directory, otherwise in /tmp with the user id in its name.
LockHandle updateLockOpen(const std::string& name);

// Waits without a time limit until the caller holds the lock. True when it is held.
bool updateLockWait(LockHandle lock);

// Takes the lock only when nobody holds it, without waiting. True when it is now held.
bool updateLockTry(LockHandle lock);

// Gives up a lock that the caller holds. The handle stays valid for a later wait.
void updateLockRelease(LockHandle lock);

// Closes the handle; a lock still held is given up.
void updateLockClose(LockHandle lock);

}  // namespace platform
