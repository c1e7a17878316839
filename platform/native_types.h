// Native handle types of the platform layer, switched in this one place.
// Callers hold these values opaquely and hand them back to the platform functions.
#pragma once

#include <cstdint>

namespace platform {

// A socket as the system gives it: SOCKET on Windows, a descriptor elsewhere. 0 means none.
using SocketHandle = std::uintptr_t;

// A thread: a HANDLE on Windows, the address of the thread's record elsewhere. 0 means none.
using ThreadHandle = std::uintptr_t;

// A loaded library: an HMODULE on Windows, a dlopen handle elsewhere. 0 means none.
using LibraryHandle = std::uintptr_t;

// The update lock: a mutex HANDLE on Windows, a lock-file descriptor + 1 elsewhere. 0: none.
using LockHandle = std::uintptr_t;

// Where notifications go: the window (HWND) on Windows, a receiver queue's number elsewhere.
// 0 means none.
using WindowHandle = std::uintptr_t;
using NotifyTarget = WindowHandle;

}  // namespace platform
