// SHA-256 and ECDSA over NIST P-256 from the system's crypto: CNG (bcrypt.dll) on Windows,
// OpenSSL's libcrypto on Linux. Keys and signatures are raw big-endian bytes: a public key is
// the curve point's X‖Y, a private key its scalar d, a signature r‖s. The functions keep no
// shared state and may run on any thread; each returns false when the system refuses or fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct Sha256Digest {
    std::uint8_t bytes[32];
};
struct P256PublicKey {
    std::uint8_t xy[64];
};
struct P256PrivateKey {
    std::uint8_t d[32];
};
struct P256Signature {
    std::uint8_t rs[64];
};

// SHA-256 over bytes given piece by piece. One object belongs to one thread; after finish()
// it is spent. A failure of the system's provider makes update() and finish() return false.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool update(const void* data, std::size_t size);
    bool finish(Sha256Digest& digest);

private:
    struct State;
    State* state_;
};

// SHA-256 of one block of bytes.
inline bool sha256(const void* data, std::size_t size, Sha256Digest& digest) {
    Sha256 hash;
    return hash.update(data, size) && hash.finish(digest);
}

// Whether `signature` is a valid ECDSA P-256 signature of `digest` (a SHA-256 value) under
// `key`. False for a bad signature, a point not on the curve, or a failure of the system.
bool ecdsaP256Verify(const P256PublicKey& key, const Sha256Digest& digest,
                     const P256Signature& signature);

// Signs `digest` with the key pair (`key`, `publicKey`); false when the pair is refused.
bool ecdsaP256Sign(const P256PrivateKey& key, const P256PublicKey& publicKey,
                   const Sha256Digest& digest, P256Signature& signature);

// A new key pair from the system's random source.
bool ecdsaP256Generate(P256PrivateKey& key, P256PublicKey& publicKey);

}  // namespace platform
