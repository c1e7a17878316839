// The log call: levels, categories, per-category output configuration and the formatted calls.
// LogInit (logsink/log_sinks.h) installs the hook and opens the sinks; LogSetOutputs configures the
// outputs on the main thread before other threads start. After that any thread may log.
#pragma once

#include <cstdint>

#include "core/ref.h"

enum LogLevel { LOG_FATAL = 0, LOG_ERR = 1, LOG_WARN = 2, LOG_DEBUG = 3, LOG_INFO = 4 };

enum LogCategory {
    LOG_CAT_MAIN = 0,
    LOG_CAT_GRAPHIC = 1,
    LOG_CAT_ROLE = 2,
    LOG_CAT_ANIMATION = 3,
    LOG_CAT_SCRIPT = 4,
    LOG_CAT_NETWORK = 5,
    LOG_CAT_PHYX = 6,
    LOG_CAT_PLUGIN = 7,
    LOG_CAT_RES = 8,
    LOG_CAT_GUI = 9,
    LOG_CAT_SOUND = 10,
};

enum LogOutput { LOG_OUT_FILE = 2, LOG_OUT_LOGSERVER = 4, LOG_OUT_REPORTSERVER = 8 };

const int LOG_LEVEL_COUNT = 5;
const int LOG_CATEGORY_COUNT = 11;

// Names written into records; null outside the tables.
const char* LogLevelName(int level);
const char* LogCategoryName(int category);

namespace zu {

// Output configuration of one category: an output set per level and the lowest level written.
class CLogOut : public CReferenced {
public:
    explicit CLogOut(std::int32_t threshold) : masks{0, 0, 0, 0, 0}, threshold(threshold) {}

    std::int32_t masks[LOG_LEVEL_COUNT];
    std::int32_t threshold;  // a record is written only when its level >= threshold
};

}  // namespace zu

// Receives every finished text; empty until LogInit.
typedef void (*LogHookFunction)(int category, int level, const char* text);
extern LogHookFunction g_logHook;

// One slot per category, empty until LogSetOutputs fills it.
extern RefPtr<zu::CLogOut> g_logOutputs[LOG_CATEGORY_COUNT];

// Formats (at most 4,095 characters, cut beyond) and hands the text to g_logHook.
// Does nothing while the hook is empty or the format is null.
void LogPrint(int category, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same at level LOG_ERR, with at most 2,047 characters.
void LogPrintErr(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));

// For every category: sets the threshold to `level` and adds the outputs named in the
// comma-separated list ("FILE", "LOGSERVER", "REPORTSERVER", any case) to the level's set.
// Levels outside 0 to 4 are ignored.
void LogSetOutputs(int level, const char* outputs);
