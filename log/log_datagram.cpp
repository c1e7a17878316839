#include "log/log_datagram.h"

#include <cstring>

#include "core/little_endian.h"
#include "core/text.h"

namespace {

void put32(unsigned char* at, std::int32_t value) {
    putLittleEndian(at, static_cast<std::uint32_t>(value), 4);
}

std::int32_t get32(const unsigned char* at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(getLittleEndian(at, 4)));
}

}  // namespace

int encodeLogDatagram(unsigned char* out, int maxLine, int category, int level,
                      const std::string& line) {
    int length = static_cast<int>(line.size());
    if (length > maxLine) {
        length = maxLine;
    }
    put32(out, length);
    put32(out + 4, category);
    put32(out + 8, level);
    std::memcpy(out + 12, line.data(), static_cast<std::size_t>(length));
    return 12 + length;
}

bool decodeLogDatagram(const unsigned char* data, int size, LogDatagram* out, std::string* error) {
    if (size < 12) {
        *error = formatString("datagram of %d bytes is shorter than its 12-byte header", size);
        return false;
    }
    out->length = get32(data);
    out->category = get32(data + 4);
    out->level = get32(data + 8);
    if (out->length < 0 || out->length != size - 12) {
        *error = formatString("datagram of %d bytes has a length field of %d (expected %d)", size,
                              static_cast<int>(out->length), size - 12);
        return false;
    }
    out->line.assign(reinterpret_cast<const char*>(data + 12),
                     static_cast<std::size_t>(out->length));
    return true;
}
