// The HTTP/1.1 client. request() is one blocking exchange on the caller's thread: send, read
// the response and the whole body, and start over on a transient failure (no connection, a
// broken or stalled transfer, 5xx, 408, 429) after a growing pause (RetrySchedule; a 503's or
// 429's Retry-After lengthens it), up to the given number of attempts and the schedule's bound
// on the whole wait; an interrupted counted body is resumed with "Range: bytes=", and only a
// 206 whose Content-Range continues at the byte asked (same total) is appended; the bytes held
// stay through answers that bring no body in their place (an error status, a broken head, a
// redirect). Successive requests to one server share a persistent connection: an answer read
// to its last byte from a server that keeps the connection leaves it for the next request,
// and a kept connection that the server has closed meanwhile is replaced at once, without
// counting as a failed attempt; any other end of an answer (a failure, a body that only the
// end of the stream delimits, "Connection: close", HTTP/1.0 without keep-alive) closes it.
// The response is read through the ByteSource interface, so readAnswer() runs the same reader
// on any source. The result is the body as a MemStream the caller owns, or empty when nothing
// usable arrived. Each object belongs to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/http_callback.h"
#include "http/retry_schedule.h"
#include "core/byte_source.h"
#include "core/stream.h"
#include "net/connection.h"

// The largest body the client takes (a counted body or the sum of a chunked body's chunks).
const std::uint32_t HTTP_MAX_BODY = 64u * 1024 * 1024;
// The most 302 answers followed within one call.
const int HTTP_MAX_REDIRECTS = 10;
// Failed attempts in a row on one server before a call with other hosts moves to the next.
const std::uint32_t HTTP_FAILURES_BEFORE_NEXT_HOST = 3;
// Size of the line buffers and of each body piece.
const int HTTP_PIECE = 1500;
// The most bytes of text in an answer's status and header lines together (line ends not
// counted); a longer head fails the attempt.
const int HTTP_MAX_HEAD = 64 * 1024;

// Where a body goes while it arrives. VHttp tells it where each answer's body begins, hands it
// every piece in order, and lets it say where a range request continues. Used on the thread
// of the request; the caller owns it.
class HttpBody {
public:
    // The bytes held: a request asks for the resource from there on.
    virtual std::uint64_t held() const = 0;
    // Drops everything held (an answer that does not continue it starts the body again).
    virtual void drop() = 0;
    // An answer's body follows: `length` bytes after those held, or -1 for a chunked body of
    // unknown length. False refuses it (too large, no room): the request fails for good.
    virtual bool begin(std::int64_t length) = 0;
    // The next bytes of the body. False when they cannot be kept: the request fails for good.
    virtual bool append(const void* data, std::size_t size) = 0;

protected:
    ~HttpBody() = default;
};

// How one attempt ended.
enum HttpOutcome {
    HTTP_SUCCESS = 0,        // the result holds the body
    HTTP_FINAL_FAILURE = 1,  // the result is empty, no further attempt
    HTTP_REDIRECT = 2,       // the result is what the redirect target gave
    HTTP_NEXT_ATTEMPT = 3,   // a transient failure: another attempt follows, if any are left
    HTTP_NOT_MODIFIED = 4,   // 304 to a conditional request: no body, the caller's copy holds
};

// What a fetch() of a small document (the configuration, a manifest, a signature) may ask for
// besides the whole body.
struct HttpFetchOptions {
    // Validators of the copy the caller holds, from an earlier answer's ETag and Last-Modified:
    // sent as If-None-Match and If-Modified-Since when not empty (no control bytes).
    std::string ifNoneMatch;
    std::string ifModifiedSince;
    // Asks "Accept-Encoding: gzip" (never with a range) and decodes a gzip body.
    bool acceptGzip = false;
    // The longest body taken, decoded (at most HTTP_MAX_BODY); a longer one is refused as it
    // arrives, a gzip body while it is decoded.
    std::uint64_t maxLength = HTTP_MAX_BODY;
};

enum HttpFetchResult {
    HTTP_FETCH_FAILED = 0,        // the result is empty
    HTTP_FETCH_BODY = 1,          // the result holds the whole body, decoded
    HTTP_FETCH_NOT_MODIFIED = 2,  // 304: the copy the validators name is current; no result
};

class VHttp {
public:
    VHttp();
    virtual ~VHttp();
    VHttp(const VHttp&) = delete;
    VHttp& operator=(const VHttp&) = delete;

