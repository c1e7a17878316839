#include "platform/thread.h"

#include <atomic>
#include <pthread.h>

namespace platform {

namespace {

// Shared by the handle and the running thread; the last of the two frees it.
struct ThreadRecord {
    pthread_t id;
    ThreadRoutine routine;
    void* parameter;
    bool joined;
    std::atomic<int> owners;
};

void dropOwner(ThreadRecord* record) {
    if (record->owners.fetch_sub(1) == 1) {
        delete record;
    }
}

void* threadEntry(void* parameter) {
    ThreadRecord* record = static_cast<ThreadRecord*>(parameter);
    unsigned code = record->routine(record->parameter);
    dropOwner(record);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(code));
}

}  // namespace

ThreadHandle threadStart(ThreadRoutine routine, void* parameter, std::uint32_t* threadId) {
    ThreadRecord* record = new ThreadRecord{pthread_t(), routine, parameter, false, {2}};
    if (pthread_create(&record->id, nullptr, threadEntry, record) != 0) {
        delete record;
        return 0;
    }
    if (threadId != nullptr) {
        *threadId = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record));
    }
    return ThreadHandle::of(reinterpret_cast<std::uintptr_t>(record));
}

void threadWait(ThreadHandle thread) {
    ThreadRecord* record = reinterpret_cast<ThreadRecord*>(thread.value());
    if (record == nullptr || record->joined) {
        return;
    }
    pthread_join(record->id, nullptr);
    record->joined = true;
}

void threadClose(ThreadHandle thread) {
    ThreadRecord* record = reinterpret_cast<ThreadRecord*>(thread.value());
    if (record == nullptr) {
        return;
    }
    if (!record->joined) {
        pthread_detach(record->id);
    }
    dropOwner(record);
}

}  // namespace platform
