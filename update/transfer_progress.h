// What the update's package transfers have done, told to the front end: the whole update's
// bytes (NOTIFY_UPDATE_SIZE once, then NOTIFY_UPDATE_BYTES as they grow) and the package the
// bars follow, the first one in manifest order whose transfer is not complete
// (NOTIFY_FILE_PROGRESS for each in turn, NOTIFY_TRANSFER_PROGRESS with its percentage).
// Thread-safe: the transfer threads report into it at once; it posts under its lock, so its
// notifications arrive in the order it decided them. Times are the callers' (monotonic ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class TransferProgress {
public:
    typedef std::function<void(unsigned code, long arg)> Post;

    // `sizes`: each package's stated length, in manifest order; 0 when not stated (the whole
    // update's size is then unknown).
    TransferProgress(const std::vector<std::uint64_t>& sizes, Post post);

    // Posts the update's size and the first package (nothing for an empty update).
    void begin(std::int64_t nowMs);
    // Package `index` holds `held` bytes of `expected` (0 when not known): what earlier attempts
    // or runs kept included; a lower count than before means it started over.
    void received(std::size_t index, std::uint64_t held, std::uint64_t expected,
                  std::int64_t nowMs);
    // Package `index` is complete with `bytes` bytes (all of it, whether it arrived now or was
    // kept from an earlier run).
    void completed(std::size_t index, std::uint64_t bytes, std::int64_t nowMs);
    // Posts `code` with `arg` in line with the progress' own notifications.
    void post(unsigned code, long arg);

    std::uint64_t total() const { return total_; }

private:
    void postBytes(std::int64_t nowMs, bool always);
    void postPercent();

    std::mutex lock_;
    Post post_;
    std::vector<std::uint64_t> sizes_;
    std::vector<std::uint64_t> held_;
    std::vector<std::uint64_t> expected_;
    std::vector<bool> complete_;
    std::uint64_t total_ = 0;  // 0 when unknown
    std::uint64_t done_ = 0;
    std::size_t first_ = 0;  // the first package not complete
    // What was posted last.
    bool bytesPosted_ = false;
    std::uint64_t bytesPostedValue_ = 0;
    std::int64_t bytesPostedAt_ = 0;
    std::uint32_t percentPosted_ = 0;
};
