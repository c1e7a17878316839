#include "update/transfer_progress.h"

#include "update/notify_codes.h"

TransferProgress::TransferProgress(const std::vector<std::uint64_t>& sizes, Post post)
    : post_(post),
      sizes_(sizes),
      held_(sizes.size(), 0),
      expected_(sizes.size(), 0),
      complete_(sizes.size(), false) {
    for (std::uint64_t size : sizes) {
        if (size == 0) {
            total_ = 0;
            break;
        }
        total_ += size;
    }
}

void TransferProgress::begin(std::int64_t nowMs) {
    std::lock_guard<std::mutex> hold(lock_);
    if (sizes_.empty()) {
        return;
    }
    post_(NOTIFY_UPDATE_SIZE, packByteCount(total_));
    post_(NOTIFY_FILE_PROGRESS, packFileProgress(sizes_.size(), 1));
    postBytes(nowMs, true);
}

void TransferProgress::received(std::size_t index, std::uint64_t held, std::uint64_t expected,
                                std::int64_t nowMs) {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = done_ - held_[index] + held;
    held_[index] = held;
    expected_[index] = expected;
    postBytes(nowMs, false);
    if (index == first_) {
        postPercent();
    }
}

void TransferProgress::completed(std::size_t index, std::uint64_t bytes, std::int64_t nowMs) {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = done_ - held_[index] + bytes;
    held_[index] = bytes;
    expected_[index] = bytes;
    complete_[index] = true;
    if (index == first_) {
        postPercent();
    }
    postBytes(nowMs, true);
    // The bars move on through every package that is complete by now, one number at a time.
    while (first_ < complete_.size() && complete_[first_]) {
        if (++first_ < complete_.size()) {
            post_(NOTIFY_FILE_PROGRESS, packFileProgress(complete_.size(), first_ + 1));
            percentPosted_ = 0;
            postPercent();
        }
    }
}

void TransferProgress::post(unsigned code, long arg) {
    std::lock_guard<std::mutex> hold(lock_);
    post_(code, arg);
}

void TransferProgress::postBytes(std::int64_t nowMs, bool always) {
    // Whole per cent of the size: the count shown keeps up with the bars.
    const auto percentOf = [this](std::uint64_t bytes) {
        return total_ == 0 ? 0 : bytes * 100 / total_;
    };
    if (bytesPosted_ && done_ == bytesPostedValue_) {
        return;
    }
    if (!always && bytesPosted_ && percentOf(done_) == percentOf(bytesPostedValue_) &&
        nowMs - bytesPostedAt_ < TRANSFER_BYTES_INTERVAL_MS && done_ != total_) {
        return;
    }
    post_(NOTIFY_UPDATE_BYTES, packByteCount(done_));
    bytesPosted_ = true;
    bytesPostedValue_ = done_;
    bytesPostedAt_ = nowMs;
}

void TransferProgress::postPercent() {
    if (first_ >= complete_.size()) {
        return;
    }
    const std::uint64_t length = expected_[first_] != 0 ? expected_[first_] : sizes_[first_];
    std::uint32_t percent = 0;
    if (complete_[first_]) {
        percent = 100;
    } else if (length != 0) {
        percent = static_cast<std::uint32_t>(held_[first_] * 100 / length);
        percent = percent > 100 ? 100 : percent;
    }
    if (percent != percentPosted_) {
        post_(NOTIFY_TRANSFER_PROGRESS, static_cast<long>(percent));
        percentPosted_ = percent;
    }
}
