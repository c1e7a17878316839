// The log-server datagram: little-endian length, category and level (4 bytes each), then the
// record line (CR LF included, no terminating 0). Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

struct LogDatagram {
    std::int32_t length;  // bytes of the line carried
    std::int32_t category;
    std::int32_t level;
    std::string line;
};

// Writes the datagram for `line` (cut to `maxLine` bytes) into `out`; returns its size.
// `out` must hold 12 + maxLine bytes.
int encodeLogDatagram(unsigned char* out, int maxLine, int category, int level,
                      const std::string& line);

// Reads a received datagram. False, with `error` saying why, when it is shorter than its
// header or its length field does not match its size.
bool decodeLogDatagram(const unsigned char* data, int size, LogDatagram* out, std::string* error);
