// Wall clock, local time and a monotonic millisecond count. Thread-safe; no state.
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

// Milliseconds since an unspecified start; never goes back, whatever the wall clock does.
std::int64_t monotonicMs();

// Converts seconds since the epoch to local time; false when the system cannot.
bool clockLocalTime(std::int64_t seconds, std::tm* out);

}  // namespace platform
