#include "tests/support/test_keys.h"

#include <gtest/gtest.h>
#include <map>
#include <mutex>

#include "io/release_signature.h"
#include "tests/support/temp_dir.h"

std::string testKeyPath(const std::string& fileName) {
#ifdef _WIN32
    // Under wine the source tree is on drive Z:, the root of the Linux file system.
    return "Z:" AU_SOURCE_DIR "/tests/support/keys/" + fileName;
#else
    return AU_SOURCE_DIR "/tests/support/keys/" + fileName;
#endif
}

const TestKeyPair& testKeyPair(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, TestKeyPair> pairs;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = pairs.find(name);
    if (found != pairs.end()) {
        return found->second;
    }
    TestKeyPair& pair = pairs[name];
    pair.privatePem = readFile(testKeyPath(name + ".pem"));
    pair.publicPem = readFile(testKeyPath(name + ".pub.pem"));
    platform::P256PublicKey fromPrivate;
    EXPECT_TRUE(readPrivateKeyPem(pair.privatePem, pair.privateKey, fromPrivate)) << name;
    EXPECT_TRUE(readPublicKeyPem(pair.publicPem, pair.publicKey)) << name;
    return pair;
}
