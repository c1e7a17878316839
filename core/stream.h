// Byte streams. Stream is the abstract stream with separate read and write positions;
// MemStream is a fixed-size, reference-counted memory buffer followed by one 0 byte, made in
// one heap allocation. A MemStream belongs to one thread at a time. Failures are results:
// create() gives null, write/read/seek give false and change nothing.
#pragma once

#include <cstdint>

#include "core/ref.h"

enum StreamState { STREAM_END = 2, STREAM_OK = 4 };

class Stream {
public:
    Stream() : state(STREAM_OK) {}
    virtual ~Stream() {}

    virtual bool ready(int value) = 0;
    virtual std::uint32_t writePos() = 0;
    virtual bool seekWrite(std::uint32_t pos) = 0;
    virtual bool seekRead(std::uint32_t pos) = 0;
    virtual std::uint32_t size() = 0;
    // Reads a length byte L, then L bytes, into `out` (at least 256 bytes) followed by 0.
    // When the stream runs out first, `out` holds the empty text.
    virtual void readString(char* out);
    // Writes the text's length (cut to maxLen) as one byte, then the text's bytes.
    virtual bool writeString(const char* text, int maxLen);
    virtual bool write(std::uint32_t len, const void* data) = 0;
    virtual bool read(std::uint32_t len, void* out) = 0;
    virtual int status() { return 0; }

    int state;  // STREAM_OK, or STREAM_END once reading has reached the end of the data
};

class MemStream : public CReferenced, public Stream {
public:
    // A new stream of `size` bytes with count 0 (content not initialised, the byte after it 0);
    // null when the size cannot be allocated.
    static MemStream* create(std::uint32_t size);

    virtual std::uint8_t* data() { return buffer_; }

    bool ready(int value) override;
    std::uint32_t writePos() override { return writePos_; }
    bool seekWrite(std::uint32_t pos) override;
    bool seekRead(std::uint32_t pos) override;
    std::uint32_t size() override { return size_; }
    bool write(std::uint32_t len, const void* data) override;
    bool read(std::uint32_t len, void* out) override;

    std::uint32_t readPos() const { return readPos_; }

    // The object and its buffer are one block of the process heap.
    static void operator delete(void* block);

private:
    explicit MemStream(std::uint32_t size);
    ~MemStream() override {}

    std::uint32_t writePos_;
    std::uint32_t readPos_;
    std::uint32_t size_;
    std::uint8_t* buffer_;
};
