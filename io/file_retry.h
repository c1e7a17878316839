// Retries of file operations that fail while another program holds a file for a while: the game
// or a virus scanner with a file open, the running game's own program. The schedule is a pure
// function; the pause and the observer are the caller's, so that tests need not sleep. Used on
// one thread at a time per FileRetry.
#pragma once

#include <functional>
#include <string>

#include "platform/file_error.h"

// The pause in milliseconds before retry `retry` (1-based) of an operation on a held file:
// growing from 100 ms to 3 s, about 12 s in all; 0 once the retries are used up.
unsigned fileRetryPauseMs(unsigned retry);

// Whether a failure of this kind may pass once another program lets go of the file: a sharing
// or lock violation, and a denied access (which Windows gives for a file open without sharing
// its deletion, or a program that runs).
bool fileErrorMayPass(platform::FileErrorKind kind);

// Told when a retried operation begins to wait for a file (after its first failure) and when
// the wait ends, whichever way.
class FileWaitObserver {
public:
    virtual void fileWaitBegins(const std::string& path) = 0;
    virtual void fileWaitEnds() = 0;

protected:
    ~FileWaitObserver() = default;
};

struct FileRetry {
    std::function<unsigned(unsigned retry)> schedule = fileRetryPauseMs;
    std::function<void(unsigned milliseconds)> pause;  // platform::pauseMilliseconds when empty
    FileWaitObserver* observer = nullptr;
};

// Runs `operation` until it succeeds, fails in a way that does not pass, or the schedule ends;
// `path` names the file it waits for (logged, and given to the observer). The operation is
// true on success; after a failure the thread's platform::lastFileError() tells why. The
// result is the error of the last attempt: kind FILE_ERROR_NONE when it succeeded.
platform::FileError retryFileOperation(const FileRetry& retry, const std::string& path,
                                       const std::function<bool()>& operation);
