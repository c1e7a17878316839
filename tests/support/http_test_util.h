// Test helpers for the HTTP client's tests: a body pattern, reading a result, picking a
// request's header line, recording progress reports. Not thread-safe; for one test at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/vhttp.h"

// The whole body a request gave, as bytes.
inline std::string bodyOf(const RefPtr<MemStream>& result) {
    return std::string(reinterpret_cast<const char*>(result->data()), result->size());
}

// Bytes 0..n-1 of a pattern that shows a shifted or missing piece.
inline std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return s;
}

// The line of `request` that begins with `prefix`, or "" when there is none.
inline std::string lineStarting(const std::string& request, const std::string& prefix) {
    std::size_t at = request.find("\r\n" + prefix);
    if (at == std::string::npos) {
        return "";
    }
    at += 2;
    return request.substr(at, request.find("\r\n", at) - at);
}

// Keeps everything the client reports, in order: percentages, received counts with the
// announced length, failed attempts and pauses.
class Progress : public IHttpCallback {
public:
    void OnProgress(std::int32_t value) override { values.push_back(value); }
    void OnReceived(std::uint64_t received, std::uint64_t expected) override {
        pieces.emplace_back(received, expected);
    }
    void OnAttemptFailed(std::uint32_t attempts) override { failedAttempts.push_back(attempts); }
    void OnRetryPause(std::uint32_t ms) override { pauses.push_back(ms); }
    std::vector<int> values;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    std::vector<std::uint32_t> failedAttempts;
    std::vector<std::uint32_t> pauses;
};

// A retry clock that never sleeps: a pause moves its time on by its length and is recorded,
// and so does `step` at every reading of the time (an attempt that takes a while). Draws come
// from `draws` in turn, 0 once they run out.
class FakeRetryClock : public RetryClock {
public:
    std::int64_t nowMs() override {
        now += step;
        return now;
    }
    void pause(std::uint32_t ms) override {
        pauses.push_back(ms);
        now += ms;
    }
    std::uint32_t draw() override { return next < draws.size() ? draws[next++] : 0; }

    std::int64_t now = 0;
    std::int64_t step = 0;
    std::vector<std::uint32_t> draws;
    std::size_t next = 0;
    std::vector<std::uint32_t> pauses;
};
