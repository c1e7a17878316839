#include "http/vhttp.h"

#include <cstring>
#include <memory>

#include "core/text.h"
#include "http/gzip_decoder.h"
#include "http/request_target.h"
#include "http/retry_schedule.h"
#include "log/log.h"
#include "net/net_address.h"

namespace {

// A hostile server could otherwise grow the header map without end.
const int HTTP_MAX_HEADER_LINES = 1000;

// ByteSource::readLine fills the whole buffer with NULs first.
static_assert(HTTP_PIECE >= BYTE_SOURCE_LINE_BUFFER, "line buffers too small for readLine");

// The decimal digits at `pos` (at least one) as a number; `pos` moves past them.
bool takeDigits(const std::string& text, std::size_t& pos, std::int64_t* value) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    if (end == pos) {
        return false;
    }
    *value = readDecimal(text.c_str() + pos);
    pos = end;
    return true;
}

// A Content-Range value: "bytes FIRST-LAST/TOTAL" gives its first byte and its total (-1 for
// "*"); "bytes */TOTAL", the length of the whole that a 416 answer states, gives first -1 and
// its total. False for any other text.
bool parseContentRange(const std::string& text, std::int64_t* first, std::int64_t* total) {
    const std::string unit = "bytes ";
    if (text.size() < unit.size() || !equalsNoCase(text.substr(0, unit.size()), unit)) {
        return false;
    }
    std::size_t pos = unit.size();
    if (text.compare(pos, 2, "*/") == 0) {
        pos += 2;
        *first = -1;
        return takeDigits(text, pos, total) && pos == text.size();
    }
    std::int64_t last = 0;
    if (!takeDigits(text, pos, first) || pos >= text.size() || text[pos++] != '-' ||
        !takeDigits(text, pos, &last) || last < *first || pos >= text.size() ||
        text[pos++] != '/') {
        return false;
    }
    if (text.compare(pos, std::string::npos, "*") == 0) {
        *total = -1;
        return true;
    }
    return takeDigits(text, pos, total) && pos == text.size() && last < *total;
}

// The most bytes of a body read only to be dropped (an error page, a redirect's text) so that
// its connection can carry the next request; a longer one ends the connection instead.
const std::int64_t HTTP_MAX_SKIPPED_BODY = 64 * 1024;

// The longest gzip body on the wire for a decoded bound: deflate's stored blocks add 5 bytes
// to every 65,535 of data that does not compress, the gzip header and trailer a few more.
std::uint64_t gzipWireBound(std::uint64_t decoded) {
    return decoded + decoded / 8192 + 1024;
}

// Whether a Connection header's value lists `token` ("close", "keep-alive").
bool listsToken(const std::string& value, const char* token) {
    std::string rest = value;
    std::string item;
    for (;;) {
        const bool more = splitFirst(rest, ",", item);
        std::string candidate = more ? item : rest;
        trimSpaces(candidate);
        if (equalsNoCase(candidate, token)) {
            return true;
        }
        if (!more) {
            return false;
        }
    }
}

// CLOSED: the source ended before any byte of the line.
enum class HeadLine { READ, FAILED, CLOSED, TOO_LONG };

// One whole line of the answer's head, joined from the pieces readLine cuts a long line into:
// a piece of a line read as a line of its own would let its tail pass for a header. The text
// counts against `headLeft`; a line that would go past it is TOO_LONG (logged).
HeadLine readHeadLine(ByteSource& source, std::int32_t timeoutMs, std::size_t& headLeft,
                      std::string& line) {
    char piece[BYTE_SOURCE_LINE_BUFFER];
    line.clear();
    for (;;) {
        std::int32_t n = source.readLine(piece, timeoutMs);
        if (n < 0) {
            // The buffer holds what the read took before it failed.
            return n == -2 && line.empty() && piece[0] == 0 ? HeadLine::CLOSED : HeadLine::FAILED;
        }
        if (static_cast<std::size_t>(n) > headLeft) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Answer head longer than %d bytes", HTTP_MAX_HEAD);
            return HeadLine::TOO_LONG;
        }
        headLeft -= static_cast<std::size_t>(n);
        line.append(piece, static_cast<std::size_t>(n));
        if (n < BYTE_SOURCE_LINE_BUFFER - 1) {
            // A cut between CR and LF leaves the CR in the text read before the cut.
            if (n == 0 && !line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return HeadLine::READ;
        }
    }
}

// The size on a chunk's size line: hexadecimal digits up to 7fffffff, which an extension
// (";...") may follow; -1 for a line that holds no such size.
std::int32_t chunkSize(const std::string& line, bool* extension) {
    std::size_t semicolon = line.find(';');
    *extension = semicolon != std::string::npos;
    std::string digits = line.substr(0, semicolon);
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return -1;
    }
    std::int32_t size = hexToInt(digits);
    return size < 0 ? -1 : size;
}

