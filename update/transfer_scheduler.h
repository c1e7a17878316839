// The update's package transfers, several at once: up to `transfers` threads take the packages
// in manifest order, a few small ones at a time or one large one, each thread with an HTTP
// client of its own, so that each keeps its own connection to the server. The scheduler owns
// the threads and their clients; run() belongs to the update worker and returns only once every
// transfer it began has ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "http/vhttp.h"

class TransferScheduler {
public:
    // Fetches packages `first` to `first + count - 1` with `http`; the first of them that did
    // not arrive, or `first + count`. Called on the scheduler's threads, once for each package,
    // begun in order.
    typedef std::function<std::size_t(std::size_t first, std::size_t count, VHttp& http)> Fetch;
    // How many packages from `first` on one fetch takes (at least one).
    typedef std::function<std::size_t(std::size_t first)> Batch;

    // `transfers`: at most this many at once (at least one).
    explicit TransferScheduler(unsigned transfers);

    // The clients, one a thread, for the caller to set up before run() (a retry clock, say).
    std::vector<std::unique_ptr<VHttp>>& clients() { return clients_; }

    // Fetches packages 0 to count - 1, in batches as `batch` says. After a failure, or once
    // `stop` is set, begins no more and waits for those under way. The lowest index that did
    // not arrive, or `count`.
    std::size_t run(std::size_t count, const Batch& batch, const Fetch& fetch,
                    const std::atomic<bool>& stop);

private:
    std::vector<std::unique_ptr<VHttp>> clients_;
};
