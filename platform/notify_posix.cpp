#include "platform/notify.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

struct Receiver {
    std::condition_variable arrived;
    std::deque<Notification> queue;
};

// One lock for all receivers. Never destroyed, so that a worker still posting while the
// process ends finds it intact.
struct Registry {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<Receiver>> receivers;
    std::uintptr_t next = 1;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

}  // namespace

void postNotify(NotifyTarget target, unsigned code, long arg) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.receivers.find(target.value());
    if (found == r.receivers.end()) {
        return;
    }
    found->second->queue.push_back(Notification{code, arg});
    found->second->arrived.notify_one();
}

NotifyTarget notifyReceiverCreate() {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    std::uintptr_t id = r.next++;
    r.receivers[id] = std::make_shared<Receiver>();
    return NotifyTarget::of(id);
}

bool notifyReceive(NotifyTarget receiver, Notification* out, int timeoutMs) {
    Registry& r = registry();
    std::unique_lock<std::mutex> hold(r.lock);
    auto found = r.receivers.find(receiver.value());
    if (found == r.receivers.end()) {
        return false;
    }
    std::shared_ptr<Receiver> queue = found->second;
    auto ready = [&queue] { return !queue->queue.empty(); };
    if (timeoutMs < 0) {
        queue->arrived.wait(hold, ready);
    } else if (!queue->arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    *out = queue->queue.front();
    queue->queue.pop_front();
    return true;
}

void notifyReceiverClose(NotifyTarget receiver) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.receivers.erase(receiver.value());
}

}  // namespace platform
