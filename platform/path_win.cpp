#include "platform/path_win.h"

#include <windows.h>

#include "platform/file_error_record.h"

namespace platform {

namespace {

const UINT kGbk = 936;

// CreateDirectoryW takes no path of MAX_PATH - 12 characters or more without the prefix.
const std::size_t kLongPath = MAX_PATH - 12;

bool hasPrefix(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

std::wstring extendedLength(const std::wstring& path) {
    if (hasPrefix(path, L"\\\\?\\") || hasPrefix(path, L"\\\\.\\")) {
        return path;
    }
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    if (hasPrefix(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

}  // namespace

bool wideFromGbk(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) {
        return true;
    }
    const int size = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(length));
    if (MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length) !=
        length) {
        return false;
    }
    // Not every system refuses every byte that is not GBK (Wine takes a lead byte without its
    // trail): bytes that do not come back as they were are not a name.
    std::string back(text.size(), '\0');
    return WideCharToMultiByte(kGbk, 0, wide.data(), length, &back[0], size, nullptr, nullptr) ==
               size &&
           back == text;
}

bool gbkFromWide(const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) {
        return true;
    }
    const int size = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                           0, nullptr, &lossy);
    if (length <= 0 || lossy) {
        return false;
    }
    text.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(), size, &text[0], length, nullptr,
                        &lossy);
    // What has no exact GBK form must not come back as another name.
    std::wstring back;
    return !lossy && wideFromGbk(text, back) && back == wide;
}

std::string gbkOrMarked(const std::wstring& wide) {
    std::string text;
    if (gbkFromWide(wide, text)) {
        return text;
    }
    text.clear();
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A surrogate pair is one character.
        const std::size_t units =
            (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size()) ? 2 : 1;
        std::string one;
        text += gbkFromWide(wide.substr(i, units), one) ? one : "?";
        i += units - 1;
    }
    return text;
}

std::wstring widePath(const std::string& path) {
    std::wstring wide;
    if (!wideFromGbk(path, wide)) {
        recordWindowsError(ERROR_NO_UNICODE_TRANSLATION);
        return std::wstring();
    }
    if (wide.empty()) {
        recordWindowsError(ERROR_PATH_NOT_FOUND);
        return wide;
    }
    for (wchar_t& c : wide) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return wide.size() >= kLongPath ? extendedLength(wide) : wide;
}

}  // namespace platform
