#include "shell/line_break.h"

#include <gtest/gtest.h>

namespace {

TEST(LineBreakTest, Table) {
    const struct {
        const wchar_t* text;
        const wchar_t* broken;
    } cases[] = {
        // After the full-width comma, not at the middle.
        {L"\x66f4\x65b0\x7a0b\x5e8f\x7248\x672c\x8fc7\x65e7\xff0c\x8bf7\x4ece\x5b98\x65b9\x7f51"
         L"\x7ad9\x4e0b\x8f7d",
         L"\x66f4\x65b0\x7a0b\x5e8f\x7248\x672c\x8fc7\x65e7\xff0c\n\x8bf7\x4ece\x5b98\x65b9\x7f51"
         L"\x7ad9\x4e0b\x8f7d"},
        // Of two commas, the one nearer the middle.
        {L"abc,de,fghijk", L"abc,de,\nfghijk"},
        // Commas too far from the middle: the middle.
        {L"a,bcdefghij", L"a,bcd\nefghij"},
        {L"a,bcdefgh,ij", L"a,bcde\nfgh,ij"},
        {L"abcdef", L"abc\ndef"},
        // An enumeration comma and a full-width semicolon break too; a comma at the end does not.
        {L"abc\x3001"
         L"def",
         L"abc\x3001\ndef"},
        {L"abc\xff1b"
         L"def",
         L"abc\xff1b\ndef"},
        {L"abcdef,", L"abc\ndef,"},
        // At a line break; one character is the first line alone.
        {L"ab\ncdef", L"ab\ncdef"},
        {L"a", L"a\n"},
        {L"", L"\n"},
    };
    for (const auto& c : cases) {
        const std::pair<std::wstring, std::wstring> lines = brokenInTwo(c.text);
        EXPECT_EQ(lines.first + L"\n" + lines.second, std::wstring(c.broken))
            << testing::PrintToString(c.text);
    }
}

}  // namespace
