// Little-endian integers in byte buffers, as the program's file and datagram formats store
// them. Pure functions; `bytes` is 1 to 8 and the buffer holds at least that many bytes.
#pragma once

#include <cstdint>

inline void putLittleEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint64_t getLittleEndian(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}
