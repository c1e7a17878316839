// What the front ends know of the update run, built from the engine's notifications alone: the
// phase, the failed attempts of the fetch in progress, the bars' state and the transfer meter.
// Pure: take() is given the time the notification arrived. Belongs to the front end's thread.
#pragma once

#include <cstdint>
#include <string>

#include "shell/progress_geometry.h"
#include "shell/transfer_meter.h"

enum class RunPhase {
    Loading,       // the configuration and the server's manifest are fetched
    Downloading,   // packages are fetched (the bars and the meter)
    Installing,    // items are unpacked and installed (the overall bar)
    ConfigFailed,  // the configuration could not be had; nothing more comes
    Failed,        // the run reported an error (the worker's errorText); nothing more comes
};

struct RunStatus {
    RunPhase phase = RunPhase::Loading;
    std::uint32_t failedAttempts = 0;  // of the latest fetch while loading
    bool waitingForLock = false;       // while loading: another update of the game runs
    std::int64_t retryEndsMs = 0;      // when the pause before a fetch's next attempt ends
    // Another program holds a file that the run must replace, move or remove, and the run waits
    // for it; heldFile names it (relative to the installation, GBK): the front end sets it from
    // the worker's heldFile() when NOTIFY_WAITING_FOR_FILE 1 arrives.
    bool waitingForFile = false;
    std::string heldFile;
    ProgressState progress;  // downloads, then the install with its percentage at 0
    TransferMeter meter;

    // Takes the notification (code, arg) that arrived at `nowMs`. NOTIFY_DONE and unknown codes
    // change nothing; once failed, nothing does.
    void take(unsigned code, long arg, std::int64_t nowMs);
    bool failed() const { return phase == RunPhase::ConfigFailed || phase == RunPhase::Failed; }
    // Whole seconds until the next attempt of a fetch that failed, rounded up; 0 when none is
    // awaited at `nowMs`.
    std::uint32_t retrySecondsLeft(std::int64_t nowMs) const {
        return retryEndsMs <= nowMs
                   ? 0
                   : static_cast<std::uint32_t>((retryEndsMs - nowMs + 999) / 1000);
    }
};
