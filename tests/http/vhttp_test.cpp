#include "http/vhttp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "tests/http/gzip_data.h"
#include "tests/support/http_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/script_server.h"

namespace {

const int TIMEOUT_MS = 2000;

std::string okAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string firstRequest(const std::string& host, const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nAccept: */*\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n";
}

class HttpTest : public ::testing::Test {
protected:
    // No test sleeps through the pauses between attempts.
    HttpTest() { http.retryClock = &clock; }

    // One call with attempts 1 (unless given) against `server`.
    RefPtr<MemStream> get(const std::string& path = "/f", std::uint32_t attempts = 1,
                          std::uint32_t start = 0, std::int32_t length = -1) {
        RefPtr<MemStream> result;
        http.request(result, server.host(), path, TIMEOUT_MS, attempts, start, length);
        return result;
    }

    ScriptServer server;
    FakeRetryClock clock;
    VHttp http;
    LogCapture log;
};

TEST_F(HttpTest, FirstAttemptRequestTextOfEveryRequest) {
    struct Case {
        const char* path;
        const char* sent;
    } cases[] = {
        {"/tlm/channels/qzqzClient/config.xml", "/tlm/channels/qzqzClient/config.xml"},
        {"/tlm/channels/qzqzClient/v1/s3ver.dat", "/tlm/channels/qzqzClient/v1/s3ver.dat"},
        // A package's name in code page 936, with a space, '#' and '%': all escaped.
        {"/tlm/channels/qzqzClient/v1/data/\xb5\xd8\xcd\xbc 1#2%.pak",
         "/tlm/channels/qzqzClient/v1/data/%B5%D8%CD%BC%201%232%25.pak"},
    };
    server.add(okAnswer("x"));
    for (const Case& c : cases) {
        RefPtr<MemStream> result = get(c.path);
        ASSERT_TRUE(result) << c.path;
    }
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i], firstRequest(server.host(), cases[i].sent));
    }
}

// Successive requests to one server share a connection as long as the answers keep it.
TEST_F(HttpTest, KeptConnectionCarriesTheNextRequests) {
    struct Case {
        const char* what;
        std::string first;  // the first answer; the server keeps the connection after it
        int connections;    // for three requests
    } cases[] = {
        {"counted body", okAnswer("one"), 1},
        {"chunked body with a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n0\r\nX: 1\r\n\r\n", 1},
        {"error page", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnone", 1},
        {"HTTP/1.0 with keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\none", 1},
        {"Connection: close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\none", 2},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer kept(
            {ScriptReply{c.first, -1, false, true}, ScriptReply{okAnswer("two"), -1, false, true}});
        VHttp client;
        client.retryClock = &clock;
        for (int i = 0; i < 3; ++i) {
            RefPtr<MemStream> result;
            client.request(result, kept.host(), "/f" + std::to_string(i), TIMEOUT_MS, 1, 0, -1);
        }
        std::vector<std::string> requests = kept.requests();
        ASSERT_EQ(requests.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(requests[i], firstRequest(kept.host(), "/f" + std::to_string(i)));
        }
        EXPECT_EQ(kept.connections(), c.connections);
    }
}

// A client that takes another's kept connection sends its next request to that server on it;
// the one it came from connects anew.
TEST_F(HttpTest, TakenConnectionCarriesTheTakersRequest) {
    ScriptServer kept({ScriptReply{okAnswer("one"), -1, false, true},
                       ScriptReply{okAnswer("two"), -1, false, true}});
    VHttp first;
    VHttp second;
    first.retryClock = &clock;
    second.retryClock = &clock;
    RefPtr<MemStream> result;
    first.request(result, kept.host(), "/config", TIMEOUT_MS, 1, 0, -1);
    second.takeConnection(first);
    second.request(result, kept.host(), "/manifest", TIMEOUT_MS, 1, 0, -1);
    ASSERT_TRUE(result);
    EXPECT_EQ(kept.connections(), 1);
    first.request(result, kept.host(), "/again", TIMEOUT_MS, 1, 0, -1);
    EXPECT_EQ(kept.requests().size(), 3u);
    EXPECT_EQ(kept.connections(), 2);
}

// A request asked behind the next call goes out on that call's connection before its answer is
// read; the fetch that repeats it, byte for byte, on an object that takes the connection reads
// the answer already on its way and sends nothing. Any other request, an answer not read
// whole, or a server that ends the connection makes the next call ask on a new connection.
TEST_F(HttpTest, RequestAskedBehindTheNextCall) {
    const std::string notModified = "HTTP/1.1 304 Not Modified\r\nETag: \"e1\"\r\n\r\n";
    struct Case {
        const char* what;
        std::vector<ScriptReply> replies;
        bool sameHost;     // the request behind names the call's host
        const char* then;  // the path the taker fetches
        HttpFetchResult result;
        std::size_t requests;  // the requests the server saw in all
        int connections;
    } cases[] = {
        {"taken and repeated", {ScriptReply{okAnswer("config"), -1, false, true},
                                ScriptReply{notModified, -1, false, true}},
         true, "/v1/s3ver.dat", HTTP_FETCH_NOT_MODIFIED, 2, 1},
        {"another path asked", {ScriptReply{okAnswer("config"), -1, false, true},
                                ScriptReply{notModified, -1, false, true},
                                ScriptReply{okAnswer("v2"), -1, false, true}},
         true, "/v2/s3ver.dat", HTTP_FETCH_BODY, 3, 2},
        {"the server ends the connection", {ScriptReply{okAnswer("config")},
                                            ScriptReply{notModified, -1, false, true}},
         true, "/v1/s3ver.dat", HTTP_FETCH_NOT_MODIFIED, 2, 2},
        {"the first answer fails", {ScriptReply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0"
                                                "\r\n\r\n", -1, false, true},
                                    ScriptReply{notModified, -1, false, true}},
         true, "/v1/s3ver.dat", HTTP_FETCH_NOT_MODIFIED, 3, 2},
        {"another host", {ScriptReply{okAnswer("config"), -1, false, true},
                          ScriptReply{notModified, -1, false, true}},
         false, "/v1/s3ver.dat", HTTP_FETCH_NOT_MODIFIED, 2, 1},
    };
    for (const Case& c : cases) {
        ScriptServer scripted(c.replies);
        HttpFetchOptions options;
        options.acceptGzip = true;
        options.ifNoneMatch = "\"e1\"";
        VHttp config;
        VHttp taker;
        config.retryClock = &clock;
        taker.retryClock = &clock;
        config.askBehindNextCall(c.sameHost ? scripted.host() : "127.0.0.2:1", "/v1/s3ver.dat",
                                 options);
        RefPtr<MemStream> result;
        config.request(result, scripted.host(), "/config.xml", TIMEOUT_MS, 1, 0, -1);
        taker.takeConnection(config);
        EXPECT_EQ(taker.fetch(result, scripted.host(), c.then, TIMEOUT_MS, 2, options), c.result)
            << c.what;
        const std::vector<std::string> requests = scripted.requests();
        EXPECT_EQ(requests.size(), c.requests) << c.what;
        EXPECT_EQ(scripted.connections(), c.connections) << c.what;
        ASSERT_GE(requests.size(), 2u) << c.what;
        EXPECT_EQ(requests[0], firstRequest(scripted.host(), "/config.xml")) << c.what;
        EXPECT_EQ(requests[1].substr(0, 22), "GET /v1/s3ver.dat HTTP") << c.what;
        EXPECT_NE(requests[1].find("If-None-Match: \"e1\"\r\n"), std::string::npos) << c.what;
        EXPECT_EQ(requests[1].find("Range"), std::string::npos) << c.what;
        // The call after asks nothing behind it.
        config.request(result, scripted.host(), "/config.xml", TIMEOUT_MS, 1, 0, -1);
        EXPECT_EQ(scripted.requests().size(), c.requests + 1) << c.what;
    }
}

// A kept connection that the server closes, while idle or on the next request before any byte
// of an answer, is replaced at once: the request goes again and no attempt is counted. Bytes
// of an answer and then the end make a failed attempt like any broken answer.
TEST_F(HttpTest, KeptConnectionClosedByTheServer) {
    struct Case {
        const char* what;
        bool serverKeeps;  // whether the server keeps the connection after the first answer
        ScriptReply next;  // the reply to the next request
        std::vector<std::uint32_t> failed;
        std::vector<std::string> log;
        std::size_t requests;
    } cases[] = {
        {"closed while idle", false, ScriptReply{okAnswer("next")}, {}, {}, 2},
        {"closed on the next request", true, ScriptReply{"", 0}, {}, {}, 3},
        {"closed inside the status line",
         true,
         ScriptReply{"HTTP/1.1 20", 11},
         {1},
         {"Read command line err"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer closing({ScriptReply{okAnswer("first"), -1, false, c.serverKeeps}, c.next,
                              ScriptReply{okAnswer("next")}});
        VHttp client;
        client.retryClock = &clock;
        Progress progress;
        client.callback = &progress;
        RefPtr<MemStream> result;
        client.request(result, closing.host(), "/a", TIMEOUT_MS, 3, 0, -1);
        ASSERT_TRUE(result);
        log.clear();
        client.request(result, closing.host(), "/b", TIMEOUT_MS, 3, 0, -1);
        ASSERT_TRUE(result);
        EXPECT_EQ(bodyOf(result), "next");
        EXPECT_EQ(progress.failedAttempts, c.failed);
        EXPECT_EQ(log.texts(), c.log);
        EXPECT_EQ(closing.connections(), 2);
        std::vector<std::string> requests = closing.requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests.back(), firstRequest(closing.host(), "/b"));
    }
}

TEST_F(HttpTest, ZeroAttemptsMakeNoConnection) {
    server.add(okAnswer("x"));
    EXPECT_FALSE(get("/f", 0));
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpTest, RangeLines) {
    struct Case {
        std::uint32_t start;
        std::int32_t length;
        const char* range;  // "" for no Range line
    } cases[] = {
        {0, 100, ""},
        {0, 1, ""},
        {10, 5, "Range: bytes=10-14"},
        {10, -1, "Range: bytes=10-"},
        {10, 0, "Range: bytes=10-"},
    };
    server.add(okAnswer("x"));
    for (const Case& c : cases) {
        get("/f", 1, c.start, c.length);
    }
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), sizeof cases / sizeof cases[0]);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(lineStarting(requests[i], "Range:"), cases[i].range) << i;
    }
}

TEST_F(HttpTest, LaterAttemptAsksForTheRest) {
    std::string body = pattern(10);
    // 3 of 5 bytes, then the rest as a 206 with Content-Range.
    server.add(
        ScriptReply{"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-14/20\r\n"
                    "Content-Length: 5\r\n\r\nabc",
                    -1});
    server.add(
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 13-14/20\r\nContent-Length: 2\r\n\r\nde");
    RefPtr<MemStream> result = get("/f", 2, 10, 5);
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), "abcde");
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(lineStarting(requests[0], "Range:"), "Range: bytes=10-14");
    EXPECT_EQ(lineStarting(requests[1], "Range:"), "Range: bytes=13-14");
}

TEST_F(HttpTest, PostBodyInNameOrder) {
    server.add(okAnswer("x"));
    http.formFields["b"] = "2";
    http.formFields["a"] = "1";
    http.userAgent = "agent/1";
    ASSERT_TRUE(get("/form"));
    EXPECT_EQ(server.requests()[0],
              "POST /form HTTP/1.1\r\nHost: " + server.host() +
                  "\r\nAccept: */*\r\nUser-Agent: agent/1\r\nPragma: no-cache\r\n"
                  "Cache-Control: no-cache\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
                  "a=1&b=2");
}

