#include "io/package.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "LzmaEnc.h"

namespace {

void* testAlloc(void*, std::size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}
void testFree(void*, void* address) {
    std::free(address);
}
ISzAlloc g_alloc = {testAlloc, testFree};

RefPtr<MemStream> streamOf(const std::string& bytes) {
    RefPtr<MemStream> stream = MemStream::create(static_cast<std::uint32_t>(bytes.size()));
    stream->write(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    return stream;
}

std::string contentOf(const RefPtr<MemStream>& stream) {
    return std::string(reinterpret_cast<const char*>(stream->data()), stream->size());
}

// Bytes that compress somewhat but not trivially.
std::string sampleContent(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>((x >> 16) % 7 + 'a');
    }
    return out;
}

std::string pack(const std::string& content) {
    std::string package;
    EXPECT_TRUE(packPackage(content.data(), static_cast<std::uint32_t>(content.size()), package));
    return package;
}

void setSize(std::string& package, std::uint64_t size) {
    for (int i = 0; i < 8; ++i) {
        package[5 + i] = static_cast<char>(size >> (8 * i));
    }
}

TEST(UnpackPackage, RoundTripsAcrossBufferBoundaries) {
    for (std::size_t size : {0u, 1u, 19u, 65535u, 65536u, 65537u, 300001u}) {
        const std::string content = sampleContent(size);
        RefPtr<MemStream> out = unpackPackage(streamOf(pack(content)));
        ASSERT_TRUE(out) << size;
        EXPECT_EQ(out->size(), size);
        EXPECT_EQ(out->writePos(), size);
        EXPECT_EQ(contentOf(out), content);
        EXPECT_EQ(out->data()[size], 0);
    }
}

TEST(UnpackPackage, PackingIsDeterministicAndStatesTheSize) {
    const std::string content = sampleContent(5000);
    const std::string a = pack(content);
    EXPECT_EQ(a, pack(content));
    std::uint64_t stated = 0;
    for (int i = 7; i >= 0; --i) {
        stated = (stated << 8) | static_cast<unsigned char>(a[5 + i]);
    }
    EXPECT_EQ(stated, 5000u);
}

TEST(UnpackPackage, RefusedHeaders) {
    const std::string good = pack(sampleContent(100));
    std::string twelve = good.substr(0, 12);
    std::string atLimit = good;
    setSize(atLimit, 16000000);
    std::string unknownSize = good;
    setSize(unknownSize, ~0ull);
    std::string highBits = good;
    setSize(highBits, (1ull << 32) + 100);
    std::string badProperties = good;
    badProperties[0] = static_cast<char>(225);
    for (const std::string* package :
         {&twelve, &atLimit, &unknownSize, &highBits, &badProperties}) {
        EXPECT_FALSE(unpackPackage(streamOf(*package)));
    }
    EXPECT_FALSE(unpackPackage(RefPtr<MemStream>()));
}

TEST(UnpackPackage, DamagedStreamsFail) {
    const std::string content = sampleContent(200000);
    const std::string good = pack(content);
    std::string truncated = good.substr(0, good.size() / 2);
    std::string firstByte = good;
    firstByte[13] = 1;  // the range coder's first byte is always 0
    std::string statesMore = good;
    setSize(statesMore, content.size() + 10);
    std::string statesLess = good;
    setSize(statesLess, content.size() - 10);
    for (const std::string* package : {&truncated, &firstByte, &statesMore, &statesLess}) {
        EXPECT_FALSE(unpackPackage(streamOf(*package)));
    }
}

TEST(UnpackPackage, ExtraBytesAfterTheStreamAreIgnored) {
    const std::string content = sampleContent(70000);
    RefPtr<MemStream> input = streamOf(pack(content) + std::string(5000, 'x'));
    RefPtr<MemStream> out = unpackPackage(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(contentOf(out), content);
}

TEST(UnpackPackage, EndMarkerAfterTheStatedSizeIsAccepted) {
    const std::string content = sampleContent(1000);
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    std::string package(13 + 2000, '\0');
    SizeT size = 2000;
    SizeT propsSize = 5;
    auto* bytes = reinterpret_cast<Byte*>(&package[0]);
    ASSERT_EQ(LzmaEncode(bytes + 13, &size, reinterpret_cast<const Byte*>(content.data()),
                         content.size(), &props, bytes, &propsSize, 1, nullptr, &g_alloc, &g_alloc),
              SZ_OK);
    package.resize(13 + size);
    setSize(package, content.size());
    RefPtr<MemStream> out = unpackPackage(streamOf(package));
    ASSERT_TRUE(out);
    EXPECT_EQ(contentOf(out), content);
}

TEST(UnpackPackage, HugeDictionaryInHeaderAllocatesNothingExtra) {
    const std::string content = sampleContent(4000);
    std::string package = pack(content);
    std::memset(&package[1], 0xFF, 4);
    RefPtr<MemStream> out = unpackPackage(streamOf(package));
    ASSERT_TRUE(out);
    EXPECT_EQ(contentOf(out), content);
}

TEST(UnpackPackage, EmptyContent) {
    RefPtr<MemStream> out = unpackPackage(streamOf(pack("")));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 0u);
}

TEST(UnpackPackage, SizeJustBelowTheLimitIsAccepted) {
    const std::string content(PACKAGE_MAX_SIZE - 1, 'z');
    RefPtr<MemStream> out = unpackPackage(streamOf(pack(content)));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), PACKAGE_MAX_SIZE - 1);
    EXPECT_EQ(out->data()[PACKAGE_MAX_SIZE - 2], 'z');
    std::string tooLarge;
    EXPECT_FALSE(packPackage(content.data(), PACKAGE_MAX_SIZE, tooLarge));
}

TEST(UnpackPackage, InputIsReadFromItsStartAndLeftUnchanged) {
    const std::string package = pack(sampleContent(3000));
    RefPtr<MemStream> input = streamOf(package);
    input->seekRead(7);
    RefPtr<MemStream> out = unpackPackage(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(contentOf(input), package);
    EXPECT_EQ(out->size(), 3000u);
}

}  // namespace
