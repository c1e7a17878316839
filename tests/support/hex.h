// Test helper: bytes written as hex digits, and back. fromHex() expects an even count of
// digits in either case; the tests' fixed vectors are pasted this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> fromHex(const std::string& hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd count of hex digits");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return bytes;
}

// Fills a fixed-size array; throws when the count of bytes differs.
template <std::size_t N>
void fromHex(const std::string& hex, std::uint8_t (&out)[N]) {
    std::vector<std::uint8_t> bytes = fromHex(hex);
    if (bytes.size() != N) {
        throw std::invalid_argument("hex of another length");
    }
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = bytes[i];
    }
}

inline std::string toHex(const std::uint8_t* bytes, std::size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 15];
    }
    return hex;
}