TEST_F(HttpTest, OpenUrlSplits) {
    struct Case {
        const char* url;
        const char* host;  // nullptr: no request at all
        const char* path;
    } cases[] = {
        {"HTTP://Host/a/b?x=1", "Host", "/a/b?x=1"},
        {"example/", "example", "/"},
        {"host:8080/x", "host:8080", "/x"},
        {"https://x/y", "https:", "//x/y"},
        {"host-only", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    server.add(okAnswer("x"));
    http.connectHost = server.host();  // every name reaches the test server
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        RefPtr<MemStream> result;
        http.openUrl(result, c.url, TIMEOUT_MS, 1, 0, -1);
        EXPECT_EQ(static_cast<bool>(result), c.host != nullptr) << c.url;
        if (c.host != nullptr) {
            expected.push_back(firstRequest(c.host, c.path));
        }
    }
    EXPECT_EQ(server.requests(), expected);
}

struct StatusCase {
    const char* statusLine;
    HttpOutcome outcome;
    int status;
    const char* message;  // "" for none
};

TEST_F(HttpTest, StatusLines) {
    const StatusCase cases[] = {
        {"HTTP/1.1 200 OK", HTTP_SUCCESS, 200, ""},
        {"HTTP/1.0 206 Partial Content", HTTP_SUCCESS, 206, ""},
        {"HTTP/1.1 200 ", HTTP_SUCCESS, 200, ""},
        {"HTTP/1.1 200", HTTP_FINAL_FAILURE, 0, "Read command line mactch space 2 err"},
        {"HTTP/1.1", HTTP_FINAL_FAILURE, 0, "Read command line mactch space err"},
        {"http/1.1 200 OK", HTTP_FINAL_FAILURE, 0, "GET HTTP HEAD ERR"},
        {"HTTP/2 200 OK", HTTP_FINAL_FAILURE, 0, "GET HTTP HEAD ERR"},
        {"HTTP/1.1  200 OK", HTTP_FINAL_FAILURE, 0, "Err status code 0"},
        {"HTTP/1.1 301 Moved Permanently", HTTP_FINAL_FAILURE, 301, "Err status code 301"},
        {"HTTP/1.1 404 Not Found", HTTP_FINAL_FAILURE, 404, "Err status code 404"},
        {"HTTP/1.1 +200x OK", HTTP_SUCCESS, 200, ""},
        {"", HTTP_NEXT_ATTEMPT, 0, "Read command line err"},
    };
    for (const StatusCase& c : cases) {
        server.add(std::string(c.statusLine) + "\r\nContent-Length: 2\r\n\r\nok");
    }
    for (const StatusCase& c : cases) {
        log.clear();
        RefPtr<MemStream> result = get();
        EXPECT_EQ(http.lastOutcome(), c.outcome) << c.statusLine;
        EXPECT_EQ(http.statusCode, c.status) << c.statusLine;
        EXPECT_EQ(static_cast<bool>(result), c.outcome == HTTP_SUCCESS) << c.statusLine;
        if (*c.message != 0) {
            EXPECT_EQ(log.texts(), std::vector<std::string>{c.message}) << c.statusLine;
        } else {
            EXPECT_TRUE(log.texts().empty()) << c.statusLine;
        }
    }
}

struct BodyCase {
    const char* name;
    std::string answer;
    HttpOutcome outcome;
    std::string body;  // expected result on success
};

TEST_F(HttpTest, Bodies) {
    const std::string a26(26, 'a');
    const std::string b16(16, 'b');
    const BodyCase cases[] = {
        {"spaces around the length", "HTTP/1.1 200 OK\r\ncontent-length:   5  \r\n\r\nhello",
         HTTP_SUCCESS, "hello"},
        {"gzip, chunked is not chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\nabc",
         HTTP_SUCCESS, "abc"},
        {"line without a colon skipped", "HTTP/1.1 200 OK\r\nnocolon\r\nContent-Length: 1\r\n\r\nz",
         HTTP_SUCCESS, "z"},
        {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 1\n\nz", HTTP_SUCCESS, "z"},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTP_FINAL_FAILURE, ""},
        {"no length", "HTTP/1.1 200 OK\r\n\r\nabc", HTTP_FINAL_FAILURE, ""},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nabc",
         HTTP_FINAL_FAILURE, ""},
        {"surplus bytes after the body stay unread",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHelloWorld", HTTP_SUCCESS, "Hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + a26 + "\r\n00000010\r\n" +
             b16 + "\r\n0\r\n\r\n",
         HTTP_SUCCESS, a26 + b16},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n"
         "0\r\n\r\n",
         HTTP_SUCCESS, "abc"},
        {"chunked, first size 0 is an empty body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", HTTP_SUCCESS, ""},
        {"chunk size of nine bytes",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000010\r\n" + b16 +
             "\r\n0\r\n\r\n",
         HTTP_FINAL_FAILURE, ""},
        {"chunk extension ends the body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1a;x=y\r\n" + a26 +
             "\r\n0\r\n\r\n",
         HTTP_SUCCESS, "abc"},
        {"no empty line after a chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n",
         HTTP_NEXT_ATTEMPT, ""},
        {"chunk data short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
         HTTP_NEXT_ATTEMPT, ""},
        {"counted body short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", HTTP_NEXT_ATTEMPT,
         ""},
        {"head cut", "HTTP/1.1 200 OK\r\nContent-Len", HTTP_NEXT_ATTEMPT, ""},
    };
    for (const BodyCase& c : cases) {
        server.add(c.answer);
    }
    for (const BodyCase& c : cases) {
        VHttp client;  // the remembered length and chunked flag are per call, yet start clean
        client.retryClock = &clock;
        RefPtr<MemStream> result;
        client.request(result, server.host(), "/f", TIMEOUT_MS, 1, 0, -1);
        EXPECT_EQ(client.lastOutcome(), c.outcome) << c.name;
        ASSERT_EQ(static_cast<bool>(result), c.outcome == HTTP_SUCCESS) << c.name;
        if (result) {
            EXPECT_EQ(bodyOf(result), c.body) << c.name;
            EXPECT_EQ(result->data()[result->size()], 0) << c.name;
        }
    }
}

