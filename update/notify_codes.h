// The notifications that the update worker posts to the front end: WM_UPDATE_NOTIFY carries
// one of the NOTIFY_* codes as its wParam and an argument as its lParam. Both front ends
// (the window and the terminal) read the same codes.
#pragma once

#include <cstdint>

#include "platform/notify.h"

// WM_USER + 1.
const unsigned WM_UPDATE_NOTIFY = platform::NOTIFY_MESSAGE;

enum UpdateNotifyCode {
    NOTIFY_DONE = 0,   // the run ended well; arg 0; hand off to the main launcher
    NOTIFY_ERROR = 1,  // the run failed, errorText holds the reason; arg 0
    // The package that the bars follow is now this one: the first in manifest order whose
    // transfer is not complete (several run at once). arg: package count << 16 | its 1-based
    // number; posted for every number in turn.
    NOTIFY_FILE_PROGRESS = 2,
    NOTIFY_TRANSFER_PROGRESS = 3,  // arg: percentage of that package, 0 to 100
    // Posted by the front ends' start-up when the configuration thread ended without starting
    // the worker; arg 0.
    NOTIFY_CONFIG_FAILED = 100,
    // The configuration or the server's manifest is being fetched and an attempt failed; arg:
    // the attempts made so far by that fetch, 1-based.
    NOTIFY_FETCH_ATTEMPTS = 101,
    // The bytes the whole update downloads; arg: packByteCount, 0 when a package's length is not
    // stated. Posted once, before the first NOTIFY_UPDATE_BYTES.
    NOTIFY_UPDATE_SIZE = 102,
    // The bytes of the whole update received so far (what earlier runs kept included); arg:
    // packByteCount. Posted when the count reaches another whole per cent of the size, after
    // TRANSFER_BYTES_INTERVAL_MS without one while bytes arrive, and when a package completes.
    NOTIFY_UPDATE_BYTES = 103,
    // An item is about to be unpacked and installed; arg as NOTIFY_FILE_PROGRESS (count and
    // 1-based number).
    NOTIFY_INSTALL_PROGRESS = 104,
    // Another process is updating this installation and the run waits for it (arg 1), or has
    // stopped waiting (arg 0).
    NOTIFY_WAITING_FOR_LOCK = 105,
    // A failed attempt of the configuration's, the manifest's or a package's fetch is followed
    // by a pause, which begins now; arg: its length in milliseconds. The next attempt starts
    // when it ends (a front end may count it down).
    NOTIFY_RETRY_PAUSE = 106,
    // A file of the installation (or of the staging folder) is held by another program and the
    // run waits for it to be let go (arg 1: the worker's heldFile() names it), or has stopped
    // waiting (arg 0), whether it was let go or not.
    NOTIFY_WAITING_FOR_FILE = 107,
};

// A byte count as one argument: below 2^26 exactly, above in units of 2^shift bytes (rounded
// down) with the shift in bits 26 to 30, so that a long of 32 bits carries counts up to about
// 2^57 bytes (an update of 100 GB to 2 KiB).
inline long packByteCount(std::uint64_t bytes) {
    unsigned shift = 0;
    while ((bytes >> shift) >= (1ull << 26)) {
        ++shift;
    }
    return static_cast<long>(shift << 26 | static_cast<std::uint32_t>(bytes >> shift));
}
inline std::uint64_t unpackByteCount(long arg) {
    const std::uint64_t value = static_cast<std::uint64_t>(arg) & ((1u << 26) - 1);
    return value << ((static_cast<unsigned long>(arg) >> 26) & 31);
}

// The longest time between two NOTIFY_UPDATE_BYTES while bytes arrive.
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
