// The key files of signed releases: the private key the publisher signs with, the key pair
// that keygen writes, and the public keys that verify checks with. PEM files as OpenSSL reads
// and writes them; failures are results with the reason in `error`.
#pragma once

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "update/signing.h"

// Reads the ECDSA P-256 private key (PKCS #8 or SEC 1 PEM) at `path`.
bool readPrivateKeyFile(const std::string& path, platform::P256PrivateKey& key,
                        platform::P256PublicKey& publicKey, std::string& error);

// Appends the P-256 public key of each PEM file in `paths` to `keys`.
bool readPublicKeyFiles(const std::vector<std::string>& paths, SigningKeys& keys,
                        std::string& error);

// Where keygen puts the public key of the private key at `path`: "KEY.pem" gives
// "KEY.pub.pem", a name without ".pem" gets ".pub.pem" appended.
std::string publicKeyPath(const std::string& path);

// Makes a new key pair and writes the private key to `path` (readable by its owner only) and
// the public key to publicKeyPath(path); refuses when either file exists, and leaves neither
// behind when it fails. `keyId` receives the pair's signingKeyId.
bool writeNewKeyPair(const std::string& path, std::string& keyId, std::string& error);
