// libFuzzer target: the readers of a signed release's texts (signature file, PEM keys, UTC
// time, the manifest's root stamp). Whatever one of them takes must print back to the same
// text, and a key it takes must read again as the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/release_signature.h"
#include "update/manifest.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    ReleaseSignature signature;
    if (parseSignatureFile(text.data(), text.size(), signature)) {
        require(printSignatureFile(signature) == text);
    }

    platform::P256PublicKey key;
    if (readPublicKeyPem(text, key)) {
        platform::P256PublicKey again;
        require(readPublicKeyPem(printPublicKeyPem(key), again));
        require(std::memcmp(key.xy, again.xy, sizeof key.xy) == 0);
    }
    platform::P256PrivateKey privateKey;
    if (readPrivateKeyPem(text, privateKey, key)) {
        platform::P256PrivateKey again;
        platform::P256PublicKey againPublic;
        require(readPrivateKeyPem(printPrivateKeyPem(privateKey, key), again, againPublic));
        require(std::memcmp(privateKey.d, again.d, sizeof again.d) == 0);
        require(std::memcmp(key.xy, againPublic.xy, sizeof key.xy) == 0);
    }

    std::int64_t seconds = 0;
    if (parseUtcTime(text, seconds)) {
        require(formatUtcTime(seconds) == text);
    }

    std::string manifest = text;
    ManifestList list;
    ReleaseStamp stamp;
    if (parseManifestText(&manifest[0], manifest.size(), list, &stamp) && stamp.hasExpires) {
        require(parseUtcTime(formatUtcTime(stamp.expires), seconds) && seconds == stamp.expires);
    }
    return 0;
}
