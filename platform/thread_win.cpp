#include "platform/thread.h"

#include <windows.h>

namespace platform {

namespace {

struct ThreadStartup {
    ThreadRoutine routine;
    void* parameter;
};

DWORD WINAPI threadEntry(LPVOID parameter) {
    ThreadStartup startup = *static_cast<ThreadStartup*>(parameter);
    delete static_cast<ThreadStartup*>(parameter);
    return startup.routine(startup.parameter);
}

}  // namespace

ThreadHandle threadStart(ThreadRoutine routine, void* parameter, std::uint32_t* threadId) {
    ThreadStartup* startup = new ThreadStartup{routine, parameter};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, threadEntry, startup, 0, &id);
    if (thread == nullptr) {
        delete startup;
        return 0;
    }
    if (threadId != nullptr) {
        *threadId = id;
    }
    return ThreadHandle::of(reinterpret_cast<std::uintptr_t>(thread));
}

void threadWait(ThreadHandle thread) {
    if (thread != 0) {
        WaitForSingleObject(reinterpret_cast<HANDLE>(thread.value()), INFINITE);
    }
}

void threadClose(ThreadHandle thread) {
    if (thread != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(thread.value()));
    }
}

}  // namespace platform