TEST_F(HttpTest, HeadersKeptByExactName) {
    server.add(
        "HTTP/1.1 200 OK\r\nLocation: a\r\nlocation: b\r\nX-Twice: 1\r\nX-Twice: 2\r\n"
        "Content-Length: 1\r\n\r\nz");
    ASSERT_TRUE(get());
    EXPECT_EQ(http.responseHeaders.size(), 4u);
    EXPECT_EQ(http.responseHeaders["X-Twice"], "2");
    EXPECT_EQ(http.getHeader("LOCATION"), "a");  // first in byte order: "Location"
    EXPECT_EQ(http.getHeader("missing"), "");
}

TEST_F(HttpTest, ReadErrorInHeadersIsLogged) {
    server.add("HTTP/1.1 200 OK\r\nContent-Le");
    EXPECT_FALSE(get());
    EXPECT_EQ(log.texts(), std::vector<std::string>{"read err"});
}

TEST_F(HttpTest, SilentServerTimesOutEachAttempt) {
    server.add(ScriptReply{"", -1, true});
    RefPtr<MemStream> result;
    http.request(result, server.host(), "/f", 150, 2, 0, -1);
    EXPECT_FALSE(result);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"read line err", "Read command line err",
                                                     "read line err", "Read command line err"}));
}

TEST_F(HttpTest, RefusedPortLogsConnectErrPerAttempt) {
    RefPtr<MemStream> result;
    http.request(result, "127.0.0.1:" + std::to_string(ScriptServer::refusedPort()), "/f",
                 TIMEOUT_MS, 3, 0, -1);
    EXPECT_FALSE(result);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"connect err", "connect err", "connect err"}));
}

TEST_F(HttpTest, ResumeAppendsToTheSameBody) {
    const std::string body = pattern(10000);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
    server.add(ScriptReply{head + body, static_cast<int>(head.size()) + 3000});
    server.add(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3000-9999/10000\r\n"
        "Content-Length: 7000\r\n\r\n" +
        body.substr(3000));
    Progress progress;
    http.callback = &progress;
    RefPtr<MemStream> result = get("/f", 2);
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == body);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], "GET /f HTTP/1.1\r\nHost: " + server.host() +
                               "\r\nAccept: */*\r\nRange: bytes=3000-\r\nPragma: no-cache\r\n"
                               "Cache-Control: no-cache\r\n\r\n");
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100);
    // Reports only climb, across the break as well.
    for (std::size_t i = 1; i < progress.values.size(); ++i) {
        EXPECT_GT(progress.values[i], progress.values[i - 1]);
    }
}

// A resumed body takes only a part that starts where the kept bytes end, of a resource whose
// length is the one the first answer gave; any other 206 makes the next attempt ask for the
// whole body again.
TEST_F(HttpTest, PartialAnswerElsewhereStartsAgain) {
    const std::string body = pattern(10000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
    const std::string rest = "Content-Length: 7000\r\n\r\n" + body.substr(3000);
    const char* ranges[] = {
        "Content-Range: bytes 2000-8999/10000\r\n",  // not where the kept part ends
        "Content-Range: bytes 0-6999/10000\r\n",
        "Content-Range: bytes 3000-9999/20000\r\n",  // another length of the whole
        "Content-Range: bytes 3000-9999/*\r\n",
        "Content-Range: bytes 3000-9999\r\n",
        "Content-Range: 3000-9999/10000\r\n",
        "Content-Range: bytes 3000-2999/10000\r\n",
        "Content-Range: bytes -3000-9999/10000\r\n",
        "",  // no Content-Range at all
    };
    for (const char* range : ranges) {
        SCOPED_TRACE(range);
        ScriptServer resuming;
        resuming.add(ScriptReply{head + body, static_cast<int>(head.size()) + 3000});
        resuming.add(std::string("HTTP/1.1 206 Partial Content\r\n") + range + rest);
        resuming.add(head + body);
        log.clear();
        RefPtr<MemStream> result;
        http.request(result, resuming.host(), "/f", TIMEOUT_MS, 3, 0, -1);
        ASSERT_TRUE(result);
        EXPECT_TRUE(bodyOf(result) == body);
        std::vector<std::string> requests = resuming.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(lineStarting(requests[1], "Range:"), "Range: bytes=3000-");
        EXPECT_EQ(lineStarting(requests[2], "Range:"), "");
        EXPECT_EQ(log.count("Partial answer does not continue at byte 3000, starting over"), 1);
    }
}

TEST_F(HttpTest, PartAskedFirstMustStartAtTheStart) {
    server.add(
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-4/20\r\nContent-Length: 5\r\n\r\n"
        "01234");
    server.add(
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-14/20\r\nContent-Length: 5\r\n\r\n"
        "abcde");
    RefPtr<MemStream> result = get("/f", 2, 10, 5);
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), "abcde");
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(lineStarting(requests[1], "Range:"), "Range: bytes=10-14");
}

TEST_F(HttpTest, FullAnswerToARangeRequestStartsAgain) {
    const std::string body = pattern(5000);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
    server.add(ScriptReply{head + body, static_cast<int>(head.size()) + 1000});
    server.add(head + body);
    RefPtr<MemStream> result = get("/f", 2);
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == body);
    EXPECT_EQ(lineStarting(server.requests()[1], "Range:"), "Range: bytes=1000-");
}

// A body kept in a string, as the update keeps a package in its file.
class StringBody : public HttpBody {
public:
    std::uint64_t held() const override { return bytes.size(); }
    void drop() override {
        bytes.clear();
        ++drops;
    }
    bool begin(std::int64_t length) override {
        begun.push_back(length);
        return true;
    }
    bool append(const void* data, std::size_t size) override {
        if (bytes.size() + size > refuseAbove) {
            return false;
        }
        bytes.append(static_cast<const char*>(data), size);
        return true;
    }
    std::string bytes;
    int drops = 0;
    std::vector<std::int64_t> begun;
    std::size_t refuseAbove = static_cast<std::size_t>(-1);
};

