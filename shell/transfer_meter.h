// The transfer figures that the front ends show for the whole update: a smoothed speed, the time
// left and byte counts, from the byte counts the engine posts and the times they arrived. Pure:
// every function takes the time it works at (platform::monotonicMs() in the programs); any thread.
#pragma once

#include <cstdint>
#include <string>

// Samples closer together than this are folded into the next one.
const std::int64_t METER_MIN_SAMPLE_MS = 200;
// A new sample moves the speed by its share of this time (an exponential average).
const std::int64_t METER_SMOOTHING_MS = 2000;
// With no byte counted for longer than this, the speed shown falls to what that pause allows.
const std::int64_t METER_STALL_MS = 2000;

// The update's transfer and the speed carried over from an earlier one.
struct TransferMeter {
    std::uint64_t total = 0;     // the transfer's length, 0 when unknown
    std::uint64_t received = 0;  // its bytes so far
    bool hasRate = false;
    double rate = 0;  // smoothed bytes per second, when hasRate
    // The last sample folded into the rate.
    bool marked = false;
    std::int64_t markMs = 0;
    std::uint64_t markBytes = 0;

    // A new transfer starts at `nowMs`: its counts start at 0, the speed carries on, and the
    // time to its first bytes counts against it.
    void startTransfer(std::int64_t nowMs);
    // The transfer's length, 0 when unknown.
    void setTotal(std::uint64_t bytes) { total = bytes; }
    // `bytes` of the transfer have arrived by `nowMs`. A count lower than the last one means the
    // transfer started over.
    void sample(std::uint64_t bytes, std::int64_t nowMs);
};

struct TransferFigures {
    bool rateKnown = false;
    double bytesPerSecond = 0;
    bool timeKnown = false;  // needs the rate, the length and a speed of 1 byte/s at least
    std::uint32_t secondsLeft = 0;
};

// What the meter tells at `nowMs`; a time left above 99:59:59 counts as unknown.
TransferFigures transferFigures(const TransferMeter& meter, std::int64_t nowMs);

// "0.4 KB/s", "850 KB/s", "1.2 MB/s" (1 KB = 1024 bytes).
std::string rateText(double bytesPerSecond);
// "900 B", "512 KB", "3.4 MB", "12.5 GB" (1 GB = 1,024 MB).
std::string byteCountText(std::uint64_t bytes);
// "3.4 MB / 10.0 MB", or the count alone when the total is unknown (0).
std::string byteAmountText(std::uint64_t received, std::uint64_t total);
// "0:07", "12:34", "1:02:03".
std::string durationText(std::uint32_t seconds);
