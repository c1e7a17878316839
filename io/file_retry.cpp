#include "io/file_retry.h"

#include "io/file.h"
#include "log/log.h"
#include "platform/pause.h"

namespace {

const unsigned kFirstPauseMs = 100;
const unsigned kLongestPauseMs = 3000;
const unsigned kRetries = 8;

}  // namespace

unsigned fileRetryPauseMs(unsigned retry) {
    if (retry == 0 || retry > kRetries) {
        return 0;
    }
    // 100, 200, 400, 800, 1600, then 3000: 12.1 s over eight retries.
    const unsigned doubled = kFirstPauseMs << (retry - 1 < 5 ? retry - 1 : 5);
    return doubled < kLongestPauseMs ? doubled : kLongestPauseMs;
}

bool fileErrorMayPass(platform::FileErrorKind kind) {
    return kind == platform::FILE_ERROR_IN_USE || kind == platform::FILE_ERROR_ACCESS_DENIED;
}

platform::FileError retryFileOperation(const FileRetry& retry, const std::string& path,
                                       const std::function<bool()>& operation) {
    bool waiting = false;
    platform::FileError error;
    for (unsigned attempt = 1;; ++attempt) {
        if (operation()) {
            error = platform::FileError();
            break;
        }
        error = platform::lastFileError();
        if (error.kind == platform::FILE_ERROR_NONE) {
            error.kind = platform::FILE_ERROR_OTHER;  // a failure that left no reason
        }
        const unsigned pauseMs = fileErrorMayPass(error.kind) ? retry.schedule(attempt) : 0;
        if (pauseMs == 0) {
            break;
        }
        if (!waiting) {
            waiting = true;
            LogPrint(LOG_CAT_RES, LOG_ERR, "%s is held by another program, waiting: %s",
                     path.c_str(), fileErrorText(error).c_str());
            if (retry.observer != nullptr) {
                retry.observer->fileWaitBegins(path);
            }
        }
        if (retry.pause) {
            retry.pause(pauseMs);
        } else {
            platform::pauseMilliseconds(pauseMs);
        }
    }
    if (waiting && retry.observer != nullptr) {
        retry.observer->fileWaitEnds();
    }
    // What the observer did on the way does not stand for the operation's failure.
    platform::setLastFileError(error);
    return error;
}