// Several bodies on one connection: the requests go out together (a body that holds bytes asks
// for the rest), the answers are read in order; it stops at the first one that does not
// complete its body, whose bytes stay for the caller to continue.
TEST_F(HttpTest, DownloadSeveralSendsTheRequestsTogether) {
    const std::string partial =
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/5\r\n"
        "Content-Length: 3\r\n\r\ncde";
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    server.add(ScriptReply{okAnswer("first"), -1, false, true});
    server.add(ScriptReply{partial, -1, false, true});
    server.add(ScriptReply{cut, static_cast<int>(cut.size()) - 4});
    StringBody bodies[4];
    bodies[1].bytes = "ab";
    std::vector<VHttp::DownloadItem> items;
    for (int i = 0; i < 4; ++i) {
        items.push_back(VHttp::DownloadItem{"/f" + std::to_string(i), &bodies[i], 1000, nullptr});
    }
    EXPECT_EQ(http.downloadSeveral(items, server.host(), TIMEOUT_MS), 2u);
    EXPECT_EQ(bodies[0].bytes, "first");
    EXPECT_EQ(bodies[1].bytes, "abcde");
    EXPECT_EQ(bodies[2].bytes, "012345");
    EXPECT_EQ(bodies[3].bytes, "");
    EXPECT_EQ(server.connections(), 1);
    const std::vector<std::string> requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].rfind("GET /f0 HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[1].find("Range: bytes=2-\r\n"), std::string::npos);
    EXPECT_EQ(clock.pauses.size(), 0u);

    // What is left comes the plain way, continuing what the body holds.
    server.add(
        ScriptReply{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-9/10\r\n"
                    "Content-Length: 4\r\n\r\n6789"});
    EXPECT_TRUE(http.download(bodies[2], server.host(), "/f2", TIMEOUT_MS, 3, 1000));
    EXPECT_EQ(bodies[2].bytes, "0123456789");
}

// What a body already holds, from an earlier call as from an earlier run, is continued with a
// range; an answer that does not continue it starts it again.
TEST_F(HttpTest, DownloadContinuesWhatTheBodyHolds) {
    const std::string body = pattern(10000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
    server.add(ScriptReply{head + body, static_cast<int>(head.size()) + 4000});
    server.add(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-9999/10000\r\n"
        "Content-Length: 6000\r\n\r\n" +
        body.substr(4000));
    StringBody kept;
    EXPECT_FALSE(http.download(kept, server.host(), "/f", TIMEOUT_MS, 1, 1u << 20));
    EXPECT_EQ(kept.bytes, body.substr(0, 4000));
    EXPECT_TRUE(http.download(kept, server.host(), "/f", TIMEOUT_MS, 1, 1u << 20));
    EXPECT_TRUE(kept.bytes == body);
    EXPECT_EQ(lineStarting(server.requests()[1], "Range:"), "Range: bytes=4000-");
    EXPECT_EQ(kept.begun, (std::vector<std::int64_t>{10000, 6000}));

    // A server that answers the range with the whole resource: the body starts again.
    server.add(head + body);
    StringBody stale;
    stale.bytes = "stale bytes";
    EXPECT_TRUE(http.download(stale, server.host(), "/f", TIMEOUT_MS, 1, 1u << 20));
    EXPECT_TRUE(stale.bytes == body);
    EXPECT_EQ(stale.drops, 1);
    EXPECT_EQ(lineStarting(server.requests()[2], "Range:"), "Range: bytes=11-");
}

TEST_F(HttpTest, DownloadRefusesWhatItCannotKeep) {
    const std::string body = pattern(3000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n";
    // Longer than the caller allows: refused before a byte is kept, no further attempt.
    server.add(head + body);
    StringBody small;
    EXPECT_FALSE(http.download(small, server.host(), "/f", TIMEOUT_MS, 3, 2999));
    EXPECT_TRUE(small.bytes.empty());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(log.contains("Content-Length 3000 out of range (1 to 2999)"));
    // A body that cannot take the bytes (a full disk) ends the call at once.
    server.add(head + body);
    StringBody full;
    full.refuseAbove = 1000;
    EXPECT_FALSE(http.download(full, server.host(), "/f", TIMEOUT_MS, 3, 1u << 20));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(http.lastOutcome(), HTTP_FINAL_FAILURE);
}

// The bytes a body holds are dropped only by an answer whose body takes their place; every
// other answer leaves them for the next attempt or run. A 416 that puts the resource's end
// where the bytes held end says they are the whole of it.
TEST_F(HttpTest, HeldBytesStayUnlessAnAnswerReplacesThem) {
    const std::string held = "0123456789";
    struct Case {
        const char* what;
        std::vector<ScriptReply> replies;
        bool arrived;
        std::string bytes;  // what the body holds afterwards
        int drops;
        const char* message;  // "" for none
    } cases[] = {
        {"416 at the end of the bytes held",
         {ScriptReply{"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n"
                      "Content-Length: 0\r\n\r\n"}},
         true,
         held,
         0,
         ""},
        {"416 of a longer resource",
         {ScriptReply{"HTTP/1.1 416 No\r\nContent-Range: bytes */20\r\n\r\n"}},
         false,
         held,
         0,
         "Err status code 416"},
        {"416 of a shorter resource",
         {ScriptReply{"HTTP/1.1 416 No\r\nContent-Range: bytes */9\r\n\r\n"}},
         false,
         held,
         0,
         "Err status code 416"},
        {"416 without a length",
         {ScriptReply{"HTTP/1.1 416 No\r\nContent-Range: bytes */*\r\n\r\n"}},
         false,
         held,
         0,
         "Err status code 416"},
        {"416 without Content-Range",
         {ScriptReply{"HTTP/1.1 416 No\r\n\r\n"}},
         false,
         held,
         0,
         "Err status code 416"},
        {"404",
         {ScriptReply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}},
         false,
         held,
         0,
         "Err status code 404"},
        {"500",
         {ScriptReply{"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"}},
         false,
         held,
         0,
         "Err status code 500"},
        {"head broken off",
         {ScriptReply{"HTTP/1.1 200 OK\r\nContent-Le"}},
         false,
         held,
         0,
         "read err"},
        {"redirect to a 404",
         {ScriptReply{"HTTP/1.1 302 Found\r\nLocation: /g\r\n\r\n"},
          ScriptReply{"HTTP/1.1 404 Not Found\r\n\r\n"}},
         false,
         held,
         0,
         "Err status code 404"},
        {"200 takes their place", {ScriptReply{okAnswer("fresh")}}, true, "fresh", 1, ""},
        {"206 elsewhere takes their place",
         {ScriptReply{"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-4/15\r\n"
                      "Content-Length: 5\r\n\r\n01234"}},
         false,
         "",
         1,
         "Partial answer does not continue at byte 10, starting over"},
        {"206 continuing them",
         {ScriptReply{"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-14/15\r\n"
                      "Content-Length: 5\r\n\r\nabcde"}},
         true,
         held + "abcde",
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer scripted(c.replies);
        StringBody body;
        body.bytes = held;
        log.clear();
        EXPECT_EQ(http.download(body, scripted.host(), "/f", TIMEOUT_MS, 1, 1u << 20), c.arrived);
        EXPECT_EQ(body.bytes, c.bytes);
        EXPECT_EQ(body.drops, c.drops);
        EXPECT_EQ(log.texts(), *c.message == 0 ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.message});
        std::vector<std::string> requests = scripted.requests();
        ASSERT_FALSE(requests.empty());
        for (const std::string& request : requests) {
            EXPECT_EQ(lineStarting(request, "Range:"), "Range: bytes=10-");
        }
    }
}

// A complete body told by a 416 reports itself complete, as the last piece of a body does.
TEST_F(HttpTest, CompleteByA416ReportsAllBytes) {
    server.add("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */4\r\n\r\n");
    StringBody body;
    body.bytes = "abcd";
    Progress progress;
    http.callback = &progress;
    EXPECT_TRUE(http.download(body, server.host(), "/f", TIMEOUT_MS, 3, 1u << 20));
    EXPECT_EQ(progress.values, std::vector<int>{100});
    typedef std::pair<std::uint32_t, std::uint32_t> Piece;
    EXPECT_EQ(progress.pieces, (std::vector<Piece>{{4, 4}}));
    EXPECT_EQ(server.connections(), 1);
}

// A caller's bound on a document's length refuses a longer body while it arrives: a counted
// one from its announced length, a chunked one at the chunk that passes it.
TEST_F(HttpTest, RequestRefusesABodyLongerThanItsBound) {
    const std::string two = pattern(2048);
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* what;
        std::string answer;
        bool taken;
        const char* message;
    } cases[] = {
        {"counted, at the bound", okAnswer(pattern(4096)), true, ""},
        {"counted, a byte past it", okAnswer(pattern(4097)), false,
         "Content-Length 4097 out of range (1 to 4096)"},
        {"chunked, at the bound", chunked + "800\r\n" + two + "\r\n800\r\n" + two + "\r\n0\r\n\r\n",
         true, ""},
        // The third chunk is refused from its size line, before its bytes are read.
        {"chunked, past it",
         chunked + "800\r\n" + two + "\r\n800\r\n" + two + "\r\n1\r\nx\r\n0\r\n\r\n", false,
         "Chunked body larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer scripted({ScriptReply{c.answer}});
        log.clear();
        RefPtr<MemStream> result;
        http.request(result, scripted.host(), "/sig", TIMEOUT_MS, 3, 0, -1, 4096);
        EXPECT_EQ(static_cast<bool>(result), c.taken);
        EXPECT_EQ(http.lastOutcome(), c.taken ? HTTP_SUCCESS : HTTP_FINAL_FAILURE);
        EXPECT_EQ(scripted.connections(), 1);
        EXPECT_EQ(log.texts(), *c.message == 0 ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.message});
    }
}

