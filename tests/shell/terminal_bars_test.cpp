#include <gtest/gtest.h>
#include <string>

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

}  // namespace