// "http://host/path" (the scheme optional) as its host and its path; false without a "/"
// after the host.
bool splitUrl(const std::string& url, std::string& host, std::string& path) {
    std::string rest = url;
    if (rest.size() >= 7 && equalsNoCase(rest.substr(0, 7), "http://")) {
        rest = rest.substr(7);
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    host = rest.substr(0, slash);
    path = rest.substr(slash);
    return true;
}

std::int32_t toInt32(std::int64_t value) {
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

// The body of request(): one stream in memory. A counted body gets a stream of its exact
// length at once; a chunked one grows a buffer that at least doubles, so a body of many small
// chunks costs a few bytes per byte, and is copied into a stream of its length at the end.
class MemoryBody : public HttpBody {
public:
    std::uint64_t held() const override { return used_; }
    void drop() override {
        stream_.reset();
        used_ = 0;
        counted_ = false;
    }
    bool begin(std::int64_t length) override {
        if (length < 0) {
            counted_ = false;
            return true;
        }
        if (used_ != 0) {
            // A continuation must fill exactly the room the first answer's length left.
            return counted_ && stream_->size() - used_ == static_cast<std::uint64_t>(length);
        }
        counted_ = true;
        stream_ = MemStream::create(static_cast<std::uint32_t>(length));
        if (!stream_) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a body of %u bytes",
                     static_cast<std::uint32_t>(length));
            return false;
        }
        return true;
    }
    bool append(const void* data, std::size_t size) override {
        const std::uint64_t needed = used_ + size;
        if (!counted_ && !makeRoom(needed)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a chunk of %u bytes",
                     static_cast<std::uint32_t>(size));
            return false;
        }
        if (counted_) {
            stream_->write(static_cast<std::uint32_t>(size), data);
        } else {
            std::memcpy(stream_->data() + used_, data, size);
        }
        used_ = needed;
        return true;
    }
    // The body as a stream of its length, its write position at its end; null when there is
    // no memory for the copy of a chunked body.
    RefPtr<MemStream> take() {
        if (counted_) {
            return stream_;
        }
        const std::uint32_t size = static_cast<std::uint32_t>(used_);
        RefPtr<MemStream> body = MemStream::create(size);
        if (!body) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a body of %u bytes", size);
        } else if (size != 0) {
            body->write(size, stream_->data());
        }
        return body;
    }

private:
    bool makeRoom(std::uint64_t needed) {
        const std::uint64_t capacity = stream_ ? stream_->size() : 0;
        if (needed <= capacity) {
            return true;
        }
        const std::uint64_t grown = capacity < HTTP_MAX_BODY / 2 ? capacity * 2 : HTTP_MAX_BODY;
        RefPtr<MemStream> larger =
            MemStream::create(static_cast<std::uint32_t>(needed > grown ? needed : grown));
        if (!larger) {
            return false;
        }
        if (used_ != 0) {
            std::memcpy(larger->data(), stream_->data(), static_cast<std::size_t>(used_));
        }
        stream_ = larger;
        return true;
    }

    RefPtr<MemStream> stream_;
    std::uint64_t used_ = 0;
    bool counted_ = false;
};

}  // namespace

// What one call of request() keeps across its attempts.
struct VHttp::CallState {
    std::string host;
    std::string path;
    std::int32_t timeoutMs;
    std::uint32_t attempts;
    std::uint32_t start;
    std::int32_t length;
    HttpBody* body;
    const HttpFetchOptions* options;
    std::uint64_t maxLength;
    // The length of the whole resource as the last accepted answer gave it, -1 while unknown.
    std::int64_t knownTotal = -1;
    // Per attempt: set by the answer's header lines; the range's first byte and total are -1
    // without a usable Content-Range (the total also for "*").
    std::int64_t contentLength = 0;
    bool hasLength = false;
    bool chunked = false;
    std::int64_t rangeFirst = -1;
    std::int64_t rangeTotal = -1;
    // Per attempt: whether the server keeps the connection after this answer (its version and
    // Connection header), whether the answer has been read to its last byte, whether the
    // attempt went out on a connection kept from an earlier answer, and whether the status
    // line met the end of the stream before any byte of it.
    bool keepAlive = false;
    bool messageEnded = false;
    bool reused = false;
    bool closedUnanswered = false;
    // Per attempt: the answer's Content-Encoding, whether the request asked for gzip, and the
    // decoder of a gzip body.
    std::string contentEncoding;
    bool gzipAsked = false;
    std::unique_ptr<GzipDecoder> gzip;
    // How the request that a followed redirect made ended.
    HttpOutcome redirected = HTTP_FINAL_FAILURE;
    // Per attempt: whether bytes of a body arrived, and the pause a Retry-After asked for.
    bool progressed = false;
    std::uint32_t retryAfterMs = 0;

    // The most bytes of body taken off the wire.
    std::uint64_t wireMax() const { return gzip ? gzipWireBound(maxLength) : maxLength; }
};

VHttp::VHttp()
    : callback(nullptr),
      retryClock(nullptr),
      progressMark(0),
      received(0),
      expected(0),
      statusCode(0),
      lastOutcome_(HTTP_FINAL_FAILURE),
      redirectDepth_(0) {}

VHttp::~VHttp() {}

std::string VHttp::getHeader(const std::string& name) const {
    for (const auto& entry : responseHeaders) {
        if (equalsNoCase(entry.first, name)) {
            return entry.second;
        }
    }
    return std::string();
}

void VHttp::openUrl(RefPtr<MemStream>& result, const std::string& url, std::int32_t timeoutMs,
                    std::uint32_t attempts, std::uint32_t start, std::int32_t length) {
    std::string host;
    std::string path;
    if (!splitUrl(url, host, path)) {
        result.reset();
        lastOutcome_ = HTTP_FINAL_FAILURE;
        return;
    }
    HttpFetchOptions options;
    fetchDocument(result, host, encodeUriTarget(path), timeoutMs, attempts, start, length, options);
}

