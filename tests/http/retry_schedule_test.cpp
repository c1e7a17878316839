// The schedule of pauses between attempts, as tables: the doubling ceiling and the draw within
// its upper half, and the pauses that Retry-After asks for.
#include "http/retry_schedule.h"

#include <gtest/gtest.h>

namespace {

TEST(RetryScheduleTest, PausesDoubleWithinTheirUpperHalf) {
    const RetrySchedule schedule;
    struct Case {
        std::uint32_t failures;
        std::uint32_t draw;
        std::uint32_t pause;
    } cases[] = {
        {1, 0, 250},
        {1, 250, 500},
        {1, 251, 250},
        {1, 0xFFFFFFFFu, 372},
        {2, 0, 500},
        {2, 500, 1000},
        {3, 0, 1000},
        {4, 0, 2000},
        {5, 0, 4000},
        {6, 0, 8000},
        {6, 8000, 16000},
        {7, 0, 15000},
        {7, 15000, 30000},
        {8, 0, 15000},
        {8, 15000, 30000},
        {40, 15000, 30000},
        {0xFFFFFFFFu, 7, 15007},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retryPauseMs(schedule, c.failures, c.draw), c.pause)
            << c.failures << " failures, draw " << c.draw;
    }
    // The draws for any failure count stay within the ceiling's upper half.
    for (std::uint32_t failures = 1; failures < 12; ++failures) {
        std::uint32_t lowest = 0xFFFFFFFFu;
        std::uint32_t highest = 0;
        for (std::uint32_t draw = 0; draw < 70000; draw += 7) {
            const std::uint32_t pause = retryPauseMs(schedule, failures, draw * 2654435761u);
            lowest = pause < lowest ? pause : lowest;
            highest = pause > highest ? pause : highest;
        }
        const std::uint32_t ceiling = failures >= 7 ? 30000 : 500u << (failures - 1);
        EXPECT_EQ(lowest, ceiling / 2) << failures;
        EXPECT_EQ(highest, ceiling) << failures;
    }
}

TEST(RetryScheduleTest, RetryAfter) {
    struct Case {
        const char* value;
        std::uint32_t ms;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"7", 7000},
        {" 12 ", 12000},
        {"30", 30000},
        {"31", 30000},
        {"99999999999999999999", 30000},
        {"-5", 0},
        {"1.5", 0},
        {"7s", 0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retryAfterMs(c.value, 30000), c.ms) << '"' << c.value << '"';
    }
}

}  // namespace
