#include "shell/line_break.h"

#include <cstddef>

namespace {

bool breaksAfter(wchar_t c) {
    return c == L',' || c == 0xFF0C || c == 0x3001 || c == 0xFF1B;  // , ， 、 ；
}

std::size_t distance(std::size_t a, std::size_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

std::pair<std::wstring, std::wstring> brokenInTwo(const std::wstring& text) {
    const std::size_t end = text.find(L'\n');
    if (end != std::wstring::npos) {
        return {text.substr(0, end), text.substr(end + 1)};
    }
    if (text.size() < 2) {
        return {text, std::wstring()};
    }
    const std::size_t middle = text.size() / 2;
    std::size_t at = middle;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (breaksAfter(text[i]) && distance(i + 1, middle) <= text.size() / 4 &&
            (at == middle || distance(i + 1, middle) < distance(at, middle))) {
            at = i + 1;
        }
    }
    return {text.substr(0, at), text.substr(at)};
}
