// Test helper: a PackageSink that keeps what it is given and counts the calls; told to, it
// refuses to begin, or to take bytes past `refuseAfter` in all. One thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/package.h"

class RecordingSink : public PackageSink {
public:
    bool begin(std::uint64_t size) override {
        ++begins;
        stated = size;
        return !refuseBegin;
    }
    bool write(const std::uint8_t* data, std::size_t size) override {
        if (content.size() + size > refuseAfter) {
            return false;
        }
        content.append(reinterpret_cast<const char*>(data), size);
        ++pieces;
        largestPiece = std::max(largestPiece, size);
        return true;
    }

    bool refuseBegin = false;
    std::size_t refuseAfter = SIZE_MAX;
    int begins = 0;
    std::uint64_t stated = 0;
    std::string content;
    int pieces = 0;
    std::size_t largestPiece = 0;
};
