#include "update/transfer_scheduler.h"

#include <mutex>
#include <thread>

TransferScheduler::TransferScheduler(unsigned transfers) {
    for (unsigned i = 0; i < (transfers < 1 ? 1 : transfers); ++i) {
        clients_.emplace_back(new VHttp());
    }
}

std::size_t TransferScheduler::run(std::size_t count, const Batch& batch, const Fetch& fetch,
                                   const std::atomic<bool>& stop) {
    std::mutex lock;
    std::size_t next = 0;
    std::size_t failed = count;
    const auto work = [&](VHttp& http) {
        for (;;) {
            std::size_t first;
            std::size_t taken;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (next >= count || failed < count || stop) {
                    return;
                }
                first = next;
                const std::size_t wanted = batch(first);
                taken = wanted < 1 ? 1 : wanted > count - first ? count - first : wanted;
                next += taken;
            }
            const std::size_t missing = fetch(first, taken, http);
            if (missing < first + taken) {
                std::lock_guard<std::mutex> hold(lock);
                failed = missing < failed ? missing : failed;
            }
        }
    };
    const std::size_t threads = count < clients_.size() ? count : clients_.size();
    std::vector<std::thread> running;
    for (std::size_t i = 1; i < threads; ++i) {
        running.emplace_back(work, std::ref(*clients_[i]));
    }
    if (threads > 0) {
        work(*clients_[0]);
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    if (failed == count && next < count) {
        return next;  // stopped before it began them all
    }
    return failed;
}
