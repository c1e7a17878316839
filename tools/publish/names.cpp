#include "tools/publish/names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

#ifdef _WIN32
const unsigned kGbkCodePage = 936;
#else
bool convert(const char* to, const char* from, const std::string& text, std::string& out) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string in = text;
    out.assign(text.size() * 4 + 4, '\0');
    char* inPtr = &in[0];
    std::size_t inLeft = in.size();
    char* outPtr = &out[0];
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        return false;
    }
    out.resize(out.size() - outLeft);
    return true;
}
#endif

}  // namespace

bool gbkName(const std::filesystem::path& relative, std::string& gbk) {
#ifdef _WIN32
    const std::wstring wide = relative.generic_wstring();
    if (wide.empty()) {
        gbk.clear();
        return true;
    }
    BOOL defaulted = FALSE;
    const int size =
        WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, &defaulted);
    if (size <= 0 || defaulted) {
        return false;
    }
    gbk.assign(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                        static_cast<int>(wide.size()), &gbk[0], size, nullptr, &defaulted);
    return !defaulted;
#else
    return convert("GBK", "UTF-8", relative.generic_string(), gbk);
#endif
}

std::string programPath(const std::filesystem::path& path) {
#ifdef _WIN32
    std::string gbk;
    if (gbkName(path, gbk)) {
        return gbk;
    }
#endif
    return path.string();
}

const char* gbkNameProblem(const std::string& gbk) {
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        if (lead < 0x81 || lead == 0xFF || i + 1 == gbk.size()) {
            continue;
        }
        const char trail = gbk[++i];
        if (trail >= 'A' && trail <= 'Z') {
            return "a character's second GBK byte is a capital ASCII letter, which the client "
                   "lowers";
        }
        if (trail == '\\') {
            return "a character's second GBK byte is '\\', which the client takes as a separator";
        }
    }
    return nullptr;
}

std::string gbkForDisplay(const std::string& gbk) {
#ifdef _WIN32
    return gbk;
#else
    std::string utf8;
    return convert("UTF-8", "GBK", gbk, utf8) ? utf8 : gbk;
#endif
}