TEST_F(HttpTest, ResumedLengthMustMatchTheRoomLeft) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    server.add(ScriptReply{head + pattern(100), static_cast<int>(head.size()) + 40});
    server.add(
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 40-99/100\r\nContent-Length: 50\r\n\r\n" +
        pattern(50));
    EXPECT_FALSE(get("/f", 5));
    EXPECT_EQ(http.lastOutcome(), HTTP_FINAL_FAILURE);
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(HttpTest, BrokenChunkedBodyIsAskedForWhole) {
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    server.add(head + "3\r\nabc\r\n");  // the connection drops between chunks
    server.add(head + "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n");
    RefPtr<MemStream> result = get("/f", 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), "abcdef");
    EXPECT_EQ(lineStarting(server.requests()[1], "Range:"), "");
}

TEST_F(HttpTest, ChunkedAnswerCannotContinueACountedBody) {
    const std::string body = pattern(300);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n";
    server.add(ScriptReply{head + body, static_cast<int>(head.size()) + 100});
    server.add(
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-299/300\r\n"
        "Transfer-Encoding: chunked\r\n\r\nc8\r\n" +
        body.substr(100) + "\r\n0\r\n\r\n");
    server.add(head + body);
    RefPtr<MemStream> result = get("/f", 3);
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == body);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(lineStarting(requests[2], "Range:"), "");
}

TEST_F(HttpTest, ChunkedRetryReportsNoProgressAgainstAnOldLength) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    server.add(ScriptReply{head + "01234", static_cast<int>(head.size()) + 5});
    std::string chunk(20, 'c');
    server.add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + chunk +
               "\r\n14\r\n" + chunk + "\r\n0\r\n\r\n");
    Progress progress;
    http.callback = &progress;
    RefPtr<MemStream> result = get("/f", 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), chunk + chunk);
    EXPECT_EQ(progress.values, std::vector<int>{0});  // from the first attempt's 50 per cent
}

TEST_F(HttpTest, ProgressPassesTheMark) {
    server.add(okAnswer(pattern(10000)));
    Progress progress;
    http.callback = &progress;
    ASSERT_TRUE(get());
    EXPECT_EQ(progress.values, (std::vector<int>{0, 16, 31, 46, 61, 76, 100}));
}

TEST_F(HttpTest, AtMost51ProgressReports) {
    server.add(okAnswer(pattern(300000)));
    Progress progress;
    http.callback = &progress;
    ASSERT_TRUE(get());
    EXPECT_LE(progress.values.size(), 51u);
    EXPECT_EQ(progress.values.back(), 100);
}

TEST_F(HttpTest, EachFailedAttemptIsCountedToTheCallback) {
    struct Case {
        const char* what;
        std::vector<ScriptReply> replies;  // empty: a port where nothing listens
        std::uint32_t attempts;
        bool body;
        std::vector<std::uint32_t> failed;
    } cases[] = {
        {"refused every time", {}, 3, false, {1, 2, 3}},
        {"two dropped connections, then the body",
         {ScriptReply{"", 0}, ScriptReply{"", 0}, ScriptReply{okAnswer("x")}},
         5,
         true,
         {1, 2}},
        {"a 404 is final, not retried", {ScriptReply{"HTTP/1.1 404 No\r\n\r\n"}}, 5, false, {}},
        {"first answer good", {ScriptReply{okAnswer("x")}}, 5, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer scripted(c.replies);
        std::string host = c.replies.empty()
                               ? "127.0.0.1:" + std::to_string(ScriptServer::refusedPort())
                               : scripted.host();
        VHttp client;
        client.retryClock = &clock;
        Progress progress;
        client.callback = &progress;
        RefPtr<MemStream> result;
        client.request(result, host, "/f", TIMEOUT_MS, c.attempts, 0, -1);
        EXPECT_EQ(static_cast<bool>(result), c.body);
        EXPECT_EQ(progress.failedAttempts, c.failed);
    }
}

// Every failed attempt that another follows is followed by a pause that doubles, from a
// connection refused to a server in trouble; errors that another attempt cannot mend are final
// at once.
TEST_F(HttpTest, PausesBetweenAttempts) {
    const std::string unavailable = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n";
    struct Case {
        const char* what;
        std::vector<ScriptReply> replies;  // empty: a port where nothing listens
        bool body;
        std::vector<std::uint32_t> pauses;
    } cases[] = {
        {"refused", {}, false, {250, 500, 1000}},
        {"dropped before the answer", {ScriptReply{"", 0}}, false, {250, 500, 1000}},
        {"500", {ScriptReply{"HTTP/1.1 500 Oops\r\n\r\n"}}, false, {250, 500, 1000}},
        {"502, 408, 429, then the body",
         {ScriptReply{"HTTP/1.1 502 Bad Gateway\r\n\r\n"},
          ScriptReply{"HTTP/1.1 408 Request Timeout\r\n\r\n"},
          ScriptReply{"HTTP/1.1 429 Too Many\r\n\r\n"}, ScriptReply{okAnswer("x")}},
         true,
         {250, 500, 1000}},
        {"Retry-After lengthens a 503's pause",
         {ScriptReply{unavailable + "Retry-After: 7\r\n\r\n"}},
         false,
         {7000, 7000, 7000}},
        {"Retry-After never past the longest pause",
         {ScriptReply{unavailable + "Retry-After: 3600\r\n\r\n"}},
         false,
         {30000, 30000, 30000}},
        {"Retry-After as a date",
         {ScriptReply{unavailable + "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n\r\n"}},
         false,
         {250, 500, 1000}},
        {"Retry-After of a 500 is not taken",
         {ScriptReply{"HTTP/1.1 500 Oops\r\nRetry-After: 7\r\n\r\n"}},
         false,
         {250, 500, 1000}},
        {"404", {ScriptReply{"HTTP/1.1 404 Not Found\r\n\r\n"}}, false, {}},
        {"403", {ScriptReply{"HTTP/1.1 403 Forbidden\r\n\r\n"}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer scripted(c.replies);
        const std::string host = c.replies.empty()
                                     ? "127.0.0.1:" + std::to_string(ScriptServer::refusedPort())
                                     : scripted.host();
        FakeRetryClock pauses;
        VHttp client;
        client.retryClock = &pauses;
        Progress progress;
        client.callback = &progress;
        RefPtr<MemStream> result;
        client.request(result, host, "/f", TIMEOUT_MS, 4, 0, -1);
        EXPECT_EQ(static_cast<bool>(result), c.body);
        EXPECT_EQ(pauses.pauses, c.pauses);
        EXPECT_EQ(progress.pauses, c.pauses);
        if (!c.replies.empty()) {
            EXPECT_EQ(scripted.requests().size(), c.pauses.size() + 1);
        }
    }
}

// A server that fails over and over hands over to the next of the call's other hosts; the
// pauses go on growing, and the next call starts on the server that answered.
TEST_F(HttpTest, AFailingServerHandsOverToTheNext) {
    const std::string refused = "127.0.0.1:" + std::to_string(ScriptServer::refusedPort());
    server.add(ScriptReply{okAnswer("first"), -1, false, true});
    server.add(okAnswer("second"));
    http.otherHosts = {server.host()};
    RefPtr<MemStream> result;
    http.request(result, refused, "/f", TIMEOUT_MS, 10, 0, -1);
    ASSERT_TRUE(result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result->data()), result->size()), "first");
    EXPECT_EQ(clock.pauses.size(), HTTP_FAILURES_BEFORE_NEXT_HOST);
    EXPECT_TRUE(log.contains(refused + " failed 3 times in a row, asking " + server.host()));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("Host: " + server.host() + "\r\n"), std::string::npos);

    // No further pause: the next call asks the server that answered at once.
    http.request(result, refused, "/g", TIMEOUT_MS, 10, 0, -1);
    ASSERT_TRUE(result);
    EXPECT_EQ(clock.pauses.size(), HTTP_FAILURES_BEFORE_NEXT_HOST);
    EXPECT_EQ(server.requests().size(), 2u);
}

