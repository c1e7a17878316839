// The terminal's two progress bars (overall and package), drawn from the same state and fill
// rules as the splash window: each bar is the window's fill width scaled to the bar's columns;
// and the status line below them. Pure functions; any thread.
#pragma once

#include <string>

#include <cstdint>

#include "shell/progress_geometry.h"
#include "shell/run_status.h"

// Widths of the window's fill images, which the fill rules are computed against.
const unsigned TERMINAL_OVERALL_FILL_WIDTH = 305;
const unsigned TERMINAL_PACKAGE_FILL_WIDTH = 225;

// "all   [#####.....]  3/40" and "file  [##########] 100%"; empty when packageCount is 0.
std::string terminalOverallLine(const ProgressState& state, unsigned columns);
std::string terminalPackageLine(const ProgressState& state, unsigned columns);

// What the run does, at `nowMs`: "loading...", with "  attempts: N" once one failed;
// "speed   850 KB/s  0:12 left  1.2 MB / 3.4 MB" while downloading (a speed of "-" and no time
// left while unknown); "installing 2/4"; "waiting for NAME: another program holds it, close the
// game" whenever the run waits for a file (NAME as the status has it, GBK). Empty once the run
// failed: the error goes elsewhere.
std::string terminalStatusLine(const RunStatus& status, std::int64_t nowMs);
