#include "net/connection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/script_server.h"

namespace {

const int TIMEOUT_MS = 2000;
const int SHORT_MS = 150;

// A connection to a server that sends `bytes` (then closes, unless held open).
class ConnectionTest : public ::testing::Test {
protected:
    Connection& connectTo(const ScriptReply& reply) {
        server.add(reply);
        client.host = server.host();
        client.port = 80;
        EXPECT_TRUE(client.connect(TIMEOUT_MS));
        // The server answers once a request head has arrived.
        const char request[] = "GET / HTTP/1.1\r\n\r\n";
        EXPECT_EQ(client.conn->sendAll(request, sizeof request - 1),
                  static_cast<int>(sizeof request - 1));
        return *client.conn;
    }

    ScriptServer server;
    TcpClient client;
    LogCapture log;
    char line[CONNECTION_LINE_BUFFER];
};

TEST_F(ConnectionTest, ReadLineTerminators) {
    Connection& conn = connectTo(ScriptReply{"HTTP/1.1 200 OK\r\nbare\nmid\rdle\r\n\r\n\nlast"});
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), 15);
    EXPECT_EQ(std::string(line, 16), std::string("HTTP/1.1 200 OK\0", 16));
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), 4);
    EXPECT_STREQ(line, "bare");
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), 7);
    EXPECT_STREQ(line, "mid\rdle");
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), 0);
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), 0);
    // The peer closes in the middle of a line.
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), -2);
}

TEST_F(ConnectionTest, LongLineIsCut) {
    std::string text(2000, 'x');
    text[1498] = 'a';
    text[1499] = 'b';
    Connection& conn = connectTo(ScriptReply{text + "\r\nrest"});
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), 1499);
    EXPECT_EQ(std::string(line), text.substr(0, 1499));
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), 501);
    EXPECT_EQ(std::string(line), text.substr(1499));
    EXPECT_EQ(conn.readExact(line, 4, TIMEOUT_MS), 4);
    EXPECT_EQ(std::string(line, 4), "rest");
    EXPECT_EQ(conn.receivedBytes, 2006u);
}

// A line's receive takes what the socket has; the bytes after the line are the next read's,
// and make the connection readable at once.
TEST_F(ConnectionTest, BytesAfterALineStayForTheNextRead) {
    Connection& conn = connectTo(ScriptReply{"head\r\nbody", -1, true});
    EXPECT_EQ(conn.readLine(line, TIMEOUT_MS), 4);
    EXPECT_TRUE(conn.waitReadable(0));
    char buffer[16];
    EXPECT_EQ(conn.readSome(buffer, sizeof buffer, TIMEOUT_MS), 4);
    EXPECT_EQ(std::string(buffer, 4), "body");
    EXPECT_FALSE(conn.waitReadable(0));
    EXPECT_EQ(conn.receivedBytes, 10u);
}

TEST_F(ConnectionTest, ReadLineTimesOut) {
    Connection& conn = connectTo(ScriptReply{"abc", -1, true});
    EXPECT_EQ(conn.readLine(line, SHORT_MS), -1);
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(log.texts(), std::vector<std::string>{"read line err"});
}

TEST_F(ConnectionTest, ReadExactStopsAtTheTimeOut) {
    Connection& conn = connectTo(ScriptReply{"1234", -1, true});
    char buffer[10];
    EXPECT_EQ(conn.readExact(buffer, 10, SHORT_MS), 4);
    EXPECT_EQ(conn.readExact(buffer, 0, SHORT_MS), 0);
}

TEST_F(ConnectionTest, ReadExactAfterPeerClosed) {
    Connection& conn = connectTo(ScriptReply{"1234"});
    char buffer[10];
    EXPECT_EQ(conn.readExact(buffer, 10, TIMEOUT_MS), -1);
}

TEST_F(ConnectionTest, ReadSome) {
    Connection& conn = connectTo(ScriptReply{"12345", -1, true});
    char buffer[1500];
    EXPECT_EQ(conn.readSome(buffer, 3, TIMEOUT_MS), 3);
    EXPECT_EQ(conn.readSome(buffer, sizeof buffer, TIMEOUT_MS), 2);
    EXPECT_EQ(conn.readSome(buffer, sizeof buffer, SHORT_MS), 0);
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(ConnectionTest, ReadSomeAfterPeerClosed) {
    Connection& conn = connectTo(ScriptReply{""});
    char buffer[16];
    EXPECT_EQ(conn.readSome(buffer, sizeof buffer, TIMEOUT_MS), -1);
}

TEST_F(ConnectionTest, ClosedConnectionAnswersClosed) {
    Connection& conn = connectTo(ScriptReply{"data\r\n", -1, true});
    conn.closeSocket();
    EXPECT_EQ(conn.sock, nullptr);
    char buffer[16];
    EXPECT_EQ(conn.sendAll("x", 1), -1);
    EXPECT_EQ(conn.readLine(line, SHORT_MS), -2);
    EXPECT_EQ(conn.readExact(buffer, 4, SHORT_MS), -1);
    EXPECT_EQ(conn.readSome(buffer, 4, SHORT_MS), -1);
}

TEST_F(ConnectionTest, ConnectFillsThePeerAddress) {
    connectTo(ScriptReply{""});
    EXPECT_EQ(client.conn->addr.family, 2);
    const std::uint8_t* ip = reinterpret_cast<const std::uint8_t*>(&client.conn->addr.ip);
    EXPECT_EQ(ip[0], 127);
    EXPECT_EQ(ip[3], 1);
    client.close();
    EXPECT_FALSE(client.conn);
}

TEST(TcpClient, NewClient) {
    TcpClient client;
    EXPECT_EQ(client.port, 65535);
    EXPECT_TRUE(client.blocking);
    EXPECT_FALSE(client.addressCached);
    EXPECT_FALSE(client.conn);
}

TEST(TcpClient, RefusedPortFailsWithoutMessage) {
    LogCapture log;
    TcpClient client;
    client.host = "127.0.0.1:" + std::to_string(ScriptServer::refusedPort());
    EXPECT_FALSE(client.connect(TIMEOUT_MS));
    EXPECT_TRUE(log.texts().empty());
}

TEST(TcpClient, UnresolvedHost) {
    LogCapture log;
    TcpClient client;
    client.host = "no-such-host.invalid";
    client.port = 80;
    EXPECT_FALSE(client.connect(TIMEOUT_MS));
    std::vector<LogEntry> entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "gethostbyname error: no-such-host.invalid");
    EXPECT_EQ(entries[0].category, 5);
    EXPECT_EQ(entries[1].text, "addr err");
    EXPECT_EQ(entries[1].category, 0);
}

}  // namespace
