#include "update/signing.h"

#include <cstdio>
#include <vector>

#include "core/text.h"
#include "io/file.h"
#include "log/log.h"
#include "platform/dir.h"
#include "platform/file.h"

bool addSigningKey(const std::string& pem, SigningKeys& keys) {
    SigningKey key;
    if (!readPublicKeyPem(pem, key.key)) {
        return false;
    }
    key.id = signingKeyId(key.key);
    if (key.id.empty()) {
        return false;
    }
    keys.push_back(key);
    return true;
}

const SigningKeys& builtInSigningKeys() {
    static const SigningKeys keys = [] {
        SigningKeys read;
        const char* const* pems = signingKeyPems();
        for (const char* const* pem = pems; *pem != nullptr; ++pem) {
            if (!addSigningKey(*pem, read)) {
                LogPrint(LOG_CAT_MAIN, LOG_ERR, "Signing key %d of this build does not read",
                         static_cast<int>(pem - pems) + 1);
            }
        }
        return read;
    }();
    return keys;
}

const char SIGNED_BY_UNKNOWN_KEY[] = "signed by a key this build does not hold";

const char* signatureProblem(const SigningKeys& keys, const void* manifest, std::size_t size,
                             const void* signatureFile, std::size_t signatureSize,
                             std::string& detail) {
    ReleaseSignature signature;
    if (!parseSignatureFile(static_cast<const char*>(signatureFile), signatureSize, signature)) {
        return "the signature file is damaged";
    }
    const SigningKey* signer = nullptr;
    for (const SigningKey& key : keys) {
        if (key.id == signature.keyId) {
            signer = &key;
        }
    }
    if (signer == nullptr) {
        std::string trusted;
        for (const SigningKey& key : keys) {
            trusted += (trusted.empty() ? "" : ", ") + key.id;
        }
        detail = "signed by " + signature.keyId + "; this build trusts " +
                 (trusted.empty() ? "no key" : trusted);
        return SIGNED_BY_UNKNOWN_KEY;
    }
    platform::Sha256Digest digest;
    if (!platform::sha256(manifest, size, digest)) {
        return "the system cannot hash";
    }
    if (!platform::ecdsaP256Verify(signer->key, digest, signature.signature)) {
        return "the signature does not match the manifest";
    }
    return nullptr;
}

std::string signManifest(const void* manifest, std::size_t size,
                         const platform::P256PrivateKey& key,
                         const platform::P256PublicKey& publicKey) {
    ReleaseSignature signature;
    signature.keyId = signingKeyId(publicKey);
    platform::Sha256Digest digest;
    if (signature.keyId.empty() || !platform::sha256(manifest, size, digest) ||
        !platform::ecdsaP256Sign(key, publicKey, digest, signature.signature)) {
        return std::string();
    }
    return printSignatureFile(signature);
}

const char* releaseProblem(const ReleaseStamp& stamp, const ManifestList& entries, std::int64_t now,
                           std::uint64_t accepted, std::string& detail) {
    if (!stamp.hasSerial) {
        return "the release has no serial";
    }
    if (stamp.serial < accepted) {
        detail = formatString("serial %llu, accepted %llu",
                              static_cast<unsigned long long>(stamp.serial),
                              static_cast<unsigned long long>(accepted));
        return "the release is older than one already accepted";
    }
    if (stamp.hasExpires && now > stamp.expires) {
        detail = formatUtcTime(stamp.expires);
        return "the release has expired";
    }
    for (const ManifestEntry& entry : entries) {
        if (!entry.hasDigest()) {
            detail = entry.name;
            return "an item has no size and sha256";
        }
    }
    return nullptr;
}

std::uint64_t readAcceptedSerial(const std::string& baseDir) {
    std::string digits;
    // A serial has at most 20 digits and its line end; more does not read as one.
    if (!readFileText(baseDir + ACCEPTED_SERIAL_NAME, 32, digits)) {
        return 0;
    }
    while (!digits.empty() && digits.back() == '\n') {
        digits.pop_back();
    }
    std::uint64_t serial = 0;
    if (!readUnsignedDecimal(digits, serial)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Accepted serial in %s%s does not read", baseDir.c_str(),
                 ACCEPTED_SERIAL_NAME);
        return 0;
    }
    return serial;
}

bool writeAcceptedSerial(const std::string& baseDir, std::uint64_t serial) {
    return replaceOwnFile(baseDir + ACCEPTED_SERIAL_NAME, std::to_string(serial) + "\n");
}

bool fileDigest(const std::string& path, std::uint64_t& size, std::string& sha256) {
    VFile file;
    if (!file.open(path, VFILE_READ)) {
        return false;
    }
    platform::Sha256 hash;
    std::vector<char> piece(1 << 16);
    std::uint64_t total = 0;
    std::int64_t count;
    while ((count = file.read(static_cast<std::int64_t>(piece.size()), piece.data())) > 0) {
        if (!hash.update(piece.data(), static_cast<std::size_t>(count))) {
            return false;
        }
        total += static_cast<std::uint64_t>(count);
    }
    platform::Sha256Digest digest;
    if (file.failed() || !hash.finish(digest)) {
        return false;
    }
    size = total;
    sha256 = lowerHex(digest.bytes, sizeof digest.bytes);
    return true;
}

const char* packageProblem(const std::string& path, const ManifestEntry& entry) {
    if (!entry.hasDigest()) {
        return nullptr;
    }
    // The length first: a package of another length is not read at all.
    if (fileSize(path) != static_cast<std::int64_t>(entry.size)) {
        return "the package's length is not the manifest's size";
    }
    std::uint64_t size = 0;
    std::string sha256;
    if (!fileDigest(path, size, sha256)) {
        return "the package cannot be read";
    }
    if (size != entry.size || sha256 != entry.sha256) {
        return "the package's SHA-256 is not the manifest's";
    }
    return nullptr;
}
