#include "http/vhttp.h"

#include <vector>

#include "core/text.h"
#include "log/log.h"

namespace {

// A hostile server could otherwise grow the header map without end.
const int HTTP_MAX_HEADER_LINES = 1000;

// ByteSource::readLine fills the whole buffer with NULs first.
static_assert(HTTP_PIECE >= BYTE_SOURCE_LINE_BUFFER, "line buffers too small for readLine");

std::int32_t toInt32(std::int64_t value) {
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

// What one call of request() keeps across its attempts.
struct VHttp::CallState {
    std::string host;
    std::string path;
    std::int32_t timeoutMs;
    std::uint32_t attempts;
    std::uint32_t start;
    std::int32_t length;
    RefPtr<MemStream> partialBody;
    // Per attempt: set by the answer's header lines.
    std::int64_t contentLength = 0;
    bool chunked = false;
    bool contentRange = false;
};

VHttp::VHttp()
    : callback(nullptr),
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
    std::string rest = url;
    if (rest.size() >= 7 && equalsNoCase(rest.substr(0, 7), "http://")) {
        rest = rest.substr(7);
    }
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        result.reset();
        lastOutcome_ = HTTP_FINAL_FAILURE;
        return;
    }
    request(result, rest.substr(0, slash), rest.substr(slash), timeoutMs, attempts, start, length);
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
                               std::uint32_t start, std::int32_t length) const {
    std::string text = formFields.empty() ? "GET " : "POST ";
    text += path + " HTTP/1.1\r\n";
    text += "Host: " + host + "\r\n";
    text += "Accept: */*\r\n";
    if (!userAgent.empty()) {
        text += "User-Agent: " + userAgent + "\r\n";
    }
    if (start != 0 || received != 0) {
        text += formatString("Range: bytes=%u-", start + received);
        if (length >= 1) {
            text += formatString("%u", start + static_cast<std::uint32_t>(length) - 1);
        }
        text += "\r\n";
    }
    text += "Pragma: no-cache\r\n";
    text += "Cache-Control: no-cache\r\n";
    text += "Connection: close\r\n";
    if (!formFields.empty()) {
        text += "Content-Type: application/x-www-form-urlencoded\r\n";
        text += "Content-Length: " + uintToString(static_cast<std::uint32_t>(formBody().size())) +
                "\r\n";
    }
    text += "\r\n";
    return text;
}

void VHttp::startCall(RefPtr<MemStream>& result) {
    received = 0;
    expected = 0;
    progressMark = 0;
    statusCode = 0;
    responseHeaders.clear();
    result.reset();
    lastOutcome_ = HTTP_FINAL_FAILURE;
}

void VHttp::readAnswer(RefPtr<MemStream>& result, ByteSource& source, std::int32_t timeoutMs) {
    startCall(result);
    CallState call;
    call.timeoutMs = timeoutMs;
    call.attempts = 1;
    call.start = 0;
    call.length = -1;
    lastOutcome_ = readResponse(call, source, result);
}

void VHttp::request(RefPtr<MemStream>& result, const std::string& host, const std::string& path,
                    std::int32_t timeoutMs, std::uint32_t attempts, std::uint32_t start,
                    std::int32_t length) {
    startCall(result);
    if (attempts == 0) {
        return;
    }
    CallState call;
    call.host = host;
    call.path = path;
    call.timeoutMs = timeoutMs;
    call.attempts = attempts;
    call.start = start;
    call.length = length;

    const std::string body = formBody();
    for (std::uint32_t attempt = 0;;) {
        std::string head = requestText(host, path, start, length);
        client.close();
        client.addressCached = false;
        client.host = connectHost.empty() ? host : connectHost;
        client.blocking = true;
        client.port = 80;

        HttpOutcome outcome = HTTP_NEXT_ATTEMPT;
        if (!client.connect(timeoutMs)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "connect err");
        } else if (client.conn->sendAll(head.data(), static_cast<std::int32_t>(head.size())) ==
                       static_cast<std::int32_t>(head.size()) &&
                   (formFields.empty() ||
                    client.conn->sendAll(body.data(), static_cast<std::int32_t>(body.size())) ==
                        static_cast<std::int32_t>(body.size()))) {
            outcome = readResponse(call, *client.conn, result);
            if (outcome == HTTP_REDIRECT) {
                outcome = redirect(call, result);
            }
        }
        lastOutcome_ = outcome;
        if (outcome != HTTP_NEXT_ATTEMPT) {
            if (outcome == HTTP_FINAL_FAILURE) {
                result.reset();
            }
            return;
        }
        result.reset();
        ++attempt;
        if (callback != nullptr) {
            callback->OnAttemptFailed(attempt);
        }
        if (attempt >= attempts) {
            return;
        }
    }
}

