// Fuzz target: arbitrary bytes as the server's whole answer, read by VHttp::readAnswer from a
// source in memory that reports itself closed after them. Its receives are cut into pieces whose
// size follows the input's length, so inputs of different lengths end their reads at different
// points without spending a byte of the input on it. Every call must end in one of the four
// outcomes, with a result exactly on success, and touch no byte out of bounds. The reader takes
// the answer as one to a conditional request that asked for gzip, so gzip bodies are decoded
// (within a bound of 1 MiB) and a 304 is taken.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/vhttp.h"
#include "tests/support/memory_source.h"

namespace {

class Progress : public IHttpCallback {
public:
    void OnProgress(std::int32_t value) override {
        if (value < 0 || value > 100) {
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemorySource source(std::string(reinterpret_cast<const char*>(data), size), {1 + size % 32});
    VHttp http;
    Progress progress;
    http.callback = &progress;
    RefPtr<MemStream> result;
    HttpFetchOptions options;
    options.ifNoneMatch = "\"e1\"";
    options.acceptGzip = true;
    options.maxLength = 1 << 20;
    http.readAnswer(result, source, 1000, options);

    switch (http.lastOutcome()) {
        case HTTP_SUCCESS:
            if (!result) {
                std::abort();
            }
            break;
        case HTTP_FINAL_FAILURE:
        case HTTP_NEXT_ATTEMPT:
        case HTTP_REDIRECT:
        case HTTP_NOT_MODIFIED:
            if (result) {
                std::abort();
            }
            break;
        default:
            std::abort();
    }
    if (result) {
        const bool decoded = !http.getHeader("Content-Encoding").empty();
        if (result->size() > (decoded ? options.maxLength : size) ||
            result->data()[result->size()] != 0) {
            std::abort();
        }
        // Every byte of the body is read, so the sanitizers see any that is not initialised.
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < result->size(); ++i) {
            sum = static_cast<std::uint8_t>(sum + result->data()[i]);
        }
    }
    return 0;
}
