// Native handle types of the platform layer, switched in this one place.
// Callers hold these values opaquely and hand them back to the platform functions.
#pragma once

#include <cstdint>

namespace platform {

// A socket as the system gives it: SOCKET on Windows, a descriptor elsewhere. 0 means none.
using SocketHandle = std::uintptr_t;

}  // namespace platform
