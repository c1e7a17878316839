#include "shell/run_status.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Posted {
    unsigned code;
    long arg;
};

struct StatusCase {
    const char* what;
    std::vector<Posted> posted;  // arriving 250 ms apart
    RunPhase phase;
    std::uint32_t attempts;
    ProgressState progress;  // count, number, percent
    std::uint64_t received;
    std::uint64_t total;
};

TEST(RunStatusTest, Table) {
    const long pkg42 = packFileProgress(4, 2);
    const StatusCase cases[] = {
        {"nothing yet: loading", {}, RunPhase::Loading, 0, {0, 0, 0}, 0, 0},
        {"failed attempts while loading",
         {{NOTIFY_FETCH_ATTEMPTS, 1}, {NOTIFY_FETCH_ATTEMPTS, 2}},
         RunPhase::Loading,
         2,
         {0, 0, 0},
         0,
         0},
        {"downloading the second of four: the whole update's bytes",
         {{NOTIFY_FETCH_ATTEMPTS, 3},
          {NOTIFY_UPDATE_SIZE, packByteCount(4000)},
          {NOTIFY_FILE_PROGRESS, packFileProgress(4, 1)},
          {NOTIFY_UPDATE_BYTES, packByteCount(900)},
          {NOTIFY_FILE_PROGRESS, pkg42},
          {NOTIFY_UPDATE_BYTES, packByteCount(1400)},
          {NOTIFY_TRANSFER_PROGRESS, 50}},
         RunPhase::Downloading,
         3,
         {4, 2, 50},
         1400,
         4000},
        {"a new package keeps the update's counts",
         {{NOTIFY_UPDATE_SIZE, packByteCount(4000)},
          {NOTIFY_FILE_PROGRESS, packFileProgress(4, 1)},
          {NOTIFY_UPDATE_BYTES, packByteCount(900)},
          {NOTIFY_FILE_PROGRESS, pkg42}},
         RunPhase::Downloading,
         0,
         {4, 2, 0},
         900,
         4000},
        {"an update of 100 GB",
         {{NOTIFY_UPDATE_SIZE, packByteCount(100ull << 30)},
          {NOTIFY_FILE_PROGRESS, packFileProgress(3000, 1)},
          {NOTIFY_UPDATE_BYTES, packByteCount(40ull << 30)}},
         RunPhase::Downloading,
         0,
         {3000, 1, 0},
         40ull << 30,
         100ull << 30},
        {"installing the first of four: the overall bar from the install",
         {{NOTIFY_FILE_PROGRESS, packFileProgress(4, 4)},
          {NOTIFY_TRANSFER_PROGRESS, 100},
          {NOTIFY_INSTALL_PROGRESS, packFileProgress(4, 1)}},
         RunPhase::Installing,
         0,
         {4, 1, 0},
         0,
         0},
        {"the configuration failed; nothing after it counts",
         {{NOTIFY_FETCH_ATTEMPTS, 999}, {NOTIFY_CONFIG_FAILED, 0}, {NOTIFY_FILE_PROGRESS, pkg42}},
         RunPhase::ConfigFailed,
         999,
         {0, 0, 0},
         0,
         0},
        {"a failed download keeps its bars",
         {{NOTIFY_FILE_PROGRESS, pkg42},
          {NOTIFY_TRANSFER_PROGRESS, 30},
          {NOTIFY_ERROR, 0},
          {NOTIFY_TRANSFER_PROGRESS, 60}},
         RunPhase::Failed,
         0,
         {4, 2, 30},
         0,
         0},
        {"the manifest fetch failed while loading",
         {{NOTIFY_FETCH_ATTEMPTS, 10}, {NOTIFY_ERROR, 0}},
         RunPhase::Failed,
         10,
         {0, 0, 0},
         0,
         0},
        {"done and unknown codes change nothing",
         {{NOTIFY_FILE_PROGRESS, pkg42}, {NOTIFY_DONE, 0}, {77, 5}},
         RunPhase::Downloading,
         0,
         {4, 2, 0},
         0,
         0},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunStatus status;
        std::int64_t now = 1000;
        for (const Posted& p : c.posted) {
            status.take(p.code, p.arg, now);
            now += 250;
        }
        EXPECT_EQ(status.phase, c.phase);
        EXPECT_EQ(status.failed(),
                  c.phase == RunPhase::ConfigFailed || c.phase == RunPhase::Failed);
        EXPECT_EQ(status.failedAttempts, c.attempts);
        EXPECT_EQ(status.progress.packageCount, c.progress.packageCount);
        EXPECT_EQ(status.progress.packageNumber, c.progress.packageNumber);
        EXPECT_EQ(status.progress.packagePercent, c.progress.packagePercent);
        EXPECT_EQ(status.meter.received, c.received);
        EXPECT_EQ(status.meter.total, c.total);
    }
}

