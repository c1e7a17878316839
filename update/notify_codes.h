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
    // The configuration or the server's manifest is being fetched and an attempt failed; arg:
    // the attempts made so far by that fetch, 1-based.
    NOTIFY_FETCH_ATTEMPTS = 101,
    // The current package's transfer announced its length; arg: bytes, 0 when unknown. Posted
    // before the first NOTIFY_TRANSFER_BYTES of the package and whenever the length changes.
    NOTIFY_TRANSFER_SIZE = 102,
    // Bytes of the current package received so far; arg: the count. Posted when the count
    // reaches another whole per cent of the length, after TRANSFER_BYTES_INTERVAL_MS without
    // one (a body without a length), and when the last byte arrives.
    NOTIFY_TRANSFER_BYTES = 103,
    // An item is about to be unpacked and installed; arg as NOTIFY_FILE_PROGRESS (count and
    // 1-based number).
    NOTIFY_INSTALL_PROGRESS = 104,
    // Another process is updating this installation and the run waits for it (arg 1), or has
    // stopped waiting (arg 0).
    NOTIFY_WAITING_FOR_LOCK = 105,
    // A file of the installation (or of the staging folder) is held by another program and the
    // run waits for it to be let go (arg 1: the worker's heldFile() names it), or has stopped
    // waiting (arg 0), whether it was let go or not.
    NOTIFY_WAITING_FOR_FILE = 106,
};

// A byte count as the argument of NOTIFY_TRANSFER_SIZE and NOTIFY_TRANSFER_BYTES: where a
// long has 32 bits, counts from 2 GiB on show as 2 GiB.
inline long transferBytesArg(std::uint64_t bytes) {
    const std::uint64_t most = static_cast<std::uint64_t>(~0ul >> 1);
    return static_cast<long>(bytes < most ? bytes : most);
}

// The longest time between two NOTIFY_TRANSFER_BYTES of one package while bytes arrive.
const long TRANSFER_BYTES_INTERVAL_MS = 200;

// The NOTIFY_FILE_PROGRESS (and NOTIFY_INSTALL_PROGRESS) argument of package `number`
// (1-based) out of `count`, and its parts: the one place where the two are packed and
// unpacked. Each part has 16 bits: above 65,535 packages count and number are scaled together
// (the number to at least 1), so the fraction that the bar shows stays right.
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
