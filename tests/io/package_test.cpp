#include "io/package.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "LzmaEnc.h"
#include "io/file.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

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

// Content with long repeats at several distances as well as short matches, so that copies
// cross the end of a small window.
std::string repetitiveContent(std::size_t size) {
    std::string out = sampleContent(size);
    for (std::size_t i = 5000; i + 700 < size; i += 9000) {
        out.replace(i, 700, out, i - 3000 - (i % 1900), 700);
    }
    return out;
}

// A package of `content` whose header and encoder use a dictionary of `dictionary` bytes,
// smaller than the content, so that the decoder's window has to wrap.
std::string packWithDictionary(const std::string& content, std::uint32_t dictionary) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = dictionary;
    SizeT size = content.size() + content.size() / 16 + 1024;
    std::string package(13 + size, '\0');
    SizeT propsSize = 5;
    auto* bytes = reinterpret_cast<Byte*>(&package[0]);
    EXPECT_EQ(LzmaEncode(bytes + 13, &size, reinterpret_cast<const Byte*>(content.data()),
                         content.size(), &props, bytes, &propsSize, 0, nullptr, &g_alloc, &g_alloc),
              SZ_OK);
    package.resize(13 + size);
    setSize(package, content.size());
    return package;
}

// Hands out the package in pieces of the given sizes in turn, then reports `endResult`.
class PieceInput : public PackageInput {
public:
    PieceInput(std::string bytes, std::vector<int> pieces, int endResult = 0)
        : bytes_(std::move(bytes)), pieces_(std::move(pieces)), endResult_(endResult) {}

    int read(std::uint8_t* buffer, int capacity) override {
        if (pos_ == bytes_.size()) {
            return endResult_;
        }
        int count = std::min(capacity, pieces_[next_++ % pieces_.size()]);
        count = static_cast<int>(std::min<std::size_t>(count, bytes_.size() - pos_));
        std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(count));
        pos_ += static_cast<std::size_t>(count);
        return count;
    }

    std::size_t consumed() const { return pos_; }

private:
    std::string bytes_;
    std::vector<int> pieces_;
    int endResult_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
};

TEST(UnpackPackageTo, RoundTripsThroughAWrappingWindowInAnyPieces) {
    struct Case {
        std::size_t size;
        std::uint32_t dictionary;  // 0: packPackage's, fitted to the size
        std::size_t window;        // the largest piece the sink may see
    } cases[] = {
        {0, 0, 1},           {1, 0, 1},         {4095, 4096, 4095},   {4096, 4096, 4096},
        {4097, 4096, 4096},  {65537, 0, 65537}, {300001, 4096, 4096}, {300001, 65536, 65536},
        {200000, 0, 200000},
    };
    const std::vector<std::vector<int>> piecings = {{65536}, {1, 7, 4093}, {13, 65535}};
    for (const Case& c : cases) {
        const std::string content = repetitiveContent(c.size);
        const std::string package =
            c.dictionary == 0 ? pack(content) : packWithDictionary(content, c.dictionary);
        for (const std::vector<int>& pieces : piecings) {
            PieceInput input(package, pieces);
            RecordingSink sink;
            ASSERT_EQ(unpackPackageTo(input, sink), PACKAGE_UNPACKED) << c.size << " " << pieces[0];
            EXPECT_EQ(sink.begins, 1);
            EXPECT_EQ(sink.stated, c.size);
            EXPECT_TRUE(sink.content == content) << c.size << " " << pieces[0];
            EXPECT_LE(sink.largestPiece, c.window) << c.size;
        }
        // The same packages in memory, where the output is the window.
        RefPtr<MemStream> out = unpackPackage(streamOf(package));
        ASSERT_TRUE(out) << c.size;
        EXPECT_EQ(contentOf(out), content);
    }
}

TEST(UnpackPackageTo, WindowIsTheStatedSizeWhenTheHeaderAsksForMore) {
    const std::string content = sampleContent(4000);
    std::string package = pack(content);
    std::memset(&package[1], 0xFF, 4);
    PieceInput input(package, {65536});
    RecordingSink sink;
    ASSERT_EQ(unpackPackageTo(input, sink), PACKAGE_UNPACKED);
    EXPECT_EQ(sink.content, content);
    EXPECT_LE(sink.largestPiece, 4000u);
}

