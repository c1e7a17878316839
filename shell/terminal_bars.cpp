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

// "  retry in 3 s" while a fetch's next attempt is awaited.
std::string retryText(const RunStatus& status, std::int64_t nowMs) {
    const std::uint32_t seconds = status.retrySecondsLeft(nowMs);
    return seconds == 0 ? std::string() : "  retry in " + std::to_string(seconds) + " s";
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

std::string terminalStatusLine(const RunStatus& status, std::int64_t nowMs) {
    if (status.waitingForFile && !status.failed()) {
        return "waiting for " + status.heldFile + ": another program holds it, close the game";
    }
    switch (status.phase) {
        case RunPhase::Loading:
            if (status.waitingForLock) {
                return "waiting for another update of this game to finish...";
            }
            if (status.failedAttempts == 0) {
                return "loading...";
            }
            return "loading...  attempts: " + std::to_string(status.failedAttempts) +
                   retryText(status, nowMs);
        case RunPhase::Downloading: {
            TransferFigures figures = transferFigures(status.meter, nowMs);
            std::string line =
                "speed   " + (figures.rateKnown ? rateText(figures.bytesPerSecond) : "-");
            if (figures.timeKnown) {
                line += "  " + durationText(figures.secondsLeft) + " left";
            }
            return line + "  " + byteAmountText(status.meter.received, status.meter.total) +
                   retryText(status, nowMs);
        }
        case RunPhase::Installing:
            return "installing " + std::to_string(status.progress.packageNumber) + "/" +
                   std::to_string(status.progress.packageCount);
        case RunPhase::ConfigFailed:
        case RunPhase::Failed:
            break;
    }
    return std::string();
}
