// Threads: start a routine on a new thread, wait for its end, release the handle.
// Any thread may call these; each handle is waited for and closed by one thread.
#pragma once

#include <cstdint>

#include "platform/native_types.h"

namespace platform {

// The routine of a new thread; its result is the thread's exit code.
typedef unsigned (*ThreadRoutine)(void* parameter);

// Starts `routine(parameter)` at once on a new thread with the default stack size.
// The identifier goes to *threadId when given. 0 on failure (nothing started).
ThreadHandle threadStart(ThreadRoutine routine, void* parameter, std::uint32_t* threadId);

// Waits without a time limit until the thread has ended. At most once per handle.
void threadWait(ThreadHandle thread);

// Releases the handle; a thread still running goes on and ends by itself.
void threadClose(ThreadHandle thread);

}  // namespace platform
