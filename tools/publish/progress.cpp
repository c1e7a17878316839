#include "tools/publish/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

ProgressFigures progressFigures(const PublishProgressState& state, double elapsedSeconds) {
    ProgressFigures figures;
    // Doubles, so that byte counts near the 64-bit limit cannot overflow a product.
    double fraction = 1;
    if (state.bytesTotal > 0) {
        fraction = static_cast<double>(state.bytesDone) / static_cast<double>(state.bytesTotal);
    } else if (state.filesTotal > 0) {
        fraction = static_cast<double>(state.filesDone) / static_cast<double>(state.filesTotal);
    }
    fraction = std::min(1.0, std::max(0.0, fraction));
    figures.percent = static_cast<int>(std::floor(fraction * 100));
    if (elapsedSeconds > 0) {
        figures.bytesPerSecond = static_cast<double>(state.bytesDone) / elapsedSeconds;
    }
    if (fraction >= 1) {
        figures.secondsLeft = 0;
    } else if (fraction > 0 && elapsedSeconds > 0) {
        // Scaled from the share done, which also covers a run of empty files.
        figures.secondsLeft =
            static_cast<std::int64_t>(std::ceil(elapsedSeconds * (1 - fraction) / fraction));
    }
    return figures;
}

std::string formatBytes(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 6) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    }
    return text;
}

std::string formatDuration(std::int64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string progressBarLine(const PublishProgressState& state, double elapsedSeconds,
                            unsigned columns) {
    const ProgressFigures figures = progressFigures(state, elapsedSeconds);
    const unsigned filled = columns * static_cast<unsigned>(figures.percent) / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(columns - filled, '.') + "]";
    char text[64];
    std::snprintf(text, sizeof text, " %3d%% ", figures.percent);
    line += text;
    line += std::to_string(state.filesDone) + "/" + std::to_string(state.filesTotal) + " files ";
    line += formatBytes(static_cast<double>(state.bytesDone)) + "/" +
            formatBytes(static_cast<double>(state.bytesTotal)) + " ";
    line += formatBytes(figures.bytesPerSecond) + "/s ";
    line += (figures.secondsLeft < 0 ? std::string("--:--") : formatDuration(figures.secondsLeft)) +
            " left";
    return line;
}
