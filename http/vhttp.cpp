#include "http/vhttp.h"

#include <cstring>

#include "core/text.h"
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

// A Content-Range value "bytes FIRST-LAST/TOTAL": its first byte and its total (-1 for "*");
// false for any other text.
bool parseContentRange(const std::string& text, std::int64_t* first, std::int64_t* total) {
    const std::string unit = "bytes ";
    if (text.size() < unit.size() || !equalsNoCase(text.substr(0, unit.size()), unit)) {
        return false;
    }
    std::size_t pos = unit.size();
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

enum class HeadLine { READ, FAILED, TOO_LONG };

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
            return HeadLine::FAILED;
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

// Room for `needed` bytes in `buffer`, whose first `used` bytes are kept. The buffer at least
// doubles when it grows, so a body of many small chunks costs a few bytes per byte; false
// when there is no memory.
bool makeRoom(RefPtr<MemStream>& buffer, std::uint32_t used, std::uint32_t needed) {
    std::uint32_t capacity = buffer ? buffer->size() : 0;
    if (needed <= capacity) {
        return true;
    }
    std::uint32_t grown = capacity < HTTP_MAX_BODY / 2 ? capacity * 2 : HTTP_MAX_BODY;
    RefPtr<MemStream> larger = MemStream::create(needed > grown ? needed : grown);
    if (!larger) {
        return false;
    }
    if (used != 0) {
        std::memcpy(larger->data(), buffer->data(), used);
    }
    buffer = larger;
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
    // The length of the whole resource as the last accepted answer gave it, -1 while unknown.
    std::int64_t knownTotal = -1;
    // Per attempt: set by the answer's header lines; the range's first byte and total are -1
    // without a usable Content-Range (the total also for "*").
    std::int64_t contentLength = 0;
    bool chunked = false;
    std::int64_t rangeFirst = -1;
    std::int64_t rangeTotal = -1;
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
    if (asksRange(start)) {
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
    // A CR or LF here would end the request line or the Host line early and start a line the
    // server takes as the program's own.
    if (hasControlByte(host) || hasControlByte(path)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Control byte in the request's host or path, not sent");
        return;
    }
    const std::string& server = connectHost.empty() ? host : connectHost;
    std::uint16_t port = 0;
    if (!NetAddress::parsePort(server.c_str(), 80, &port)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Port of %s outside 1-65535, request refused",
                 server.c_str());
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
        client.host = server;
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
        if (++attempt >= attempts) {
            return;
        }
    }
}

HttpOutcome VHttp::readResponse(CallState& call, ByteSource& source, RefPtr<MemStream>& result) {
    statusCode = 0;
    call.rangeFirst = -1;
    call.rangeTotal = -1;
    // The framing is this answer's own: a length or chunked flag of an earlier answer would
    // make a counted body be read as chunks, or the other way round.
    call.contentLength = 0;
    call.chunked = false;
    std::size_t headLeft = HTTP_MAX_HEAD;
    std::string line;
    HeadLine got = readHeadLine(source, call.timeoutMs, headLeft, line);
    if (got == HeadLine::TOO_LONG) {
        return HTTP_NEXT_ATTEMPT;
    }
    if (got == HeadLine::FAILED || line.empty()) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Read command line err");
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
    // Bytes appended at any other place than the one asked for would spoil the body without
    // a sign, so only a part that starts there, of a resource of the known length, continues.
    const bool rangeAsked = asksRange(call.start);
    const std::uint32_t offset = call.start + received;
    const bool continues = statusCode == 206 && call.rangeFirst == offset &&
                           (call.knownTotal < 0 || call.rangeTotal == call.knownTotal);
    if (!continues) {
        received = 0;
        call.partialBody.reset();
    }
    if (got == HeadLine::FAILED) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "read err");
        return HTTP_NEXT_ATTEMPT;
    }
    if (got == HeadLine::TOO_LONG) {
        return HTTP_NEXT_ATTEMPT;
    }
    if (rangeAsked && statusCode == 206 && !continues) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR,
                 "Partial answer does not continue at byte %u, starting over", offset);
        return HTTP_NEXT_ATTEMPT;
    }
    if (statusCode == 200) {
        call.knownTotal = call.chunked ? -1 : call.contentLength;
    } else if (continues) {
        call.knownTotal = call.rangeTotal;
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
    // All chunks go into one buffer: a stream of its own per chunk would cost its bookkeeping
    // for every chunk, however small.
    RefPtr<MemStream> chunks;
    std::uint32_t total = 0;
    bool lastChunk = false;
    char line[HTTP_PIECE];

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
        // Extensions are not read: a size line that has one ends the body.
        if (size == 0 || extension) {
            lastChunk = true;
            break;
        }
        if (static_cast<std::uint64_t>(total) + static_cast<std::uint32_t>(size) > HTTP_MAX_BODY) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Chunked body larger than %u bytes", HTTP_MAX_BODY);
            return HTTP_FINAL_FAILURE;
        }
        if (!makeRoom(chunks, total, total + static_cast<std::uint32_t>(size))) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a chunk of %d bytes", size);
            return HTTP_FINAL_FAILURE;
        }
        if (source.readExact(chunks->data() + total, size, call.timeoutMs) < size) {
            break;
        }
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
    RefPtr<MemStream> body = MemStream::create(total);
    if (!body) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "No memory for a body of %u bytes", total);
        return HTTP_FINAL_FAILURE;
    }
    if (total != 0) {
        body->write(total, chunks->data());
    }
    result = body;
    return HTTP_SUCCESS;
}

void VHttp::reportProgress() {
    if (callback == nullptr || expected == 0) {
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