    // GET (or POST when formFields is not empty) of `path` on `host` ("name[:port]", port 80
    // by default). `path` is raw bytes, sent percent-encoded (encodeRequestPath), as it is by
    // fetch() and download(); the paths of openUrl() and of a redirect's Location are URIs
    // (encodeUriTarget). The time-out bounds the connect and each read. `start` and `length`
    // (< 1: to the end) select a part of the resource. A body longer than `maxLength` bytes (at
    // most HTTP_MAX_BODY) is refused as it arrives, before it is held whole (logged). A host
    // holding a control byte, a port outside 1-65,535 or a redirect to a Location holding a
    // control byte fails the call (logged); the first two before any connection.
    void request(RefPtr<MemStream>& result, const std::string& host, const std::string& path,
                 std::int32_t timeoutMs, std::uint32_t attempts, std::uint32_t start,
                 std::int32_t length, std::uint64_t maxLength = HTTP_MAX_BODY);
    // GET of the whole of `path` into `body`, continuing what the body already holds with a
    // range request; only an answer whose body takes the place of those bytes (a 200, or a 206
    // that does not continue them) drops them. True when the whole body has arrived, also when
    // the server answers the range with 416 and "bytes */N", N being the bytes held (they are
    // the whole resource). A body longer than `maxLength` bytes is refused (logged).
    bool download(HttpBody& body, const std::string& host, const std::string& path,
                  std::int32_t timeoutMs, std::uint32_t attempts, std::uint64_t maxLength);
    // download() of several resources in one attempt on one connection: the requests go out
    // one after another without waiting for the answers (HTTP/1.1 pipelining), which are read
    // in order, each into its item's body, with its item's callback told of its progress. It
    // stops at the first answer that does not complete its item, or that ends the connection,
    // without a pause or another attempt. The number of items, from the first, whose bodies
    // are whole; the caller fetches the others one by one (download() continues what they
    // hold).
    struct DownloadItem {
        std::string path;
        HttpBody* body;
        std::uint64_t maxLength;
        IHttpCallback* callback;
    };
    std::size_t downloadSeveral(const std::vector<DownloadItem>& items, const std::string& host,
                                std::int32_t timeoutMs);
    // GET of the whole of a small document, conditional and compressed as `options` ask; the
    // answer's headers (ETag, Last-Modified) are readable with getHeader() afterwards, after a
    // 304 as well. Any Content-Encoding but a gzip one asked for is refused (logged), as
    // everywhere else.
    HttpFetchResult fetch(RefPtr<MemStream>& result, const std::string& host,
                          const std::string& path, std::int32_t timeoutMs, std::uint32_t attempts,
                          const HttpFetchOptions& options);
    // Splits "http://host/path" (the scheme is optional) and requests the path as a URI, as
    // request() would; an URL without a "/" after the host gives an empty result and makes no
    // request.
    void openUrl(RefPtr<MemStream>& result, const std::string& url, std::int32_t timeoutMs,
                 std::uint32_t attempts, std::uint32_t start, std::int32_t length);
    // One attempt's reading without a connection: the status line, the header lines and the
    // body from `source`, the time-out bounding each read. Nothing is sent and a 302 is not
    // followed (HTTP_REDIRECT with an empty result); `options` tell whether a gzip body and a
    // 304 are taken, as for a request that asked with them. For tests and fuzzing.
    void readAnswer(RefPtr<MemStream>& result, ByteSource& source, std::int32_t timeoutMs,
                    const HttpFetchOptions& options = HttpFetchOptions());
    // Has the next call's request followed on its connection, without waiting (HTTP/1.1
    // pipelining), by a GET of `path` (raw bytes) with `options`, when that call asks `host`
    // and sends no form. Once the call has its answer, the other one is left unread on the
    // kept connection: the next fetch() (of this object, or of one that takes the connection)
    // whose request is the same, byte for byte, reads it instead of asking again; any other
    // request closes that connection first. Holds for the next call only.
    void askBehindNextCall(const std::string& host, const std::string& path,
                           const HttpFetchOptions& options);
    // Takes over the connection that `other` kept from its last answer (if any), with the
    // request whose answer is still on it, for this object's next call to the same server;
    // `other` is left without it. Neither object may be in a call meanwhile.
    void takeConnection(VHttp& other);
    // The value of the first response header whose name matches regardless of letter case,
    // or "" when there is none.
    std::string getHeader(const std::string& name) const;

    // How the last attempt of the last call ended (for tests and fuzzing).
    HttpOutcome lastOutcome() const { return lastOutcome_; }
    // Which server answered the last call: 0 for the call's host, 1 on for otherHosts.
    std::size_t answeredHost() const { return answeredHost_; }

