// Test helper: the fixed ECDSA P-256 key pairs in tests/support/keys/ (first, second and
// unknown; NAME.pem private, NAME.pub.pem public, made with openssl), found in the source tree.
// Read-only after the first use; any thread.
#pragma once

#include <string>

#include "platform/crypto.h"

// The path of `fileName` ("first.pem", "second.pub.pem", ...) as this test program opens it.
std::string testKeyPath(const std::string& fileName);

struct TestKeyPair {
    std::string privatePem;
    std::string publicPem;
    platform::P256PrivateKey privateKey;
    platform::P256PublicKey publicKey;
};

// The pair named `name` ("first", "second", "unknown"), read once; a test failure (and an
// empty pair) when its files do not read.
const TestKeyPair& testKeyPair(const std::string& name);
