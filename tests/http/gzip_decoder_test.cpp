// The gzip decoder on its own: whole streams, streams cut into pieces anywhere, and streams
// that are damaged, cut short, followed by other bytes or that decode past the bound.
#include "http/gzip_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "http/vhttp.h"
#include "tests/http/gzip_data.h"
#include "tests/support/http_test_util.h"

namespace {

class StringSink : public HttpBody {
public:
    std::uint64_t held() const override { return bytes.size(); }
    void drop() override { bytes.clear(); }
    bool begin(std::int64_t) override { return true; }
    bool append(const void* data, std::size_t size) override {
        if (refuse) {
            return false;
        }
        bytes.append(static_cast<const char*>(data), size);
        return true;
    }
    std::string bytes;
    bool refuse = false;
};

// Feeds `stream` in pieces of at most `piece` bytes, all of them unless a feed fails; the
// status of the last feed.
GzipStatus decode(const std::string& stream, std::size_t piece, std::uint64_t bound,
                  StringSink& sink) {
    GzipDecoder decoder(bound);
    GzipStatus status = GzipStatus::MORE;
    for (std::size_t at = 0;
         at < stream.size() && (status == GzipStatus::MORE || status == GzipStatus::DONE);
         at += piece) {
        const std::size_t n = stream.size() - at < piece ? stream.size() - at : piece;
        status = decoder.feed(stream.data() + at, n, sink);
    }
    EXPECT_LE(decoder.produced(), bound);
    EXPECT_EQ(decoder.produced(), sink.bytes.size());
    return status;
}

TEST(GzipDecoderTest, Streams) {
    const std::string text = pattern(100000);
    const std::string zeros(1 << 20, '\0');
    const std::string whole = gzipOf(text);
    std::string badCrc = whole;
    badCrc[badCrc.size() - 6] ^= 1;
    std::string badHeader = whole;
    badHeader[0] = 0x1e;
    struct Case {
        const char* what;
        std::string stream;
        std::uint64_t bound;
        GzipStatus status;
        std::string decoded;  // what the sink holds at the end ("" for not checked)
    } cases[] = {
        {"whole", whole, text.size(), GzipStatus::DONE, text},
        {"stored blocks", gzipOf(text, 0), text.size(), GzipStatus::DONE, text},
        {"empty content", gzipOf(""), 0, GzipStatus::DONE, ""},
        {"cut short", whole.substr(0, whole.size() - 1), text.size(), GzipStatus::MORE, ""},
        {"check value wrong", badCrc, text.size(), GzipStatus::CORRUPT, ""},
        {"not gzip", badHeader, text.size(), GzipStatus::CORRUPT, ""},
        {"zlib, not gzip", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8), 10,
         GzipStatus::CORRUPT, ""},
        {"bytes after the end", whole + "x", text.size(), GzipStatus::CORRUPT, text},
        {"a second member", whole + whole, 2 * text.size(), GzipStatus::CORRUPT, text},
        {"a byte past the bound", whole, text.size() - 1, GzipStatus::TOO_LONG, ""},
        // A megabyte of zeros in about a kilobyte stops at the bound.
        {"small stream, huge content", gzipOf(zeros), 4096, GzipStatus::TOO_LONG, ""},
    };
    for (const Case& c : cases) {
        for (std::size_t piece :
             {std::size_t(1), std::size_t(7), std::size_t(1500), c.stream.size() + 1}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", pieces of " << piece);
            StringSink sink;
            EXPECT_EQ(decode(c.stream, piece, c.bound, sink), c.status);
            if (!c.decoded.empty() || c.status == GzipStatus::DONE) {
                EXPECT_TRUE(sink.bytes == c.decoded);
            }
        }
    }
}

TEST(GzipDecoderTest, StaysWhereItEnded) {
    const std::string stream = gzipOf("abc");
    StringSink sink;
    GzipDecoder decoder(100);
    EXPECT_EQ(decoder.feed(stream.data(), stream.size(), sink), GzipStatus::DONE);
    EXPECT_EQ(decoder.feed(nullptr, 0, sink), GzipStatus::DONE);
    EXPECT_EQ(decoder.feed("x", 1, sink), GzipStatus::CORRUPT);
    EXPECT_EQ(sink.bytes, "abc");

    StringSink refusing;
    refusing.refuse = true;
    GzipDecoder full(100);
    EXPECT_EQ(full.feed(stream.data(), stream.size(), refusing), GzipStatus::NO_ROOM);
    EXPECT_EQ(full.feed(stream.data(), stream.size(), refusing), GzipStatus::NO_ROOM);
}

}  // namespace
