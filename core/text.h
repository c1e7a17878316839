// Text utilities shared by the whole program. Strings are byte strings (code page 936 on the
// target systems); letter case is folded for ASCII letters only. The free functions keep no
// state and are re-entrant.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// printf-style formatting into a 1,024-byte buffer: at most 1,023 characters, longer output
// is cut.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string intToString(std::int32_t value);
std::string uintToString(std::uint32_t value);

// Value of a hexadecimal text with an optional leading '-', in 32-bit arithmetic; 0 for
// anything that is not one (and for the empty text).
std::int32_t hexToInt(const std::string& text);

// Cuts `text` at the first `separator`: `head` gets the bytes before it, `text` keeps those
// after it. False (nothing changed) when the separator does not occur.
bool splitFirst(std::string& text, const std::string& separator, std::string& head);

// Appends to `list` every piece of `source` between separators (empty ones too), and the rest
// after the last separator unless it is empty.
void splitAll(std::vector<std::string>& list, const std::string& separator,
              const std::string& source);

// A decimal number read as atoi reads it: leading white space, an optional sign, the digits up
// to the first other byte; no digits give 0. The magnitude is held at 10^12 instead of
// overflowing, so an overlong number is simply too large for every caller.
std::int64_t readDecimal(const char* text);

// A whole number of decimal digits only (no sign, no space, at least one digit) that fits 64
// bits; false, `value` unchanged, for anything else.
bool readUnsignedDecimal(const std::string& text, std::uint64_t& value);

// The bytes as lower-case hex digits, two per byte.
std::string lowerHex(const std::uint8_t* bytes, std::size_t size);
// Whether every byte of the text is a lower-case hex digit (true for the empty text).
bool isLowerHex(const std::string& text);

// The text with its ASCII letters lowered; every other byte unchanged.
std::string lowerAscii(std::string text);

// Whether the text holds a control byte (0x00 to 0x1F, or 0x7F), which no name, path or
// request line that the program builds from received text may carry.
bool hasControlByte(const std::string& text);

// Same length and same bytes after upper-casing ASCII letters.
bool equalsNoCase(const std::string& a, const std::string& b);

// Removes leading and trailing space characters (0x20 only).
void trimSpaces(std::string& text);

// The text, or the empty string for a null pointer.
std::string makeString(const char* text);

// An immutable text, compared without regard to ASCII letter case, whose representation is
// shared and reference-counted (atomically, so values may be copied on any thread). The empty
// text has one process-wide representation that is never freed.
class CiString {
public:
    CiString(const char* text = nullptr);  // NOLINT: implicit by design
    CiString(const CiString& other);
    CiString& operator=(const CiString& other);
    ~CiString();

    const char* c_str() const { return rep_->text; }
    std::int32_t length() const { return rep_->length; }

    bool operator==(const CiString& other) const;
    bool operator!=(const CiString& other) const { return !(*this == other); }

    struct Rep {
        char* text;
        std::atomic<std::int32_t> count;
        std::int32_t length;
    };
    // For tests: whether two values share one representation.
    bool sharesWith(const CiString& other) const { return rep_ == other.rep_; }

private:
    void drop();

    Rep* rep_;
};
