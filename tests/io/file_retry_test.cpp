#include "io/file_retry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "io/file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(FileRetrySchedule, GrowsToThreeSecondsAndEndsAfterAboutTwelve) {
    const unsigned expected[] = {100, 200, 400, 800, 1600, 3000, 3000, 3000};
    unsigned total = 0;
    for (unsigned retry = 1; retry <= 8; ++retry) {
        EXPECT_EQ(fileRetryPauseMs(retry), expected[retry - 1]) << retry;
        total += fileRetryPauseMs(retry);
    }
    EXPECT_EQ(total, 12100u);
    for (unsigned retry : {0u, 9u, 10u, 100u, 4000000000u}) {
        EXPECT_EQ(fileRetryPauseMs(retry), 0u) << retry;
    }
}

struct Observed : FileWaitObserver {
    std::vector<std::string> events;
    void fileWaitBegins(const std::string& path) override { events.push_back("begins " + path); }
    void fileWaitEnds() override { events.push_back("ends"); }
};

// An operation that fails `failures` times with `kind`, then succeeds.
struct Flaky {
    platform::FileErrorKind kind;
    unsigned failures;
    unsigned calls = 0;
    bool operator()() {
        if (calls++ < failures) {
            platform::setLastFileError({kind, 40 + static_cast<long>(kind)});
            return false;
        }
        return true;
    }
};

TEST(FileRetry, WaitsWhileTheFileIsHeldAndNoLonger) {
    const struct {
        const char* what;
        platform::FileErrorKind kind;
        unsigned failures;
        unsigned calls;
        std::vector<unsigned> pauses;
        platform::FileErrorKind result;
        std::vector<std::string> events;
    } cases[] = {
        {"at once", platform::FILE_ERROR_IN_USE, 0, 1, {}, platform::FILE_ERROR_NONE, {}},
        {"let go after two pauses",
         platform::FILE_ERROR_IN_USE,
         2,
         3,
         {100, 200},
         platform::FILE_ERROR_NONE,
         {"begins data/a.dat", "ends"}},
        {"denied, then let go",
         platform::FILE_ERROR_ACCESS_DENIED,
         1,
         2,
         {100},
         platform::FILE_ERROR_NONE,
         {"begins data/a.dat", "ends"}},
        {"held all along: nine attempts, then its error",
         platform::FILE_ERROR_IN_USE,
         100,
         9,
         {100, 200, 400, 800, 1600, 3000, 3000, 3000},
         platform::FILE_ERROR_IN_USE,
         {"begins data/a.dat", "ends"}},
        {"a full disk does not pass",
         platform::FILE_ERROR_DISK_FULL,
         100,
         1,
         {},
         platform::FILE_ERROR_DISK_FULL,
         {}},
        {"a long path does not pass",
         platform::FILE_ERROR_PATH_TOO_LONG,
         100,
         1,
         {},
         platform::FILE_ERROR_PATH_TOO_LONG,
         {}},
        {"a missing file does not pass",
         platform::FILE_ERROR_NOT_FOUND,
         100,
         1,
         {},
         platform::FILE_ERROR_NOT_FOUND,
         {}},
        {"other failures do not pass",
         platform::FILE_ERROR_OTHER,
         100,
         1,
         {},
         platform::FILE_ERROR_OTHER,
         {}},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        Observed observed;
        std::vector<unsigned> pauses;
        FileRetry retry;
        retry.pause = [&pauses](unsigned ms) { pauses.push_back(ms); };
        retry.observer = &observed;
        Flaky operation{c.kind, c.failures};
        const platform::FileError error =
            retryFileOperation(retry, "data/a.dat", [&operation] { return operation(); });
        EXPECT_EQ(operation.calls, c.calls) << c.what;
        EXPECT_EQ(pauses, c.pauses) << c.what;
        EXPECT_EQ(error.kind, c.result) << c.what;
        EXPECT_EQ(platform::lastFileError().kind, c.result) << c.what;
        EXPECT_EQ(observed.events, c.events) << c.what;
        // One line when the wait begins, with the system's code.
        const std::string line = "data/a.dat is held by another program, waiting: system error " +
                                 std::to_string(40 + c.kind) + " (" +
                                 platform::fileErrorKindName(c.kind) + ")";
        EXPECT_EQ(capture.count(line), c.events.empty() ? 0 : 1) << c.what;
    }
}

TEST(FileRetry, TheScheduleIsTheCallers) {
    unsigned calls = 0;
    FileRetry retry;
    retry.schedule = [](unsigned attempt) { return attempt <= 2 ? 1u : 0u; };
    retry.pause = [](unsigned) {};
    const platform::FileError error = retryFileOperation(retry, "x", [&calls] {
        ++calls;
        platform::setLastFileError({platform::FILE_ERROR_IN_USE, 32});
        return false;
    });
    EXPECT_EQ(calls, 3u);
    EXPECT_EQ(error.kind, platform::FILE_ERROR_IN_USE);
    EXPECT_EQ(error.code, 32);
}

}  // namespace

namespace {

// An operation that fails without the system's word (its own check refused) is not waited for.
TEST(FileRetry, AFailureWithoutAReasonIsNoWait) {
    unsigned calls = 0;
    FileRetry retry;
    retry.pause = [](unsigned) { ADD_FAILURE() << "paused"; };
    platform::setLastFileError({});
    const platform::FileError error = retryFileOperation(retry, "x", [&calls] {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(error.kind, platform::FILE_ERROR_OTHER);
}

}  // namespace
