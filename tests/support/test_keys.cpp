#include "tests/support/test_keys.h"

#include <gtest/gtest.h>
#include <map>

#include "io/release_signature.h"

namespace {

struct KeyTexts {
    const char* name;
    const char* privatePem;
    const char* publicPem;
};

// kTestKeyTexts: the PEM files of tests/support/keys, ended by a null name.
#include "test_keys.inc"

}  // namespace

const TestKeyPair& testKeyPair(const std::string& name) {
    static const std::map<std::string, TestKeyPair> pairs = [] {
        std::map<std::string, TestKeyPair> read;
        for (const KeyTexts* texts = kTestKeyTexts; texts->name != nullptr; ++texts) {
            TestKeyPair& pair = read[texts->name];
            pair.privatePem = texts->privatePem;
            pair.publicPem = texts->publicPem;
            platform::P256PublicKey fromPrivate;
            EXPECT_TRUE(readPrivateKeyPem(pair.privatePem, pair.privateKey, fromPrivate));
            EXPECT_TRUE(readPublicKeyPem(pair.publicPem, pair.publicKey));
        }
        return read;
    }();
    static const TestKeyPair none{};
    const auto found = pairs.find(name);
    EXPECT_NE(found, pairs.end()) << "no test key " << name;
    return found == pairs.end() ? none : found->second;
}
