#include "core/text.h"

#include <climits>
#include <string>
#include <gtest/gtest.h>

namespace {

TEST(HexToInt, Table) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"1a", 26},       {"1A", 26},
        {"-ff", -255},    {"400", 1024},
        {"0", 0},         {"", 0},
        {"12g4", 0},      {"0x10", 0},
        {" 10", 0},       {"1a;ext", 0},
        {"--1", 0},       {"1\r", 0},
        {"FFFFFFFF", -1}, {"80000000", INT_MIN},
        {"00000010", 16}, {"7fffffff", INT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexToInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(HasControlByte, Table) {
    struct Case {
        std::string text;
        bool control;
    } cases[] = {
        {"", false},
        {"/a/b?x=1 ~", false},
        {"/\x80\xfe\xff", false},  // bytes of code page 936 text
        {std::string("/a\0b", 4), true},
        {"/a\r\nHost: x", true},
        {"\t", true},
        {"/a\x1f", true},
        {"/a\x7f", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasControlByte(c.text), c.control) << '"' << c.text << '"';
    }
}

TEST(ReadDecimal, Table) {
    struct Case {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"42", 42},
        {"  42  ", 42},
        {"\t-3", -3},
        {"+7x", 7},
        {"12abc", 12},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"--5", 0},
        {"0008080", 8080},
        {"99999999999999999999", 1000000000000LL},
        {"-99999999999999999999", -1000000000000LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(SplitFirst, CutsAtFirstSeparator) {
    std::string text = "HTTP/1.1 200 OK";
    std::string head;
    ASSERT_TRUE(splitFirst(text, " ", head));
    EXPECT_EQ(head, "HTTP/1.1");
    EXPECT_EQ(text, "200 OK");
}

TEST(SplitFirst, SeparatorAtStartGivesEmptyHead) {
    std::string text = ":x";
    std::string head = "old";
    ASSERT_TRUE(splitFirst(text, ":", head));
    EXPECT_EQ(head, "");
    EXPECT_EQ(text, "x");
}

TEST(SplitFirst, MissingSeparatorChangesNothing) {
    std::string text = "abc";
    std::string head = "keep";
    EXPECT_FALSE(splitFirst(text, ",", head));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(head, "keep");
}

TEST(SplitFirst, MultiByteSeparatorMatchesWhole) {
    std::string text = "a-b--c";
    std::string head;
    ASSERT_TRUE(splitFirst(text, "--", head));
    EXPECT_EQ(head, "a-b");
    EXPECT_EQ(text, "c");
}

TEST(SplitAll, Table) {
    struct Case {
        const char* source;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", {"a", "", "b"}},
        {"abc", {"abc"}},
        {"", {}},
        {"LOGSERVER,FILE", {"LOGSERVER", "FILE"}},
        {"LOGSERVER,", {"LOGSERVER"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out;
        splitAll(out, ",", c.source);
        EXPECT_EQ(out, c.pieces) << c.source;
    }
}

TEST(SplitAll, AppendsWithoutClearing) {
    std::vector<std::string> out{"x"};
    splitAll(out, ",", "y");
    EXPECT_EQ(out, (std::vector<std::string>{"x", "y"}));
}

TEST(EqualsNoCase, Table) {
    EXPECT_TRUE(equalsNoCase("chunked", "CHUNKED"));
    EXPECT_FALSE(equalsNoCase("a", "a "));
    EXPECT_TRUE(equalsNoCase("", ""));
    EXPECT_FALSE(equalsNoCase("\xc4", "\xe4"));
    EXPECT_TRUE(equalsNoCase("\xc4", "\xc4"));
}

TEST(TrimSpaces, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  a b  ", "a b"}, {"\tx", "\tx"}, {"   ", ""}, {"", ""}, {"x", "x"}};
    for (const Case& c : cases) {
        std::string s = c.in;
        trimSpaces(s);
        EXPECT_EQ(s, c.out) << '"' << c.in << '"';
    }
}

TEST(FormatString, NumbersAndNull) {
    EXPECT_EQ(intToString(-5), "-5");
    EXPECT_EQ(uintToString(4294967295u), "4294967295");
    EXPECT_EQ(makeString(nullptr), "");
    EXPECT_EQ(makeString("q"), "q");
}

TEST(FormatString, LongOutputIsCutAt1023Characters) {
    std::string big(5000, 'z');
    std::string out = formatString("%s-%s", big.c_str(), big.c_str());
    EXPECT_EQ(out.size(), 1023u);
    EXPECT_EQ(out, std::string(1023, 'z'));
}

TEST(CiString, EmptyTextsShareOneRepresentation) {
    CiString a(nullptr);
    CiString b("");
    EXPECT_TRUE(a.sharesWith(b));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.length(), 0);
}

TEST(CiString, ComparesWithoutCase) {
    EXPECT_TRUE(CiString("FILE") == CiString("file"));
    EXPECT_FALSE(CiString("file") == CiString("files"));
    EXPECT_TRUE(CiString("Version") == CiString("version"));
    CiString a("x");
    CiString b = a;
    EXPECT_TRUE(a.sharesWith(b));
    b = CiString("y");
    EXPECT_STREQ(a.c_str(), "x");
    EXPECT_STREQ(b.c_str(), "y");
}

}  // namespace
