#include "tests/support/log_capture.h"

#include "log/log.h"

namespace {
LogCapture* active = nullptr;
}

LogCapture::LogCapture() : previous_(g_logHook) {
    active = this;
    g_logHook = &LogCapture::hook;
}

LogCapture::~LogCapture() {
    g_logHook = previous_;
    active = nullptr;
}

void LogCapture::hook(int category, int level, const char* text) {
    LogCapture* self = active;
    if (self == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->entries_.push_back(LogEntry{category, level, text});
}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    for (const LogEntry& e : entries()) {
        out.push_back(e.text);
    }
    return out;
}

int LogCapture::count(const std::string& text) const {
    int n = 0;
    for (const LogEntry& e : entries()) {
        n += e.text == text ? 1 : 0;
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}
