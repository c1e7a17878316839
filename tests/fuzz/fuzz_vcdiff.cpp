// libFuzzer target: applyDelta on arbitrary delta bytes against a small fixed source, and the
// same bytes pushed into a VcdiffDecoder a byte at a time, so that every header and section is
// cut at every place. Both ways must come to the same result, reason and target (the windows
// written before a refusal included), and a target taken must stay below the limit. The seeds
// are xdelta3's deltas against this source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/vcdiff.h"
#include "tests/support/recording_sink.h"

namespace {

// Below DELTA_MAX_WINDOW, so that a run stays quick; the window bound has its own tests.
const std::uint64_t kTargetLimit = 1 << 20;

// 4 KiB of 16 letters from a fixed generator; tests/fuzz/corpus/vcdiff was made against it.
std::string fixedSource() {
    std::string source(4096, '\0');
    std::uint32_t x = 7;
    for (char& c : source) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 16);
    }
    return source;
}

class Source : public DeltaSource {
public:
    explicit Source(const std::string& bytes) : bytes_(bytes) {}
    std::uint64_t size() override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        // The decoder keeps its reads within the source's size.
        if (offset > bytes_.size() || count > bytes_.size() - offset) {
            std::abort();
        }
        std::memcpy(out, bytes_.data() + offset, count);
        return true;
    }

private:
    const std::string& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string source = fixedSource();
    std::string target;
    const DeltaStatus whole =
        applyDelta(data, size, reinterpret_cast<const std::uint8_t*>(source.data()), source.size(),
                   target, kTargetLimit);
    if (whole.result == DELTA_APPLIED && target.size() >= kTargetLimit) {
        std::abort();
    }

    Source bytes(source);
    RecordingSink sink;
    VcdiffDecoder decoder(bytes, sink, kTargetLimit);
    for (std::size_t i = 0; i < size && decoder.write(data + i, 1); ++i) {
    }
    const DeltaStatus pieced = decoder.finish();
    if (pieced.result != whole.result || std::strcmp(pieced.reason, whole.reason) != 0 ||
        sink.content != target) {
        std::abort();
    }
    return 0;
}
