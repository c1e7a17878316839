// Native handle types of the platform layer, switched in this one place. Each kind of OS
// object has a type of its own, so that a handle of one kind cannot be passed where another is
// expected. Callers hold the values opaquely and hand them back to the platform functions; a
// default (or 0) handle means none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

template <typename Kind>
class Handle {
public:
    constexpr Handle(std::nullptr_t = nullptr) {}  // NOLINT: the literal 0 means none
    // A handle of the native value; for the platform layer's own implementations.
    static constexpr Handle of(std::uintptr_t value) {
        Handle handle;
        handle.value_ = value;
        return handle;
    }

    // The native value; for the platform layer's own implementations.
    constexpr std::uintptr_t value() const { return value_; }

    friend constexpr bool operator==(Handle a, Handle b) { return a.value_ == b.value_; }
    friend constexpr bool operator!=(Handle a, Handle b) { return a.value_ != b.value_; }

private:
    std::uintptr_t value_ = 0;
};

// A socket as the system gives it: SOCKET on Windows, a descriptor elsewhere.
using SocketHandle = Handle<struct SocketKind>;

// A thread: a HANDLE on Windows, the address of the thread's record elsewhere.
using ThreadHandle = Handle<struct ThreadKind>;

// A loaded library: an HMODULE on Windows, a dlopen handle elsewhere.
using LibraryHandle = Handle<struct LibraryKind>;

// A named lock (update_lock.h): a mutex HANDLE on Windows, a lock-file descriptor + 1
// elsewhere.
using LockHandle = Handle<struct LockKind>;

// A lock held on a file (file_lock.h): the file's HANDLE on Windows, its descriptor + 1
// elsewhere.
using FileLockHandle = Handle<struct FileLockKind>;

// Where notifications go: the window (HWND) on Windows, a receiver queue's number elsewhere.
using WindowHandle = Handle<struct WindowKind>;
using NotifyTarget = WindowHandle;

}  // namespace platform
