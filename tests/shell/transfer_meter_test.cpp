#include "shell/transfer_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(TransferTextTest, Table) {
    const struct {
        double rate;
        const char* text;
    } rates[] = {
        {0, "0.0 KB/s"},
        {400, "0.4 KB/s"},
        {9.94 * 1024, "9.9 KB/s"},
        {9.96 * 1024, "10 KB/s"},
        {850 * 1024.0, "850 KB/s"},
        {999.4 * 1024, "999 KB/s"},
        {999.6 * 1024, "1.0 MB/s"},  // never "1000 KB/s"
        {1.26 * 1048576, "1.3 MB/s"},
        {12.34 * 1048576, "12.3 MB/s"},
    };
    for (const auto& c : rates) {
        EXPECT_EQ(rateText(c.rate), c.text) << c.rate;
    }
    const struct {
        std::uint64_t bytes;
        const char* text;
    } counts[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {512 * 1024, "512 KB"},
        {1023 * 1024, "1.0 MB"},
        {3565158, "3.4 MB"},
        {1023ull << 20, "1023.0 MB"},
        {(1024ull << 20) - 1, "1.0 GB"},  // never "1024.0 MB"
        {UINT32_MAX, "4.0 GB"},
        {100ull << 30, "100.0 GB"},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
    }
    EXPECT_EQ(byteAmountText(1536, 0), "2 KB");
    EXPECT_EQ(byteAmountText(1258291, 10485760), "1.2 MB / 10.0 MB");
    EXPECT_EQ(byteAmountText(0, 900), "0 B / 900 B");
    EXPECT_EQ(byteAmountText(3ull << 30, 100ull << 30), "3.0 GB / 100.0 GB");
    const struct {
        std::uint32_t seconds;
        const char* text;
    } durations[] = {
        {0, "0:00"},       {7, "0:07"},       {754, "12:34"},       {3599, "59:59"},
        {3600, "1:00:00"}, {3723, "1:02:03"}, {359999, "99:59:59"},
    };
    for (const auto& c : durations) {
        EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
    }
}

// One step of a meter's life.
struct Step {
    enum Kind { START, TOTAL, SAMPLE } kind;
    std::uint32_t value;  // TOTAL: the length; SAMPLE: the bytes so far
    std::int64_t atMs;
};

struct MeterCase {
    const char* what;
    std::vector<Step> steps;
    std::int64_t askedAtMs;
    bool rateKnown;
    double rate;
    bool timeKnown;
    std::uint32_t secondsLeft;
};

TEST(TransferMeterTest, Table) {
    const MeterCase cases[] = {
        {"nothing measured yet",
         {{Step::START, 0, 0}, {Step::TOTAL, 1000, 10}},
         100,
         false,
         0,
         false,
         0},
        {"steady 100 KB/s on 1000 KB: 900 KB left, 9 s",
         {{Step::START, 0, 0},
          {Step::TOTAL, 1024000, 10},
          {Step::SAMPLE, 25600, 250},
          {Step::SAMPLE, 51200, 500},
          {Step::SAMPLE, 76800, 750},
          {Step::SAMPLE, 102400, 1000}},
         1000,
         true,
         102400,
         true,
         9},
        {"samples closer than 200 ms wait for the next one",
         {{Step::START, 0, 0}, {Step::SAMPLE, 1000, 50}, {Step::SAMPLE, 1500, 150}},
         150,
         false,
         0,
         false,
         0},
        {"the folded sample spans the short ones",
         {{Step::START, 0, 0}, {Step::SAMPLE, 1000, 50}, {Step::SAMPLE, 3000, 300}},
         300,
         true,
         10000,
         false,
         0},
        {"a faster sample moves the speed by its share of 2 s",
         {{Step::START, 0, 0}, {Step::SAMPLE, 5000, 500}, {Step::SAMPLE, 25000, 1000}},
         1000,
         true,
         17500,
         false,
         0},
        {"a sample of 2 s or more replaces the speed",
         {{Step::START, 0, 0}, {Step::SAMPLE, 5000, 500}, {Step::SAMPLE, 125000, 3500}},
         3500,
         true,
         40000,
         false,
         0},
        {"stalled for 4 s: nothing came since, the speed shown is 0 and no time is told",
         {{Step::START, 0, 0}, {Step::TOTAL, 90000, 0}, {Step::SAMPLE, 10000, 1000}},
         5000,
         true,
         0,
         false,
         0},
        {"stalled, but bytes came in pieces too small to fold: they count",
         {{Step::START, 0, 0},
          {Step::TOTAL, 90000, 0},
          {Step::SAMPLE, 10000, 1000},
          {Step::SAMPLE, 10100, 1100}},
         5000,
         true,
         25,
         true,
         3196},
        {"within 2 s of the last sample the speed stands",
         {{Step::START, 0, 0}, {Step::TOTAL, 90000, 0}, {Step::SAMPLE, 10000, 1000}},
         2900,
         true,
         10000,
         true,
         8},
        {"the next package: counts from 0, the speed carries on, no length yet",
         {{Step::START, 0, 0},
          {Step::TOTAL, 10000, 0},
          {Step::SAMPLE, 10000, 1000},
          {Step::START, 0, 1100}},
         1100,
         true,
         10000,
         false,
         0},
        {"the gap before the next package's bytes counts against the speed",
         {{Step::START, 0, 0},
          {Step::SAMPLE, 10000, 1000},
          {Step::START, 0, 1000},
          {Step::SAMPLE, 2000, 2000}},
         2000,
         true,
         6000,
         false,
         0},
        {"a count lower than the last: the transfer started over from 0",
         {{Step::START, 0, 0}, {Step::SAMPLE, 5000, 500}, {Step::SAMPLE, 1000, 1000}},
         1000,
         true,
         8000,
         false,
         0},
        {"all bytes in: no time left",
         {{Step::START, 0, 0}, {Step::TOTAL, 5000, 0}, {Step::SAMPLE, 5000, 500}},
         500,
         true,
         10000,
         true,
         0},
        {"no length announced: no time left",
         {{Step::START, 0, 0}, {Step::TOTAL, 0, 0}, {Step::SAMPLE, 5000, 500}},
         500,
         true,
         10000,
         false,
         0},
        {"over 99:59:59 left: not told",
         {{Step::START, 0, 0}, {Step::TOTAL, 4000000, 0}, {Step::SAMPLE, 5, 500}},
         500,
         true,
         10,
         false,
         0},
        {"below 1 byte a second: not told",
         {{Step::START, 0, 0}, {Step::TOTAL, 4000, 0}, {Step::SAMPLE, 0, 500}},
         500,
         true,
         0,
         false,
         0},
        {"bytes before any start mark the meter",
         {{Step::SAMPLE, 1000, 100}, {Step::SAMPLE, 3000, 300}},
         300,
         true,
         10000,
         false,
         0},
    };
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.what);
        TransferMeter meter;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Step::START:
                    meter.startTransfer(step.atMs);
                    break;
                case Step::TOTAL:
                    meter.setTotal(step.value);
                    break;
                case Step::SAMPLE:
                    meter.sample(step.value, step.atMs);
                    break;
            }
        }
        TransferFigures figures = transferFigures(meter, c.askedAtMs);
        EXPECT_EQ(figures.rateKnown, c.rateKnown);
        EXPECT_NEAR(figures.bytesPerSecond, c.rate, 0.001);
        EXPECT_EQ(figures.timeKnown, c.timeKnown);
        EXPECT_EQ(figures.secondsLeft, c.secondsLeft);
    }
}

}  // namespace
