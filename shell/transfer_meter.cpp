#include "shell/transfer_meter.h"

#include <cmath>
#include <cstdio>

namespace {

const double kKilo = 1024.0;
const std::uint32_t kLongestShown = 99 * 3600 + 59 * 60 + 59;

std::string format(const char* pattern, double value) {
    char text[32];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

}  // namespace

void TransferMeter::startTransfer(std::int64_t nowMs) {
    total = 0;
    received = 0;
    markBytes = 0;
    if (!marked) {
        marked = true;
        markMs = nowMs;
    }
}

void TransferMeter::sample(std::uint64_t bytes, std::int64_t nowMs) {
    received = bytes;
    if (!marked) {
        marked = true;
        markMs = nowMs;
        markBytes = bytes;
        return;
    }
    if (bytes < markBytes) {
        markBytes = 0;
    }
    std::int64_t elapsed = nowMs - markMs;
    if (elapsed < METER_MIN_SAMPLE_MS) {
        return;
    }
    double now = static_cast<double>(bytes - markBytes) * 1000.0 / static_cast<double>(elapsed);
    if (!hasRate) {
        rate = now;
        hasRate = true;
    } else {
        double weight = static_cast<double>(elapsed) / static_cast<double>(METER_SMOOTHING_MS);
        rate += (now - rate) * (weight < 1.0 ? weight : 1.0);
    }
    markMs = nowMs;
    markBytes = bytes;
}

TransferFigures transferFigures(const TransferMeter& meter, std::int64_t nowMs) {
    TransferFigures figures;
    if (!meter.hasRate) {
        return figures;
    }
    double rate = meter.rate;
    std::int64_t elapsed = nowMs - meter.markMs;
    if (elapsed > METER_STALL_MS && meter.received >= meter.markBytes) {
        // The rate was last folded long ago: what has come since bounds it.
        double since = static_cast<double>(meter.received - meter.markBytes) * 1000.0 /
                       static_cast<double>(elapsed);
        if (since < rate) {
            rate = since;
        }
    }
    figures.rateKnown = true;
    figures.bytesPerSecond = rate;
    if (meter.total == 0) {
        return figures;
    }
    if (meter.received >= meter.total) {
        figures.timeKnown = true;
        return figures;
    }
    if (rate < 1.0) {
        return figures;
    }
    double seconds = std::ceil(static_cast<double>(meter.total - meter.received) / rate);
    if (seconds <= kLongestShown) {
        figures.timeKnown = true;
        figures.secondsLeft = static_cast<std::uint32_t>(seconds);
    }
    return figures;
}

std::string rateText(double bytesPerSecond) {
    double kilo = bytesPerSecond / kKilo;
    // A slow transfer keeps a tenth, so it does not read as stopped; the rounded figure never
    // takes more than three digits.
    if (kilo < 9.95) {
        return format("%.1f KB/s", kilo);
    }
    if (kilo < 999.5) {
        return format("%.0f KB/s", kilo);
    }
    return format("%.1f MB/s", kilo / kKilo);
}

std::string byteCountText(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double kilo = static_cast<double>(bytes) / kKilo;
    if (kilo < 999.5) {
        return format("%.0f KB", kilo);
    }
    const double mega = kilo / kKilo;
    // "1024.0 MB" and above read as gigabytes.
    if (mega < 1023.95) {
        return format("%.1f MB", mega);
    }
    return format("%.1f GB", mega / kKilo);
}

std::string byteAmountText(std::uint64_t received, std::uint64_t total) {
    if (total == 0) {
        return byteCountText(received);
    }
    return byteCountText(received) + " / " + byteCountText(total);
}

std::string durationText(std::uint32_t seconds) {
    char text[32];
    std::uint32_t hours = seconds / 3600;
    std::uint32_t minutes = seconds / 60 % 60;
    if (hours > 0) {
        std::snprintf(text, sizeof(text), "%u:%02u:%02u", hours, minutes, seconds % 60);
    } else {
        std::snprintf(text, sizeof(text), "%u:%02u", minutes, seconds % 60);
    }
    return text;
}
