#include "update/signing.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/text.h"
#include "tests/support/log_capture.h"
#include "tests/support/manifest_entry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace {

const char kDigestA[] = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";  // "a"

std::string parsedWithDigests(const std::string& element) {
    std::string text = "<s3ver><programe>" + element + "</programe></s3ver>";
    ManifestList list;
    EXPECT_TRUE(parseManifestText(&text[0], text.size(), list));
    std::string out;
    for (const ManifestEntry& e : list) {
        out += e.name + " " + std::to_string(e.size) + " " + e.sha256 + ";";
    }
    return out;
}

TEST(ManifestDigest, SizeAndSha256ComeTogetherOrTheItemIsSkipped) {
    const std::string digest = std::string(" sha256='") + kDigestA + "'";
    const struct {
        std::string attributes;
        std::string expected;  // "" when skipped
    } cases[] = {
        {"", "n 0 ;"},
        {" size='1'" + digest, std::string("n 1 ") + kDigestA + ";"},
        {" size='18446744073709551615'" + digest,
         std::string("n 18446744073709551615 ") + kDigestA + ";"},
        {" size='18446744073709551616'" + digest, ""},
        {" size='-1'" + digest, ""},
        {" size=' 1'" + digest, ""},
        {" size=''" + digest, ""},
        {" size='1'", ""},
        {digest, ""},
        {" size='1' sha256='" + std::string(kDigestA).substr(1) + "'", ""},
        {" size='1' sha256='" + std::string(kDigestA) + "0'", ""},
        {" size='1' sha256='CA978112CA1BBDCAFAC231B39A23DC4DA786EFF8147C4E72B9807785AFEE48BB'", ""},
        {" size='1' sha256='g" + std::string(kDigestA).substr(1) + "'", ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const std::string element = "<file name='n' ver='1' file='f'" + c.attributes + "/>";
        EXPECT_EQ(parsedWithDigests(element), c.expected) << element;
        EXPECT_EQ(log.texts().size(), c.expected.empty() ? 1u : 0u) << element;
    }
}

TEST(ManifestDigest, ServerFormCarriesDigestAndStampLocalFormNeither) {
    ManifestEntry withDigest = entry("a", 2, "a.pak");
    withDigest.size = 1;
    withDigest.sha256 = kDigestA;
    const ManifestList list = {withDigest, entry("b", 1, "b.pak")};
    ReleaseStamp stamp;
    stamp.hasSerial = true;
    stamp.serial = 42;
    stamp.hasExpires = true;
    stamp.expires = 86400;
    const std::string server = printManifest(list, MANIFEST_SERVER_FORM, &stamp);
    EXPECT_EQ(server.substr(0, server.find('\n')),
              "<s3ver serial=\"42\" expires=\"1970-01-02T00:00:00Z\">");
    EXPECT_NE(server.find(std::string("file=\"a.pak\" size=\"1\" sha256=\"") + kDigestA + "\""),
              std::string::npos);
    const std::string local = printManifest(list, MANIFEST_LOCAL_FORM);
    EXPECT_EQ(local.find("size"), std::string::npos);
    EXPECT_EQ(local.find("serial"), std::string::npos);

    std::string text = server;
    ManifestList back;
    ReleaseStamp read;
    ASSERT_TRUE(parseManifestText(&text[0], text.size(), back, &read));
    EXPECT_TRUE(read.hasSerial && read.hasExpires);
    EXPECT_EQ(read.serial, 42u);
    EXPECT_EQ(read.expires, 86400);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].sha256, kDigestA);
    EXPECT_FALSE(back[1].hasDigest());
}

TEST(ManifestDigest, UnreadableStampFailsOnlyWhenAskedFor) {
    for (const char* root : {"<s3ver serial='x'>", "<s3ver serial='-1'>",
                             "<s3ver expires='2026-13-01T00:00:00Z'>", "<s3ver expires='1'>"}) {
        const std::string text = std::string(root) + "<programe/></s3ver>";
        std::string copy = text;
        ManifestList list;
        ReleaseStamp stamp;
        LogCapture log;
        EXPECT_FALSE(parseManifestText(&copy[0], copy.size(), list, &stamp)) << root;
        copy = text;
        EXPECT_TRUE(parseManifestText(&copy[0], copy.size(), list)) << root;
    }
}

ManifestEntry signedEntry(const std::string& name) {
    ManifestEntry e = entry(name, 1, name + ".pak");
    e.size = 1;
    e.sha256 = kDigestA;
    return e;
}

TEST(ReleaseProblem, SerialExpiryAndDigests) {
    ReleaseStamp none;
    ReleaseStamp five;
    five.hasSerial = true;
    five.serial = 5;
    ReleaseStamp fiveExpiring = five;
    fiveExpiring.hasExpires = true;
    fiveExpiring.expires = 1000;
    const ManifestList digests = {signedEntry("a"), signedEntry("b")};
    const ManifestList oneBare = {signedEntry("a"), entry("bare", 1, "bare.pak")};
    const struct {
        ReleaseStamp stamp;
        ManifestList entries;
        std::int64_t now;
        std::uint64_t accepted;
        const char* problem;  // null: taken
        const char* detail;
    } cases[] = {
        {five, digests, 0, 0, nullptr, ""},
        {five, digests, 0, 5, nullptr, ""},  // the same release again
        {five, {}, 0, 4, nullptr, ""},
        {none, digests, 0, 0, "the release has no serial", ""},
        {five, digests, 0, 6, "the release is older than one already accepted",
         "serial 5, accepted 6"},
        {fiveExpiring, digests, 1000, 0, nullptr, ""},
        {fiveExpiring, digests, 1001, 0, "the release has expired", "1970-01-01T00:16:40Z"},
        {five, oneBare, 0, 0, "an item has no size and sha256", "bare"},
    };
    for (const auto& c : cases) {
        std::string detail;
        const char* problem = releaseProblem(c.stamp, c.entries, c.now, c.accepted, detail);
        EXPECT_STREQ(problem, c.problem) << c.now << " " << c.accepted;
        EXPECT_EQ(detail, c.detail);
    }
}

class SignatureCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(addSigningKey(testKeyPair("first").publicPem, keys));
        ASSERT_TRUE(addSigningKey(testKeyPair("second").publicPem, keys));
    }
    std::string sign(const std::string& bytes, const std::string& keyName) {
        const TestKeyPair& pair = testKeyPair(keyName);
        return signManifest(bytes.data(), bytes.size(), pair.privateKey, pair.publicKey);
    }
    const char* problem(const std::string& bytes, const std::string& signature) {
        detail.clear();
        return signatureProblem(keys, bytes.data(), bytes.size(), signature.data(),
                                signature.size(), detail);
    }
    std::string detail;
    SigningKeys keys;
    const std::string manifest = "<s3ver serial='1'><programe/></s3ver>\n";
};

TEST_F(SignatureCheck, EitherHeldKeyIsTakenAnythingElseRefused) {
    const std::string byFirst = sign(manifest, "first");
    ASSERT_FALSE(byFirst.empty());
    std::string altered = manifest;
    altered[altered.size() - 2] = ' ';
    const std::string byUnknown = sign(manifest, "unknown");
    // The unknown key's signature under the first key's id: the id alone proves nothing.
    std::string forged = byUnknown;
    forged.replace(forged.find(": ") + 2, 16, keys[0].id);

    EXPECT_EQ(problem(manifest, byFirst), nullptr);
    EXPECT_EQ(problem(manifest, sign(manifest, "second")), nullptr);
    EXPECT_STREQ(problem(altered, byFirst), "the signature does not match the manifest");
    EXPECT_STREQ(problem(manifest + " ", byFirst), "the signature does not match the manifest");
    EXPECT_STREQ(problem(manifest, byUnknown), "signed by a key this build does not hold");
    // The ids of the keys involved, so that an operator sees which key a release needs.
    EXPECT_EQ(detail, "signed by " + signingKeyId(testKeyPair("unknown").publicKey) +
                          "; this build trusts " + keys[0].id + ", " + keys[1].id);
    EXPECT_STREQ(problem(manifest, forged), "the signature does not match the manifest");
    EXPECT_STREQ(problem(manifest, ""), "the signature file is damaged");
    EXPECT_STREQ(problem(manifest, byFirst.substr(0, byFirst.size() - 3) + "\n"),
                 "the signature file is damaged");
    EXPECT_STREQ(problem(manifest, "<html>404</html>"), "the signature file is damaged");
}

TEST(SigningKeys, OnlyP256PublicKeysAreAdded) {
    SigningKeys keys;
    EXPECT_FALSE(addSigningKey(testKeyPair("first").privatePem, keys));
    EXPECT_FALSE(addSigningKey("", keys));
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(addSigningKey(testKeyPair("first").publicPem, keys));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].id.size(), 16u);
}

TEST(AcceptedSerial, KeptAcrossWritesAndZeroWhenUnreadable) {
    TempDir dir;
    EXPECT_EQ(readAcceptedSerial(dir.path()), 0u);
    ASSERT_TRUE(writeAcceptedSerial(dir.path(), 7));
    EXPECT_EQ(readFile(dir.file(ACCEPTED_SERIAL_NAME)), "7\n");
    ASSERT_TRUE(writeAcceptedSerial(dir.path(), 18446744073709551615ull));
    EXPECT_EQ(readAcceptedSerial(dir.path()), 18446744073709551615ull);
    EXPECT_FALSE(fileExists(dir.file(std::string(ACCEPTED_SERIAL_NAME) + ".new")));
    for (const char* damaged : {"", "x\n", "-3\n", "99999999999999999999\n"}) {
        writeFile(dir.file(ACCEPTED_SERIAL_NAME), damaged);
        LogCapture log;
        EXPECT_EQ(readAcceptedSerial(dir.path()), 0u) << damaged;
        EXPECT_EQ(log.texts().size(), 1u);
    }
    EXPECT_FALSE(writeAcceptedSerial(dir.file("missing/"), 1));
}

TEST(PackageProblem, LengthThenDigest) {
    TempDir dir;
    writeFile(dir.file("a.pkg"), "a");
    writeFile(dir.file("b.pkg"), "b");
    writeFile(dir.file("aa.pkg"), "aa");
    const ManifestEntry stated = signedEntry("a");
    EXPECT_EQ(packageProblem(dir.file("a.pkg"), stated), nullptr);
    EXPECT_STREQ(packageProblem(dir.file("b.pkg"), stated),
                 "the package's SHA-256 is not the manifest's");
    EXPECT_STREQ(packageProblem(dir.file("aa.pkg"), stated),
                 "the package's length is not the manifest's size");
    EXPECT_STREQ(packageProblem(dir.file("none.pkg"), stated),
                 "the package's length is not the manifest's size");
    EXPECT_EQ(packageProblem(dir.file("b.pkg"), entry("a", 1, "a.pak")), nullptr);

    std::uint64_t size = 0;
    std::string sha256;
    ASSERT_TRUE(fileDigest(dir.file("a.pkg"), size, sha256));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(sha256, kDigestA);
    EXPECT_FALSE(fileDigest(dir.file("none.pkg"), size, sha256));
}

}  // namespace
