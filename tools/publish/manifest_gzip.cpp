#include "tools/publish/manifest_gzip.h"

#include <zlib.h>

#include "http/gzip_decoder.h"
#include "http/vhttp.h"

namespace {

// 16 added to the window bits: a gzip header and trailer around the deflate stream.
const int GZIP_WINDOW_BITS = 16 + MAX_WBITS;
const int GZIP_OS_UNKNOWN = 255;

// Keeps what the decoder hands on.
class StringBody : public HttpBody {
public:
    std::uint64_t held() const override { return text.size(); }
    void drop() override { text.clear(); }
    bool begin(std::int64_t) override { return true; }
    bool append(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
        return true;
    }

    std::string text;
};

}  // namespace

bool gzipManifest(const std::string& data, std::string& gz) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return false;
    }
    // zlib's own header names the system it was built for: the same tree from any machine.
    gz_header header{};
    header.os = GZIP_OS_UNKNOWN;
    bool done = deflateSetHeader(&z, &header) == Z_OK;
    gz.assign(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    // zlib takes no const input; it does not write to it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&gz[0]);
    z.avail_out = static_cast<uInt>(gz.size());
    done = done && deflate(&z, Z_FINISH) == Z_STREAM_END;
    gz.resize(done ? z.total_out : 0);
    deflateEnd(&z);
    return done;
}

bool gzipHolds(const std::string& gz, const std::string& data) {
    GzipDecoder decoder(data.size());
    StringBody body;
    return decoder.feed(gz.data(), gz.size(), body) == GzipStatus::DONE && body.text == data;
}
