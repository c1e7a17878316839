// The response reader on a source in memory: an answer cut into receives at any points reads
// as it does whole, and the reader leaves the bytes past the answer where they are.
#include "http/vhttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "tests/http/gzip_data.h"
#include "tests/support/http_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_source.h"

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_COUNT_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_COUNT_FROM_SANITIZER 1
#endif
#endif
#if defined(HEAP_COUNT_FROM_SANITIZER)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const std::int32_t TIMEOUT_MS = 1234;

// Receives of one byte, of uneven sizes, cutting next to the reader's 1,500-byte pieces, and
// the whole answer at once.
const std::vector<std::vector<std::size_t>> CUTS = {{1}, {2, 5}, {7}, {1499, 2}, {}};

// Bytes allocated and not yet freed, as the allocator counts them; -1 where it does not tell.
long long heapInUse() {
#if defined(HEAP_COUNT_FROM_SANITIZER)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    return static_cast<long long>(mallinfo2().uordblks);
#else
    return -1;
#endif
}

// A source in memory that notes, at every 256th line read, the most heap in use besides its
// own record of time-outs.
class MeteredSource : public MemorySource {
public:
    using MemorySource::MemorySource;
    std::int32_t readLine(char* buffer, std::int32_t timeoutMs) override {
        if (++lines_ % 256 == 0) {
            long long record =
                static_cast<long long>(timeouts().capacity() * sizeof(timeouts()[0]));
            peak = std::max(peak, heapInUse() - record);
        }
        return MemorySource::readLine(buffer, timeoutMs);
    }
    long long peak = 0;

private:
    long long lines_ = 0;
};

struct AnswerCase {
    const char* name;
    std::string answer;
    HttpOutcome outcome;
    std::string body;    // the result on success
    std::size_t unread;  // bytes the reader leaves in the source
    bool closed;         // the reader ends the connection: no further answer may follow on it
};

TEST(HttpSourceTest, AnswersCutAnywhere) {
    const std::string counted = pattern(4000);
    const std::string chunk1(26, 'a');
    const std::string chunk2 = pattern(1500);
    const std::string longLine(1600, 'x');
    // Lines whose bytes after the first 1,499 (one line piece) read as a header of their own.
    const std::string cookie = "Set-Cookie: " + std::string(1487, 'c') + "Content-Length: 2";
    const std::string reason = std::string(1486, 'r') + "Transfer-Encoding: chunked";
    const AnswerCase cases[] = {
        {"counted body, bytes after it",
         "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + counted + "NEXT", HTTP_SUCCESS,
         counted, 4, false},
        {"chunked body, bytes after the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + chunk1 + "\r\n5dc\r\n" +
             chunk2 + "\r\n0\r\n\r\nNEXT",
         HTTP_SUCCESS, chunk1 + chunk2, 4, false},
        {"header line longer than the line buffer",
         "HTTP/1.1 200 OK\r\nX-Long: " + longLine + "\r\nContent-Length: 3\r\n\r\nabc",
         HTTP_SUCCESS, "abc", 0, false},
        {"tail of a long header line is no header",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + cookie + "\r\n\r\nhello", HTTP_SUCCESS,
         "hello", 0, false},
        {"tail of a long status line is no header",
         "HTTP/1.1 200 " + reason + "\r\nContent-Length: 5\r\n\r\nhello", HTTP_SUCCESS, "hello", 0,
         false},
        {"302 is not followed", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", HTTP_REDIRECT, "", 0,
         true},
        {"counted body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd",
         HTTP_NEXT_ATTEMPT, "", 0, true},
        // Whether the connection carries the next request: only after an answer read to its
        // end, from a server that keeps the connection.
        {"Connection: close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nokNEXT", HTTP_SUCCESS,
         "ok", 4, true},
        {"close among other tokens",
         "HTTP/1.1 200 OK\r\nConnection: Keep-Alive , CLOSE\r\nContent-Length: 2\r\n\r\nok",
         HTTP_SUCCESS, "ok", 0, true},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", HTTP_SUCCESS, "ok", 0, true},
        {"HTTP/1.0 with keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nokNEXT",
         HTTP_SUCCESS, "ok", 4, false},
        {"error page read and dropped",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot foundNEXT", HTTP_FINAL_FAILURE, "",
         4, false},
        {"error page without a length", "HTTP/1.1 404 Not Found\r\n\r\nnot found",
         HTTP_FINAL_FAILURE, "", 9, true},
        {"error page longer than worth reading",
         "HTTP/1.1 500 Oops\r\nContent-Length: 65537\r\n\r\n" + std::string(65537, 'e'),
         HTTP_NEXT_ATTEMPT, "", 65537, true},
        {"redirect's text read and dropped",
         "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmovedNEXT", HTTP_REDIRECT,
         "", 4, false},
        {"trailer lines after the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 1\r\n"
         "X-More: 2\r\n\r\nNEXT",
         HTTP_SUCCESS, "ok", 4, false},
        {"chunk extension leaves the rest unread",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n"
         "3;x=y\r\nabc\r\n0\r\n\r\n",
         HTTP_SUCCESS, "ok", 10, true},
        {"trailer broken off",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 1",
         HTTP_SUCCESS, "ok", 0, true},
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

// A gzip body decodes the same wherever the receives cut it, and a 304 to a conditional
// request has no body whatever its head says.
TEST(HttpSourceTest, GzipAndNotModifiedCutAnywhere) {
    const std::string text = pattern(5000);
    const std::string packed = gzipOf(text);
    std::string chunked =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < packed.size(); at += 100) {
        const std::string part = packed.substr(at, 100);
        chunked += formatString("%x\r\n", static_cast<unsigned>(part.size())) + part + "\r\n";
    }
    chunked += "0\r\n\r\nNEXT";
    const AnswerCase cases[] = {
        {"gzip, counted",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(packed.size()) + "\r\n\r\n" + packed + "NEXT",
         HTTP_SUCCESS, text, 4, false},
        {"gzip, chunked", chunked, HTTP_SUCCESS, text, 4, false},
        {"304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5000\r\n\r\nNEXT",
         HTTP_NOT_MODIFIED, "", 4, false},
    };
    HttpFetchOptions options;
    options.ifNoneMatch = "\"v1\"";
    options.acceptGzip = true;
    for (const std::vector<std::size_t>& cut : CUTS) {
        for (const AnswerCase& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << ", receives of at most " << ::testing::PrintToString(cut));
            MemorySource source(c.answer, cut);
            VHttp http;
            RefPtr<MemStream> result;
            http.readAnswer(result, source, TIMEOUT_MS, options);
            EXPECT_EQ(http.lastOutcome(), c.outcome);
            ASSERT_EQ(static_cast<bool>(result), c.outcome == HTTP_SUCCESS);
            if (result) {
                EXPECT_TRUE(bodyOf(result) == c.body);
            }
            EXPECT_EQ(source.unread(), c.unread);
            EXPECT_EQ(source.closed(), c.closed);
        }
    }
}

