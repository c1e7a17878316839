// Wall clock and local time. Thread-safe; no state.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

struct WallClock {
    std::int64_t seconds;       // since 1970-01-01 00:00 UTC
    std::int32_t milliseconds;  // 0 to 999
};

// The current time, as _ftime64 reads it on Windows.
WallClock clockNow();

// Converts seconds since the epoch to local time; false when the system cannot.
bool clockLocalTime(std::int64_t seconds, std::tm* out);

}  // namespace platform