    IHttpCallback* callback;
    TcpClient client;
    // The pauses between attempts (see RetrySchedule), and where they come from: null for the
    // system's clock.
    RetrySchedule retry;
    RetryClock* retryClock;
    std::string userAgent;
    std::string connectHost;
    // Other servers that serve the same paths as the host a call names, tried in turn: after
    // HTTP_FAILURES_BEFORE_NEXT_HOST failed attempts in a row on one server, the call's next
    // attempt goes to the next one (the pauses between attempts go on growing). A call starts
    // on the server that answered the last one. Empty: the call's host only.
    std::vector<std::string> otherHosts;
    std::uint32_t progressMark;
    std::uint64_t received;  // bytes of the body held, the bytes kept from earlier attempts too
    std::uint64_t expected;  // the body's whole length when known, 0 otherwise
    std::int32_t statusCode;
    std::map<std::string, std::string> formFields;
    std::map<std::string, std::string> responseHeaders;

private:
    struct CallState;

    // The POST body: "name=value" pairs in name order, joined by "&", not encoded.
    std::string formBody() const;
    // Whether the request asks for a range, which then begins at start + received.
    bool asksRange(std::uint32_t start) const { return start != 0 || received != 0; }
    // Whether the request asks for a gzip body.
    bool asksGzip(std::uint32_t start, const HttpFetchOptions& options) const {
        return options.acceptGzip && !asksRange(start);
    }
    std::string requestText(const std::string& host, const std::string& path, std::uint32_t start,
                            std::int32_t length, const HttpFetchOptions& options) const;
    // Resets what a call reports: the counters, the status, the headers.
    void startCall();
    // The body of request(), fetch() and openUrl() in memory; `target` as perform() takes it.
    HttpOutcome fetchDocument(RefPtr<MemStream>& result, const std::string& host,
                              const std::string& target, std::int32_t timeoutMs,
                              std::uint32_t attempts, std::uint32_t start, std::int32_t length,
                              HttpFetchOptions options);
    // The attempts of one call into `body`: what request(), fetch() and download() share.
    // `target` is the path as it goes on the wire.
    HttpOutcome perform(HttpBody& body, const std::string& host, const std::string& target,
                        std::int32_t timeoutMs, std::uint32_t attempts, std::uint32_t start,
                        std::int32_t length, const HttpFetchOptions& options);
    // Whether the connection kept from the last answer goes to `server` and is open.
    bool connectedTo(const std::string& server) const;
    // Whether the connection kept from the last answer goes to `server`, is still open and
    // holds no unread answer.
    bool keptConnectionFor(const std::string& server);
    // A new connection to `server` in place of the current one; false (logged) when it fails.
    bool connectTo(const std::string& server, std::int32_t timeoutMs);
    // One attempt: the request on the kept connection or a new one, and its answer; `behind`
    // (a whole request, or "") goes out right after it, its answer left pending.
    HttpOutcome exchange(CallState& call, const std::string& server, const std::string& head,
                         const std::string& form, const std::string& behind);
    // Reads one answer and closes the source unless it can carry the next request; a 302
    // gives HTTP_REDIRECT for the caller to follow.
    HttpOutcome readResponse(CallState& call, ByteSource& source);
    HttpOutcome readMessage(CallState& call, ByteSource& source);
    // Reads and drops the short counted body of an answer whose body is not wanted, so that
    // the connection may carry the next request.
    void skipBody(CallState& call, ByteSource& source);
    // The trailer lines after the last chunk, to the empty line; false when they broke off.
    bool readTrailer(CallState& call, ByteSource& source);
    // Whether the answer's Content-Encoding may be taken; sets up the decoding of a gzip body.
    bool takesEncoding(CallState& call);
    // Hands the next bytes of the body on (decoded when it is gzip); false when the call must
    // end (logged).
    bool keep(CallState& call, const char* data, std::size_t size);
    // Whether a gzip body's stream ended with its last byte (logged when not).
    bool gzipEnded(CallState& call);
    HttpOutcome readCountedBody(CallState& call, ByteSource& source);
    HttpOutcome readChunkedBody(CallState& call, ByteSource& source);
    HttpOutcome redirect(CallState& call);
    void reportProgress();

    // The request askBehindNextCall() asked for, while it waits for its call.
    struct Behind {
        std::string host;
        std::string path;
        HttpFetchOptions options;
    };
    std::unique_ptr<Behind> behind_;
    // The request whose answer the kept connection holds unread, or "".
    std::string pending_;
    HttpOutcome lastOutcome_;
    int redirectDepth_;
    // The server among the call's host (0) and otherHosts (1 on) that answered last.
    std::size_t answeredHost_ = 0;
    SystemRetryClock systemClock_;
};
