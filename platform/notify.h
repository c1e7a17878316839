// Notifications from worker threads to the thread that owns the front end.
// postNotify may be called by any thread at any time; notifications from one thread arrive in
// posting order. Windows: a posted window message; elsewhere: a queue drained by the receiver.
#pragma once

#include "platform/native_types.h"

namespace platform {

// The message number the notifications travel as (WM_USER + 1).
const unsigned NOTIFY_MESSAGE = 0x0400 + 1;

struct Notification {
    unsigned code;
    long arg;
};

// Posts (code, arg) to the target; never blocks. A target that is gone discards it.
void postNotify(NotifyTarget target, unsigned code, long arg);

// A receiver owned by the calling thread: a message-only window on Windows, a queue
// elsewhere. Front ends without a window of their own and tests use it. 0 on failure.
NotifyTarget notifyReceiverCreate();

// Takes the oldest notification of the receiver into *out, waiting at most `timeoutMs`
// (negative: without limit). False when none arrived in time. Owner thread only.
bool notifyReceive(NotifyTarget receiver, Notification* out, int timeoutMs);

// Destroys the receiver; later posts to it are discarded. Owner thread only.
void notifyReceiverClose(NotifyTarget receiver);

}  // namespace platform
