#include "http/retry_schedule.h"

#include "platform/clock.h"
#include "platform/pause.h"

std::uint32_t retryPauseMs(const RetrySchedule& schedule, std::uint32_t failures,
                           std::uint32_t draw) {
    std::uint64_t ceiling = schedule.firstMs;
    for (std::uint32_t n = 1; n < failures && ceiling < schedule.maxMs; ++n) {
        ceiling *= 2;
    }
    if (ceiling > schedule.maxMs) {
        ceiling = schedule.maxMs;
    }
    const std::uint64_t half = ceiling / 2;
    return static_cast<std::uint32_t>(half + draw % (ceiling - half + 1));
}

std::uint32_t retryAfterMs(const std::string& value, std::uint32_t maxMs) {
    const std::size_t first = value.find_first_not_of(" \t");
    const std::size_t last = value.find_last_not_of(" \t");
    if (first == std::string::npos) {
        return 0;
    }
    std::uint64_t seconds = 0;
    for (std::size_t i = first; i <= last; ++i) {
        if (value[i] < '0' || value[i] > '9') {
            return 0;
        }
        seconds = seconds * 10 + static_cast<std::uint64_t>(value[i] - '0');
        // Past the bound already: no need to read on (and no overflow either).
        if (seconds > maxMs) {
            return maxMs;
        }
    }
    const std::uint64_t ms = seconds * 1000;
    return static_cast<std::uint32_t>(ms < maxMs ? ms : maxMs);
}

SystemRetryClock::SystemRetryClock() : random_(std::random_device()()) {}

std::int64_t SystemRetryClock::nowMs() {
    return platform::monotonicMs();
}

void SystemRetryClock::pause(std::uint32_t ms) {
    platform::pauseMilliseconds(ms);
}

std::uint32_t SystemRetryClock::draw() {
    return static_cast<std::uint32_t>(random_());
}
