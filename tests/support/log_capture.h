// Test helper: records every log text while it lives, by taking the log hook.
// Thread-safe; one capture at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct LogEntry {
    int category;
    int level;
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<LogEntry> entries() const;
    // Texts only, in order.
    std::vector<std::string> texts() const;
    // How many records carry exactly this text.
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    void clear();

private:
    static void hook(int category, int level, const char* text);

    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    void (*previous_)(int, int, const char*);
};
