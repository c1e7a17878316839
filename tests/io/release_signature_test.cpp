#include <gtest/gtest.h>
#include <cstdint>
#include <string>

#include "io/release_signature.h"
#include "tests/support/hex.h"

namespace {

// Keys made with openssl 3.0: `openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256` (PKCS #8) and its `openssl pkey -pubout`; `openssl ecparam -name
// prime256v1 -genkey -noout` (SEC 1) and its `openssl pkcs8 -topk8 -nocrypt`.
const char PUBLIC_PEM[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEn8qH1MULpTWx8Y2JoDi6w8FdIRai\n"
    "KCvKeUb0Aoplngd0s/kQEyY5is2n9EIvhO2VFAiIPXYmz/DDdaWBzm6iaQ==\n"
    "-----END PUBLIC KEY-----\n";
const char PKCS8_PEM[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgl+6dk8PM7ugiC+Mw\n"
    "XErVEsr2/BRTE/Dww1bBjdGUTBShRANCAASfyofUxQulNbHxjYmgOLrDwV0hFqIo\n"
    "K8p5RvQCimWeB3Sz+RATJjmKzaf0Qi+E7ZUUCIg9dibP8MN1pYHObqJp\n"
    "-----END PRIVATE KEY-----\n";
const char PUBLIC_XY[] =
    "9fca87d4c50ba535b1f18d89a038bac3c15d2116a2282bca7946f4028a659e07"
    "74b3f9101326398acda7f4422f84ed951408883d7626cff0c375a581ce6ea269";
const char PRIVATE_D[] = "97ee9d93c3cceee8220be3305c4ad512caf6fc145313f0f0c356c18dd1944c14";
// `openssl pkey -pubin -in PUBLIC_PEM -outform DER | sha256sum`, its first 16 digits.
const char KEY_ID[] = "07d51cf0054a0c60";

const char SEC1_PEM[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIJ7rw+t4c6Gy+5py8jFPG41izDKBrTPMFkbVOJPY/fAyoAoGCCqGSM49\n"
    "AwEHoUQDQgAEDMBiAaFk9IdH8SAUxmdvS4+n9CCJ2Z7hOpPN04ouo4iEqQsmLhRR\n"
    "vvzAl3aij+wLBJ2qFj6MefTjSsZ+ULzbyg==\n"
    "-----END EC PRIVATE KEY-----\n";
const char SEC1_AS_PKCS8_PEM[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgnuvD63hzobL7mnLy\n"
    "MU8bjWLMMoGtM8wWRtU4k9j98DKhRANCAAQMwGIBoWT0h0fxIBTGZ29Lj6f0IInZ\n"
    "nuE6k83Tii6jiISpCyYuFFG+/MCXdqKP7AsEnaoWPox59ONKxn5QvNvK\n"
    "-----END PRIVATE KEY-----\n";
const char SEC1_XY[] =
    "0cc06201a164f48747f12014c6676f4b8fa7f42089d99ee13a93cdd38a2ea388"
    "84a90b262e1451befcc09776a28fec0b049daa163e8c79f4e34ac67e50bcdbca";
const char SEC1_D[] = "9eebc3eb7873a1b2fb9a72f2314f1b8d62cc3281ad33cc1646d53893d8fdf032";

// Keys of other kinds, all from openssl.
const char P384_PUBLIC_PEM[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEEGS01tJua2sk4sm/UhRidY+M44bHVRcJ\n"
    "pr0LUxVxlwY3OgBdMt1vZFXf2FAW1CgM5d8PJccgbT6I2W0Hj4ZHpYALGKK5cW2O\n"
    "ZF2SfC7gfRMwvq6wR9euA22xnruF5uN6\n"
    "-----END PUBLIC KEY-----\n";
const char K256_PUBLIC_PEM[] =  // secp256k1: a point of the same size on another curve
    "-----BEGIN PUBLIC KEY-----\n"
    "MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAE7bkewPCzpMCBVOYgl4Z1Y4GSGv9U6yXj\n"
    "YQqQRWTbW+0f4oSLyEE4FAMUtI/ez7Q+FuJfsA/ZFUnBVE0u9OELzg==\n"
    "-----END PUBLIC KEY-----\n";
const char K256_PKCS8_PEM[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGEAgEAMBAGByqGSM49AgEGBSuBBAAKBG0wawIBAQQgqu0T10w1cTxrD4LdBdWQ\n"
    "8LEJ7X1u6Bsvq5COz49yYkqhRANCAATtuR7A8LOkwIFU5iCXhnVjgZIa/1TrJeNh\n"
    "CpBFZNtb7R/ihIvIQTgUAxS0j97PtD4W4l+wD9kVScFUTS704QvO\n"
    "-----END PRIVATE KEY-----\n";
const char COMPRESSED_PUBLIC_PEM[] =  // PUBLIC_PEM's key, `-ec_conv_form compressed`
    "-----BEGIN PUBLIC KEY-----\n"
    "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgADn8qH1MULpTWx8Y2JoDi6w8FdIRai\n"
    "KCvKeUb0Aoplngc=\n"
    "-----END PUBLIC KEY-----\n";
const char RSA_PUBLIC_PEM[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBANsAR7Nu6EHRnUDIAy4ayte18U1zrTsH\n"
    "GUaIu+yJDfAn+SkwThOii2TyuG8Vi+/jeTv1PyUdLgsUJYwVSs2gUZECAwEAAQ==\n"
    "-----END PUBLIC KEY-----\n";
const char ED25519_PUBLIC_PEM[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAx7xeOpBcXx/CZySWlTHsL3Yn/qlmJdUS6gAZ5W8MtCU=\n"
    "-----END PUBLIC KEY-----\n";
const char ED25519_PKCS8_PEM[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIPTqSDu04vzANxJmya74440MBDu22tphleAZQQdzpWdh\n"
    "-----END PRIVATE KEY-----\n";
const char SEC1_EXPLICIT_CURVE_PEM[] =  // SEC1_PEM's key, `-param_enc explicit`
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MIIBaAIBAQQgnuvD63hzobL7mnLyMU8bjWLMMoGtM8wWRtU4k9j98DKggfowgfcC\n"
    "AQEwLAYHKoZIzj0BAQIhAP////8AAAABAAAAAAAAAAAAAAAA////////////////\n"
    "MFsEIP////8AAAABAAAAAAAAAAAAAAAA///////////////8BCBaxjXYqjqT57Pr\n"
    "vVV2mIa8ZR0GsMxTsPY7zjw+J9JgSwMVAMSdNgiG5wSTamZ44ROdJreBn36QBEEE\n"
    "axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54W\n"
    "K84zV2sxXs7LtkBoN79R9QIhAP////8AAAAA//////////+85vqtpxeehPO5ysL8\n"
    "YyVRAgEBoUQDQgAEDMBiAaFk9IdH8SAUxmdvS4+n9CCJ2Z7hOpPN04ouo4iEqQsm\n"
    "LhRRvvzAl3aij+wLBJ2qFj6MefTjSsZ+ULzbyg==\n"
    "-----END EC PRIVATE KEY-----\n";
const char SEC1_WITHOUT_POINT_PEM[] =  // SEC1_PEM's key, `-no_public`
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MDECAQEEIJ7rw+t4c6Gy+5py8jFPG41izDKBrTPMFkbVOJPY/fAyoAoGCCqGSM49\n"
    "AwEH\n"
    "-----END EC PRIVATE KEY-----\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

TEST(KeyPemTest, ReadsOpenSslPublicKey) {
    const std::string variants[] = {
        PUBLIC_PEM,
        withCrLf(PUBLIC_PEM),
        replaced(PUBLIC_PEM, "==\n-----END PUBLIC KEY-----\n", "==\n-----END PUBLIC KEY-----"),
        // Lines of another width.
        replaced(PUBLIC_PEM, "w8FdIRai\nKCvK", "w8FdIRaiKCvK"),
    };
    for (const std::string& pem : variants) {
        platform::P256PublicKey key;
        ASSERT_TRUE(readPublicKeyPem(pem, key)) << pem;
        EXPECT_EQ(toHex(key.xy, sizeof key.xy), PUBLIC_XY);
    }
}

TEST(KeyPemTest, ReadsOpenSslPrivateKeysInBothForms) {
    struct Case {
        const char* pem;
        const char* d;
        const char* xy;
    };
    const Case cases[] = {
        {PKCS8_PEM, PRIVATE_D, PUBLIC_XY},
        {SEC1_PEM, SEC1_D, SEC1_XY},
        {SEC1_AS_PKCS8_PEM, SEC1_D, SEC1_XY},
    };
    for (const Case& c : cases) {
        platform::P256PrivateKey key;
        platform::P256PublicKey publicKey;
        ASSERT_TRUE(readPrivateKeyPem(c.pem, key, publicKey)) << c.pem;
        EXPECT_EQ(toHex(key.d, sizeof key.d), c.d);
        EXPECT_EQ(toHex(publicKey.xy, sizeof publicKey.xy), c.xy);
    }
}

TEST(KeyPemTest, RefusesOtherKeysAndDamagedText) {
    const std::string pem = PUBLIC_PEM;
    struct Case {
        const char* name;
        std::string pem;
    };
    const Case cases[] = {
        {"P-384", P384_PUBLIC_PEM},
        {"secp256k1", K256_PUBLIC_PEM},
        {"compressed point", COMPRESSED_PUBLIC_PEM},
        {"RSA", RSA_PUBLIC_PEM},
        {"Ed25519", ED25519_PUBLIC_PEM},
        {"a private key", PKCS8_PEM},
        {"empty", ""},
        {"body alone", replaced(replaced(pem, "-----BEGIN PUBLIC KEY-----\n", ""),
                                "-----END PUBLIC KEY-----\n", "")},
        {"no end line", replaced(pem, "-----END PUBLIC KEY-----\n", "")},
        {"other end label", replaced(pem, "END PUBLIC KEY", "END PRIVATE KEY")},
        {"truncated body",
         replaced(pem, "KCvKeUb0Aoplngd0s/kQEyY5is2n9EIvhO2VFAiIPXYmz/DDdaWBzm6iaQ==\n", "")},
        {"a byte missing", replaced(pem, "zm6iaQ==", "zm6i")},
        {"a byte more", replaced(pem, "zm6iaQ==", "zm6iaQA=")},
        {"trailing garbage", pem + "x"},
        {"a second line end", pem + "\n"},
        {"text before", "key:\n" + pem},
        {"blank line", replaced(pem, "w8FdIRai\n", "w8FdIRai\n\n")},
        {"space in body", replaced(pem, "Aoplngd0", "Aopl ngd0")},
        {"not base64", replaced(pem, "Aoplngd0", "Aopl*gd0")},
        {"padding inside", replaced(pem, "Aoplngd0", "Aopl=gd0")},
        {"padding bits set", replaced(pem, "zm6iaQ==", "zm6iaR==")},
        {"padding missing", replaced(pem, "zm6iaQ==", "zm6iaQ")},
        {"header line", replaced(pem, "KEY-----\n", "KEY-----\nProc-Type: 4,ENCRYPTED\n")},
        {"bare CR line ends", replaced(pem, "w8FdIRai\n", "w8FdIRai\r")},
        {"longer than any key",
         replaced(pem, "w8FdIRai\n", "w8FdIRai\n" + std::string(4096, 'A') + "\n")},
    };
    for (const Case& c : cases) {
        platform::P256PublicKey key;
        EXPECT_FALSE(readPublicKeyPem(c.pem, key)) << c.name;
    }
}

TEST(KeyPemTest, RefusesOtherPrivateKeys) {
    struct Case {
        const char* name;
        std::string pem;
    };
    const Case cases[] = {
        {"secp256k1", K256_PKCS8_PEM},
        {"Ed25519", ED25519_PKCS8_PEM},
        {"explicit curve parameters", SEC1_EXPLICIT_CURVE_PEM},
        {"no public point", SEC1_WITHOUT_POINT_PEM},
        {"a public key", PUBLIC_PEM},
        {"PKCS #8 body under the SEC 1 label",
         replaced(replaced(PKCS8_PEM, "BEGIN PRIVATE", "BEGIN EC PRIVATE"), "END PRIVATE",
                  "END EC PRIVATE")},
        {"trailing garbage", std::string(SEC1_PEM) + "-----BEGIN EC PARAMETERS-----\n"},
        {"damaged version", replaced(SEC1_PEM, "MHcCAQEE", "MHcCAQIE")},
        {"a byte more", replaced(SEC1_PEM, "ULzbyg==", "ULzbygA=")},
        {"a byte missing", replaced(SEC1_PEM, "ULzbyg==", "ULzb")},
    };
    for (const Case& c : cases) {
        platform::P256PrivateKey key;
        platform::P256PublicKey publicKey;
        EXPECT_FALSE(readPrivateKeyPem(c.pem, key, publicKey)) << c.name;
    }
}

TEST(KeyPemTest, PrintsWhatOpenSslWrites) {
    platform::P256PublicKey publicKey;
    platform::P256PrivateKey key;
    fromHex(PUBLIC_XY, publicKey.xy);
    fromHex(PRIVATE_D, key.d);
    EXPECT_EQ(printPublicKeyPem(publicKey), PUBLIC_PEM);
    EXPECT_EQ(printPrivateKeyPem(key, publicKey), PKCS8_PEM);

    fromHex(SEC1_XY, publicKey.xy);
    fromHex(SEC1_D, key.d);
    EXPECT_EQ(printPrivateKeyPem(key, publicKey), SEC1_AS_PKCS8_PEM);
}

TEST(KeyPemTest, GeneratedKeyRoundTrip) {
    platform::P256PrivateKey key;
    platform::P256PublicKey publicKey;
    ASSERT_TRUE(platform::ecdsaP256Generate(key, publicKey));
    platform::P256PrivateKey readKey;
    platform::P256PublicKey readPublicKey;
    ASSERT_TRUE(readPrivateKeyPem(printPrivateKeyPem(key, publicKey), readKey, readPublicKey));
    EXPECT_EQ(toHex(readKey.d, sizeof readKey.d), toHex(key.d, sizeof key.d));
    EXPECT_EQ(toHex(readPublicKey.xy, sizeof readPublicKey.xy),
              toHex(publicKey.xy, sizeof publicKey.xy));
    ASSERT_TRUE(readPublicKeyPem(printPublicKeyPem(publicKey), readPublicKey));
    EXPECT_EQ(toHex(readPublicKey.xy, sizeof readPublicKey.xy),
              toHex(publicKey.xy, sizeof publicKey.xy));
}

TEST(SigningKeyIdTest, IsThePrefixOfTheDerDigest) {
    platform::P256PublicKey key;
    fromHex(PUBLIC_XY, key.xy);
    EXPECT_EQ(signingKeyId(key), KEY_ID);
}

const char SIGNATURE_HEX[] =
    "f748fd2730c6ca11be581af532c0643c30595bb04b4a554fd04efbae336aa6be"
    "7f888a4dede9caf5fefb74584c909edc04063d6fa7b34598b1d2dbefc19ee319";

std::string signatureFileText() {
    return std::string("key-id: ") + KEY_ID + "\necdsa-p256-sha256: " + SIGNATURE_HEX + "\n";
}

TEST(SignatureFileTest, PrintsAndParses) {
    ReleaseSignature signature;
    signature.keyId = KEY_ID;
    fromHex(SIGNATURE_HEX, signature.signature.rs);
    const std::string text = printSignatureFile(signature);
    EXPECT_EQ(text, signatureFileText());

    ReleaseSignature parsed;
    ASSERT_TRUE(parseSignatureFile(text.data(), text.size(), parsed));
    EXPECT_EQ(parsed.keyId, KEY_ID);
    EXPECT_EQ(toHex(parsed.signature.rs, sizeof parsed.signature.rs), SIGNATURE_HEX);
}

TEST(SignatureFileTest, RefusesAnythingElse) {
    const std::string text = signatureFileText();
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"no final line end", text.substr(0, text.size() - 1)},
        {"extra line end", text + "\n"},
        {"extra line", text + "comment: x\n"},
        {"CRLF", withCrLf(text)},
        {"lines swapped",
         std::string("ecdsa-p256-sha256: ") + SIGNATURE_HEX + "\nkey-id: " + KEY_ID + "\n"},
        {"upper-case signature", replaced(text, "f748fd", "F748FD")},
        {"upper-case key id", replaced(text, "07d51cf0", "07D51CF0")},
        {"non-hex digit", replaced(text, "f748fd", "f748fg")},
        {"short key id", replaced(text, "07d51cf0054a0c60", "07d51cf0054a0c6")},
        {"long key id", replaced(text, "07d51cf0054a0c60", "07d51cf0054a0c600")},
        {"short signature", replaced(text, "ee319\n", "ee31\n")},
        {"long signature", replaced(text, "ee319\n", "ee3190\n")},
        {"other field", replaced(text, "ecdsa-p256-sha256", "ecdsa-p384-sha384")},
        {"no space after colon", replaced(text, "key-id: ", "key-id:")},
        {"two spaces after colon", replaced(text, "key-id: ", "key-id:  ")},
        {"leading space", " " + text},
        {"NUL inside", replaced(text, "key-id", std::string("key-id\0", 7))},
        {"over the size limit", text + std::string(SIGNATURE_FILE_MAX_SIZE, '\n')},
    };
    for (const Case& c : cases) {
        ReleaseSignature signature;
        EXPECT_FALSE(parseSignatureFile(c.text.data(), c.text.size(), signature)) << c.name;
    }
}

TEST(UtcTimeTest, FormatsAndParsesDates) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},          {"1970-01-01T23:59:59Z", 86399},
        {"1972-02-29T00:00:00Z", 68169600},   {"2000-02-29T12:00:00Z", 951825600},
        {"2000-03-01T00:00:00Z", 951868800},  {"2024-02-29T00:00:00Z", 1709164800},
        {"2024-12-31T23:59:59Z", 1735689599}, {"2038-01-19T03:14:08Z", 2147483648},
        {"2100-03-01T00:00:00Z", 4107542400}, {"9999-12-31T23:59:59Z", 253402300799},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatUtcTime(c.seconds), c.text);
        std::int64_t seconds = -1;
        ASSERT_TRUE(parseUtcTime(c.text, seconds)) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

TEST(UtcTimeTest, RefusesOtherText) {
    const char* const cases[] = {
        "",
        "2023-02-29T00:00:00Z",  // not a leap year
        "1900-02-29T00:00:00Z",
        "2100-02-29T00:00:00Z",
        "2024-02-30T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2024-00-10T00:00:00Z",
        "2024-13-10T00:00:00Z",
        "2024-01-00T00:00:00Z",
        "2024-01-32T00:00:00Z",
        "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z",
        "2024-01-01T00:00:60Z",  // no leap seconds
        "1969-12-31T23:59:59Z",
        "0000-01-01T00:00:00Z",
        "2024-01-01T00:00:00",
        "2024-01-01T00:00:00z",
        "2024-01-01T00:00:00+00:00",
        "2024-01-01 00:00:00Z",
        "2024-01-01T00:00:00.5Z",
        "2024-1-01T00:00:00Z",
        "+024-01-01T00:00:00Z",
        "2024-01-01T0 :00:00Z",
        "10000-01-01T00:00:00Z",
        "2024-01-01T00:00:00Z\n",
    };
    for (const char* text : cases) {
        std::int64_t seconds = 0;
        EXPECT_FALSE(parseUtcTime(text, seconds)) << text;
    }
}

}  // namespace
