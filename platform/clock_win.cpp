#include "platform/clock.h"

#include <windows.h>

#include <sys/timeb.h>
#include <time.h>

namespace platform {

WallClock clockNow() {
    __timeb64 tb{};
    _ftime64(&tb);
    return WallClock{static_cast<std::int64_t>(tb.time), static_cast<std::int32_t>(tb.millitm)};
}

std::int64_t monotonicMs() {
    return static_cast<std::int64_t>(GetTickCount64());
}

bool clockLocalTime(std::int64_t seconds, std::tm* out) {
    __time64_t t = seconds;
    return _localtime64_s(out, &t) == 0;
}

}  // namespace platform
