// The formats around a signed release: ECDSA P-256 keys in PEM (the public key as a
// SubjectPublicKeyInfo, "-----BEGIN PUBLIC KEY-----"; the private key as PKCS #8,
// "-----BEGIN PRIVATE KEY-----", or SEC 1, "-----BEGIN EC PRIVATE KEY-----", the forms that
// `openssl genpkey` and `openssl ecparam` write), a key's id, the signature file beside a
// release's manifest, and the UTC time of a release's expiry. Pure functions over bytes (key
// ids and signatures use platform/crypto.h); results are bools, nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/crypto.h"

// The signature file's name is the manifest's with this suffix.
const char SIGNATURE_FILE_SUFFIX[] = ".sig";
// The longest signature file read; a real one has under 200 bytes.
const std::size_t SIGNATURE_FILE_MAX_SIZE = 4096;

// Reads a P-256 public key from PEM text; false for another curve, another algorithm or
// damaged text.
bool readPublicKeyPem(const std::string& pem, platform::P256PublicKey& key);
// Reads a P-256 private key (PKCS #8 or SEC 1, with the public point included, as OpenSSL
// writes them) from PEM text.
bool readPrivateKeyPem(const std::string& pem, platform::P256PrivateKey& key,
                       platform::P256PublicKey& publicKey);
// The PEM texts that OpenSSL writes for these keys (64 columns, final line end).
std::string printPublicKeyPem(const platform::P256PublicKey& key);
std::string printPrivateKeyPem(const platform::P256PrivateKey& key,
                               const platform::P256PublicKey& publicKey);

// A key's id: the first 8 bytes of the SHA-256 of its SubjectPublicKeyInfo DER, as 16
// lower-case hex digits (`openssl pkey -pubin -in KEY.pub.pem -outform DER | sha256sum`
// shows it as its first 16 digits). Empty when the system's SHA-256 fails.
std::string signingKeyId(const platform::P256PublicKey& key);

// The signature file: two lines, each ending with "\n",
//   key-id: <the key's id>
//   ecdsa-p256-sha256: <r‖s as 128 lower-case hex digits>
// over the exact bytes of the manifest.
struct ReleaseSignature {
    std::string keyId;
    platform::P256Signature signature;
};
std::string printSignatureFile(const ReleaseSignature& signature);
// Strict: anything but the two lines above (upper-case hex, other fields, another length,
// more than SIGNATURE_FILE_MAX_SIZE bytes) is refused.
bool parseSignatureFile(const char* data, std::size_t size, ReleaseSignature& signature);

// A release's expiry as "YYYY-MM-DDThh:mm:ssZ" (UTC), and back; parsing is strict (that form
// only, a valid calendar date, years 1970 to 9999).
std::string formatUtcTime(std::int64_t secondsSinceEpoch);
bool parseUtcTime(const std::string& text, std::int64_t& secondsSinceEpoch);