HttpOutcome VHttp::readResponse(CallState& call, ByteSource& source, RefPtr<MemStream>& result) {
    char line[HTTP_PIECE];

    statusCode = 0;
    call.contentRange = false;
    // The framing is this answer's own: a length or chunked flag of an earlier answer would
    // make a counted body be read as chunks, or the other way round.
    call.contentLength = 0;
    call.chunked = false;
    std::int32_t n = source.readLine(line, call.timeoutMs);
    if (n <= 0) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Read command line err");
        return HTTP_NEXT_ATTEMPT;
    }
    std::string rest(line, static_cast<std::size_t>(n));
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

    int lines = 0;
    n = source.readLine(line, call.timeoutMs);
    while (n > 0) {
        if (++lines > HTTP_MAX_HEADER_LINES) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "More than %d header lines, answer refused",
                     HTTP_MAX_HEADER_LINES);
            return HTTP_FINAL_FAILURE;
        }
        std::string value(line, static_cast<std::size_t>(n));
        std::string name;
        if (splitFirst(value, ":", name)) {
            trimSpaces(name);
            trimSpaces(value);
            if (equalsNoCase(name, "Content-Length")) {
                call.contentLength = readDecimal(value.c_str());
            } else if (equalsNoCase(name, "Content-Range")) {
                call.contentRange = true;
            } else if (equalsNoCase(name, "Transfer-Encoding") && equalsNoCase(value, "chunked")) {
                call.chunked = true;
            }
            responseHeaders[name] = value;
        }
        n = source.readLine(line, call.timeoutMs);
    }
    if (!call.contentRange) {
        received = 0;
        call.partialBody.reset();
    }
    if (n < 0) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "read err");
        return HTTP_NEXT_ATTEMPT;
    }

    if (statusCode == 200 || statusCode == 206) {
        return call.chunked ? readChunkedBody(call, source, result)
                            : readCountedBody(call, source, result);
    }
    if (statusCode == 302) {
        return HTTP_REDIRECT;
    }
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "Err status code %d", statusCode);
    return HTTP_FINAL_FAILURE;
}

HttpOutcome VHttp::redirect(CallState& call, RefPtr<MemStream>& result) {
    std::string location = getHeader("Location");
    if (!location.empty() && location[0] == '/') {
        location = call.host + location;
    }
    if (redirectDepth_ >= HTTP_MAX_REDIRECTS) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Redirected %d times, not following %s", HTTP_MAX_REDIRECTS,
                 location.c_str());
        return HTTP_FINAL_FAILURE;
    }
    ++redirectDepth_;
    openUrl(result, location, call.timeoutMs, call.attempts, call.start, call.length);
    --redirectDepth_;
    return HTTP_REDIRECT;
}

