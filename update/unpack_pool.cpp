#include "update/unpack_pool.h"

#include "io/vcdiff.h"
#include "log/log.h"
#include "platform/dir.h"
#include "platform/file_error.h"
#include "update/signing.h"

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
    return queue(Job{0, packagePath, stagedPath, std::string(), 0, std::string()});
}

std::size_t UnpackPool::addPatch(const std::string& patchPath, const std::string& sourcePath,
                                 const std::string& stagedPath, std::uint64_t targetSize,
                                 const std::string& targetSha256) {
    return queue(Job{0, patchPath, stagedPath, sourcePath, targetSize, targetSha256});
}

std::size_t UnpackPool::queue(const Job& job) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t number = results_.size();
    results_.push_back(PACKAGE_UNREADABLE);
    errors_.emplace_back();
    queue_.push_back(job);
    queue_.back().number = number;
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
    const PackageResult result =
        job.sourcePath.empty() ? unpackPackageFile(job.packagePath, job.stagedPath) : patch(job);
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

PackageResult UnpackPool::patch(const Job& job) {
    const DeltaStatus applied = applyPatchFile(job.packagePath, job.sourcePath, job.stagedPath);
    const char* problem = applied.result == DELTA_APPLIED ? nullptr : applied.reason;
    std::uint64_t size = 0;
    std::string sha256;
    // The installed file the patch started from may not be the one it was made for (a player
    // changed it): only the content the entry states is taken.
    if (problem == nullptr && (!fileDigest(job.stagedPath, size, sha256) ||
                               size != job.targetSize || sha256 != job.targetSha256)) {
        problem = "the result is not the content the manifest states";
    }
    if (problem == nullptr) {
        return PACKAGE_UNPACKED;
    }
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "Patch %s of %s not applied: %s", job.packagePath.c_str(),
             job.sourcePath.c_str(), problem);
    return applied.result == DELTA_WRITE_FAILED || applied.result == DELTA_TARGET_UNCREATABLE
               ? PACKAGE_WRITE_FAILED
               : PACKAGE_DAMAGED;
}
