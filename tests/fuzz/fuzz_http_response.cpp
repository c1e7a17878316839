// Fuzz target: arbitrary bytes as the server's whole answer to VHttp::request, served by a
// loopback server that closes after them. Every call must end in one of the four outcomes,
// with a result exactly when the outcome gives one, and touch no byte out of bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/vhttp.h"
#include "tests/support/script_server.h"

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
    static ScriptServer* server = new ScriptServer;
    server->replaceAll(ScriptReply{std::string(reinterpret_cast<const char*>(data), size)});

    VHttp http;
    Progress progress;
    http.callback = &progress;
    // Redirects lead back to the same server, whatever host they name.
    http.connectHost = server->host();
    RefPtr<MemStream> result;
    http.request(result, "fuzz.test", "/f", 1000, 2, 0, -1);

    switch (http.lastOutcome()) {
        case HTTP_SUCCESS:
            if (!result) {
                std::abort();
            }
            break;
        case HTTP_FINAL_FAILURE:
        case HTTP_NEXT_ATTEMPT:
            if (result) {
                std::abort();
            }
            break;
        case HTTP_REDIRECT:
            break;
        default:
            std::abort();
    }
    if (result) {
        if (result->size() > HTTP_MAX_BODY || result->size() > size ||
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
