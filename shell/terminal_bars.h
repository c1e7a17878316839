// The terminal's two progress bars (overall and package), drawn from the same state and fill
// rules as the splash window: each bar is the window's fill width scaled to the bar's columns.
// Pure functions; any thread.
#pragma once

#include <string>

#include "shell/progress_geometry.h"

// Widths of the window's fill images, which the fill rules are computed against.
const unsigned TERMINAL_OVERALL_FILL_WIDTH = 305;
const unsigned TERMINAL_PACKAGE_FILL_WIDTH = 225;

// "all   [#####.....]  3/40" and "file  [##########] 100%"; empty when packageCount is 0.
std::string terminalOverallLine(const ProgressState& state, unsigned columns);
std::string terminalPackageLine(const ProgressState& state, unsigned columns);
