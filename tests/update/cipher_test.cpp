#include "update/cipher.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

TEST(CEncryptClient, KnownAnswerPinsTheLocalFileFormat) {
    CEncryptClient cipher;
    std::uint8_t text[] = {'<', 's', '3', 'v', 'e', 'r', '>'};
    const std::int32_t length = sizeof text;
    cipher.encrypt(text, &length);
    const std::uint8_t expected[] = {0xEF, 0x13, 0x36, 0x68, 0x12, 0x7E, 0x47};
    EXPECT_EQ(std::memcmp(text, expected, sizeof expected), 0);
}

TEST(CEncryptClient, TablesRunThroughEveryByteValue) {
    CEncryptClient cipher;
    EXPECT_EQ(std::set<std::uint8_t>(cipher.tableA, cipher.tableA + 256).size(), 256u);
    EXPECT_EQ(std::set<std::uint8_t>(cipher.tableB, cipher.tableB + 256).size(), 256u);
    EXPECT_FALSE(cipher.nibbleMode);
}

TEST(CEncryptClient, ZeroBytesChangeNothing) {
    CEncryptClient cipher;
    std::uint8_t byte = 0x42;
    const std::int32_t zero = 0;
    EXPECT_TRUE(cipher.encrypt(&byte, &zero));
    EXPECT_TRUE(cipher.decrypt(&byte, 0));
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(cipher.encryptIndexA, 0);
    EXPECT_EQ(cipher.decryptIndexA, 0);
}

TEST(CEncryptClient, SplitCallsContinueTheKeystreamAndDecryptRestores) {
    std::vector<std::uint8_t> plain(70000);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    std::vector<std::uint8_t> whole = plain;
    CEncryptClient one;
    const std::int32_t all = 70000;
    one.encrypt(whole.data(), &all);

    std::vector<std::uint8_t> halves = plain;
    CEncryptClient two;
    const std::int32_t half = 35000;
    two.encrypt(halves.data(), &half);
    two.encrypt(halves.data() + 35000, &half);
    EXPECT_EQ(whole, halves);
    EXPECT_NE(whole, plain);

    CEncryptClient fresh;
    fresh.decrypt(whole.data(), 70000);
    EXPECT_EQ(whole, plain);
}

TEST(CEncryptClient, Byte256UsesFirstEntryOfAAndSecondOfB) {
    CEncryptClient cipher;
    std::vector<std::uint8_t> zeros(257, 0);
    const std::int32_t length = 257;
    cipher.encrypt(zeros.data(), &length);
    EXPECT_EQ(zeros[256], cipher.tableA[0] ^ cipher.tableB[1]);
    EXPECT_EQ(zeros[255], cipher.tableA[255] ^ cipher.tableB[0]);
    EXPECT_EQ(cipher.encryptIndexA, 1);
    EXPECT_EQ(cipher.encryptIndexB, 1);
    EXPECT_EQ(cipher.reset(), 0);
    EXPECT_EQ(cipher.encryptIndexA, 0);
    EXPECT_EQ(cipher.encryptIndexB, 0);
}

TEST(CEncryptClient, FixedAnswersRekeyAndNibbleMode) {
    CEncryptClient cipher;
    EXPECT_TRUE(cipher.configure(1, 2));
    EXPECT_EQ(cipher.kind(), 1);
    EXPECT_EQ(cipher.outputLength(123), 123);
    const std::uint8_t a0 = cipher.tableA[0];
    const std::uint8_t b1 = cipher.tableB[1];
    cipher.rekey(0x00000102);  // k * k = 0x00010404
    EXPECT_EQ(cipher.tableA[0], a0 ^ 0x02);
    EXPECT_EQ(cipher.tableB[1], b1 ^ 0x04);

    CEncryptClient nibble;
    nibble.nibbleMode = true;
    std::uint8_t byte = 0;
    const std::int32_t one = 1;
    nibble.encrypt(&byte, &one);
    std::uint8_t key = nibble.tableA[0] ^ nibble.tableB[0];
    EXPECT_EQ(byte, static_cast<std::uint8_t>(((key << 4) | (key >> 4)) ^ 0x5A));
}

}  // namespace