TEST(UnpackPackageTo, ResultsOfDamagedAndUnreadableInput) {
    const std::string content = sampleContent(200000);
    const std::string good = packWithDictionary(content, 4096);
    std::string atLimit = good;
    setSize(atLimit, PACKAGE_MAX_SIZE);
    std::string unknownSize = good;
    setSize(unknownSize, ~0ull);
    std::string badProperties = good;
    badProperties[0] = static_cast<char>(225);
    std::string firstByte = good;
    firstByte[13] = 1;
    std::string statesMore = good;
    setSize(statesMore, content.size() + 10);
    std::string statesLess = good;
    setSize(statesLess, content.size() - 10);
    struct Case {
        const char* what;
        std::string package;
        int endResult;
        PackageResult expected;
        bool begins;  // whether the sink is reached
    } cases[] = {
        {"empty", "", 0, PACKAGE_DAMAGED, false},
        {"twelve bytes", good.substr(0, 12), 0, PACKAGE_DAMAGED, false},
        {"at the limit", atLimit, 0, PACKAGE_DAMAGED, false},
        {"unknown size", unknownSize, 0, PACKAGE_DAMAGED, false},
        {"bad properties", badProperties, 0, PACKAGE_DAMAGED, false},
        {"header only", good.substr(0, 13), 0, PACKAGE_DAMAGED, true},
        {"truncated", good.substr(0, good.size() / 2), 0, PACKAGE_DAMAGED, true},
        {"first byte", firstByte, 0, PACKAGE_DAMAGED, true},
        {"states more", statesMore, 0, PACKAGE_DAMAGED, true},
        {"states less", statesLess, 0, PACKAGE_DAMAGED, true},
        {"read error in the header", good.substr(0, 5), -1, PACKAGE_UNREADABLE, false},
        {"read error in the stream", good.substr(0, good.size() / 2), -1, PACKAGE_UNREADABLE, true},
    };
    for (const Case& c : cases) {
        PieceInput input(c.package, {1000}, c.endResult);
        RecordingSink sink;
        EXPECT_EQ(unpackPackageTo(input, sink), c.expected) << c.what;
        EXPECT_EQ(sink.begins, c.begins ? 1 : 0) << c.what;
    }
}

TEST(UnpackPackageTo, LimitAndSinkRefusals) {
    const std::string content = sampleContent(70000);
    const std::string package = packWithDictionary(content, 4096);
    {
        PieceInput input(package, {65536});
        RecordingSink sink;
        EXPECT_EQ(unpackPackageTo(input, sink, content.size()), PACKAGE_DAMAGED);
    }
    {
        PieceInput input(package, {65536});
        RecordingSink sink;
        EXPECT_EQ(unpackPackageTo(input, sink, content.size() + 1), PACKAGE_UNPACKED);
        EXPECT_EQ(sink.content, content);
    }
    {
        PieceInput input(package, {65536});
        RecordingSink sink;
        sink.refuseBegin = true;
        EXPECT_EQ(unpackPackageTo(input, sink), PACKAGE_TARGET_UNCREATABLE);
        EXPECT_TRUE(sink.content.empty());
        EXPECT_EQ(input.consumed(), 13u);
    }
    {
        PieceInput input(package, {65536});
        RecordingSink sink;
        sink.refuseAfter = 10000;
        EXPECT_EQ(unpackPackageTo(input, sink), PACKAGE_WRITE_FAILED);
    }
}

TEST(UnpackPackageTo, BytesAfterTheStreamAreNeverDecoded) {
    const std::string content = sampleContent(70000);
    PieceInput input(packWithDictionary(content, 4096) + std::string(5000, 'x'), {65536});
    RecordingSink sink;
    ASSERT_EQ(unpackPackageTo(input, sink), PACKAGE_UNPACKED);
    EXPECT_EQ(sink.content, content);
}

class PackageFiles : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& bytes) {
        writeFile(dir.file(name), bytes);
        return dir.file(name);
    }

    TempDir dir;
};

