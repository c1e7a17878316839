#include "tools/publish/keys.h"

#include <cstdio>

#include "io/file.h"
#include "io/release_signature.h"
#include "platform/file.h"

namespace {

// A key file is a few hundred bytes: a longer one is read only this far, and then does not
// read as a key.
const std::int64_t kKeyFileMaxSize = 64 * 1024;

// The file must not exist yet: an existing key is never overwritten. A file this call made
// but could not fill is removed.
bool writeNewFile(const std::string& path, const std::string& text, bool ownerOnly) {
    std::FILE* file = platform::fileCreateNew(path, ownerOnly);
    if (file == nullptr) {
        return false;
    }
    const bool written = writeSyncedAndClose(file, text);
    if (!written) {
        std::remove(path.c_str());
    }
    return written;
}

}  // namespace

bool readPrivateKeyFile(const std::string& path, platform::P256PrivateKey& key,
                        platform::P256PublicKey& publicKey, std::string& error) {
    std::string text;
    if (!readFileText(path, kKeyFileMaxSize + 1, text)) {
        error = "cannot read the signing key " + path;
        return false;
    }
    if (!readPrivateKeyPem(text, key, publicKey)) {
        error = path +
                " is not an ECDSA P-256 private key in PEM (`autoupdate-publish keygen` or "
                "`openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256` writes one)";
        return false;
    }
    return true;
}

bool readPublicKeyFiles(const std::vector<std::string>& paths, SigningKeys& keys,
                        std::string& error) {
    for (const std::string& path : paths) {
        std::string text;
        if (!readFileText(path, kKeyFileMaxSize + 1, text)) {
            error = "cannot read the key " + path;
            return false;
        }
        if (!addSigningKey(text, keys)) {
            error = path + " is not an ECDSA P-256 public key in PEM";
            return false;
        }
    }
    return true;
}

std::string publicKeyPath(const std::string& path) {
    const std::string suffix = ".pem";
    if (path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return path.substr(0, path.size() - suffix.size()) + ".pub.pem";
    }
    return path + ".pub.pem";
}

bool writeNewKeyPair(const std::string& path, std::string& keyId, std::string& error) {
    const std::string publicPath = publicKeyPath(path);
    for (const std::string& existing : {path, publicPath}) {
        if (fileSize(existing) >= 0) {
            error = existing + " exists; a key file is never overwritten";
            return false;
        }
    }
    platform::P256PrivateKey key;
    platform::P256PublicKey publicKey;
    if (!platform::ecdsaP256Generate(key, publicKey)) {
        error = "the system cannot make a P-256 key pair";
        return false;
    }
    keyId = signingKeyId(publicKey);
    if (keyId.empty()) {
        error = "the system cannot hash the new key";
        return false;
    }
    if (!writeNewFile(path, printPrivateKeyPem(key, publicKey), true)) {
        error = "cannot write " + path;
        return false;
    }
    if (!writeNewFile(publicPath, printPublicKeyPem(publicKey), false)) {
        std::remove(path.c_str());
        error = "cannot write " + publicPath;
        return false;
    }
    return true;
}