TEST(RunStatusTest, WaitingForAFileComesAndGoesInAnyPhase) {
    RunStatus status;
    status.take(NOTIFY_INSTALL_PROGRESS, packFileProgress(2, 1), 0);
    status.take(NOTIFY_WAITING_FOR_FILE, 1, 10);
    EXPECT_TRUE(status.waitingForFile);
    EXPECT_EQ(status.phase, RunPhase::Installing);
    status.take(NOTIFY_WAITING_FOR_FILE, 0, 20);
    EXPECT_FALSE(status.waitingForFile);
    EXPECT_EQ(status.progress.packageNumber, 1u);
}

// The byte counts reach the meter with their arrival times.
TEST(RunStatusTest, ByteCountsGiveTheSpeed) {
    RunStatus status;
    status.take(NOTIFY_UPDATE_SIZE, packByteCount(100000), 0);
    status.take(NOTIFY_FILE_PROGRESS, packFileProgress(1, 1), 0);
    status.take(NOTIFY_UPDATE_BYTES, packByteCount(20000), 1000);
    TransferFigures figures = transferFigures(status.meter, 1000);
    EXPECT_TRUE(figures.rateKnown);
    EXPECT_DOUBLE_EQ(figures.bytesPerSecond, 20000);
    EXPECT_TRUE(figures.timeKnown);
    EXPECT_EQ(figures.secondsLeft, 4u);
}

TEST(RunStatusTest, APauseBeforeTheNextAttemptCountsDown) {
    RunStatus status;
    EXPECT_EQ(status.retrySecondsLeft(0), 0u);
    status.take(NOTIFY_RETRY_PAUSE, 2500, 1000);
    const struct {
        std::int64_t atMs;
        std::uint32_t seconds;
    } cases[] = {{1000, 3}, {1001, 3}, {2500, 1}, {3499, 1}, {3500, 0}, {9000, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(status.retrySecondsLeft(c.atMs), c.seconds) << c.atMs;
    }
}

TEST(ByteCounts, TravelInOneArgument) {
    const struct {
        std::uint64_t bytes;
        std::uint64_t arrives;  // what unpacks on the other side
    } cases[] = {
        {0, 0},
        {1, 1},
        {(1u << 26) - 1, (1u << 26) - 1},
        {1u << 26, 1u << 26},
        {(1u << 26) + 1, 1u << 26},    // rounded down to 2 bytes
        {100ull << 30, 100ull << 30},  // 100 GB, to 2 KiB
        {(100ull << 30) + 2047, 100ull << 30},
        {(1ull << 57) - 1, ((1ull << 26) - 1) << 31},
    };
    for (const auto& c : cases) {
        const long arg = packByteCount(c.bytes);
        EXPECT_GE(arg, 0) << c.bytes;
        EXPECT_LE(static_cast<std::uint64_t>(arg), 0x7FFFFFFFu) << c.bytes;
        EXPECT_EQ(unpackByteCount(arg), c.arrives) << c.bytes;
    }
}

}  // namespace