// Header lines of any length up to the head's bound arrive whole, wherever the line pieces
// and the receives cut them, including a cut between CR and LF.
TEST(HttpSourceTest, LongHeaderLinesReadWhole) {
    const std::size_t lengths[] = {1497, 1498, 1499, 1500, 2997, 2998, 2999, 3000, 5000};
    for (const std::vector<std::size_t>& cut : CUTS) {
        for (std::size_t length : lengths) {
            for (const char* end : {"\r\n", "\n"}) {
                SCOPED_TRACE(::testing::Message()
                             << "line of " << length << " bytes, end "
                             << (end[0] == '\r' ? "CRLF" : "LF") << ", receives of at most "
                             << ::testing::PrintToString(cut));
                std::string value(length - 8, ' ');
                for (std::size_t i = 0; i < value.size(); ++i) {
                    value[i] = static_cast<char>('a' + i % 26);
                }
                MemorySource source("HTTP/1.1 200 OK" + std::string(end) + "X-Long: " + value +
                                        end + "Content-Length: 3" + end + end + "abc",
                                    cut);
                VHttp http;
                RefPtr<MemStream> result;
                http.readAnswer(result, source, TIMEOUT_MS);
                ASSERT_EQ(http.lastOutcome(), HTTP_SUCCESS);
                EXPECT_EQ(bodyOf(result), "abc");
                EXPECT_TRUE(http.getHeader("X-Long") == value);
                EXPECT_EQ(http.responseHeaders.size(), 2u);
            }
        }
    }
}

