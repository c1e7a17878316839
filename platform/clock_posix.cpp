#include "platform/clock.h"

#include <time.h>

namespace platform {

WallClock clockNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return WallClock{static_cast<std::int64_t>(ts.tv_sec),
                     static_cast<std::int32_t>(ts.tv_nsec / 1000000)};
}

std::int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool clockLocalTime(std::int64_t seconds, std::tm* out) {
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
}

}  // namespace platform
