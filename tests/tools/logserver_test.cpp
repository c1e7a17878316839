#include "log/log_datagram.h"

#include <gtest/gtest.h>

namespace {

TEST(LogDatagram, EncodeThenDecode) {
    std::string line(40, 'x');
    unsigned char buffer[2048];
    int size = encodeLogDatagram(buffer, 2036, 8, 1, line);
    ASSERT_EQ(size, 52);
    EXPECT_EQ(buffer[0], 40);
    EXPECT_EQ(buffer[4], 8);
    EXPECT_EQ(buffer[8], 1);
    LogDatagram out;
    std::string error;
    ASSERT_TRUE(decodeLogDatagram(buffer, size, &out, &error));
    EXPECT_EQ(out.line, line);
    EXPECT_EQ(out.category, 8);
    EXPECT_EQ(out.level, 1);
}

TEST(LogDatagram, LongLineIsCut) {
    unsigned char buffer[2048];
    EXPECT_EQ(encodeLogDatagram(buffer, 2036, 0, 1, std::string(5000, 'y')), 2048);
    EXPECT_EQ(buffer[0] | (buffer[1] << 8), 2036);
}

TEST(LogDatagram, MismatchedLengthsAreRefused) {
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {std::string("\x05\0\0\0", 4), "datagram of 4 bytes is shorter than its 12-byte header"},
        {std::string("\x05\0\0\0\0\0\0\0\x01\0\0\0abc", 15),
         "datagram of 15 bytes has a length field of 5 (expected 3)"},
        {std::string("\xff\xff\xff\xff\0\0\0\0\x01\0\0\0", 12),
         "datagram of 12 bytes has a length field of -1 (expected 0)"},
    };
    for (const Case& c : cases) {
        LogDatagram out;
        std::string error;
        EXPECT_FALSE(decodeLogDatagram(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                       static_cast<int>(c.bytes.size()), &out, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
