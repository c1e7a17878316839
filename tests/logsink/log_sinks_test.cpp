#include "logsink/log_sinks.h"

#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/support/temp_dir.h"

namespace {

// A UDP socket on a free loopback port that receives what the log sender sends.
class DatagramReceiver {
public:
    DatagramReceiver() {
        platform::socketStartup();
        sock_ = platform::socketOpenUdp();
        platform::socketBind(sock_, loopback(), 0);
        port_ = platform::socketLocalPort(sock_);
    }
    ~DatagramReceiver() { platform::socketClose(sock_); }
    std::uint16_t port() const { return port_; }
    // One datagram, or "" when none arrives within two seconds.
    std::string receive() {
        if (!platform::socketWaitReadable(sock_, 2000, false)) {
            return std::string();
        }
        char buffer[65536];
        int n = platform::socketRecvFrom(sock_, buffer, sizeof buffer, nullptr, nullptr);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    static std::uint32_t loopback() {
        const unsigned char bytes[4] = {127, 0, 0, 1};
        std::uint32_t ip = 0;
        std::memcpy(&ip, bytes, 4);
        return ip;
    }

private:
    platform::SocketHandle sock_;
    std::uint16_t port_;
};

std::int32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
    }
    return static_cast<std::int32_t>(v);
}

// Sinks and configuration as the start-up leaves them, pointed at a temporary directory and a
// test receiver; everything is put back afterwards.
class LogSinks : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        g_logHook = &LogDispatch;
        LogSetOutputs(3, "LOGSERVER");
        LogSetOutputs(1, "LOGSERVER,FILE");
        LogSetOutputs(0, "LOGSERVER,FILE");
        LogOpenFile(logPath().c_str());
        ASSERT_TRUE(logFileReady);
        std::string server = "127.0.0.1:" + std::to_string(receiver.port());
        logServerReady = g_logServer.open(server.c_str());
    }
    void TearDown() override { reset(); }
    void reset() {
        g_logHook = nullptr;
        for (auto& slot : g_logOutputs) {
            slot.reset();
        }
        g_logFile.close();
        logFileReady = false;
        logServerReady = false;
    }
    std::string logPath() const { return dir.file("log/update.log"); }
    std::string fileText() {
        g_logFile.flush();
        return readFile(logPath());
    }

    TempDir dir;
    DatagramReceiver receiver;
};

// "[HH:MM:SS " as the local clock shows `seconds`.
std::string stampOf(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "[%H:%M:%S ", std::localtime(&t));
    return buffer;
}

TEST(LogRecord, MillisecondsWithoutLeadingZeros) {
    struct Case {
        std::int32_t microseconds;
        const char* millis;
    } cases[] = {{7000, "7"}, {0, "0"}, {999999, "999"}, {45999, "45"}};
    for (const Case& c : cases) {
        TimeVal t;
        t.seconds = 1700000000;
        t.microseconds = c.microseconds;
        EXPECT_EQ(LogFormatRecord(t, LOG_CAT_MAIN, LOG_ERR, "connect err"),
                  stampOf(t.seconds) + c.millis + "] MAIN(ERR): connect err\r\n");
    }
    TimeVal t;
    t.seconds = 1700000000;
    EXPECT_EQ(LogFormatRecord(t, LOG_CAT_NETWORK, LOG_DEBUG, "x"),
              stampOf(t.seconds) + "0] NETWORK(DEBUG): x\r\n");
}

TEST_F(LogSinks, ErrReachesFileAndServer) {
    LogPrint(LOG_CAT_RES, LOG_ERR, "unzip %s err", "item");
    std::string datagram = receiver.receive();
    std::string file = fileText();
    ASSERT_GE(datagram.size(), 12u);
    std::string line = datagram.substr(12);
    EXPECT_EQ(le32(datagram, 0), static_cast<std::int32_t>(line.size()));
    EXPECT_EQ(le32(datagram, 4), LOG_CAT_RES);
    EXPECT_EQ(le32(datagram, 8), LOG_ERR);
    EXPECT_EQ(file, line);
    EXPECT_NE(line.find("] RES(ERR): unzip item err\r\n"), std::string::npos);
    EXPECT_EQ(line[0], '[');
}