std::string VHttp::formBody() const {
    std::string body;
    for (const auto& field : formFields) {
        if (!body.empty()) {
            body += "&";
        }
        body += field.first + "=" + field.second;
    }
    return body;
}

std::string VHttp::requestText(const std::string& host, const std::string& path,
                               std::uint32_t start, std::int32_t length,
                               const HttpFetchOptions& options) const {
    std::string text = formFields.empty() ? "GET " : "POST ";
    text += path + " HTTP/1.1\r\n";
    text += "Host: " + host + "\r\n";
    text += "Accept: */*\r\n";
    if (asksGzip(start, options)) {
        text += "Accept-Encoding: gzip\r\n";
    }
    if (!userAgent.empty()) {
        text += "User-Agent: " + userAgent + "\r\n";
    }
    if (asksRange(start)) {
        text +=
            formatString("Range: bytes=%llu-", static_cast<unsigned long long>(start + received));
        if (length >= 1) {
            text += formatString("%u", start + static_cast<std::uint32_t>(length) - 1);
        }
        text += "\r\n";
    }
    if (!options.ifNoneMatch.empty()) {
        text += "If-None-Match: " + options.ifNoneMatch + "\r\n";
    }
    if (!options.ifModifiedSince.empty()) {
        text += "If-Modified-Since: " + options.ifModifiedSince + "\r\n";
    }
    text += "Pragma: no-cache\r\n";
    text += "Cache-Control: no-cache\r\n";
    if (!formFields.empty()) {
        text += "Content-Type: application/x-www-form-urlencoded\r\n";
        text += "Content-Length: " + uintToString(static_cast<std::uint32_t>(formBody().size())) +
                "\r\n";
    }
    text += "\r\n";
    return text;
}

void VHttp::startCall() {
    received = 0;
    expected = 0;
    progressMark = 0;
    statusCode = 0;
    responseHeaders.clear();
    lastOutcome_ = HTTP_FINAL_FAILURE;
}

void VHttp::readAnswer(RefPtr<MemStream>& result, ByteSource& source, std::int32_t timeoutMs,
                       const HttpFetchOptions& options) {
    startCall();
    result.reset();
    MemoryBody body;
    CallState call;
    call.timeoutMs = timeoutMs;
    call.attempts = 1;
    call.start = 0;
    call.length = -1;
    call.body = &body;
    call.options = &options;
    call.maxLength = options.maxLength < HTTP_MAX_BODY ? options.maxLength : HTTP_MAX_BODY;
    call.gzipAsked = options.acceptGzip;
    lastOutcome_ = readResponse(call, source);
    if (lastOutcome_ == HTTP_SUCCESS) {
        result = body.take();
    }
}

void VHttp::request(RefPtr<MemStream>& result, const std::string& host, const std::string& path,
                    std::int32_t timeoutMs, std::uint32_t attempts, std::uint32_t start,
                    std::int32_t length, std::uint64_t maxLength) {
    HttpFetchOptions options;
    options.maxLength = maxLength;
    fetchDocument(result, host, encodeRequestPath(path), timeoutMs, attempts, start, length,
                  options);
}

HttpFetchResult VHttp::fetch(RefPtr<MemStream>& result, const std::string& host,
                             const std::string& path, std::int32_t timeoutMs,
                             std::uint32_t attempts, const HttpFetchOptions& options) {
    switch (
        fetchDocument(result, host, encodeRequestPath(path), timeoutMs, attempts, 0, -1, options)) {
        case HTTP_SUCCESS:
            return HTTP_FETCH_BODY;
        case HTTP_NOT_MODIFIED:
            return HTTP_FETCH_NOT_MODIFIED;
        default:
            return HTTP_FETCH_FAILED;
    }
}

HttpOutcome VHttp::fetchDocument(RefPtr<MemStream>& result, const std::string& host,
                                 const std::string& target, std::int32_t timeoutMs,
                                 std::uint32_t attempts, std::uint32_t start, std::int32_t length,
                                 HttpFetchOptions options) {
    startCall();
    result.reset();
    MemoryBody body;
    if (options.maxLength > HTTP_MAX_BODY) {
        options.maxLength = HTTP_MAX_BODY;
    }
    HttpOutcome outcome = perform(body, host, target, timeoutMs, attempts, start, length, options);
    if (outcome == HTTP_SUCCESS) {
        result = body.take();
        if (!result) {
            lastOutcome_ = outcome = HTTP_FINAL_FAILURE;
        }
    }
    return outcome;
}

bool VHttp::download(HttpBody& body, const std::string& host, const std::string& path,
                     std::int32_t timeoutMs, std::uint32_t attempts, std::uint64_t maxLength) {
    startCall();
    HttpFetchOptions options;
    options.maxLength = maxLength;
    return perform(body, host, encodeRequestPath(path), timeoutMs, attempts, 0, -1, options) ==
           HTTP_SUCCESS;
}

