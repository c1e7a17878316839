#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/text.h"

LogHookFunction g_logHook = nullptr;
RefPtr<zu::CLogOut> g_logOutputs[LOG_CATEGORY_COUNT];

namespace {

const char* const kLevelNames[LOG_LEVEL_COUNT] = {"FATAL", "ERR", "WARN", "DEBUG", "INFO"};
const char* const kCategoryNames[LOG_CATEGORY_COUNT] = {"MAIN",   "GRAPHIC", "ROLE", "ANIMATION",
                                                        "SCRIPT", "NETWORK", "PHYX", "PLUGIN",
                                                        "RES",    "GUI",     "SOUND"};

std::int32_t parseOutputs(const char* outputs) {
    std::string list = makeString(outputs);
    trimSpaces(list);
    std::vector<std::string> items;
    splitAll(items, ",", list);
    std::int32_t bits = 0;
    for (std::string& item : items) {
        trimSpaces(item);
        if (equalsNoCase(item, "FILE")) {
            bits |= LOG_OUT_FILE;
        } else if (equalsNoCase(item, "LOGSERVER")) {
            bits |= LOG_OUT_LOGSERVER;
        } else if (equalsNoCase(item, "REPORTSERVER")) {
            bits |= LOG_OUT_REPORTSERVER;
        }
    }
    return bits;
}

}  // namespace

const char* LogLevelName(int level) {
    return level >= 0 && level < LOG_LEVEL_COUNT ? kLevelNames[level] : nullptr;
}

const char* LogCategoryName(int category) {
    return category >= 0 && category < LOG_CATEGORY_COUNT ? kCategoryNames[category] : nullptr;
}

namespace {

// Formats into a buffer of `Size` bytes (longer texts are cut) and hands the text to the hook.
template <std::size_t Size>
void printToHook(int category, int level, const char* format, va_list args) {
    LogHookFunction hook = g_logHook;
    if (hook == nullptr || format == nullptr) {
        return;
    }
    char text[Size] = {};
    std::vsnprintf(text, sizeof text, format, args);
    hook(category, level, text);
}

}  // namespace

void LogPrint(int category, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printToHook<4096>(category, level, format, args);
    va_end(args);
}

void LogPrintErr(int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printToHook<2048>(category, LOG_ERR, format, args);
    va_end(args);
}

void LogSetOutputs(int level, const char* outputs) {
    if (level < 0 || level >= LOG_LEVEL_COUNT) {
        return;
    }
    for (int category = 0; category < LOG_CATEGORY_COUNT; ++category) {
        RefPtr<zu::CLogOut> out = g_logOutputs[category];
        if (!out) {
            out = new zu::CLogOut(level);
        }
        out->threshold = level;
        out->masks[level] |= parseOutputs(outputs);
        g_logOutputs[category] = out;
    }
}