TEST_F(LogSinks, EachRecordReachesTheFileAsItIsWritten) {
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "first");
    // Read behind the log's back, as after a kill: nothing may wait in the runtime's buffer.
    std::string first = readFile(logPath());
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "second");
    std::string both = readFile(logPath());
    EXPECT_NE(first.find("] MAIN(ERR): first\r\n"), std::string::npos);
    EXPECT_EQ(both.compare(0, first.size(), first), 0);
    EXPECT_NE(both.find("] MAIN(ERR): second\r\n", first.size()), std::string::npos);
}

TEST_F(LogSinks, LevelsRouteAsConfigured) {
    LogPrint(LOG_CAT_MAIN, LOG_WARN, "warn");
    LogPrint(LOG_CAT_MAIN, LOG_INFO, "info");
    LogPrint(LOG_CAT_MAIN, LOG_DEBUG, "debug");
    LogPrint(LOG_CAT_MAIN, LOG_FATAL, "fatal");
    std::string first = receiver.receive();
    std::string second = receiver.receive();
    EXPECT_NE(first.find("MAIN(DEBUG): debug"), std::string::npos);
    EXPECT_NE(second.find("MAIN(FATAL): fatal"), std::string::npos);
    std::string file = fileText();
    EXPECT_EQ(file.find("debug"), std::string::npos);
    EXPECT_EQ(file.find("warn"), std::string::npos);
    EXPECT_NE(file.find("MAIN(FATAL): fatal\r\n"), std::string::npos);
}

TEST_F(LogSinks, LongLineCutInDatagramWholeInFile) {
    std::string text(3000, 'q');
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "%s", text.c_str());
    std::string datagram = receiver.receive();
    ASSERT_EQ(datagram.size(), 2048u);
    EXPECT_EQ(le32(datagram, 0), 2036);
    std::string file = fileText();
    EXPECT_EQ(file.substr(0, 2036), datagram.substr(12));
    EXPECT_EQ(file.substr(file.size() - 5), "qqq\r\n");
    EXPECT_NE(file.find(text + "\r\n"), std::string::npos);
}

TEST_F(LogSinks, ThreadsNeverMixWithinALine) {
    const int kThreads = 4;
    const int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string body(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) {
                LogPrint(LOG_CAT_MAIN, LOG_ERR, "%s", body.c_str());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::string file = fileText();
    int lines = 0;
    std::size_t at = 0;
    while (at < file.size()) {
        std::size_t end = file.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = file.substr(at, end - at);
        std::size_t text = line.find("MAIN(ERR): ");
        ASSERT_NE(text, std::string::npos) << line;
        std::string body = line.substr(text + 11);
        int t = body[0] - 'a';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(body, std::string(100 + t * 37, static_cast<char>('a' + t)));
        ++lines;
        at = end + 2;
    }
    EXPECT_EQ(lines, kThreads * kRecords);
}

class LogFileAtStart : public ::testing::Test {
protected:
    void TearDown() override {
        g_logFile.close();
        logFileReady = false;
    }
};

TEST_F(LogFileAtStart, TruncatedAboveOneMillionBytesAppendedOtherwise) {
    struct Case {
        std::size_t size;
        bool emptied;
    } cases[] = {{1000000, false}, {1000001, true}, {10, false}};
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.file("log/update.log");
        writeFile(path, std::string(c.size, 'x'));
        LogOpenFile(path.c_str());
        ASSERT_TRUE(logFileReady);
        g_logFile.write("END", 3);
        g_logFile.close();
        logFileReady = false;
        std::string text = readFile(path);
        EXPECT_EQ(text.size(), c.emptied ? 3u : c.size + 3) << c.size;
    }
}

TEST_F(LogFileAtStart, MissingFileAndDirectoryAreCreated) {
    TempDir dir;
    std::string path = dir.file("log/update.log");
    LogOpenFile(path.c_str());
    EXPECT_TRUE(logFileReady);
    EXPECT_TRUE(fileExists(path));
}

TEST(UdpStack, NeverOpenedSendsNothing) {
    UdpStack s;
    EXPECT_EQ(s.send("abc", 3), 0);
    EXPECT_EQ(s.mode, 0);
}

}  // namespace
