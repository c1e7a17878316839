#include "tests/support/memory_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

MemorySource::MemorySource(std::string bytes, std::vector<std::size_t> pieces)
    : bytes_(std::move(bytes)), pieces_(std::move(pieces)) {
    if (pieces_.empty()) {
        pieces_.push_back(std::max<std::size_t>(bytes_.size(), 1));
    }
    pieceLeft_ = pieces_[0];
}

std::size_t MemorySource::receive(char* out, std::size_t capacity) {
    if (pieceLeft_ == 0) {
        piece_ = (piece_ + 1) % pieces_.size();
        pieceLeft_ = pieces_[piece_];
    }
    std::size_t n = std::min({capacity, pieceLeft_, bytes_.size() - pos_});
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    pieceLeft_ -= n;
    return n;
}

// The conventions are Connection's, so that the reader meets here what it meets on a socket.
std::int32_t MemorySource::readLine(char* buffer, std::int32_t timeoutMs) {
    timeouts_.push_back(timeoutMs);
    std::memset(buffer, 0, BYTE_SOURCE_LINE_BUFFER);
    std::int32_t pos = 0;
    for (;;) {
        if (closed_ || receive(buffer + pos, 1) == 0) {
            return -2;
        }
        const std::int32_t length = lineEndsAt(buffer, pos);
        if (length >= 0) {
            return length;
        }
        ++pos;
    }
}

std::int32_t MemorySource::readExact(void* buffer, std::int32_t length, std::int32_t timeoutMs) {
    timeouts_.push_back(timeoutMs);
    char* bytes = static_cast<char*>(buffer);
    std::int32_t done = 0;
    while (done < length) {
        std::size_t n =
            closed_ ? 0 : receive(bytes + done, static_cast<std::size_t>(length - done));
        if (n == 0) {
            return -1;
        }
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

std::int32_t MemorySource::readSome(void* buffer, std::int32_t capacity, std::int32_t timeoutMs) {
    timeouts_.push_back(timeoutMs);
    std::size_t n = closed_ || capacity <= 0
                        ? 0
                        : receive(static_cast<char*>(buffer), static_cast<std::size_t>(capacity));
    return n == 0 ? -1 : static_cast<std::int32_t>(n);
}
