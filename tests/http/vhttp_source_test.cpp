// The response reader on a source in memory: an answer cut into receives at any points reads
// as it does whole, and the reader leaves the bytes past the answer where they are.
#include "http/vhttp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/http_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_source.h"

namespace {

const std::int32_t TIMEOUT_MS = 1234;

// Receives of one byte, of uneven sizes, cutting next to the reader's 1,500-byte pieces, and
// the whole answer at once.
const std::vector<std::vector<std::size_t>> CUTS = {{1}, {2, 5}, {7}, {1499, 2}, {}};

struct AnswerCase {
    const char* name;
    std::string answer;
    HttpOutcome outcome;
    std::string body;    // the result on success
    std::size_t unread;  // bytes the reader leaves in the source
    bool closed;         // the reader closes the source (after a chunked body)
};

TEST(HttpSourceTest, AnswersCutAnywhere) {
    const std::string counted = pattern(4000);
    const std::string chunk1(26, 'a');
    const std::string chunk2 = pattern(1500);
    const std::string longLine(1600, 'x');
    const AnswerCase cases[] = {
        {"counted body, bytes after it",
         "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + counted + "NEXT", HTTP_SUCCESS,
         counted, 4, false},
        {"chunked body, bytes after the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + chunk1 + "\r\n5dc\r\n" +
             chunk2 + "\r\n0\r\n\r\nNEXT",
         HTTP_SUCCESS, chunk1 + chunk2, 6, true},
        {"header line longer than the line buffer",
         "HTTP/1.1 200 OK\r\nX-Long: " + longLine + "\r\nContent-Length: 3\r\n\r\nabc",
         HTTP_SUCCESS, "abc", 0, false},
        {"302 is not followed", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", HTTP_REDIRECT, "", 0,
         false},
        {"counted body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd",
         HTTP_NEXT_ATTEMPT, "", 0, false},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
         HTTP_NEXT_ATTEMPT, "", 0, true},
    };
    LogCapture log;  // keeps the reader's error lines out of the test's output
    for (const std::vector<std::size_t>& cut : CUTS) {
        VHttp http;  // one reader for all answers: nothing of one answer may stay for the next
        Progress progress;
        http.callback = &progress;
        for (const AnswerCase& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << ", receives of at most " << ::testing::PrintToString(cut));
            progress.values.clear();
            MemorySource source(c.answer, cut);
            RefPtr<MemStream> result;
            http.readAnswer(result, source, TIMEOUT_MS);
            EXPECT_EQ(http.lastOutcome(), c.outcome);
            ASSERT_EQ(static_cast<bool>(result), c.outcome == HTTP_SUCCESS);
            if (result) {
                EXPECT_TRUE(bodyOf(result) == c.body);
            }
            EXPECT_EQ(source.unread(), c.unread);
            EXPECT_EQ(source.closed(), c.closed);
            EXPECT_EQ(source.timeouts(),
                      std::vector<std::int32_t>(source.timeouts().size(), TIMEOUT_MS));
            for (std::size_t i = 1; i < progress.values.size(); ++i) {
                EXPECT_GT(progress.values[i], progress.values[i - 1]);
            }
            EXPECT_LE(progress.values.size(), 51u);
        }
    }
}

// The source keeps Connection's conventions, or the reader meets in tests what it never meets
// on a socket.
TEST(MemorySourceTest, ConnectionConventions) {
    char line[BYTE_SOURCE_LINE_BUFFER];
    MemorySource lines("ab\r\ncd\n\n" + std::string(1600, 'x') + "\nrest", {3});
    EXPECT_EQ(lines.readLine(line, 0), 2);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(lines.readLine(line, 0), 2);
    EXPECT_STREQ(line, "cd");
    EXPECT_EQ(lines.readLine(line, 0), 0);
    EXPECT_EQ(lines.readLine(line, 0), 1499);
    EXPECT_EQ(std::strlen(line), 1499u);
    EXPECT_EQ(lines.readLine(line, 0), 101);
    EXPECT_EQ(lines.readLine(line, 0), -2);  // "rest" has no line end before the close
    EXPECT_EQ(lines.unread(), 0u);

    char buffer[16];
    MemorySource exact("abcdefgh", {3});
    EXPECT_EQ(exact.readExact(buffer, 0, 0), 0);
    EXPECT_EQ(exact.readExact(buffer, 5, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_EQ(exact.readExact(buffer, 4, 0), -1);  // closed after 3 of them

    MemorySource some("abcdefghij", {4});
    EXPECT_EQ(some.readSome(buffer, 16, 0), 4);
    EXPECT_EQ(some.readSome(buffer, 3, 0), 3);
    EXPECT_EQ(some.readSome(buffer, 16, 0), 1);  // the rest of the second piece
    EXPECT_EQ(some.readSome(buffer, 16, 0), 2);
    EXPECT_EQ(some.readSome(buffer, 16, 0), -1);

    MemorySource closed("abc\n");
    closed.close();
    EXPECT_EQ(closed.readLine(line, 0), -2);
    EXPECT_EQ(closed.readExact(buffer, 1, 0), -1);
    EXPECT_EQ(closed.readSome(buffer, 1, 0), -1);
    EXPECT_EQ(closed.unread(), 4u);
}

}  // namespace
