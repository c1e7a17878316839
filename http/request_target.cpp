#include "http/request_target.h"

#include <cstring>

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes a path carries as they are: RFC 3986's unreserved characters, its sub-delims,
// ':', '@' and the separator '/'.
bool travelsRaw(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
}

void appendEscape(std::string& out, char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    out += '%';
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0x0F];
}

}  // namespace

std::string encodeRequestPath(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        if (travelsRaw(c)) {
            out += c;
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

std::string encodeUriTarget(const std::string& uri) {
    const std::string target = uri.substr(0, uri.find('#'));
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        const bool escape = c == '%' && i + 2 < target.size() && isHexDigit(target[i + 1]) &&
                            isHexDigit(target[i + 2]);
        if (travelsRaw(c) || c == '?' || escape) {
            out += c;
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}