// The callback hears of each pause right after the failed attempt it follows; the draws spread
// the pauses over the upper half of each step.
TEST_F(HttpTest, PausesAreDrawnAndAnnounced) {
    const std::uint16_t refused = ScriptServer::refusedPort();
    clock.draws = {250, 100, 1000};
    Progress progress;
    http.callback = &progress;
    RefPtr<MemStream> result;
    http.request(result, "127.0.0.1:" + std::to_string(refused), "/f", TIMEOUT_MS, 4, 0, -1);
    EXPECT_EQ(clock.pauses, (std::vector<std::uint32_t>{500, 600, 2000}));
    EXPECT_EQ(progress.pauses, clock.pauses);
    EXPECT_EQ(progress.failedAttempts, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// A transfer that brings bytes starts the doubling again, and its wait: broken transfers that
// keep moving are tried again after the shortest pause, however many there are.
TEST_F(HttpTest, ProgressStartsThePausesAgain) {
    const std::string body = pattern(4000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n";
    server.add(ScriptReply{head + body, static_cast<int>(head.size()) + 1000});
    // Each part brings 1000 bytes and breaks off, but the last.
    for (int from = 1000; from < 4000; from += 1000) {
        const std::string partHead =
            "HTTP/1.1 206 Partial\r\nContent-Range: bytes " + std::to_string(from) +
            "-3999/4000\r\nContent-Length: " + std::to_string(4000 - from) + "\r\n\r\n";
        const bool last = from == 3000;
        server.add(ScriptReply{partHead + body.substr(from),
                               last ? -1 : static_cast<int>(partHead.size()) + 1000});
    }
    clock.step = 60000;  // every attempt takes a minute: two in a row pass the whole wait
    http.retry.maxWaitMs = 100000;
    RefPtr<MemStream> result = get("/f", 10);
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == body);
    EXPECT_EQ(clock.pauses, (std::vector<std::uint32_t>{250, 250, 250}));
}

// A transfer that goes silent fails its attempt after the time-out, and the next one resumes it
// after a pause.
TEST_F(HttpTest, StalledTransferIsAFailedAttempt) {
    const std::string body = pattern(3000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n";
    server.add(ScriptReply{head + body.substr(0, 1200), -1, true});
    server.add(
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 1200-2999/3000\r\n"
        "Content-Length: 1800\r\n\r\n" +
        body.substr(1200));
    Progress progress;
    http.callback = &progress;
    RefPtr<MemStream> result;
    // Short enough to stall soon, long enough for the second attempt on a loaded machine.
    http.request(result, server.host(), "/f", 500, 3, 0, -1);
    ASSERT_TRUE(result);
    EXPECT_TRUE(bodyOf(result) == body);
    EXPECT_EQ(progress.failedAttempts, std::vector<std::uint32_t>{1});
    EXPECT_EQ(clock.pauses, std::vector<std::uint32_t>{250});
    EXPECT_EQ(lineStarting(server.requests()[1], "Range:"), "Range: bytes=1200-");
}

// The whole wait of a call is bounded: no pause begins that would end past it, whatever the
// attempts left.
TEST_F(HttpTest, WholeWaitIsBounded) {
    const std::string refused = "127.0.0.1:" + std::to_string(ScriptServer::refusedPort());
    std::vector<std::uint32_t> longest = {250, 500, 1000, 2000, 4000, 8000};
    longest.resize(longest.size() + 18, 15000);
    struct Case {
        std::uint32_t maxWaitMs;
        std::int64_t step;  // time each reading of the clock adds
        std::vector<std::uint32_t> pauses;
        const char* message;
    } cases[] = {
        {5000, 0, {250, 500, 1000, 2000}, "No body for 3750 ms, giving up after 5 attempts"},
        {4000, 0, {250, 500, 1000, 2000}, "No body for 3750 ms, giving up after 5 attempts"},
        {3749, 0, {250, 500, 1000}, "No body for 1750 ms, giving up after 4 attempts"},
        // 15.75 s to reach the longest pause, then 18 of them.
        {300000, 0, longest, "No body for 285750 ms, giving up after 25 attempts"},
        // Attempts that each wait out a time-out count against the bound as well.
        {60000,
         10000,
         {250, 500, 1000, 2000, 4000},
         "No body for 67750 ms, giving up after 6 attempts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxWaitMs);
        FakeRetryClock pauses;
        pauses.step = c.step;
        VHttp client;
        client.retryClock = &pauses;
        client.retry.maxWaitMs = c.maxWaitMs;
        log.clear();
        RefPtr<MemStream> result;
        client.request(result, refused, "/f", TIMEOUT_MS, 999, 0, -1);
        EXPECT_FALSE(result);
        EXPECT_EQ(pauses.pauses, c.pauses);
        ASSERT_FALSE(log.texts().empty());
        EXPECT_EQ(log.texts().back(), c.message);
    }
}

TEST_F(HttpTest, ReceivedCountsClimbToTheBodyLength) {
    const std::string body = pattern(10000);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
    // Cut after 3000 body bytes, resumed with a range: the count goes on from what was kept.
    server.add(ScriptReply{head + body, static_cast<int>(head.size()) + 3000});
    server.add(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3000-9999/10000\r\n"
        "Content-Length: 7000\r\n\r\n" +
        body.substr(3000));
    Progress progress;
    http.callback = &progress;
    ASSERT_TRUE(get("/f", 2));
    ASSERT_FALSE(progress.pieces.empty());
    for (std::size_t i = 0; i < progress.pieces.size(); ++i) {
        EXPECT_EQ(progress.pieces[i].second, 10000u);
        if (i > 0) {
            EXPECT_GT(progress.pieces[i].first, progress.pieces[i - 1].first);
        }
    }
    EXPECT_EQ(progress.pieces.back().first, 10000u);
    EXPECT_EQ(progress.failedAttempts, std::vector<std::uint32_t>{1});
}

TEST_F(HttpTest, ChunkedBodyReportsReceivedBytesWithoutALength) {
    std::string chunk(20, 'c');
    server.add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + chunk +
               "\r\n14\r\n" + chunk + "\r\n0\r\n\r\n");
    Progress progress;
    http.callback = &progress;
    ASSERT_TRUE(get());
    typedef std::pair<std::uint32_t, std::uint32_t> Piece;
    EXPECT_EQ(progress.pieces, (std::vector<Piece>{{20, 0}, {40, 0}}));
    EXPECT_TRUE(progress.values.empty());
}

TEST_F(HttpTest, LengthOutsideTheBoundEndsTheCall) {
    struct Case {
        const char* answer;
        const char* message;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc",
         "Content-Length -1 out of range (1 to 67108864)"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\nabc",
         "Content-Length 67108865 out of range (1 to 67108864)"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc",
         "Content-Length 99999999999 out of range (1 to 67108864)"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\nabc",
         "Chunked body larger than 67108864 bytes"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n"
         "3fffff1\r\nabc",
         "Chunked body larger than 67108864 bytes"},
    };
    for (const Case& c : cases) {
        server.add(c.answer);
    }
    for (const Case& c : cases) {
        log.clear();
        EXPECT_FALSE(get("/f", 3)) << c.answer;
        EXPECT_EQ(http.lastOutcome(), HTTP_FINAL_FAILURE) << c.answer;
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.message});
    }
    EXPECT_EQ(server.connections(), 5);
}

