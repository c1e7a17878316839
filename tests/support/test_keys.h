// Test helper: the P-256 key pairs of tests/support/keys (first, second, unknown), compiled into
// the test programs so that they need no path to the source tree. Read-only, any thread.
#pragma once

#include <string>

#include "platform/crypto.h"

struct TestKeyPair {
    std::string privatePem;
    std::string publicPem;
    platform::P256PrivateKey privateKey;
    platform::P256PublicKey publicKey;
};

// The pair named `name`; a test failure (and an empty pair) for a name without one.
const TestKeyPair& testKeyPair(const std::string& name);
