// When a client tries again after a failed attempt, and where its pauses come from. The
// schedule's functions are pure and thread-safe; a clock is used on one thread at a time.
#pragma once

#include <cstdint>
#include <random>
#include <string>

// The pauses between attempts. After the n-th failed attempt in a row the ceiling is
// firstMs × 2^(n-1), at most maxMs, and the pause is drawn at random from the upper half of
// the ceiling, so clients that failed together come back apart and never at once. A call
// gives up rather than begin a pause that would end more than maxWaitMs after the call began
// or after its last attempt that received bytes of a body (which also starts the doubling
// again).
struct RetrySchedule {
    std::uint32_t firstMs = 500;
    std::uint32_t maxMs = 30000;
    std::uint32_t maxWaitMs = 300000;
};

// The pause after `failures` failed attempts in a row (1 for the first), from a random draw:
// from ceiling / 2 to the ceiling, both included.
std::uint32_t retryPauseMs(const RetrySchedule& schedule, std::uint32_t failures,
                           std::uint32_t draw);

// The pause that a Retry-After header asks for: its delta-seconds, at most `maxMs`; 0 for an
// empty value, an HTTP date or anything else.
std::uint32_t retryAfterMs(const std::string& value, std::uint32_t maxMs);

// Where a client's pauses come from: the time, the pause itself and the random draw of its
// length. VHttp uses the system's unless its owner points it at another (tests, which must
// not sleep).
class RetryClock {
public:
    // Milliseconds that only go forward.
    virtual std::int64_t nowMs() = 0;
    virtual void pause(std::uint32_t ms) = 0;
    // A random 32-bit number.
    virtual std::uint32_t draw() = 0;

protected:
    ~RetryClock() = default;
};

// The system's monotonic clock and pause, and draws seeded from its random source.
class SystemRetryClock : public RetryClock {
public:
    SystemRetryClock();
    std::int64_t nowMs() override;
    void pause(std::uint32_t ms) override;
    std::uint32_t draw() override;

private:
    std::mt19937 random_;
};
