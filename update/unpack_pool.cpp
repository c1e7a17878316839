#include "update/unpack_pool.h"

#include "platform/dir.h"
#include "platform/file_error.h"

UnpackPool::UnpackPool(int threads) {
    for (int i = 0; i < (threads < 1 ? 1 : threads); ++i) {
        threads_.emplace_back(&UnpackPool::work, this);
    }
}

UnpackPool::~UnpackPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

std::size_t UnpackPool::add(const std::string& packagePath, const std::string& stagedPath) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t number = results_.size();
    results_.push_back(PACKAGE_UNREADABLE);
    errors_.emplace_back();
    queue_.push_back(Job{number, packagePath, stagedPath});
    ++pending_;
    changed_.notify_all();
    return number;
}

const std::vector<PackageResult>& UnpackPool::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return pending_ == 0; });
    return results_;
}

void UnpackPool::work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        const Job job = queue_.front();
        queue_.pop_front();
        hold.unlock();
        platform::FileError error;
        const PackageResult result = unpack(job, error);
        hold.lock();
        results_[job.number] = result;
        errors_[job.number] = error;
        --pending_;
        changed_.notify_all();
    }
}

PackageResult UnpackPool::unpack(const Job& job, platform::FileError& error) {
    const PackageResult result = unpackPackageFile(job.packagePath, job.stagedPath);
    // The system's reason is this thread's, and taken before the clean-up below.
    if (result == PACKAGE_TARGET_UNCREATABLE || result == PACKAGE_WRITE_FAILED) {
        error = platform::lastFileError();
    }
    if (result != PACKAGE_UNPACKED) {
        platform::deleteFile(job.stagedPath);
    }
    if (result == PACKAGE_DAMAGED) {
        platform::deleteFile(job.packagePath);
    }
    return result;
}