HttpOutcome VHttp::readCountedBody(CallState& call, ByteSource& source, RefPtr<MemStream>& result) {
    if (call.contentLength == 0) {
        return HTTP_FINAL_FAILURE;
    }
    if (call.contentLength < 0 || call.contentLength > HTTP_MAX_BODY) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Content-Length %lld out of range (1 to %u)",
                 static_cast<long long>(call.contentLength), HTTP_MAX_BODY);
        return HTTP_FINAL_FAILURE;
    }
    std::uint32_t length = static_cast<std::uint32_t>(call.contentLength);
    if (call.partialBody) {
        if (call.partialBody->size() - call.partialBody->writePos() != length) {
            return HTTP_FINAL_FAILURE;
        }
    } else {
        call.partialBody = MemStream::create(length);
        if (!call.partialBody) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a body of %u bytes", length);
            return HTTP_FINAL_FAILURE;
        }
        expected = length;
    }

    MemStream& body = *call.partialBody;
    char piece[HTTP_PIECE];
    // Never more than the body has room for: bytes past the announced length stay unread.
    std::uint32_t room = body.size() - body.writePos();
    std::int32_t n = source.readSome(piece, room < HTTP_PIECE ? room : HTTP_PIECE, call.timeoutMs);
    while (n > 0) {
        body.write(static_cast<std::uint32_t>(n), piece);
        received += static_cast<std::uint32_t>(n);
        reportProgress();
        room = body.size() - body.writePos();
        if (received >= expected || room == 0) {
            result = call.partialBody;
            return HTTP_SUCCESS;
        }
        n = source.readSome(piece, room < HTTP_PIECE ? room : HTTP_PIECE, call.timeoutMs);
    }
    return HTTP_NEXT_ATTEMPT;
}

HttpOutcome VHttp::readChunkedBody(CallState& call, ByteSource& source, RefPtr<MemStream>& result) {
    if (call.partialBody) {
        // A chunked answer cannot continue a counted body: ask for the whole body again.
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Chunked answer to a range request, starting over");
        call.partialBody.reset();
        received = 0;
        return HTTP_NEXT_ATTEMPT;
    }
    // A chunked body announces no length: no progress is reported against the length of an
    // earlier attempt's counted body.
    expected = 0;
    std::vector<RefPtr<MemStream>> chunks;
    std::uint64_t total = 0;
    bool lastChunk = false;
    char line[HTTP_PIECE];

    std::int32_t n = source.readLine(line, call.timeoutMs);
    while (n > 0) {
        if (n > 8) {
            return HTTP_FINAL_FAILURE;
        }
        std::int32_t size = hexToInt(std::string(line, static_cast<std::size_t>(n)));
        if (size <= 0) {
            lastChunk = true;
            break;
        }
        if (total + static_cast<std::uint32_t>(size) > HTTP_MAX_BODY) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Chunked body larger than %u bytes", HTTP_MAX_BODY);
            return HTTP_FINAL_FAILURE;
        }
        RefPtr<MemStream> chunk = MemStream::create(static_cast<std::uint32_t>(size));
        if (!chunk) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a chunk of %d bytes", size);
            return HTTP_FINAL_FAILURE;
        }
        if (source.readExact(chunk->data(), size, call.timeoutMs) < size) {
            break;
        }
        chunks.push_back(chunk);
        total += static_cast<std::uint32_t>(size);
        received += static_cast<std::uint32_t>(size);
        reportProgress();
        if (source.readLine(line, call.timeoutMs) != 0) {
            break;
        }
        n = source.readLine(line, call.timeoutMs);
    }
    source.close();

    if (!lastChunk) {
        // The chunks that arrived are dropped, so the next attempt must not ask for a range.
        received = 0;
        return HTTP_NEXT_ATTEMPT;
    }
    RefPtr<MemStream> body = MemStream::create(static_cast<std::uint32_t>(total));
    if (!body) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a body of %u bytes",
                 static_cast<std::uint32_t>(total));
        return HTTP_FINAL_FAILURE;
    }
    for (const auto& chunk : chunks) {
        body->write(chunk->size(), chunk->data());
    }
    result = body;
    return HTTP_SUCCESS;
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