std::size_t VHttp::downloadSeveral(const std::vector<DownloadItem>& items, const std::string& host,
                                   std::int32_t timeoutMs) {
    behind_.reset();  // for a call of perform()'s only
    if (items.empty() || hasControlByte(host)) {
        return 0;
    }
    std::vector<std::string> hosts(1, host);
    hosts.insert(hosts.end(), otherHosts.begin(), otherHosts.end());
    const std::string& asked = hosts[answeredHost_ < hosts.size() ? answeredHost_ : 0];
    const std::string& server = connectHost.empty() ? asked : connectHost;
    std::uint16_t port = 0;
    if (!NetAddress::parsePort(server.c_str(), 80, &port)) {
        return 0;
    }
    const HttpFetchOptions options;
    std::string heads;
    for (const DownloadItem& item : items) {
        // A range from the bytes each body already holds, as download() would ask.
        received = item.body->held() > item.maxLength ? 0 : item.body->held();
        heads += requestText(asked, encodeRequestPath(item.path), 0, -1, options);
    }
    IHttpCallback* const own = callback;
    std::size_t done = 0;
    for (bool reused = keptConnectionFor(server);; reused = false) {
        if (!reused && !connectTo(server, timeoutMs)) {
            break;
        }
        if (client.conn->sendAll(heads.data(), static_cast<std::int32_t>(heads.size())) !=
            static_cast<std::int32_t>(heads.size())) {
            client.close();
            if (reused) {
                continue;
            }
            break;
        }
        bool again = false;
        for (; done < items.size(); ++done) {
            const DownloadItem& item = items[done];
            startCall();
            callback = item.callback;
            if (item.body->held() > item.maxLength) {
                item.body->drop();
            }
            received = item.body->held();
            CallState call;
            call.host = asked;
            call.path = item.path;
            call.timeoutMs = timeoutMs;
            call.attempts = 1;
            call.start = 0;
            call.length = -1;
            call.body = item.body;
            call.options = &options;
            call.maxLength = item.maxLength;
            call.reused = reused && done == 0;
            const std::uint64_t before = client.conn ? client.conn->receivedBytes : 0;
            const HttpOutcome outcome = readResponse(call, *client.conn);
            lastOutcome_ = outcome;
            if (outcome != HTTP_SUCCESS) {
                // A kept connection the server had closed before the first request reached it:
                // the whole batch goes again on a new one.
                again = call.reused && call.closedUnanswered &&
                        (!client.conn || client.conn->receivedBytes == before);
                client.close();
                break;
            }
            if (!client.conn || client.conn->sock == 0) {
                ++done;  // whole, but the server ended the connection after it
                break;
            }
        }
        if (!again) {
            break;
        }
    }
    callback = own;
    return done;
}

HttpOutcome VHttp::perform(HttpBody& body, const std::string& host, const std::string& target,
                           std::int32_t timeoutMs, std::uint32_t attempts, std::uint32_t start,
                           std::int32_t length, const HttpFetchOptions& options) {
    // Asked for this call only; a redirect's call finds none.
    const std::unique_ptr<Behind> behind = std::move(behind_);
    if (attempts == 0) {
        return HTTP_FINAL_FAILURE;
    }
    const std::uint64_t maxLength = options.maxLength;
    // A CR or LF here would end the Host line early and start a line the server takes as the
    // program's own (the path arrives encoded: it holds none).
    if (hasControlByte(host)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Control byte in the request's host, not sent");
        return HTTP_FINAL_FAILURE;
    }
    if (hasControlByte(options.ifNoneMatch) || hasControlByte(options.ifModifiedSince)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Control byte in a validator, not sent");
        return HTTP_FINAL_FAILURE;
    }
    // The servers this call may ask, the call's host first; it starts on the one that answered
    // the last call.
    std::vector<std::string> hosts(1, host);
    hosts.insert(hosts.end(), otherHosts.begin(), otherHosts.end());
    std::size_t current = answeredHost_ < hosts.size() ? answeredHost_ : 0;
    for (const std::string& candidate : hosts) {
        std::uint16_t port = 0;
        if (!NetAddress::parsePort((connectHost.empty() ? candidate : connectHost).c_str(), 80,
                                   &port)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Port of %s outside 1-65535, request refused",
                     candidate.c_str());
            return HTTP_FINAL_FAILURE;
        }
    }
    CallState call;
    call.host = hosts[current];
    call.path = target;
    call.timeoutMs = timeoutMs;
    call.attempts = attempts;
    call.start = start;
    call.length = length;
    call.body = &body;
    call.options = &options;
    call.maxLength = maxLength;
    if (body.held() > maxLength) {
        body.drop();
    }
    // A whole request of its own: no range and no form, whatever this call holds or sends.
    std::string behindText;
    if (behind && formFields.empty() && !hasControlByte(behind->options.ifNoneMatch) &&
        !hasControlByte(behind->options.ifModifiedSince)) {
        received = 0;
        behindText = requestText(behind->host, encodeRequestPath(behind->path), 0, -1,
                                 behind->options);
    }
    received = body.held();

    RetryClock& clock = retryClock != nullptr ? *retryClock : systemClock_;
    // Failed attempts in a row, and when the wait for the body began: at the call's start or
    // at its last attempt that received bytes of a body.
    std::uint32_t failures = 0;
    std::uint32_t failuresHere = 0;  // in a row on the current server
    std::int64_t waitingSince = clock.nowMs();
    const std::string form = formBody();
    for (std::uint32_t attempt = 0;;) {
        call.gzipAsked = asksGzip(start, options);
        call.progressed = false;
        call.retryAfterMs = 0;
        const std::string& server = connectHost.empty() ? call.host : connectHost;
        const bool sameHost = behind && behind->host == call.host;
        HttpOutcome outcome =
            exchange(call, server, requestText(call.host, target, start, length, options), form,
                     sameHost ? behindText : std::string());
        if (outcome != HTTP_NEXT_ATTEMPT && outcome != HTTP_FINAL_FAILURE) {
            answeredHost_ = current;
        }
        if (outcome == HTTP_REDIRECT) {
            outcome = redirect(call);
        }
        lastOutcome_ = outcome;
        if (outcome == HTTP_REDIRECT) {
            return call.redirected == HTTP_SUCCESS || call.redirected == HTTP_NOT_MODIFIED
                       ? call.redirected
                       : HTTP_REDIRECT;
        }
        if (outcome != HTTP_NEXT_ATTEMPT) {
            return outcome;
        }
        ++attempt;
        if (callback != nullptr) {
            callback->OnAttemptFailed(attempt);
        }
        if (attempt >= attempts) {
            return outcome;
        }
        const std::int64_t now = clock.nowMs();
        if (call.progressed) {
            failures = 0;
            waitingSince = now;
        }
        ++failures;
        failuresHere = call.progressed ? 1 : failuresHere + 1;
        if (hosts.size() > 1 && failuresHere >= HTTP_FAILURES_BEFORE_NEXT_HOST) {
            current = (current + 1) % hosts.size();
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "%s failed %u times in a row, asking %s",
                     call.host.c_str(), failuresHere, hosts[current].c_str());
            call.host = hosts[current];
            failuresHere = 0;
        }
        std::uint32_t pause = retryPauseMs(retry, failures, clock.draw());
        if (call.retryAfterMs > pause) {
            pause = call.retryAfterMs;
        }
        if (now - waitingSince + pause > retry.maxWaitMs) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "No body for %lld ms, giving up after %u attempts",
                     static_cast<long long>(now - waitingSince), attempt);
            return outcome;
        }
        if (callback != nullptr) {
            callback->OnRetryPause(pause);
        }
        clock.pause(pause);
    }
}

