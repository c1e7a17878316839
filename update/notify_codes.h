// The notifications that the update worker posts to the front end: WM_UPDATE_NOTIFY carries
// one of the NOTIFY_* codes as its wParam and an argument as its lParam. Both front ends
// (the window and the terminal) read the same codes.
#pragma once

#include <cstdint>

#include "platform/notify.h"

// WM_USER + 1.
const unsigned WM_UPDATE_NOTIFY = platform::NOTIFY_MESSAGE;

enum UpdateNotifyCode {
    NOTIFY_DONE = 0,               // the run ended well; arg 0; hand off to the main launcher
    NOTIFY_ERROR = 1,              // the run failed, errorText holds the reason; arg 0
    NOTIFY_FILE_PROGRESS = 2,      // arg: package count << 16 | 1-based number starting now
    NOTIFY_TRANSFER_PROGRESS = 3,  // arg: percentage of the current package, 0 to 100
    // Posted by the front ends' start-up when the configuration thread ended without starting
    // the worker; arg 0.
    NOTIFY_CONFIG_FAILED = 100,
};

// The NOTIFY_FILE_PROGRESS argument of package `number` (1-based) out of `count`, and its
// parts: the one place where the two are packed and unpacked. Each part has 16 bits: above
// 65,535 packages count and number are scaled together (the number to at least 1), so the
// fraction that the bar shows stays right.
inline long packFileProgress(std::uint64_t count, std::uint64_t number) {
    if (count > 0xFFFF) {
        number = number * 0xFFFF / count;
        number = number == 0 ? 1 : number;
        count = 0xFFFF;
    }
    // Built unsigned: count × 65,536 does not fit a signed 32-bit long from 32,768 on.
    return static_cast<long>(static_cast<std::uint32_t>(count << 16 | number));
}
inline unsigned fileProgressCount(long arg) {
    return (static_cast<unsigned long>(arg) >> 16) & 0xFFFF;
}
inline unsigned fileProgressNumber(long arg) {
    return static_cast<unsigned long>(arg) & 0xFFFF;
}
