#include "platform/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>

namespace platform {

namespace {

const char CURVE_NAME[] = "prime256v1";
const std::uint8_t UNCOMPRESSED_POINT = 0x04;

void uncompressedPoint(const P256PublicKey& key, std::uint8_t (&point)[65]) {
    point[0] = UNCOMPRESSED_POINT;
    std::memcpy(point + 1, key.xy, sizeof key.xy);
}

// The key from its parts; `d` may be null for a public key. OpenSSL refuses a point that is
// not on the curve here.
EVP_PKEY* makeKey(const P256PublicKey& publicKey, const P256PrivateKey* d) {
    std::uint8_t point[65];
    uncompressedPoint(publicKey, point);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    BIGNUM* scalar = d ? BN_secure_new() : nullptr;
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* key = nullptr;
    bool ok =
        builder &&
        OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, CURVE_NAME, 0) &&
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    if (ok && d) {
        ok = scalar && BN_bin2bn(d->d, sizeof d->d, scalar) &&
             OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, scalar);
    }
    if (ok) {
        params = OSSL_PARAM_BLD_to_param(builder);
        ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        ok = params && ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
             EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) == 1;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);  // clears the secure part that holds d
    OSSL_PARAM_BLD_free(builder);
    BN_clear_free(scalar);
    if (!ok) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

// r‖s as the DER ECDSA-Sig-Value that OpenSSL verifies; empty (size 0) on failure.
int signatureDer(const P256Signature& signature, unsigned char** der) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature.rs, 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.rs + 32, 32, nullptr);
    int size = 0;
    if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
        r = s = nullptr;  // owned by sig now
        size = i2d_ECDSA_SIG(sig, der);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return size > 0 ? size : 0;
}

bool signatureFromDer(const unsigned char* der, std::size_t size, P256Signature& signature) {
    const unsigned char* p = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size));
    bool ok = sig && BN_bn2binpad(ECDSA_SIG_get0_r(sig), signature.rs, 32) == 32 &&
              BN_bn2binpad(ECDSA_SIG_get0_s(sig), signature.rs + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return ok;
}

}  // namespace

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

Sha256::Sha256() : state_(new State) {
    state_->ctx = EVP_MD_CTX_new();
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(state_->ctx);
    delete state_;
}

bool Sha256::update(const void* data, std::size_t size) {
    if (state_->ok && size > 0) {
        state_->ok = EVP_DigestUpdate(state_->ctx, data, size) == 1;
    }
    return state_->ok;
}

bool Sha256::finish(Sha256Digest& digest) {
    unsigned int size = 0;
    bool ok = state_->ok && EVP_DigestFinal_ex(state_->ctx, digest.bytes, &size) == 1 &&
              size == sizeof digest.bytes;
    state_->ok = false;
    return ok;
}

bool ecdsaP256Verify(const P256PublicKey& key, const Sha256Digest& digest,
                     const P256Signature& signature) {
    EVP_PKEY* pkey = makeKey(key, nullptr);
    unsigned char* der = nullptr;
    int derSize = pkey ? signatureDer(signature, &der) : 0;
    EVP_PKEY_CTX* ctx = derSize > 0 ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    // Without a digest set on the context, EVP_PKEY_verify takes the 32 bytes as the hash.
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_verify(ctx, der, static_cast<std::size_t>(derSize), digest.bytes,
                              sizeof digest.bytes) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    return ok;
}

bool ecdsaP256Sign(const P256PrivateKey& key, const P256PublicKey& publicKey,
                   const Sha256Digest& digest, P256Signature& signature) {
    EVP_PKEY* pkey = makeKey(publicKey, &key);
    EVP_PKEY_CTX* ctx = pkey ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    unsigned char der[80];  // an ECDSA-Sig-Value over P-256 has at most 72 bytes
    std::size_t derSize = sizeof der;
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_sign(ctx, der, &derSize, digest.bytes, sizeof digest.bytes) == 1 &&
              signatureFromDer(der, derSize, signature);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    // OpenSSL signs with d alone and takes the point on trust; a pair that does not belong
    // together would give signatures that nobody can verify.
    return ok && ecdsaP256Verify(publicKey, digest, signature);
}

bool ecdsaP256Generate(P256PrivateKey& key, P256PublicKey& publicKey) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    BIGNUM* d = nullptr;
    std::uint8_t point[65];
    std::size_t pointSize = 0;
    bool ok = pkey && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 &&
              BN_bn2binpad(d, key.d, sizeof key.d) == sizeof key.d &&
              EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                              &pointSize) == 1 &&
              pointSize == sizeof point && point[0] == UNCOMPRESSED_POINT;
    if (ok) {
        std::memcpy(publicKey.xy, point + 1, sizeof publicKey.xy);
    } else {
        OPENSSL_cleanse(key.d, sizeof key.d);
    }
    BN_clear_free(d);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace platform