void VHttp::askBehindNextCall(const std::string& host, const std::string& path,
                              const HttpFetchOptions& options) {
    behind_.reset(new Behind{host, path, options});
}

void VHttp::takeConnection(VHttp& other) {
    client.close();
    client.conn = other.client.conn;
    client.host = other.client.host;
    client.port = other.client.port;
    client.blocking = other.client.blocking;
    client.addressCached = other.client.addressCached;
    pending_ = other.pending_;
    other.client.conn.reset();
    other.pending_.clear();
}

bool VHttp::connectedTo(const std::string& server) const {
    return client.conn && client.conn->sock != 0 && client.host == server;
}

bool VHttp::keptConnectionFor(const std::string& server) {
    // An answer that nobody will read stands before the next one.
    if (!pending_.empty()) {
        pending_.clear();
        client.close();
        return false;
    }
    if (!connectedTo(server)) {
        return false;
    }
    // Anything readable before a request has gone out is the end of the stream (the server
    // closed it while it was idle) or bytes that belong to no answer: either way it is done.
    if (client.conn->waitReadable(0)) {
        client.close();
        return false;
    }
    return true;
}

bool VHttp::connectTo(const std::string& server, std::int32_t timeoutMs) {
    client.close();
    client.addressCached = false;
    client.host = server;
    client.blocking = true;
    client.port = 80;
    if (!client.connect(timeoutMs)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "connect err");
        client.close();
        return false;
    }
    return true;
}

HttpOutcome VHttp::exchange(CallState& call, const std::string& server, const std::string& head,
                            const std::string& form, const std::string& behind) {
    // This very request went out behind the last call's: its answer is on the way already.
    bool answerComing =
        !pending_.empty() && pending_ == head && formFields.empty() && connectedTo(server);
    if (answerComing) {
        pending_.clear();
    }
    bool reused = answerComing || keptConnectionFor(server);
    if (!reused && !connectTo(server, call.timeoutMs)) {
        return HTTP_NEXT_ATTEMPT;
    }
    for (;;) {
        const std::string out = head + behind;
        const bool sent =
            answerComing ||
            (client.conn->sendAll(out.data(), static_cast<std::int32_t>(out.size())) ==
                 static_cast<std::int32_t>(out.size()) &&
             (formFields.empty() ||
              client.conn->sendAll(form.data(), static_cast<std::int32_t>(form.size())) ==
                  static_cast<std::int32_t>(form.size())));
        if (sent) {
            const std::uint64_t before = client.conn->receivedBytes;
            call.reused = reused;
            const HttpOutcome outcome = readResponse(call, *client.conn);
            // A kept connection that the server closed before this request reached it ends
            // before the first byte of an answer: the same request goes again at once on a new
            // connection, as the same attempt.
            if (!(reused && call.closedUnanswered && client.conn->receivedBytes == before)) {
                if (!behind.empty()) {
                    // The answer behind this one is only worth its connection after an answer
                    // read whole; otherwise nobody can tell where it begins.
                    const bool whole = outcome == HTTP_SUCCESS || outcome == HTTP_NOT_MODIFIED;
                    if (whole && client.conn && client.conn->sock != 0) {
                        pending_ = behind;
                    } else {
                        client.close();
                    }
                }
                return outcome;
            }
        } else if (!reused) {
            client.close();
            return HTTP_NEXT_ATTEMPT;
        }
        reused = false;
        answerComing = false;
        if (!connectTo(server, call.timeoutMs)) {
            return HTTP_NEXT_ATTEMPT;
        }
    }
}

