#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "shell/terminal_bars.h"

namespace {

struct BarCase {
    std::uint32_t count, number, percent;
    const char* overall;
    const char* package;
};

// Ten columns: the window's fill widths (305 and 225 pixels) scaled down, remainders dropped.
TEST(TerminalBarsTest, FollowTheWindowsFillRules) {
    const BarCase cases[] = {
        {4, 2, 50, "all     [###.......] 2/4", "package [####......] 50%"},
        {3, 1, 1, "all     [..........] 1/3", "package [..........] 1%"},
        {4, 4, 100, "all     [##########] 4/4", "package [##########] 100%"},
        {4, 1, 100, "all     [##........] 1/4", "package [##########] 100%"},
        {1, 1, 0, "all     [..........] 1/1", "package [..........] 0%"},
    };
    for (const BarCase& c : cases) {
        ProgressState state;
        state.onFileProgress(c.count << 16 | c.number);
        state.onTransferProgress(c.percent);
        EXPECT_EQ(terminalOverallLine(state, 10), c.overall);
        EXPECT_EQ(terminalPackageLine(state, 10), c.package);
    }
}

TEST(TerminalBarsTest, NothingBeforeTheFirstPackageOrWithACountOfZero) {
    ProgressState state;
    state.onTransferProgress(40);
    EXPECT_EQ(terminalOverallLine(state, 10), "");
    state.onFileProgress(0 << 16 | 3);
    EXPECT_EQ(terminalPackageLine(state, 10), "");
}

TEST(TerminalBarsTest, StatusLineTellsWhatTheRunDoes) {
    struct Case {
        const char* what;
        std::vector<std::pair<unsigned, long>> posted;  // at 0 ms, 1000 ms, ...
        std::int64_t askedAtMs;
        const char* line;
    } cases[] = {
        {"loading", {}, 0, "loading..."},
        {"loading after failed attempts",
         {{NOTIFY_FETCH_ATTEMPTS, 4}},
         0,
         "loading...  attempts: 4"},
        {"loading, the next attempt awaited",
         {{NOTIFY_FETCH_ATTEMPTS, 4}, {NOTIFY_RETRY_PAUSE, 7500}},
         2000,
         "loading...  attempts: 4  retry in 7 s"},
        {"a package started, nothing measured",
         {{NOTIFY_UPDATE_SIZE, packByteCount(3145728)},
          {NOTIFY_FILE_PROGRESS, packFileProgress(2, 1)}},
         1000,
         "speed   -  0 B / 3.0 MB"},
        {"downloading 512 KB in 2 s: 256 KB/s, 10 s left",
         {{NOTIFY_UPDATE_SIZE, packByteCount(3145728)},
          {NOTIFY_FILE_PROGRESS, packFileProgress(2, 1)},
          {NOTIFY_UPDATE_BYTES, packByteCount(524288)}},
         2000,
         "speed   256 KB/s  0:10 left  512 KB / 3.0 MB"},
        {"a size not stated: 2 MB in 2 s",
         {{NOTIFY_UPDATE_SIZE, 0},
          {NOTIFY_FILE_PROGRESS, packFileProgress(2, 1)},
          {NOTIFY_UPDATE_BYTES, packByteCount(2097152)}},
         2000,
         "speed   1.0 MB/s  2.0 MB"},
        {"gigabytes: 3 GB of 100 GB in 2 s",
         {{NOTIFY_UPDATE_SIZE, packByteCount(100ull << 30)},
          {NOTIFY_FILE_PROGRESS, packFileProgress(3000, 1)},
          {NOTIFY_UPDATE_BYTES, packByteCount(3ull << 30)}},
         2000,
         "speed   1536.0 MB/s  1:05 left  3.0 GB / 100.0 GB"},
        {"installing", {{NOTIFY_INSTALL_PROGRESS, packFileProgress(4, 3)}}, 0, "installing 3/4"},
        {"failed: the error is told elsewhere", {{NOTIFY_CONFIG_FAILED, 0}}, 0, ""},
        {"waiting for a file while installing",
         {{NOTIFY_INSTALL_PROGRESS, packFileProgress(4, 3)}, {NOTIFY_WAITING_FOR_FILE, 1}},
         0,
         "waiting for data/map.dat: another program holds it, close the game"},
        {"waiting for a file while downloading",
         {{NOTIFY_FILE_PROGRESS, packFileProgress(2, 1)}, {NOTIFY_WAITING_FOR_FILE, 1}},
         0,
         "waiting for data/map.dat: another program holds it, close the game"},
        {"the file let go",
         {{NOTIFY_INSTALL_PROGRESS, packFileProgress(4, 3)},
          {NOTIFY_WAITING_FOR_FILE, 1},
          {NOTIFY_WAITING_FOR_FILE, 0}},
         0,
         "installing 3/4"},
        {"the wait ended in a failure", {{NOTIFY_WAITING_FOR_FILE, 1}, {NOTIFY_ERROR, 0}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunStatus status;
        status.heldFile = "data/map.dat";
        std::int64_t now = 0;
        for (const auto& p : c.posted) {
            status.take(p.first, p.second, now);
            now += 1000;
        }
        EXPECT_EQ(terminalStatusLine(status, c.askedAtMs), c.line);
    }
}

}  // namespace
