// Decodes a gzip stream (one member, RFC 1952) piece by piece as a body arrives, into an
// HttpBody, and refuses output past a bound while it is produced, so a small body that decodes
// to a huge one is stopped at the bound. One decoder per body; used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class HttpBody;

enum class GzipStatus {
    MORE,      // every byte given was taken; the stream goes on
    DONE,      // the stream ended with the last byte given
    CORRUPT,   // not gzip, damaged (its check value included), or bytes after its end
    TOO_LONG,  // the decoded bytes would pass the bound; nothing past it was handed on
    NO_ROOM,   // the body refused the bytes, or zlib had no memory
};

class GzipDecoder {
public:
    explicit GzipDecoder(std::uint64_t maxOutput);
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decodes the next `size` bytes of the stream and appends what they give to `out`. After
    // anything but MORE the decoder stays where it is: DONE again for no bytes, CORRUPT for
    // more.
    GzipStatus feed(const void* data, std::size_t size, HttpBody& out);
    // The decoded bytes handed on so far.
    std::uint64_t produced() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