HttpOutcome VHttp::readResponse(CallState& call, ByteSource& source) {
    call.keepAlive = false;
    call.messageEnded = false;
    call.closedUnanswered = false;
    const HttpOutcome outcome = readMessage(call, source);
    // The next request may use this connection only after an answer read to its last byte,
    // from a server that keeps the connection.
    if (!call.keepAlive || !call.messageEnded) {
        source.close();
    }
    return outcome;
}

void VHttp::skipBody(CallState& call, ByteSource& source) {
    if (call.chunked || !call.hasLength || call.contentLength < 0 ||
        call.contentLength > HTTP_MAX_SKIPPED_BODY) {
        return;
    }
    char piece[HTTP_PIECE];
    std::int64_t left = call.contentLength;
    while (left > 0) {
        const std::int32_t want = left < HTTP_PIECE ? static_cast<std::int32_t>(left) : HTTP_PIECE;
        const std::int32_t n = source.readSome(piece, want, call.timeoutMs);
        if (n <= 0) {
            return;
        }
        left -= n;
    }
    call.messageEnded = true;
}

HttpOutcome VHttp::readMessage(CallState& call, ByteSource& source) {
    statusCode = 0;
    call.rangeFirst = -1;
    call.rangeTotal = -1;
    // The framing is this answer's own: a length or chunked flag of an earlier answer would
    // make a counted body be read as chunks, or the other way round.
    call.contentLength = 0;
    call.hasLength = false;
    call.chunked = false;
    call.contentEncoding.clear();
    call.gzip.reset();
    std::size_t headLeft = HTTP_MAX_HEAD;
    std::string line;
    HeadLine got = readHeadLine(source, call.timeoutMs, headLeft, line);
    if (got == HeadLine::TOO_LONG) {
        return HTTP_NEXT_ATTEMPT;
    }
    if (got != HeadLine::READ || line.empty()) {
        call.closedUnanswered = got == HeadLine::CLOSED;
        // A kept connection found closed is not worth a line: the request goes again.
        if (!(call.closedUnanswered && call.reused)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Read command line err");
        }
        return HTTP_NEXT_ATTEMPT;
    }
    std::string rest = line;
    std::string version;
    if (!splitFirst(rest, " ", version)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Read command line mactch space err");
        return HTTP_FINAL_FAILURE;
    }
    if (version != "HTTP/1.0" && version != "HTTP/1.1") {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "GET HTTP HEAD ERR");
        return HTTP_FINAL_FAILURE;
    }
    std::string codeText;
    if (!splitFirst(rest, " ", codeText)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Read command line mactch space 2 err");
        return HTTP_FINAL_FAILURE;
    }
    statusCode = toInt32(readDecimal(codeText.c_str()));
    // HTTP/1.1 keeps the connection unless the answer says otherwise; HTTP/1.0 only when it
    // says so.
    call.keepAlive = version == "HTTP/1.1";
    bool closeListed = false;
    std::string retryAfter;

    int lines = 0;
    got = readHeadLine(source, call.timeoutMs, headLeft, line);
    while (got == HeadLine::READ && !line.empty()) {
        if (++lines > HTTP_MAX_HEADER_LINES) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "More than %d header lines, answer refused",
                     HTTP_MAX_HEADER_LINES);
            return HTTP_FINAL_FAILURE;
        }
        std::string value = line;
        std::string name;
        if (splitFirst(value, ":", name)) {
            trimSpaces(name);
            trimSpaces(value);
            if (equalsNoCase(name, "Content-Length")) {
                call.contentLength = readDecimal(value.c_str());
                call.hasLength = true;
            } else if (equalsNoCase(name, "Retry-After")) {
                retryAfter = value;
            } else if (equalsNoCase(name, "Content-Encoding")) {
                call.contentEncoding = value;
            } else if (equalsNoCase(name, "Connection")) {
                closeListed = closeListed || listsToken(value, "close");
                call.keepAlive = call.keepAlive || listsToken(value, "keep-alive");
            } else if (equalsNoCase(name, "Content-Range") &&
                       !parseContentRange(value, &call.rangeFirst, &call.rangeTotal)) {
                call.rangeFirst = -1;
                call.rangeTotal = -1;
            } else if (equalsNoCase(name, "Transfer-Encoding") && equalsNoCase(value, "chunked")) {
                call.chunked = true;
            }
            responseHeaders[name] = value;
        }
        got = readHeadLine(source, call.timeoutMs, headLeft, line);
    }
    call.keepAlive = call.keepAlive && !closeListed;
    if (got == HeadLine::FAILED || got == HeadLine::CLOSED) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "read err");
        return HTTP_NEXT_ATTEMPT;
    }
    if (got == HeadLine::TOO_LONG) {
        return HTTP_NEXT_ATTEMPT;
    }
    // Bytes appended at any other place than the one asked for would spoil the body without
    // a sign, so only a part that starts there, of a resource of the known length, continues.
    const bool rangeAsked = asksRange(call.start);
    const std::uint64_t offset = call.start + received;
    const bool continues = statusCode == 206 && call.rangeFirst >= 0 &&
                           static_cast<std::uint64_t>(call.rangeFirst) == offset &&
                           (call.knownTotal < 0 || call.rangeTotal == call.knownTotal);
    // A range from the end of the bytes held, of a resource that ends there: they are the
    // whole of it already (a download completed by an earlier run before it could be used).
    if (statusCode == 416 && received != 0 && call.rangeFirst < 0 && call.rangeTotal >= 0 &&
        static_cast<std::uint64_t>(call.rangeTotal) == offset) {
        expected = received;
        reportProgress();
        skipBody(call, source);
        return HTTP_SUCCESS;
    }
    // These answers have no body, whatever their head says.
    if (statusCode == 304 || statusCode == 204) {
        call.messageEnded = true;
    }
    if (statusCode == 304 &&
        (!call.options->ifNoneMatch.empty() || !call.options->ifModifiedSince.empty())) {
        return HTTP_NOT_MODIFIED;
    }
    // A body in an encoding the call did not ask for is not the resource's bytes: it is never
    // stored (nor are the bytes held dropped for it).
    if ((statusCode == 200 || statusCode == 206) && !takesEncoding(call)) {
        return HTTP_FINAL_FAILURE;
    }
    // Only an answer whose body takes the place of the bytes held drops them; any other answer
    // leaves them for the next attempt or run.
    if (statusCode == 200 || (statusCode == 206 && !continues)) {
        received = 0;
        call.body->drop();
    }
    if (rangeAsked && statusCode == 206 && !continues) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR,
                 "Partial answer does not continue at byte %llu, starting over",
                 static_cast<unsigned long long>(offset));
        return HTTP_NEXT_ATTEMPT;
    }
    if (statusCode == 200) {
        call.knownTotal = call.chunked ? -1 : call.contentLength;
    } else if (continues) {
        call.knownTotal = call.rangeTotal;
    }

    if (statusCode == 200 || statusCode == 206) {
        return call.chunked ? readChunkedBody(call, source) : readCountedBody(call, source);
    }
    if (statusCode == 302) {
        skipBody(call, source);
        return HTTP_REDIRECT;
    }
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "Err status code %d", statusCode);
    if (!call.messageEnded) {
        skipBody(call, source);
    }
    // A server in trouble, or one that asks to be called later, may answer the next attempt;
    // any other error stays what it is.
    if (statusCode >= 500 || statusCode == 408 || statusCode == 429) {
        if (statusCode == 503 || statusCode == 429) {
            call.retryAfterMs = retryAfterMs(retryAfter, retry.maxMs);
        }
        return HTTP_NEXT_ATTEMPT;
    }
    return HTTP_FINAL_FAILURE;
}

