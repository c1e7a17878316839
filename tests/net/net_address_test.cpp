#include "net/net_address.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "platform/socket.h"
#include "tests/support/log_capture.h"

namespace {

TEST(NetAddress, PortParsingTable) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
        bool incorrect;
    } cases[] = {
        {"update.example", "update.example", 80, false},
        {"update.example:8080", "update.example", 8080, false},
        {"h:", "h", 80, true},
        {"h:abc", "h", 80, true},
        {"h:0", "h", 80, true},
        {"h:8080x", "h", 8080, false},
        {"h:1", "h", 1, false},
        {"h:65535", "h", 65535, false},
        {"h:65536", "h", 80, true},
        {"h:70000", "h", 80, true},
        {"h:84009", "h", 80, true},
        {"h:99999999999999", "h", 80, true},
        {"h:-1", "h", 80, true},
        {"h:x:8080", "h", 80, true},
        {"h:8080:1", "h", 8080, false},
        {"h: 81", "h", 81, false},
        {"", "", 80, false},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        NetAddress a(c.text, 80);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        EXPECT_FALSE(a.resolved) << c.text;
        EXPECT_EQ(capture.count("Incorrect Port"), c.incorrect ? 1 : 0) << c.text;
    }
}

TEST(NetAddress, DottedQuadTable) {
    struct Case {
        const char* text;
        bool ok;
        unsigned char bytes[4];
    } cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"010.1.1.1", true, {10, 1, 1, 1}},
        {"1..2.3", true, {1, 0, 2, 3}},
        {"1.2..3", true, {1, 2, 0, 3}},
        {"+1.2.3.4", true, {1, 2, 3, 4}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"10.0.0.0", false, {}},
        {"0.1.2.3", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.256", false, {}},
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"1. 2.3.4", false, {}},
        {"1.2.3.", false, {}},
        {"-1.2.3.4", false, {}},
        {"a.b.c.d", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        std::uint32_t ip = 0;
        EXPECT_EQ(NetAddress::parseDottedQuad(c.text, &ip), c.ok) << c.text;
        if (c.ok) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(&ip);
            EXPECT_EQ(std::vector<int>(b, b + 4), std::vector<int>(c.bytes, c.bytes + 4)) << c.text;
        }
    }
    EXPECT_TRUE(NetAddress::parseDottedQuad("1.2.3.4", nullptr));
}

TEST(NetAddress, DottedQuadResolvesWithoutLookUp) {
    NetAddress a("127.0.0.1:2323", 80);
    a.resolve();
    EXPECT_TRUE(a.resolved);
    EXPECT_EQ(a.toDottedText(), "127.0.0.1");
    EXPECT_EQ(a.port, 2323);
}

// An address whose port text was refused is never used, neither with the default port nor
// with the number cut to 16 bits.
TEST(NetAddress, RefusedPortNeverResolves) {
    struct Case {
        const char* text;
        bool resolves;
    } cases[] = {
        {"127.0.0.1:1", true},      {"127.0.0.1:65535", true},  {"127.0.0.1:0", false},
        {"127.0.0.1:65536", false}, {"127.0.0.1:84009", false}, {"127.0.0.1:-1", false},
        {"127.0.0.1:", false},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        NetAddress a(c.text, 80);
        a.resolve();
        EXPECT_EQ(a.resolved, c.resolves) << c.text;
        EXPECT_EQ(capture.texts(), c.resolves ? std::vector<std::string>{}
                                              : std::vector<std::string>{"Incorrect Port"})
            << c.text;
    }
    std::uint16_t port = 7;
    EXPECT_FALSE(NetAddress::parsePort("h:84009", 80, &port));
    EXPECT_EQ(port, 7);
    EXPECT_TRUE(NetAddress::parsePort("h", 80, &port));
    EXPECT_EQ(port, 80);
}

TEST(NetAddress, NameResolvesThroughSystem) {
    ASSERT_TRUE(platform::socketStartup());
    NetAddress a("localhost", 80);
    a.resolve();
    ASSERT_TRUE(a.resolved);
    EXPECT_EQ(a.toDottedText().rfind("127.", 0), 0u);
    // A second resolve keeps the address and makes no look-up.
    a.ip = 0x04030201;
    a.resolve();
    EXPECT_EQ(a.toDottedText(), "1.2.3.4");
}

TEST(NetAddress, NeverResolvingNameLogsAfterTenTries) {
    LogCapture capture;
    NetAddress a("no-such-host.invalid", 80);
    a.resolve();
    EXPECT_FALSE(a.resolved);
    auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "gethostbyname error: no-such-host.invalid");
    EXPECT_EQ(entries[0].category, LOG_CAT_NETWORK);
    EXPECT_EQ(entries[0].level, LOG_ERR);
}

}  // namespace
