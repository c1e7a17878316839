#include "core/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

std::string formatString(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    return std::string(buffer);
}

std::string intToString(std::int32_t value) {
    return formatString("%d", static_cast<int>(value));
}

std::string uintToString(std::uint32_t value) {
    return formatString("%u", static_cast<unsigned>(value));
}

std::int32_t hexToInt(const std::string& text) {
    std::size_t begin = 0;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        begin = 1;
    }
    std::uint32_t sum = 0;
    unsigned shift = 0;
    for (std::size_t i = text.size(); i > begin; --i, shift += 4) {
        char c = text[i - 1];
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return 0;
        }
        // Digits beyond the eighth are shifted out of the 32-bit sum.
        if (shift < 32) {
            sum += digit << shift;
        }
    }
    if (negative) {
        sum = 0u - sum;
    }
    return static_cast<std::int32_t>(sum);
}

std::int64_t readDecimal(const char* text) {
    const std::int64_t limit = 1000000000000LL;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value < limit ? value * 10 + (*text - '0') : limit;
        if (value > limit) {
            value = limit;
        }
    }
    return negative ? -value : value;
}

bool splitFirst(std::string& text, const std::string& separator, std::string& head) {
    std::size_t at = text.find(separator);
    if (at == std::string::npos) {
        return false;
    }
    head = text.substr(0, at);
    text.erase(0, at + separator.size());
    return true;
}

void splitAll(std::vector<std::string>& list, const std::string& separator,
              const std::string& source) {
    std::string rest = source;
    std::string head;
    while (splitFirst(rest, separator, head)) {
        list.push_back(head);
    }
    if (!rest.empty()) {
        list.push_back(rest);
    }
}

namespace {

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

bool readUnsignedDecimal(const std::string& text, std::uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (result > (UINT64_MAX - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

std::string lowerHex(const std::uint8_t* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

bool isLowerHex(const std::string& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        c = lowerAscii(c);
    }
    return text;
}

bool hasControlByte(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upperAscii(a[i]) != upperAscii(b[i])) {
            return false;
        }
    }
    return true;
}

void trimSpaces(std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    std::size_t last = text.find_last_not_of(' ');
    if (first != 0 || last != text.size() - 1) {
        text = text.substr(first, last - first + 1);
    }
}

std::string makeString(const char* text) {
    return text == nullptr ? std::string() : text;
}

namespace {

char emptyText[1] = {0};
// Starts above zero and is never released to 0, so it is never freed.
CiString::Rep emptyRep{emptyText, {1}, 0};

}  // namespace

CiString::CiString(const char* text) {
    std::size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length == 0) {
        rep_ = &emptyRep;
        rep_->count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    void* block = std::malloc(sizeof(Rep) + length + 1);
    if (block == nullptr) {
        rep_ = &emptyRep;
        rep_->count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    char* chars = static_cast<char*>(block) + sizeof(Rep);
    std::memcpy(chars, text, length + 1);
    rep_ = new (block) Rep{chars, {1}, static_cast<std::int32_t>(length)};
}

CiString::CiString(const CiString& other) : rep_(other.rep_) {
    rep_->count.fetch_add(1, std::memory_order_relaxed);
}

CiString& CiString::operator=(const CiString& other) {
    if (rep_ != other.rep_) {
        other.rep_->count.fetch_add(1, std::memory_order_relaxed);
        drop();
        rep_ = other.rep_;
    }
    return *this;
}

CiString::~CiString() {
    drop();
}

void CiString::drop() {
    if (rep_->count.fetch_sub(1, std::memory_order_acq_rel) == 1 && rep_ != &emptyRep) {
        rep_->~Rep();
        std::free(rep_);
    }
}

bool CiString::operator==(const CiString& other) const {
    if (rep_ == other.rep_) {
        return true;
    }
    if (rep_->length != other.rep_->length) {
        return false;
    }
    for (std::int32_t i = 0; i < rep_->length; ++i) {
        char a = rep_->text[i];
        if (lowerAscii(a) != lowerAscii(other.rep_->text[i])) {
            return false;
        }
        if (a == 0) {
            break;
        }
    }
    return true;
}