bool VHttp::takesEncoding(CallState& call) {
    const std::string& coding = call.contentEncoding;
    if (coding.empty() || equalsNoCase(coding, "identity")) {
        return true;
    }
    if (call.gzipAsked && statusCode == 200 &&
        (equalsNoCase(coding, "gzip") || equalsNoCase(coding, "x-gzip"))) {
        call.gzip.reset(new GzipDecoder(call.maxLength));
        return true;
    }
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "Content-Encoding \"%s\" refused", coding.c_str());
    return false;
}

bool VHttp::keep(CallState& call, const char* data, std::size_t size) {
    if (!call.gzip) {
        return call.body->append(data, size);
    }
    switch (call.gzip->feed(data, size, *call.body)) {
        case GzipStatus::MORE:
        case GzipStatus::DONE:
            return true;
        case GzipStatus::CORRUPT:
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Damaged gzip body");
            return false;
        case GzipStatus::TOO_LONG:
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Gzip body decodes to more than %llu bytes",
                     static_cast<unsigned long long>(call.maxLength));
            return false;
        case GzipStatus::NO_ROOM:
            break;
    }
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a gzip body");
    return false;
}

bool VHttp::gzipEnded(CallState& call) {
    // Feeding nothing tells whether the stream has ended.
    if (call.gzip && call.gzip->feed(nullptr, 0, *call.body) != GzipStatus::DONE) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Gzip body ends inside its stream");
        return false;
    }
    return true;
}

HttpOutcome VHttp::redirect(CallState& call) {
    std::string location = getHeader("Location");
    if (hasControlByte(location)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Location with a control byte, redirect refused");
        return HTTP_FINAL_FAILURE;
    }
    if (!location.empty() && location[0] == '/') {
        location = call.host + location;
    }
    if (redirectDepth_ >= HTTP_MAX_REDIRECTS) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Redirected %d times, not following %s", HTTP_MAX_REDIRECTS,
                 location.c_str());
        return HTTP_FINAL_FAILURE;
    }
    std::string host;
    std::string path;
    call.redirected = HTTP_FINAL_FAILURE;
    if (splitUrl(location, host, path)) {
        // The bytes held stay: the target's answer continues them or takes their place.
        startCall();
        ++redirectDepth_;
        call.redirected = perform(*call.body, host, encodeUriTarget(path), call.timeoutMs,
                                  call.attempts, call.start, call.length, *call.options);
        --redirectDepth_;
    }
    return HTTP_REDIRECT;
}

