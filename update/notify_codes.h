// The notifications that the update worker posts to the front end: WM_UPDATE_NOTIFY carries
// one of the NOTIFY_* codes as its wParam and an argument as its lParam. Both front ends
// (the window and the terminal) read the same codes.
#pragma once

#include "platform/notify.h"

// WM_USER + 1.
const unsigned WM_UPDATE_NOTIFY = platform::NOTIFY_MESSAGE;

enum UpdateNotifyCode {
    NOTIFY_DONE = 0,               // the run ended well; arg 0; hand off to the main launcher
    NOTIFY_ERROR = 1,              // the run failed, errorText holds the reason; arg 0
    NOTIFY_FILE_PROGRESS = 2,      // arg: package count << 16 | 1-based number starting now
    NOTIFY_TRANSFER_PROGRESS = 3,  // arg: percentage of the current package, 0 to 100
};

// The parts of a NOTIFY_FILE_PROGRESS argument.
inline unsigned notifyPackageCount(long arg) {
    return (static_cast<unsigned long>(arg) >> 16) & 0xFFFF;
}
inline unsigned notifyPackageNumber(long arg) {
    return static_cast<unsigned long>(arg) & 0xFFFF;
}
