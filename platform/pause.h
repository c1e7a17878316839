// A timed pause of the calling thread. Thread-safe.
#pragma once

namespace platform {

// Waits `milliseconds` on a never-signalled event that the process creates once, on first use.
void pauseMilliseconds(unsigned milliseconds);

}  // namespace platform
