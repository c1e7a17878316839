#include "shell/terminal_bars.h"

namespace {

std::string bar(unsigned filled, unsigned total, unsigned columns) {
    unsigned cells =
        total == 0
            ? 0
            : static_cast<unsigned>(static_cast<unsigned long long>(filled) * columns / total);
    if (cells > columns) {
        cells = columns;
    }
    return "[" + std::string(cells, '#') + std::string(columns - cells, '.') + "]";
}

}  // namespace

std::string terminalOverallLine(const ProgressState& state, unsigned columns) {
    if (state.packageCount == 0) {
        return std::string();
    }
    unsigned fill = overallFillWidth(state, TERMINAL_OVERALL_FILL_WIDTH);
    return "all     " + bar(fill, TERMINAL_OVERALL_FILL_WIDTH, columns) + " " +
           std::to_string(state.packageNumber) + "/" + std::to_string(state.packageCount);
}

std::string terminalPackageLine(const ProgressState& state, unsigned columns) {
    if (state.packageCount == 0) {
        return std::string();
    }
    unsigned fill = packageFillWidth(state, TERMINAL_PACKAGE_FILL_WIDTH);
    return "package " + bar(fill, TERMINAL_PACKAGE_FILL_WIDTH, columns) + " " +
           std::to_string(state.packagePercent) + "%";
}