TEST_F(PackageFiles, UnpacksIntoTheTarget) {
    for (std::size_t size : {0u, 1u, 65536u, 300001u}) {
        const std::string content = repetitiveContent(size);
        const std::string package = put("p.lzma", packWithDictionary(content, 4096));
        writeFile(dir.file("out.bin"), "old content, longer than some of the new ones");
        EXPECT_EQ(unpackPackageFile(package, dir.file("out.bin")), PACKAGE_UNPACKED) << size;
        EXPECT_EQ(fileSize(dir.file("out.bin")), static_cast<std::int64_t>(size));
        EXPECT_TRUE(readFile(dir.file("out.bin")) == content) << size;
    }
}

TEST_F(PackageFiles, FailuresOfThePackageAndTheTarget) {
    const std::string content = sampleContent(100000);
    const std::string good = put("good.lzma", pack(content));
    const std::string shortHeader = put("short.lzma", pack(content).substr(0, 12));
    const std::string truncated = put("truncated.lzma", pack(content).substr(0, 2000));
    ASSERT_TRUE(makeDirectories(dir.file("folder")));
    struct Case {
        const char* what;
        std::string package;
        std::string target;
        PackageResult expected;
        bool targetExists;  // afterwards
    } cases[] = {
        {"missing package", dir.file("missing.lzma"), dir.file("t1"), PACKAGE_UNREADABLE, false},
        {"a folder as the package", dir.file("folder"), dir.file("t2"), PACKAGE_UNREADABLE, false},
        {"short header", shortHeader, dir.file("t3"), PACKAGE_DAMAGED, false},
        {"truncated", truncated, dir.file("t4"), PACKAGE_DAMAGED, true},
        {"target in a missing folder", good, dir.file("none/t5"), PACKAGE_TARGET_UNCREATABLE,
         false},
        {"a folder as the target", good, dir.file("folder"), PACKAGE_TARGET_UNCREATABLE, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unpackPackageFile(c.package, c.target), c.expected) << c.what;
        EXPECT_EQ(fileExists(c.target), c.targetExists) << c.what;
    }
}

TEST_F(PackageFiles, AFullDiskIsAFailedWrite) {
    // The target is written as a file of the program's own; Wine opens /dev/full but shows
    // no kind for it, so it is none there.
    VFile probe;
    if (!probe.open("/dev/full", VFILE_WRITE | VFILE_OWN)) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    probe.close();
    // Small enough to stay in the runtime's buffer until the flush, and large enough to fail
    // on a write.
    for (std::size_t size : {100u, 300000u}) {
        const std::string package = put("p.lzma", pack(sampleContent(size)));
        EXPECT_EQ(unpackPackageFile(package, "/dev/full"), PACKAGE_WRITE_FAILED) << size;
    }
}

TEST_F(PackageFiles, PackingAFileGivesPackPackagesBytes) {
    for (std::size_t size : {0u, 1u, 4096u, 65537u, 300001u, 1000000u}) {
        const std::string content = repetitiveContent(size);
        const std::string source = put("source.bin", content);
        ASSERT_EQ(packPackageFile(source, size, dir.file("p.lzma")), PACK_DONE) << size;
        EXPECT_TRUE(readFile(dir.file("p.lzma")) == pack(content)) << size;
    }
}

TEST_F(PackageFiles, PackingFailures) {
    const std::string source = put("source.bin", sampleContent(5000));
    ASSERT_TRUE(makeDirectories(dir.file("folder")));
    struct Case {
        const char* what;
        std::string source;
        std::uint64_t size;
        std::string package;
        PackResult expected;
    } cases[] = {
        {"missing source", dir.file("missing"), 5000, dir.file("p1"), PACK_SOURCE_UNREADABLE},
        {"source holds more", source, 4999, dir.file("p2"), PACK_SOURCE_UNREADABLE},
        {"source holds less", source, 5001, dir.file("p3"), PACK_SOURCE_UNREADABLE},
        {"a folder as the source", dir.file("folder"), 0, dir.file("p4"), PACK_SOURCE_UNREADABLE},
        {"package in a missing folder", source, 5000, dir.file("none/p5"), PACK_TARGET_UNCREATABLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packPackageFile(c.source, c.size, c.package), c.expected) << c.what;
    }
    VFile probe;
    if (probe.open("/dev/full", VFILE_WRITE)) {
        EXPECT_EQ(packPackageFile(source, 5000, "/dev/full"), PACK_WRITE_FAILED);
    }
}

}  // namespace