HttpOutcome VHttp::readCountedBody(CallState& call, ByteSource& source) {
    if (call.contentLength == 0) {
        return HTTP_FINAL_FAILURE;
    }
    if (call.contentLength < 0 ||
        static_cast<std::uint64_t>(call.contentLength) > call.wireMax() - received) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Content-Length %lld out of range (1 to %llu)",
                 static_cast<long long>(call.contentLength),
                 static_cast<unsigned long long>(call.wireMax()));
        return HTTP_FINAL_FAILURE;
    }
    // A gzip body's decoded length is not known before it has been decoded.
    if (!call.body->begin(call.gzip ? -1 : call.contentLength)) {
        return HTTP_FINAL_FAILURE;
    }
    expected = received + static_cast<std::uint64_t>(call.contentLength);

    char piece[HTTP_PIECE];
    // Never more than the answer announced: bytes past its length stay unread.
    std::uint64_t left = static_cast<std::uint64_t>(call.contentLength);
    std::int32_t n = source.readSome(
        piece, left < HTTP_PIECE ? static_cast<std::int32_t>(left) : HTTP_PIECE, call.timeoutMs);
    while (n > 0) {
        call.progressed = true;
        if (!keep(call, piece, static_cast<std::size_t>(n))) {
            return HTTP_FINAL_FAILURE;
        }
        received += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
        reportProgress();
        if (left == 0) {
            call.messageEnded = true;
            return gzipEnded(call) ? HTTP_SUCCESS : HTTP_FINAL_FAILURE;
        }
        n = source.readSome(piece, left < HTTP_PIECE ? static_cast<std::int32_t>(left) : HTTP_PIECE,
                            call.timeoutMs);
    }
    if (call.gzip) {
        // Decoded bytes cannot be continued with a range: the next attempt asks for it all.
        call.body->drop();
        received = 0;
    }
    return HTTP_NEXT_ATTEMPT;
}

HttpOutcome VHttp::readChunkedBody(CallState& call, ByteSource& source) {
    if (received != 0) {
        // A chunked answer cannot continue a counted body: ask for the whole body again.
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Chunked answer to a range request, starting over");
        call.body->drop();
        received = 0;
        return HTTP_NEXT_ATTEMPT;
    }
    // A chunked body announces no length: no progress is reported against the length of an
    // earlier attempt's counted body.
    expected = 0;
    if (!call.body->begin(-1)) {
        return HTTP_FINAL_FAILURE;
    }
    bool lastChunk = false;
    char line[HTTP_PIECE];
    char piece[HTTP_PIECE];

    std::int32_t n = source.readLine(line, call.timeoutMs);
    while (n > 0) {
        if (n > 8) {
            return HTTP_FINAL_FAILURE;
        }
        bool extension = false;
        std::int32_t size = chunkSize(std::string(line, static_cast<std::size_t>(n)), &extension);
        if (size < 0) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Malformed chunk size \"%s\"", line);
            break;
        }
        // Extensions are not read: a size line that has one ends the body (and, the rest of
        // the answer being unread, its connection).
        if (size == 0 || extension) {
            lastChunk = true;
            call.messageEnded = !extension && readTrailer(call, source);
            break;
        }
        if (static_cast<std::uint64_t>(size) > call.wireMax() - received) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Chunked body larger than %llu bytes",
                     static_cast<unsigned long long>(call.wireMax()));
            return HTTP_FINAL_FAILURE;
        }
        std::int32_t left = size;
        while (left > 0) {
            const std::int32_t want = left < HTTP_PIECE ? left : HTTP_PIECE;
            const std::int32_t got = source.readExact(piece, want, call.timeoutMs);
            call.progressed = call.progressed || got > 0;
            if (got > 0 && !keep(call, piece, static_cast<std::size_t>(got))) {
                return HTTP_FINAL_FAILURE;
            }
            if (got < want) {
                break;
            }
            left -= got;
        }
        if (left > 0) {
            break;
        }
        received += static_cast<std::uint64_t>(size);
        reportProgress();
        if (source.readLine(line, call.timeoutMs) != 0) {
            break;
        }
        n = source.readLine(line, call.timeoutMs);
    }

    if (!lastChunk) {
        // The chunks that arrived are dropped, so the next attempt must not ask for a range.
        call.body->drop();
        received = 0;
        return HTTP_NEXT_ATTEMPT;
    }
    return gzipEnded(call) ? HTTP_SUCCESS : HTTP_FINAL_FAILURE;
}

bool VHttp::readTrailer(CallState& call, ByteSource& source) {
    std::size_t left = HTTP_MAX_HEAD;
    std::string line;
    HeadLine got = readHeadLine(source, call.timeoutMs, left, line);
    while (got == HeadLine::READ && !line.empty()) {
        got = readHeadLine(source, call.timeoutMs, left, line);
    }
    return got == HeadLine::READ;
}

void VHttp::reportProgress() {
    if (callback == nullptr) {
        return;
    }
    callback->OnReceived(received, expected);
    if (expected == 0) {
        return;
    }
    double pct = static_cast<double>(received) / static_cast<double>(expected) * 100.0;
    std::uint32_t value = static_cast<std::uint32_t>(pct);
    if (value == 100) {
        callback->OnProgress(100);
    } else if (value > progressMark) {
        callback->OnProgress(static_cast<std::int32_t>(progressMark));
        progressMark = value + 1;
    }
}