// A conditional fetch carries the caller's validators; a 304 is neither a body nor a failure,
// and its headers are there to read. The connection stays for the next request.
TEST_F(HttpTest, ConditionalFetch) {
    HttpFetchOptions options;
    options.ifNoneMatch = "\"5f3a-1c\"";
    options.ifModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
    ScriptServer kept(
        {ScriptReply{"HTTP/1.1 304 Not Modified\r\nETag: \"5f3a-1c\"\r\n"
                     "Content-Length: 28\r\n\r\n",
                     -1, false, true},
         ScriptReply{"HTTP/1.1 200 OK\r\nETag: \"6000-2\"\r\nLast-Modified: Sun, 02 Jan "
                     "2000 00:00:00 GMT\r\nContent-Length: 3\r\n\r\nnew"}});
    RefPtr<MemStream> result;
    EXPECT_EQ(http.fetch(result, kept.host(), "/m", TIMEOUT_MS, 3, options),
              HTTP_FETCH_NOT_MODIFIED);
    EXPECT_FALSE(result);
    EXPECT_EQ(http.statusCode, 304);
    EXPECT_EQ(http.getHeader("etag"), "\"5f3a-1c\"");
    EXPECT_EQ(http.fetch(result, kept.host(), "/m", TIMEOUT_MS, 3, options), HTTP_FETCH_BODY);
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), "new");
    EXPECT_EQ(http.getHeader("ETag"), "\"6000-2\"");
    EXPECT_EQ(http.getHeader("Last-Modified"), "Sun, 02 Jan 2000 00:00:00 GMT");
    EXPECT_EQ(kept.connections(), 1);
    const std::string asked = "GET /m HTTP/1.1\r\nHost: " + kept.host() +
                              "\r\nAccept: */*\r\nIf-None-Match: \"5f3a-1c\"\r\n"
                              "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n"
                              "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n";
    EXPECT_EQ(kept.requests(), (std::vector<std::string>{asked, asked}));
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(HttpTest, NotModifiedOnlyAnswersAConditionalRequest) {
    server.add("HTTP/1.1 304 Not Modified\r\n\r\n");
    EXPECT_FALSE(get("/m", 3));
    EXPECT_EQ(http.lastOutcome(), HTTP_FINAL_FAILURE);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Err status code 304"});

    log.clear();
    HttpFetchOptions injected;
    injected.ifNoneMatch = "\"x\"\r\nX-Injected: 1";
    RefPtr<MemStream> result;
    EXPECT_EQ(http.fetch(result, server.host(), "/m", TIMEOUT_MS, 3, injected), HTTP_FETCH_FAILED);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Control byte in a validator, not sent"});
    EXPECT_EQ(server.connections(), 1);
}

// A gzip body is taken only by a fetch that asked for it, and decoded within the fetch's
// bound; any other coding, or one where none was asked for, is refused.
TEST_F(HttpTest, GzipBodies) {
    const std::string text = pattern(20000);
    const std::string packed = gzipOf(text);
    std::string damaged = packed;
    damaged[packed.size() / 2] ^= 0x55;
    const std::string bomb = gzipOf(std::string(8 << 20, 'z'));
    auto coded = [](const std::string& coding, const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    std::string chunkedGzip =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < packed.size(); at += 1000) {
        const std::string part = packed.substr(at, 1000);
        chunkedGzip += formatString("%x\r\n", static_cast<unsigned>(part.size())) + part + "\r\n";
    }
    chunkedGzip += "0\r\n\r\n";
    struct Case {
        const char* what;
        bool asked;
        std::string answer;
        std::string body;     // the result; "" for none
        const char* message;  // "" for none
    } cases[] = {
        {"gzip, counted", true, coded("gzip", packed), text, ""},
        {"gzip, chunked", true, chunkedGzip, text, ""},
        {"x-gzip", true, coded("X-Gzip", packed), text, ""},
        {"identity after all", true, okAnswer(text), text, ""},
        {"identity named", true, coded("identity", text), text, ""},
        {"damaged", true, coded("gzip", damaged), "", "Damaged gzip body"},
        {"stream cut short", true, coded("gzip", packed.substr(0, packed.size() - 9)), "",
         "Gzip body ends inside its stream"},
        {"decodes past the bound", true, coded("gzip", bomb), "",
         "Gzip body decodes to more than 1048576 bytes"},
        {"deflate", true, coded("deflate", packed), "", "Content-Encoding \"deflate\" refused"},
        {"gzip twice", true, coded("gzip, gzip", packed), "",
         "Content-Encoding \"gzip, gzip\" refused"},
        {"gzip not asked for", false, coded("gzip", packed), "",
         "Content-Encoding \"gzip\" refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer scripted({ScriptReply{c.answer}});
        HttpFetchOptions options;
        options.acceptGzip = c.asked;
        options.maxLength = 1 << 20;
        log.clear();
        RefPtr<MemStream> result;
        EXPECT_EQ(http.fetch(result, scripted.host(), "/m", TIMEOUT_MS, 3, options),
                  c.body.empty() ? HTTP_FETCH_FAILED : HTTP_FETCH_BODY);
        if (!c.body.empty()) {
            ASSERT_TRUE(result);
            EXPECT_TRUE(bodyOf(result) == c.body);
            EXPECT_EQ(result->data()[result->size()], 0);
        }
        EXPECT_EQ(log.texts(), *c.message == 0 ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.message});
        EXPECT_EQ(scripted.connections(), 1);
        ASSERT_EQ(scripted.requests().size(), 1u);
        EXPECT_EQ(lineStarting(scripted.requests()[0], "Accept-Encoding:"),
                  c.asked ? "Accept-Encoding: gzip" : "");
    }
}

