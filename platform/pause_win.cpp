#include "platform/pause.h"

#include <windows.h>

namespace platform {

namespace {

// Auto-reset, never signalled, never closed; created once by the first caller.
HANDLE pauseEvent() {
    static HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return event;
}

}  // namespace

void pauseMilliseconds(unsigned milliseconds) {
    HANDLE event = pauseEvent();
    if (event != nullptr) {
        WaitForSingleObject(event, milliseconds);
    } else {
        Sleep(milliseconds);
    }
}

}  // namespace platform
