// Test helper: a ByteSource over bytes in memory that hands them out in pieces, the way a
// socket's receives may cut an answer, and reports itself closed after the last byte, as a peer
// that closed would. Nothing waits: each read's time-out is only recorded. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_source.h"

class MemorySource : public ByteSource {
public:
    // `pieces`: the largest count each receive takes, in turn, starting again after the last
    // (each > 0); empty: all bytes form one piece.
    explicit MemorySource(std::string bytes, std::vector<std::size_t> pieces = {});

    std::int32_t readLine(char* buffer, std::int32_t timeoutMs) override;
    std::int32_t readExact(void* buffer, std::int32_t length, std::int32_t timeoutMs) override;
    std::int32_t readSome(void* buffer, std::int32_t capacity, std::int32_t timeoutMs) override;
    void close() override { closed_ = true; }

    // The bytes no read has taken (close() leaves the count as it was).
    std::size_t unread() const { return bytes_.size() - pos_; }
    bool closed() const { return closed_; }
    // The time-out of each read so far, in order.
    const std::vector<std::int32_t>& timeouts() const { return timeouts_; }

private:
    // One receive: copies at most `capacity` bytes of the current piece, 0 at the end.
    std::size_t receive(char* out, std::size_t capacity);

    std::string bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t pos_ = 0;
    std::size_t piece_ = 0;      // index into pieces_
    std::size_t pieceLeft_ = 0;  // bytes of the current piece not yet taken
    bool closed_ = false;
    std::vector<std::int32_t> timeouts_;
};
