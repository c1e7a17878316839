// Request paths as they go on the wire: raw names escaped byte by byte, URIs with their escapes
// kept.
#include "http/request_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RequestTargetTest, RawPaths) {
    struct Case {
        std::string raw;
        const char* sent;
    } cases[] = {
        {"/tlm/channels/qzqzClient/v1/s3ver.dat", "/tlm/channels/qzqzClient/v1/s3ver.dat"},
        {"/a-b_c.d~e/F9", "/a-b_c.d~e/F9"},
        {"/!$&'()*+,;=:@", "/!$&'()*+,;=:@"},
        {"/a b", "/a%20b"},
        {"/100%", "/100%25"},
        {"/%41", "/%2541"},  // a raw '%' is a byte of the name, never an escape
        {"/a#b", "/a%23b"},
        {"/a?b=1", "/a%3Fb=1"},
        {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {std::string("/\0\x01\t\r\n\x1f\x7f", 8), "/%00%01%09%0D%0A%1F%7F"},
        // Code page 936: 地图 and U+4E04, whose second byte is 'A'; 0x5C as a second byte.
        {"/\xb5\xd8\xcd\xbc/\x81\x41", "/%B5%D8%CD%BC/%81A"},
        {"/\x95\x5c.pak", "/%95%5C.pak"},
        {"/\x80\xff", "/%80%FF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeRequestPath(c.raw), c.sent) << c.sent;
    }
}

TEST(RequestTargetTest, UriTargets) {
    struct Case {
        const char* uri;
        const char* sent;
    } cases[] = {
        {"/a/b.pak", "/a/b.pak"},
        {"/a%20b/%B5%d8", "/a%20b/%B5%d8"},  // escapes stay, letter case and all
        {"/a%2Fb", "/a%2Fb"},
        {"/a?x=1&y=/z?", "/a?x=1&y=/z?"},
        {"/a#frag", "/a"},
        {"/a?x#frag?y", "/a?x"},
        {"/a b", "/a%20b"},
        {"/100%", "/100%25"},
        {"/%4", "/%254"},
        {"/%zz", "/%25zz"},
        {"/%4g", "/%254g"},
        {"/\xb5\xd8", "/%B5%D8"},
        {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeUriTarget(c.uri), c.sent) << c.uri;
    }
}

}  // namespace
