#include "core/stream.h"

#include <cstdlib>
#include <cstring>
#include <new>

void Stream::readString(char* out) {
    std::uint8_t length = 0;
    if (!read(1, &length) || !read(length, out)) {
        out[0] = 0;
        return;
    }
    out[length] = 0;
}

bool Stream::writeString(const char* text, int maxLen) {
    int length = text == nullptr ? 0 : static_cast<int>(std::strlen(text));
    if (length > maxLen) {
        length = maxLen;
    }
    std::uint8_t lengthByte = static_cast<std::uint8_t>(length);
    bool ok = write(1, &lengthByte);
    if (length != 0) {
        ok = write(static_cast<std::uint32_t>(length), text);
    }
    return ok;
}

MemStream* MemStream::create(std::uint32_t size) {
    // Header, size bytes and the trailing 0 must fit the address space: refuse sizes whose
    // total would wrap around.
    const std::size_t header = sizeof(MemStream);
    if (static_cast<std::uint64_t>(size) + 1 + header > SIZE_MAX) {
        return nullptr;
    }
    void* block = std::malloc(header + static_cast<std::size_t>(size) + 1);
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) MemStream(size);
}

void MemStream::operator delete(void* block) {
    std::free(block);
}

MemStream::MemStream(std::uint32_t size)
    : writePos_(0),
      readPos_(0),
      size_(size),
      buffer_(reinterpret_cast<std::uint8_t*>(this) + sizeof(MemStream)) {
    buffer_[size] = 0;
    if (size == 0) {
        state = STREAM_END;
    }
}

bool MemStream::ready(int) {
    return true;
}

bool MemStream::seekWrite(std::uint32_t pos) {
    if (pos >= size_) {
        return false;
    }
    writePos_ = pos;
    return true;
}

bool MemStream::seekRead(std::uint32_t pos) {
    if (pos >= size_) {
        return false;
    }
    readPos_ = pos;
    return true;
}

bool MemStream::write(std::uint32_t len, const void* data) {
    if (len > size_ - writePos_) {
        return false;
    }
    if (len != 0) {
        std::memcpy(buffer_ + writePos_, data, len);
    }
    writePos_ += len;
    return true;
}

bool MemStream::read(std::uint32_t len, void* out) {
    if (len > size_ - readPos_) {
        return false;
    }
    if (len != 0) {
        std::memcpy(out, buffer_ + readPos_, len);
    }
    readPos_ += len;
    if (readPos_ == size_) {
        state = STREAM_END;
    }
    return true;
}
