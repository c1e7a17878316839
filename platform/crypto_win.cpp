#include "platform/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>

namespace platform {

namespace {

const ULONG COORDINATE_SIZE = 32;

// A BCRYPT_ECCKEY_BLOB header followed by X, Y and (for a private key) d, as CNG imports
// and exports P-256 keys.
struct EccBlob {
    BCRYPT_ECCKEY_BLOB header;
    std::uint8_t x[COORDINATE_SIZE];
    std::uint8_t y[COORDINATE_SIZE];
    std::uint8_t d[COORDINATE_SIZE];
};
const ULONG PUBLIC_BLOB_SIZE = sizeof(BCRYPT_ECCKEY_BLOB) + 2 * COORDINATE_SIZE;
const ULONG PRIVATE_BLOB_SIZE = PUBLIC_BLOB_SIZE + COORDINATE_SIZE;
static_assert(sizeof(EccBlob) == PRIVATE_BLOB_SIZE, "the blob's parts follow without padding");

// Imports a key into a provider opened for the call; the caller destroys the key and closes
// the provider (both may be null after a failure).
bool importKey(const P256PublicKey& publicKey, const P256PrivateKey* d,
               BCRYPT_ALG_HANDLE& algorithm, BCRYPT_KEY_HANDLE& key) {
    EccBlob blob;
    blob.header.dwMagic = d ? BCRYPT_ECDSA_PRIVATE_P256_MAGIC : BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    blob.header.cbKey = COORDINATE_SIZE;
    std::memcpy(blob.x, publicKey.xy, COORDINATE_SIZE);
    std::memcpy(blob.y, publicKey.xy + COORDINATE_SIZE, COORDINATE_SIZE);
    if (d) {
        std::memcpy(blob.d, d->d, COORDINATE_SIZE);
    }
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM,
                                                         nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptImportKeyPair(
                  algorithm, nullptr, d ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB, &key,
                  reinterpret_cast<PUCHAR>(&blob), d ? PRIVATE_BLOB_SIZE : PUBLIC_BLOB_SIZE, 0));
    SecureZeroMemory(&blob, sizeof blob);
    return ok;
}

void release(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE key) {
    if (key) {
        BCryptDestroyKey(key);
    }
    if (algorithm) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
}

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Sha256::Sha256() : state_(new State) {
    // Since Windows 7 CNG keeps the hash object itself when given no buffer for it.
    state_->ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm,
                                                            BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                 BCRYPT_SUCCESS(
                     BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
    if (state_->hash) {
        BCryptDestroyHash(state_->hash);
    }
    if (state_->algorithm) {
        BCryptCloseAlgorithmProvider(state_->algorithm, 0);
    }
    delete state_;
}

bool Sha256::update(const void* data, std::size_t size) {
    // BCryptHashData takes a ULONG count, narrower than size_t on 64-bit Windows.
    const std::size_t MAX_PIECE = 1u << 30;
    auto bytes = static_cast<const std::uint8_t*>(data);
    while (state_->ok && size > 0) {
        ULONG piece = static_cast<ULONG>(size < MAX_PIECE ? size : MAX_PIECE);
        state_->ok =
            BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
    return state_->ok;
}

bool Sha256::finish(Sha256Digest& digest) {
    bool ok = state_->ok &&
              BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.bytes, sizeof digest.bytes, 0));
    state_->ok = false;
    return ok;
}

bool ecdsaP256Verify(const P256PublicKey& key, const Sha256Digest& digest,
                     const P256Signature& signature) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    // CNG takes the signature as r‖s, as it is kept here.
    bool ok = importKey(key, nullptr, algorithm, handle) &&
              BCRYPT_SUCCESS(BCryptVerifySignature(
                  handle, nullptr, const_cast<PUCHAR>(digest.bytes), sizeof digest.bytes,
                  const_cast<PUCHAR>(signature.rs), sizeof signature.rs, 0));
    release(algorithm, handle);
    return ok;
}

bool ecdsaP256Sign(const P256PrivateKey& key, const P256PublicKey& publicKey,
                   const Sha256Digest& digest, P256Signature& signature) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    ULONG written = 0;
    bool ok = importKey(publicKey, &key, algorithm, handle) &&
              BCRYPT_SUCCESS(BCryptSignHash(handle, nullptr, const_cast<PUCHAR>(digest.bytes),
                                            sizeof digest.bytes, signature.rs, sizeof signature.rs,
                                            &written, 0)) &&
              written == sizeof signature.rs;
    release(algorithm, handle);
    // Whether CNG checks that the point belongs to d depends on the system; a pair that does
    // not belong together would give signatures that nobody can verify.
    return ok && ecdsaP256Verify(publicKey, digest, signature);
}

bool ecdsaP256Generate(P256PrivateKey& key, P256PublicKey& publicKey) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    EccBlob blob;
    ULONG written = 0;
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM,
                                                         nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm, &handle, 256, 0)) &&
              BCRYPT_SUCCESS(BCryptFinalizeKeyPair(handle, 0)) &&
              BCRYPT_SUCCESS(BCryptExportKey(handle, nullptr, BCRYPT_ECCPRIVATE_BLOB,
                                             reinterpret_cast<PUCHAR>(&blob), sizeof blob, &written,
                                             0)) &&
              written == PRIVATE_BLOB_SIZE &&
              blob.header.dwMagic == BCRYPT_ECDSA_PRIVATE_P256_MAGIC &&
              blob.header.cbKey == COORDINATE_SIZE;
    if (ok) {
        std::memcpy(key.d, blob.d, COORDINATE_SIZE);
        std::memcpy(publicKey.xy, blob.x, COORDINATE_SIZE);
        std::memcpy(publicKey.xy + COORDINATE_SIZE, blob.y, COORDINATE_SIZE);
    }
    SecureZeroMemory(&blob, sizeof blob);
    release(algorithm, handle);
    return ok;
}

}  // namespace platform
