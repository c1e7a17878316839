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
    // Waits until every job is done; the result of each job by its number.
    const std::vector<PackageResult>& finish();
    // After finish(): for a job whose staged file could not be made or written, why (the
    // system's reason on the pool's thread); FILE_ERROR_NONE for the others.
    const std::vector<platform::FileError>& errors() const { return errors_; }

private:
    struct Job {
        std::size_t number;
        std::string packagePath;
        std::string stagedPath;
    };
    void work();
    static PackageResult unpack(const Job& job, platform::FileError& error);

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<PackageResult> results_;
    std::vector<platform::FileError> errors_;
    std::size_t pending_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};
