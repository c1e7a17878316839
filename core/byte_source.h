// A source of bytes read in order, such as a connected socket or a buffer in memory. One thread
// uses a source at a time; the caller owns it. Results are counts, negative on failure, and a
// source that waits for its bytes gives up after the given time-out (negative: no limit).
#pragma once

#include <cstdint>

// Size of the caller's line buffer for ByteSource::readLine.
const int BYTE_SOURCE_LINE_BUFFER = 1500;

// For readLine implementations that take one byte at a time: after byte `pos` of `buffer` has
// been stored, the line's length when that byte ends it (its "\n" or "\r\n" replaced by NULs)
// or fills the buffer, and -1 when the line goes on.
inline std::int32_t lineEndsAt(char* buffer, std::int32_t pos) {
    if (buffer[pos] == '\n') {
        buffer[pos] = 0;
        if (pos > 0 && buffer[pos - 1] == '\r') {
            buffer[pos - 1] = 0;
            return pos - 1;
        }
        return pos;
    }
    if (pos + 1 == BYTE_SOURCE_LINE_BUFFER - 1) {
        buffer[pos + 1] = 0;
        return pos + 1;
    }
    return -1;
}

class ByteSource {
public:
    // Reads one line into a BYTE_SOURCE_LINE_BUFFER-byte buffer, taking no byte past the
    // terminator. The length without "\n" or "\r\n" (the buffer holds the text and a NUL),
    // 1,499 for a longer line (the rest stays for the next call), -1 when nothing arrived
    // within the time-out, -2 when the source is closed or failed.
    virtual std::int32_t readLine(char* buffer, std::int32_t timeoutMs) = 0;
    // Reads up to `length` bytes: the count read (fewer when a wait ran out), -1 when the source
    // is closed or fails first, 0 for length <= 0.
    virtual std::int32_t readExact(void* buffer, std::int32_t length, std::int32_t timeoutMs) = 0;
    // Reads what is at hand, at most `capacity` bytes: the count (> 0), 0 when nothing arrived
    // within the time-out, -1 when the source is closed or failed.
    virtual std::int32_t readSome(void* buffer, std::int32_t capacity, std::int32_t timeoutMs) = 0;
    // Drops what is left: every later read reports the source closed.
    virtual void close() = 0;

protected:
    ~ByteSource() = default;
};
