#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "update/notify_codes.h"
#include "update/transfer_progress.h"
#include "update/transfer_scheduler.h"

namespace {

// One report to a TransferProgress: a count of bytes, or a package complete.
struct Report {
    enum Kind { RECEIVED, COMPLETED } kind;
    std::size_t index;
    std::uint64_t bytes;
    std::uint64_t expected;  // RECEIVED
    std::int64_t atMs;
};

// The notifications as "code:arg" (the byte counts unpacked; FILE_PROGRESS as its number).
std::string posted(const std::vector<std::uint64_t>& sizes, const std::vector<Report>& reports) {
    std::string out;
    TransferProgress progress(sizes, [&out](unsigned code, long arg) {
        std::string text;
        switch (code) {
            case NOTIFY_UPDATE_SIZE:
                text = "size " + std::to_string(unpackByteCount(arg));
                break;
            case NOTIFY_UPDATE_BYTES:
                text = "bytes " + std::to_string(unpackByteCount(arg));
                break;
            case NOTIFY_FILE_PROGRESS:
                text = "file " + std::to_string(fileProgressNumber(arg));
                break;
            case NOTIFY_TRANSFER_PROGRESS:
                text = std::to_string(arg) + "%";
                break;
            default:
                text = std::to_string(code);
        }
        out += (out.empty() ? "" : ", ") + text;
    });
    progress.begin(0);
    for (const Report& r : reports) {
        if (r.kind == Report::RECEIVED) {
            progress.received(r.index, r.bytes, r.expected, r.atMs);
        } else {
            progress.completed(r.index, r.bytes, r.atMs);
        }
    }
    return out;
}

TEST(TransferProgress, TellsTheWholeUpdateAndThePackageTheBarsFollow) {
    const Report::Kind R = Report::RECEIVED;
    const Report::Kind C = Report::COMPLETED;
    const struct {
        const char* label;
        std::vector<std::uint64_t> sizes;
        std::vector<Report> reports;
        const char* posted;
    } cases[] = {
        {"nothing to fetch", {}, {}, ""},
        {"one after the other",
         {100, 300},
         {{R, 0, 50, 100, 10}, {C, 0, 100, 0, 20}, {R, 1, 150, 300, 30}, {C, 1, 300, 0, 40}},
         "size 400, file 1, bytes 0, bytes 50, 50%, 100%, bytes 100, file 2, bytes 250, 50%, "
         "100%, bytes 400"},
        {"the second completes first: the bars wait for the first, then pass the second",
         {100, 300, 100},
         {{R, 1, 300, 300, 10}, {C, 1, 300, 0, 10}, {R, 0, 100, 100, 20}, {C, 0, 100, 0, 20}},
         "size 500, file 1, bytes 0, bytes 300, bytes 400, 100%, file 2, 100%, file 3"},
        {"a count below 1 % of the update waits for the interval",
         {100000},
         {{R, 0, 10, 100000, 10}, {R, 0, 20, 100000, 150}, {R, 0, 30, 100000, 300}},
         "size 100000, file 1, bytes 0, bytes 30"},
        {"a size not stated: the update's size is unknown",
         {100, 0},
         {{R, 0, 100, 100, 10}, {C, 0, 100, 0, 10}, {R, 1, 70, 0, 500}},
         "size 0, file 1, bytes 0, 100%, bytes 100, file 2, bytes 170"},
        {"kept from an earlier run: counted at once, the package starts over below it",
         {1000},
         {{R, 0, 600, 1000, 10}, {R, 0, 0, 1000, 20}, {R, 0, 1000, 1000, 30}},
         "size 1000, file 1, bytes 0, bytes 600, 60%, bytes 0, 0%, bytes 1000, 100%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posted(c.sizes, c.reports), c.posted) << c.label;
    }
}

TEST(TransferScheduler, BeginsInOrderInBatchesAndStopsAfterAFailure) {
    // Batches of three from every multiple of four, else one: 0-2, 3, 4-6, 7, 8-9 (cut at 10).
    const auto batch = [](std::size_t first) { return first % 4 == 0 ? std::size_t(3) : 1; };
    for (unsigned transfers : {1u, 3u}) {
        SCOPED_TRACE(transfers);
        TransferScheduler scheduler(transfers);
        std::mutex lock;
        std::vector<std::pair<std::size_t, std::size_t>> begun;
        std::set<VHttp*> clients;
        std::atomic<bool> stop{false};
        const std::size_t all = scheduler.run(
            10, batch,
            [&](std::size_t first, std::size_t count, VHttp& http) {
                std::lock_guard<std::mutex> hold(lock);
                begun.emplace_back(first, count);
                clients.insert(&http);
                return first + count;
            },
            stop);
        EXPECT_EQ(all, 10u);
        std::sort(begun.begin(), begun.end());
        EXPECT_EQ(begun, (std::vector<std::pair<std::size_t, std::size_t>>{
                             {0, 3}, {3, 1}, {4, 3}, {7, 1}, {8, 2}}));
        EXPECT_LE(clients.size(), transfers);

        // Package 5 does not arrive: none after the batches under way begins; the lowest failure
        // is told.
        std::vector<std::size_t> firsts;
        const std::size_t failed = scheduler.run(
            10, batch,
            [&](std::size_t first, std::size_t count, VHttp&) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    firsts.push_back(first);
                }
                return first <= 5 && 5 < first + count ? std::size_t(5) : first + count;
            },
            stop);
        EXPECT_EQ(failed, 5u);
        for (std::size_t first : firsts) {
            EXPECT_LE(first, transfers == 1 ? 4u : 8u);
        }
    }
    TransferScheduler scheduler(2);
    std::atomic<bool> stop{true};
    EXPECT_EQ(scheduler.run(
                  5, [](std::size_t) { return std::size_t(1); },
                  [](std::size_t first, std::size_t count, VHttp&) { return first + count; }, stop),
              0u);
}

}  // namespace
