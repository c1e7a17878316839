#include "http/gzip_decoder.h"

#include <zlib.h>

#include "http/vhttp.h"

namespace {

// 16 added to the window bits: a gzip header and trailer, nothing else.
const int GZIP_WINDOW_BITS = 16 + MAX_WBITS;
const std::size_t OUTPUT_PIECE = 16 * 1024;

}  // namespace

struct GzipDecoder::State {
    z_stream stream{};
    bool ready = false;
    GzipStatus last = GzipStatus::MORE;
    std::uint64_t produced = 0;
    std::uint64_t maxOutput = 0;
};

GzipDecoder::GzipDecoder(std::uint64_t maxOutput) : state_(new State) {
    state_->maxOutput = maxOutput;
    state_->ready = inflateInit2(&state_->stream, GZIP_WINDOW_BITS) == Z_OK;
    if (!state_->ready) {
        state_->last = GzipStatus::NO_ROOM;
    }
}

GzipDecoder::~GzipDecoder() {
    if (state_->ready) {
        inflateEnd(&state_->stream);
    }
}

std::uint64_t GzipDecoder::produced() const {
    return state_->produced;
}

GzipStatus GzipDecoder::feed(const void* data, std::size_t size, HttpBody& out) {
    State& s = *state_;
    if (s.last != GzipStatus::MORE) {
        return s.last == GzipStatus::DONE && size != 0 ? GzipStatus::CORRUPT : s.last;
    }
    z_stream& z = s.stream;
    // zlib takes no const input; it does not write to it.
    z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    z.avail_in = static_cast<uInt>(size);
    unsigned char piece[OUTPUT_PIECE];
    for (;;) {
        z.next_out = piece;
        z.avail_out = static_cast<uInt>(sizeof piece);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t n = sizeof piece - z.avail_out;
        if (n != 0) {
            if (n > s.maxOutput - s.produced) {
                return s.last = GzipStatus::TOO_LONG;
            }
            if (!out.append(piece, n)) {
                return s.last = GzipStatus::NO_ROOM;
            }
            s.produced += n;
        }
        if (rc == Z_STREAM_END) {
            return s.last = z.avail_in == 0 ? GzipStatus::DONE : GzipStatus::CORRUPT;
        }
        if (rc == Z_MEM_ERROR) {
            return s.last = GzipStatus::NO_ROOM;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return s.last = GzipStatus::CORRUPT;
        }
        // Output that filled the piece may have more behind it; otherwise the input is spent.
        if (z.avail_out != 0 && z.avail_in == 0) {
            return GzipStatus::MORE;
        }
        if (rc == Z_BUF_ERROR && z.avail_out != 0) {
            return GzipStatus::MORE;
        }
    }
}