// The status and header lines together hold at most HTTP_MAX_HEAD bytes of text; one more
// fails the attempt, whether it comes in one line or in many.
TEST(HttpSourceTest, HeadBound) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string length = "Content-Length: 3\r\n";
    const std::size_t fixed = status.size() - 2 + length.size() - 2;
    // A head of `text` bytes (line ends not counted): the status line, the length and lines
    // of at most `lineBytes` each.
    auto answer = [&](std::size_t text, std::size_t lineBytes) {
        std::string head = status + length;
        std::size_t left = text - fixed;
        while (left > 0) {
            std::size_t line = left < lineBytes ? left : lineBytes;
            head += "X:" + std::string(line - 2, 'f') + "\r\n";
            left -= line;
        }
        return head + "\r\nabc";
    };
    struct Case {
        std::size_t text;
        std::size_t lineBytes;
        HttpOutcome outcome;
    } cases[] = {
        {HTTP_MAX_HEAD, 1000, HTTP_SUCCESS},
        {HTTP_MAX_HEAD + 1, 1000, HTTP_NEXT_ATTEMPT},
        {HTTP_MAX_HEAD, HTTP_MAX_HEAD, HTTP_SUCCESS},
        {HTTP_MAX_HEAD + 1, HTTP_MAX_HEAD, HTTP_NEXT_ATTEMPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.text << " bytes in lines of at most " << c.lineBytes);
        LogCapture log;
        MemorySource source(answer(c.text, c.lineBytes), {7});
        VHttp http;
        RefPtr<MemStream> result;
        http.readAnswer(result, source, TIMEOUT_MS);
        EXPECT_EQ(http.lastOutcome(), c.outcome);
        EXPECT_EQ(static_cast<bool>(result), c.outcome == HTTP_SUCCESS);
        EXPECT_EQ(log.texts(),
                  c.outcome == HTTP_SUCCESS
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{"Answer head longer than 65536 bytes"});
    }
    LogCapture log;
    MemorySource longStatus("HTTP/1.1 200 " + std::string(HTTP_MAX_HEAD, 'r') + "\r\n\r\n");
    VHttp http;
    RefPtr<MemStream> result;
    http.readAnswer(result, longStatus, TIMEOUT_MS);
    EXPECT_EQ(http.lastOutcome(), HTTP_NEXT_ATTEMPT);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Answer head longer than 65536 bytes"});
}

// A size line that holds no size breaks the transfer (the next attempt asks for the whole
// body again) instead of passing for the last chunk.
TEST(HttpSourceTest, ChunkSizeLines) {
    struct Case {
        const char* size;
        HttpOutcome outcome;
        const char* body;  // the result on success
    } cases[] = {
        {"3", HTTP_SUCCESS, "abcxyz"},
        {"00000003", HTTP_SUCCESS, "abcxyz"},
        {"0", HTTP_SUCCESS, "abc"},
        {"3;ext=1", HTTP_SUCCESS, "abc"},  // an extension ends the body
        {"zz", HTTP_NEXT_ATTEMPT, ""},
        {"-1", HTTP_NEXT_ATTEMPT, ""},
        {"-0", HTTP_NEXT_ATTEMPT, ""},
        {"ffffffff", HTTP_NEXT_ATTEMPT, ""},
        {"80000000", HTTP_NEXT_ATTEMPT, ""},
        {"", HTTP_NEXT_ATTEMPT, ""},
        {" ", HTTP_NEXT_ATTEMPT, ""},
        {" 3", HTTP_NEXT_ATTEMPT, ""},
        {"3 ", HTTP_NEXT_ATTEMPT, ""},
        {"0x3", HTTP_NEXT_ATTEMPT, ""},
        {"+3", HTTP_NEXT_ATTEMPT, ""},
        {";ext=1", HTTP_NEXT_ATTEMPT, ""},
        {"zz;ext=1", HTTP_NEXT_ATTEMPT, ""},
        {"7fffffff", HTTP_FINAL_FAILURE, ""},  // a size, but past the body's bound
        {"000000003", HTTP_FINAL_FAILURE, ""},
    };
    for (const std::vector<std::size_t>& cut : CUTS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << '"' << c.size << "\", receives of at most "
                                              << ::testing::PrintToString(cut));
            LogCapture log;
            MemorySource source(
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n" +
                    std::string(c.size) + "\r\nxyz\r\n0\r\n\r\n",
                cut);
            VHttp http;
            RefPtr<MemStream> result;
            http.readAnswer(result, source, TIMEOUT_MS);
            EXPECT_EQ(http.lastOutcome(), c.outcome);
            ASSERT_EQ(static_cast<bool>(result), c.outcome == HTTP_SUCCESS);
            if (result) {
                EXPECT_EQ(bodyOf(result), c.body);
            }
            if (c.outcome == HTTP_NEXT_ATTEMPT && *c.size != 0) {
                EXPECT_EQ(log.texts(), std::vector<std::string>{"Malformed chunk size \"" +
                                                                std::string(c.size) + "\""});
            }
        }
    }
}

// A body of one-byte chunks costs a few bytes of memory per byte while it arrives, not the
// bookkeeping of a buffer per chunk.
TEST(HttpSourceTest, ManySmallChunksCostFewBytesEach) {
    if (heapInUse() < 0) {
        GTEST_SKIP() << "this allocator does not tell the bytes in use";
    }
    const std::size_t count = 300000;
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        body += static_cast<char>('a' + i % 26);
        answer += "1\r\n" + body.substr(i) + "\r\n";
    }
    answer += "0\r\n\r\n";
    MeteredSource source(std::move(answer));
    VHttp http;
    RefPtr<MemStream> result;
    const long long before = heapInUse();
    http.readAnswer(result, source, TIMEOUT_MS);
    ASSERT_EQ(http.lastOutcome(), HTTP_SUCCESS);
    EXPECT_TRUE(bodyOf(result) == body);
    EXPECT_LT(source.peak - before, static_cast<long long>(4 * count));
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