// A range is never asked with gzip, and a broken gzip body is asked for whole again.
TEST_F(HttpTest, GzipAndRanges) {
    const std::string text = pattern(20000);
    const std::string packed = gzipOf(text, 0);
    const std::string plainHead = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n";
    const std::string gzipHead = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                 std::to_string(packed.size()) + "\r\n\r\n";
    server.add(ScriptReply{plainHead + text, static_cast<int>(plainHead.size()) + 5000});
    server.add(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5000-19999/20000\r\n"
        "Content-Length: 15000\r\n\r\n" +
        text.substr(5000));
    server.add(ScriptReply{gzipHead + packed, static_cast<int>(gzipHead.size()) + 5000});
    server.add(gzipHead + packed);
    HttpFetchOptions options;
    options.acceptGzip = true;
    for (int call = 0; call < 2; ++call) {
        RefPtr<MemStream> result;
        EXPECT_EQ(http.fetch(result, server.host(), "/m", TIMEOUT_MS, 2, options), HTTP_FETCH_BODY);
        ASSERT_TRUE(result);
        EXPECT_TRUE(bodyOf(result) == text);
    }
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(lineStarting(requests[1], "Range:"), "Range: bytes=5000-");
    EXPECT_EQ(lineStarting(requests[1], "Accept-Encoding:"), "");
    EXPECT_EQ(lineStarting(requests[3], "Range:"), "");
    EXPECT_EQ(lineStarting(requests[3], "Accept-Encoding:"), "Accept-Encoding: gzip");
}

// A download never takes an encoded body, and the bytes it holds stay.
TEST_F(HttpTest, DownloadRefusesEncodedBodies) {
    const std::string answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nxyz",
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 3-5/6\r\nContent-Encoding: gzip\r\n"
        "Content-Length: 3\r\n\r\nxyz",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        ScriptServer scripted({ScriptReply{answer}});
        StringBody body;
        body.bytes = "abc";
        log.clear();
        EXPECT_FALSE(http.download(body, scripted.host(), "/p", TIMEOUT_MS, 3, 1u << 20));
        EXPECT_EQ(body.bytes, "abc");
        EXPECT_EQ(body.drops, 0);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Content-Encoding \"gzip\" refused"});
        EXPECT_EQ(lineStarting(scripted.requests()[0], "Accept-Encoding:"), "");
    }
}

TEST_F(HttpTest, RedirectToAPathOnTheSameHost) {
    server.add("HTTP/1.1 302 Found\r\nLocation: /x/y.xml\r\n\r\n");
    server.add(okAnswer("moved"));
    RefPtr<MemStream> result = get("/a");
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), "moved");
    EXPECT_EQ(http.lastOutcome(), HTTP_REDIRECT);
    EXPECT_EQ(server.requests()[1], firstRequest(server.host(), "/x/y.xml"));
}

TEST_F(HttpTest, RedirectToAnotherHost) {
    ScriptServer other;
    other.add(okAnswer("there"));
    server.add("HTTP/1.1 302 Found\r\nLocation: http://" + other.host() + "/z\r\n\r\n");
    RefPtr<MemStream> result = get("/a");
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), "there");
    EXPECT_EQ(other.requests()[0], firstRequest(other.host(), "/z"));
}

// A port past 65,535 is refused, not taken modulo 65,536: the redirect to 127.0.0.1:84009 would
// otherwise reach whatever listens on port 18,473.
TEST_F(HttpTest, PortOutsideTheRangeFailsTheRequest) {
    ScriptServer wrapped;
    const std::string beyond = "127.0.0.1:" + std::to_string(wrapped.port() + 65536);
    wrapped.add(okAnswer("wrong server"));
    server.add("HTTP/1.1 302 Found\r\nLocation: http://" + beyond + "/z\r\n\r\n");
    EXPECT_FALSE(get("/a", 3));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(wrapped.connections(), 0);
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"Port of " + beyond + " outside 1-65535, request refused"});

    const char* hosts[] = {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:"};
    for (const char* host : hosts) {
        log.clear();
        RefPtr<MemStream> result;
        http.request(result, host, "/f", TIMEOUT_MS, 3, 0, -1);
        EXPECT_FALSE(result) << host;
        EXPECT_EQ(http.lastOutcome(), HTTP_FINAL_FAILURE) << host;
        EXPECT_EQ(log.texts(), std::vector<std::string>{std::string("Port of ") + host +
                                                        " outside 1-65535, request refused"});
    }
    EXPECT_EQ(server.connections(), 1);
}

// A control byte in a Location never reaches a request: a CR, for one, would end the request
// line there and let the server's text pass for header lines of the program's own.
TEST_F(HttpTest, LocationWithAControlByteFailsTheRequest) {
    const std::string locations[] = {
        "/x\rX-Injected: 1",
        std::string("/x\0y", 4),
        "/x\ty",
        "/x\x1b[31m",
        "/x\x7f",
        "http://h\x01st/x",
        "http://" + server.host() + "\r/x",
    };
    for (const std::string& location : locations) {
        server.add("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n\r\n");
    }
    server.add(okAnswer("followed"));
    for (const std::string& location : locations) {
        log.clear();
        EXPECT_FALSE(get("/a", 3)) << location;
        EXPECT_EQ(http.lastOutcome(), HTTP_FINAL_FAILURE) << location;
        EXPECT_EQ(log.texts(),
                  std::vector<std::string>{"Location with a control byte, redirect refused"})
            << location;
    }
    EXPECT_EQ(server.connections(), static_cast<int>(sizeof locations / sizeof locations[0]));
}

TEST_F(HttpTest, ControlByteInHostIsNeverSent) {
    server.add(okAnswer("sent"));
    RefPtr<MemStream> result;
    http.request(result, server.host() + "\r\nX-Injected: 1", "/a", TIMEOUT_MS, 3, 0, -1);
    EXPECT_FALSE(result);
    EXPECT_EQ(http.lastOutcome(), HTTP_FINAL_FAILURE);
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"Control byte in the request's host, not sent"});
    EXPECT_EQ(server.connections(), 0);
}

// Whatever bytes a path holds, the request line holds only escapes of them: no line of the
// server's making can begin in it.
TEST_F(HttpTest, ControlBytesInAPathTravelEscaped) {
    server.add(ScriptReply{okAnswer("sent"), -1, false, true});
    const char* raw[] = {"/a\r\nX-Injected: 1", "/a\nb", "/a\x7f"};
    for (const char* path : raw) {
        EXPECT_TRUE(get(path)) << path;
    }
    EXPECT_TRUE(get(std::string("/a\0b", 4)));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], firstRequest(server.host(), "/a%0D%0AX-Injected:%201"));
    EXPECT_EQ(requests[1], firstRequest(server.host(), "/a%0Ab"));
    EXPECT_EQ(requests[2], firstRequest(server.host(), "/a%7F"));
    EXPECT_EQ(requests[3], firstRequest(server.host(), "/a%00b"));
}

// A Location is a URI: its escapes and query go as they are, its fragment not at all, and the
// bytes it should not hold raw go escaped.
TEST_F(HttpTest, RedirectTargetKeepsItsEscapes) {
    server.add(
        "HTTP/1.1 302 Found\r\nLocation: /d/%B5%D8 x\xb5%zz/a%2fb.pak?v=1&w=%41#frag\r\n\r\n");
    server.add(okAnswer("moved"));
    RefPtr<MemStream> result = get("/a b");
    ASSERT_TRUE(result);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], firstRequest(server.host(), "/a%20b"));
    EXPECT_EQ(requests[1],
              firstRequest(server.host(), "/d/%B5%D8%20x%B5%25zz/a%2fb.pak?v=1&w=%41"));
}

TEST_F(HttpTest, RedirectWithoutLocationIsEmpty) {
    server.add("HTTP/1.1 302 Found\r\n\r\n");
    EXPECT_FALSE(get("/a", 3));
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpTest, RedirectLoopStopsAtTheBound) {
    server.add("HTTP/1.1 302 Found\r\nLocation: /loop\r\n\r\n");
    EXPECT_FALSE(get("/loop", 3));
    EXPECT_EQ(server.connections(), HTTP_MAX_REDIRECTS + 1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Redirected 10 times, not following " +
                                                    server.host() + "/loop"});
}

TEST_F(HttpTest, RedirectChainWithinTheBound) {
    for (int i = 0; i < HTTP_MAX_REDIRECTS; ++i) {
        server.add("HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i + 1) + "\r\n\r\n");
    }
    server.add(okAnswer("end"));
    RefPtr<MemStream> result = get("/r0");
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(result), "end");
}

}  // namespace
