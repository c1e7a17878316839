#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "http/vhttp.h"
#include "tests/support/cutting_proxy.h"
#include "tests/support/http_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

const int TIMEOUT_MS = 5000;

std::string randomBytes(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

// One nginx for the suite, serving files of a few MB written by the suite.
class NginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new NginxServer;
        if (server->start()) {
            big = new std::string(randomBytes(3 * 1000 * 1000 + 17, 1));
            mid = new std::string(randomBytes(1000 * 1000, 2));
            writeFile(server->root() + "big.bin", *big);
            writeFile(server->root() + "a/b/mid.bin", *mid);
            writeFile(server->root() + "tiny.txt", "tiny\n");
        }
    }
    static void TearDownTestSuite() {
        delete server;
        delete big;
        delete mid;
        server = nullptr;
        big = mid = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server->port(), 0) << server->error();
        http.retryClock = &clock;  // the pauses after cut transfers pass without sleeping
    }

    RefPtr<MemStream> get(const std::string& host, const std::string& path,
                          std::uint32_t attempts = 1) {
        RefPtr<MemStream> result;
        http.request(result, host, path, TIMEOUT_MS, attempts, 0, -1);
        return result;
    }

    static NginxServer* server;
    static std::string* big;
    static std::string* mid;
    FakeRetryClock clock;
    VHttp http;
    LogCapture log;
};

NginxServer* NginxTest::server = nullptr;
std::string* NginxTest::big = nullptr;
std::string* NginxTest::mid = nullptr;

// A body that keeps what a download gives it.
class StringBody : public HttpBody {
public:
    std::uint64_t held() const override { return bytes.size(); }
    void drop() override { bytes.clear(); }
    bool begin(std::int64_t) override { return true; }
    bool append(const void* data, std::size_t size) override {
        bytes.append(static_cast<const char*>(data), size);
        return true;
    }
    std::string bytes;
};

// nginx answers requests sent together on one connection in order, a partial one with a range.
TEST_F(NginxTest, SeveralFilesOnOneConnection) {
    std::vector<StringBody> bodies(12);
    bodies[3].bytes = big->substr(0, 1000);
    std::vector<VHttp::DownloadItem> items;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string path = i % 3 == 0   ? "/big.bin"
                                 : i % 3 == 1 ? "/a/b/mid.bin"
                                              : "/tiny.txt";
        items.push_back(VHttp::DownloadItem{path, &bodies[i], 10u << 20, nullptr});
    }
    ASSERT_EQ(http.downloadSeveral(items, server->host(), TIMEOUT_MS), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string& expected = i % 3 == 0 ? *big : i % 3 == 1 ? *mid : std::string("tiny\n");
        EXPECT_TRUE(bodies[i].bytes == expected) << i;
    }
}

TEST_F(NginxTest, WholeFiles) {
    Progress progress;
    http.callback = &progress;
    RefPtr<MemStream> result = get(server->host(), "/big.bin");
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == *big);
    EXPECT_EQ(http.statusCode, 200);
    EXPECT_LE(progress.values.size(), 51u);
    EXPECT_EQ(progress.values.back(), 100);

    result = get(server->host(), "/a/b/mid.bin");
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == *mid);
    result = get(server->host(), "/tiny.txt");
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), "tiny\n");
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(NginxTest, MissingFile) {
    EXPECT_FALSE(get(server->host(), "/missing.bin", 3));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Err status code 404"});
}

TEST_F(NginxTest, RedirectToAnotherPath) {
    RefPtr<MemStream> result = get(server->host(), "/redirect/a/b/mid.bin");
    ASSERT_TRUE(result);
    EXPECT_EQ(http.lastOutcome(), HTTP_REDIRECT);
    EXPECT_TRUE(bodyOf(result) == *mid);
}

// nginx keeps the connection after whole files, its error pages and its redirects: every
// request goes out on the first connection.
TEST_F(NginxTest, SuccessiveRequestsShareAConnection) {
    ASSERT_TRUE(get(server->host(), "/tiny.txt"));
    EXPECT_FALSE(get(server->host(), "/missing.bin"));
    RefPtr<MemStream> result = get(server->host(), "/redirect/a/b/mid.bin");
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == *mid);
    result = get(server->host(), "/big.bin");
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == *big);
    // The connection's reads took every answer, the two bodies among them.
    ASSERT_TRUE(http.client.conn);
    EXPECT_TRUE(http.client.conn->sock != 0);
    EXPECT_GT(http.client.conn->receivedBytes, big->size() + mid->size());
}

// Each cut connection is followed by one whose request asks for the rest; nginx answers 206
// with a Content-Range that starts where the request's range does.
TEST_F(NginxTest, ResumeAfterCuts) {
    const std::vector<std::vector<long long>> plans = {
        {1000003, -1},
        {500000, 700001, 1, -1},
    };
    for (const auto& cuts : plans) {
        CuttingProxy proxy(server->port(), cuts);
        RefPtr<MemStream> result = get(proxy.host(), "/big.bin", 5);
        ASSERT_TRUE(result) << cuts[0];
        EXPECT_TRUE(bodyOf(result) == *big) << cuts[0];
        EXPECT_EQ(http.statusCode, 206);
        std::vector<std::string> requests = proxy.requests();
        ASSERT_EQ(requests.size(), cuts.size());
        EXPECT_EQ(lineStarting(requests[0], "Range:"), "");
        std::string range = lineStarting(requests.back(), "Range:");
        ASSERT_EQ(range.rfind("Range: bytes=", 0), 0u) << range;
        std::string from = range.substr(13, range.size() - 14);
        EXPECT_EQ(range.back(), '-');
        EXPECT_EQ(http.getHeader("Content-Range"), "bytes " + from + "-" +
                                                       std::to_string(big->size() - 1) + "/" +
                                                       std::to_string(big->size()));
    }
}

TEST_F(NginxTest, CutOnTheLastAttemptIsEmpty) {
    CuttingProxy proxy(server->port(), {100000, 50});
    EXPECT_FALSE(get(proxy.host(), "/big.bin", 2));
    EXPECT_EQ(proxy.requests().size(), 2u);
}

}  // namespace
