#include <algorithm>
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "tests/support/hex.h"

namespace {

std::string digestHex(const platform::Sha256Digest& digest) {
    return toHex(digest.bytes, sizeof digest.bytes);
}

struct HashCase {
    std::string message;
    const char* digest;
};

TEST(Sha256Test, KnownVectors) {
    const HashCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const HashCase& c : cases) {
        platform::Sha256Digest digest;
        ASSERT_TRUE(platform::sha256(c.message.data(), c.message.size(), digest)) << c.message;
        EXPECT_EQ(digestHex(digest), c.digest) << '"' << c.message << '"';
    }
}

TEST(Sha256Test, AMillionAsInUnevenPieces) {
    const std::string as(1000000, 'a');
    platform::Sha256 hash;
    // Pieces that cross the 64-byte blocks at every offset, and an empty one among them.
    std::size_t done = 0;
    for (std::size_t piece = 0; done < as.size(); piece = (piece * 7 + 13) % 1001) {
        std::size_t size = std::min(piece, as.size() - done);
        ASSERT_TRUE(hash.update(as.data() + done, size));
        done += size;
    }
    platform::Sha256Digest digest;
    ASSERT_TRUE(hash.finish(digest));
    EXPECT_EQ(digestHex(digest),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Spent after finish().
    EXPECT_FALSE(hash.update("a", 1));
    EXPECT_FALSE(hash.finish(digest));
}

// A key pair made with `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256`, and
// `openssl dgst -sha256 -sign` of "release manifest\n" with it.
const char PUBLIC_KEY[] =
    "9fca87d4c50ba535b1f18d89a038bac3c15d2116a2282bca7946f4028a659e07"
    "74b3f9101326398acda7f4422f84ed951408883d7626cff0c375a581ce6ea269";
const char PRIVATE_KEY[] = "97ee9d93c3cceee8220be3305c4ad512caf6fc145313f0f0c356c18dd1944c14";
const char MESSAGE[] = "release manifest\n";
const char DIGEST[] = "a03826c98d9e33c1ac316f6b3076642910e1302ebf9a741911fd3d58193bce54";
const char SIGNATURE_R[] = "f748fd2730c6ca11be581af532c0643c30595bb04b4a554fd04efbae336aa6be";
const char SIGNATURE_S[] = "7f888a4dede9caf5fefb74584c909edc04063d6fa7b34598b1d2dbefc19ee319";
// The curve's order n minus SIGNATURE_S: the other s that the same signature allows.
const char SIGNATURE_NEGATED_S[] =
    "807775b11216350b01048ba7b36f6123b8e0bd3dff6458ec41e6eed33ac44238";
// The public key of another pair made with openssl.
const char OTHER_PUBLIC_KEY[] =
    "0cc06201a164f48747f12014c6676f4b8fa7f42089d99ee13a93cdd38a2ea388"
    "84a90b262e1451befcc09776a28fec0b049daa163e8c79f4e34ac67e50bcdbca";
const char CURVE_ORDER[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const char ZERO[] = "0000000000000000000000000000000000000000000000000000000000000000";

struct Vector {
    platform::P256PublicKey key;
    platform::P256PrivateKey privateKey;
    platform::Sha256Digest digest;
    platform::P256Signature signature;
};

Vector knownVector() {
    Vector v;
    fromHex(PUBLIC_KEY, v.key.xy);
    fromHex(PRIVATE_KEY, v.privateKey.d);
    fromHex(DIGEST, v.digest.bytes);
    fromHex(std::string(SIGNATURE_R) + SIGNATURE_S, v.signature.rs);
    return v;
}

TEST(EcdsaP256Test, OpenSslSignatureVerifies) {
    Vector v = knownVector();
    platform::Sha256Digest digest;
    ASSERT_TRUE(platform::sha256(MESSAGE, std::strlen(MESSAGE), digest));
    EXPECT_EQ(digestHex(digest), DIGEST);
    EXPECT_TRUE(platform::ecdsaP256Verify(v.key, v.digest, v.signature));
}

TEST(EcdsaP256Test, TheOtherSOfTheSameSignatureVerifies) {
    // Both systems accept s and n - s alike; a signature is not unique, so nothing may use
    // one as a name for what it signs.
    Vector v = knownVector();
    fromHex(std::string(SIGNATURE_R) + SIGNATURE_NEGATED_S, v.signature.rs);
    EXPECT_TRUE(platform::ecdsaP256Verify(v.key, v.digest, v.signature));
}

TEST(EcdsaP256Test, DamagedInputsAreRefused) {
    struct Case {
        const char* name;
        void (*damage)(Vector&);
    };
    const Case cases[] = {
        {"digest bit", [](Vector& v) { v.digest.bytes[31] ^= 0x01; }},
        {"r bit", [](Vector& v) { v.signature.rs[5] ^= 0x80; }},
        {"s bit", [](Vector& v) { v.signature.rs[63] ^= 0x01; }},
        {"r zero", [](Vector& v) { fromHex(std::string(ZERO) + SIGNATURE_S, v.signature.rs); }},
        {"s zero", [](Vector& v) { fromHex(std::string(SIGNATURE_R) + ZERO, v.signature.rs); }},
        {"s the order",
         [](Vector& v) { fromHex(std::string(SIGNATURE_R) + CURVE_ORDER, v.signature.rs); }},
        {"r and s swapped",
         [](Vector& v) { fromHex(std::string(SIGNATURE_S) + SIGNATURE_R, v.signature.rs); }},
        {"key of another pair", [](Vector& v) { fromHex(OTHER_PUBLIC_KEY, v.key.xy); }},
        {"point off the curve", [](Vector& v) { v.key.xy[63] ^= 0x01; }},
        {"zero point", [](Vector& v) { fromHex(std::string(ZERO) + ZERO, v.key.xy); }},
    };
    for (const Case& c : cases) {
        Vector v = knownVector();
        c.damage(v);
        EXPECT_FALSE(platform::ecdsaP256Verify(v.key, v.digest, v.signature)) << c.name;
    }
}

TEST(EcdsaP256Test, SignsWhatVerifies) {
    Vector v = knownVector();
    platform::P256Signature first;
    platform::P256Signature second;
    ASSERT_TRUE(platform::ecdsaP256Sign(v.privateKey, v.key, v.digest, first));
    ASSERT_TRUE(platform::ecdsaP256Sign(v.privateKey, v.key, v.digest, second));
    EXPECT_TRUE(platform::ecdsaP256Verify(v.key, v.digest, first));
    EXPECT_TRUE(platform::ecdsaP256Verify(v.key, v.digest, second));
    v.digest.bytes[0] ^= 0x01;
    EXPECT_FALSE(platform::ecdsaP256Verify(v.key, v.digest, first));
}

TEST(EcdsaP256Test, SigningRefusesAPairThatDoesNotBelongTogether) {
    Vector v = knownVector();
    platform::P256Signature signature;
    v.key.xy[63] ^= 0x01;  // off the curve
    EXPECT_FALSE(platform::ecdsaP256Sign(v.privateKey, v.key, v.digest, signature));
    // A valid point, of another key.
    fromHex(OTHER_PUBLIC_KEY, v.key.xy);
    EXPECT_FALSE(platform::ecdsaP256Sign(v.privateKey, v.key, v.digest, signature));
}

TEST(EcdsaP256Test, GeneratedKeysSignAndVerify) {
    platform::P256PrivateKey first;
    platform::P256PublicKey firstPublic;
    platform::P256PrivateKey second;
    platform::P256PublicKey secondPublic;
    ASSERT_TRUE(platform::ecdsaP256Generate(first, firstPublic));
    ASSERT_TRUE(platform::ecdsaP256Generate(second, secondPublic));
    EXPECT_NE(toHex(first.d, sizeof first.d), toHex(second.d, sizeof second.d));

    platform::Sha256Digest digest;
    ASSERT_TRUE(platform::sha256(MESSAGE, std::strlen(MESSAGE), digest));
    platform::P256Signature signature;
    ASSERT_TRUE(platform::ecdsaP256Sign(first, firstPublic, digest, signature));
    EXPECT_TRUE(platform::ecdsaP256Verify(firstPublic, digest, signature));
    EXPECT_FALSE(platform::ecdsaP256Verify(secondPublic, digest, signature));
}

}  // namespace
