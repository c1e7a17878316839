// Signed releases: the public keys a build trusts, the check of a release's signature file
// against the exact bytes of its manifest, the checks of the release that follow it (serial,
// expiry, a digest for every item), the highest serial an installation has accepted, and the
// check of a downloaded package against its entry's size and SHA-256. Free functions; the
// key list is read once and may then be shared by any thread. Refusals are returned as the
// reason (a text for the log line), null meaning none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/release_signature.h"
#include "update/manifest.h"

struct SigningKey {
    std::string id;  // signingKeyId
    platform::P256PublicKey key;
};
typedef std::vector<SigningKey> SigningKeys;

// The keys this build was configured with (UPDATE_SIGNING_KEYS), in their order; empty in a
// build without keys, which takes releases unsigned. A key that does not read is left out
// with a log line.
const SigningKeys& builtInSigningKeys();
// The PEM texts of those keys, ended by a null pointer: a source that update/CMakeLists.txt
// writes (au_signing_key_source).
const char* const* signingKeyPems();

// Reads a PEM public key into `keys`; false (nothing added) when it is not a P-256 key.
bool addSigningKey(const std::string& pem, SigningKeys& keys);

// Why `signatureFile` does not show that `manifest` (its exact bytes) was signed by one of
// `keys`: a damaged file, a key not held (SIGNED_BY_UNKNOWN_KEY; `detail` then names the
// signing key's id and the ids of `keys`), or a signature that does not match. Null when it
// does.
const char* signatureProblem(const SigningKeys& keys, const void* manifest, std::size_t size,
                             const void* signatureFile, std::size_t signatureSize,
                             std::string& detail);
// The reason signatureProblem gives for a key not held.
extern const char SIGNED_BY_UNKNOWN_KEY[];

// The signature file for `manifest` signed by the key pair; empty when the system refuses.
std::string signManifest(const void* manifest, std::size_t size,
                         const platform::P256PrivateKey& key,
                         const platform::P256PublicKey& publicKey);

// Why a release whose signature holds may still not be installed at `now` (seconds since the
// epoch, UTC) by an installation that has accepted serial `accepted`: no serial, a serial
// below it, past its expiry, or an item without size and sha256 (named in `detail`).
const char* releaseProblem(const ReleaseStamp& stamp, const ManifestList& entries, std::int64_t now,
                           std::uint64_t accepted, std::string& detail);

// The highest serial accepted by the installation at `baseDir` (ending with a separator); 0
// when none has been, or the file does not read as one.
std::uint64_t readAcceptedSerial(const std::string& baseDir);
// Stores `serial` as accepted, on the disk before it returns (written aside, then renamed
// over the old one). False when it cannot be written.
bool writeAcceptedSerial(const std::string& baseDir, std::uint64_t serial);

// The length and SHA-256 (64 lower-case hex digits) of the file at `path`, as a manifest
// entry states them; false when it cannot be read or hashed.
bool fileDigest(const std::string& path, std::uint64_t& size, std::string& sha256);

// Why the package file at `path` is not the one `entry` states (another length, another
// SHA-256, unreadable); null when it is, or when the entry states no digest.
const char* packageProblem(const std::string& path, const ManifestEntry& entry);
