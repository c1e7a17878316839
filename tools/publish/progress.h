// The publisher's progress figures and the one-line bar drawn from them on a terminal: pure
// arithmetic on counts and elapsed time, no state and no clock of its own.
#pragma once

#include <cstdint>
#include <string>

struct PublishProgressState {
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesDone = 0;  // content of the items done
    std::uint64_t bytesTotal = 0;
    std::string item;  // the item done last
};

struct ProgressFigures {
    int percent = 0;                // by bytes; by files when there are no bytes
    double bytesPerSecond = 0;      // 0 before any time has passed
    std::int64_t secondsLeft = -1;  // -1 while the rate is unknown
};

ProgressFigures progressFigures(const PublishProgressState& state, double elapsedSeconds);

// "1.5 GiB", "12.0 MiB", "999 B": binary units, one decimal above bytes.
std::string formatBytes(double bytes);

// "0:07", "12:34", "1:02:03".
std::string formatDuration(std::int64_t seconds);

// The bar of `columns` cells, then the percentage, files, bytes, rate and time left; "--:--"
// while the time left is unknown.
std::string progressBarLine(const PublishProgressState& state, double elapsedSeconds,
                            unsigned columns);
