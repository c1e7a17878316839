#include "update/kept_release.h"

#include "core/text.h"
#include "http/vhttp.h"
#include "io/file.h"
#include "io/release_signature.h"
#include "platform/crypto.h"
#include "platform/dir.h"

namespace {

const char kHeader[] = "autoupdate kept release 1";

std::string digestOf(const KeptRelease& kept) {
    platform::Sha256 hash;
    platform::Sha256Digest digest;
    if (!hash.update(kept.manifest.data(), kept.manifest.size()) ||
        !hash.update(kept.signature.data(), kept.signature.size()) || !hash.finish(digest)) {
        return std::string();
    }
    return lowerHex(digest.bytes, sizeof digest.bytes);
}

// The next line of `text` from `at` (without its end); false when there is none.
bool takeLine(const std::string& text, std::size_t& at, std::string& line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
        return false;
    }
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
}

}  // namespace

bool readKeptRelease(const std::string& path, KeptRelease& kept) {
    const std::uint64_t most = HTTP_MAX_BODY + SIGNATURE_FILE_MAX_SIZE + 64 * 1024;
    std::string text;
    if (platform::pathKind(path) != platform::PATH_FILE || !readFileText(path, most, text) ||
        text.size() >= most) {
        return false;
    }
    KeptRelease read;
    std::string header;
    std::string digest;
    std::string lengths;
    std::size_t at = 0;
    if (!takeLine(text, at, header) || header != kHeader || !takeLine(text, at, read.url) ||
        !takeLine(text, at, read.etag) || !takeLine(text, at, read.lastModified) ||
        !takeLine(text, at, digest) || !takeLine(text, at, lengths)) {
        return false;
    }
    std::string signatureText = lengths;
    std::string manifestText;
    std::uint64_t manifestLength = 0;
    std::uint64_t signatureLength = 0;
    if (!splitFirst(signatureText, " ", manifestText) ||
        !readUnsignedDecimal(manifestText, manifestLength) ||
        !readUnsignedDecimal(signatureText, signatureLength) ||
        manifestLength + signatureLength != text.size() - at) {
        return false;
    }
    read.manifest = text.substr(at, static_cast<std::size_t>(manifestLength));
    read.signature = text.substr(at + static_cast<std::size_t>(manifestLength));
    if (digest.empty() || digest != digestOf(read)) {
        return false;
    }
    kept = read;
    return true;
}

bool writeKeptRelease(const std::string& path, const KeptRelease& kept) {
    if (hasControlByte(kept.url) || hasControlByte(kept.etag) ||
        hasControlByte(kept.lastModified)) {
        return false;
    }
    const std::string digest = digestOf(kept);
    if (digest.empty()) {
        return false;
    }
    return replaceOwnFile(
        path, std::string(kHeader) + "\n" + kept.url + "\n" + kept.etag + "\n" + kept.lastModified +
                  "\n" + digest + "\n" + std::to_string(kept.manifest.size()) + " " +
                  std::to_string(kept.signature.size()) + "\n" + kept.manifest + kept.signature);
}

HttpFetchOptions manifestFetchOptions(const KeptRelease* kept) {
    HttpFetchOptions options;
    options.acceptGzip = true;
    if (kept != nullptr) {
        options.ifNoneMatch = kept->etag;
        options.ifModifiedSince = kept->lastModified;
    }
    return options;
}
