// Unpacks downloaded packages on a few worker threads while the downloads go on. The update
// worker adds each package as soon as it has arrived and, once every download is done, waits
// for all of them and reads the results in the order it added them. add() and finish() belong
// to the update worker; the pool's threads touch only the files of the packages given to them.
// Memory: one decoder (its window at most the package's dictionary) per thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/package.h"
#include "platform/file_error.h"

class UnpackPool {
public:
    // Starts `threads` workers (at least one).
    explicit UnpackPool(int threads);
    // Waits for the workers: a pool is always finished before it goes.
    ~UnpackPool();
    UnpackPool(const UnpackPool&) = delete;
    UnpackPool& operator=(const UnpackPool&) = delete;

    // Queues the unpack of the package file into the staged file, whose bytes are on the
    // disk once it is done. After a failure neither the staged file nor, for a damaged package,
    // the package is kept. Returns the job's number: 0, 1, 2... in the order of the calls.
    std::size_t add(const std::string& packagePath, const std::string& stagedPath);
    // Queues a patch (io/vcdiff.h) of the file at `sourcePath` into the staged file, which
    // must come to `targetSize` bytes of SHA-256 `targetSha256`; anything else (the patch does
    // not apply, the result is other bytes) fails the job, logged, with nothing staged.
    std::size_t addPatch(const std::string& patchPath, const std::string& sourcePath,
                         const std::string& stagedPath, std::uint64_t targetSize,
                         const std::string& targetSha256);
    // Waits until every job is done; the result of each job by its number.
    const std::vector<PackageResult>& finish();
    // After finish(): for a job whose staged file could not be made or written, why (the
    // system's reason on the pool's thread); FILE_ERROR_NONE for the others.
    const std::vector<platform::FileError>& errors() const { return errors_; }

private:
    struct Job {
        std::size_t number;
        std::string packagePath;  // the package, or the patch
        std::string stagedPath;
        std::string sourcePath;  // a patch's: what it applies to; empty for a package
        std::uint64_t targetSize;
        std::string targetSha256;
    };
    std::size_t queue(const Job& job);
    void work();
    static PackageResult unpack(const Job& job, platform::FileError& error);
    static PackageResult patch(const Job& job);

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<PackageResult> results_;
    std::vector<platform::FileError> errors_;
    std::size_t pending_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};
