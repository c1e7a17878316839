// Internal to the platform layer: how its implementations record a failure for lastFileError()
// (platform/file_error.h).
#pragma once

namespace platform {

// Records a Windows error code (GetLastError's) as the calling thread's last failure.
void recordWindowsError(unsigned long code);
// Records an errno value as the calling thread's last failure.
void recordErrno(int code);

}  // namespace platform
