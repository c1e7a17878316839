#include "tools/publish/publish.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "io/file.h"
#include "io/package.h"
#include "io/xml.h"
#include "tests/support/temp_dir.h"
#include "update/manifest.h"

namespace {

namespace fs = std::filesystem;

std::string sample(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>((x >> 16) % 11 + 'A');
    }
    return out;
}

void put(const TempDir& dir, const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(dir.file(relative)).parent_path());
    writeFile(dir.file(relative), bytes);
}

class Publish : public ::testing::Test {
protected:
    std::string channel() const { return channelDirectory(out.path()); }

    bool publish(const std::string& version, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"autoupdate-publish", "--game",    game.path(), "--out",
                                         out.path(),           "--version", version};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<const char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        PublishOptions options;
        std::string error;
        EXPECT_TRUE(
            parsePublishArguments(static_cast<int>(argv.size()), argv.data(), options, error))
            << error;
        said.clear();
        return publishRelease(options, summary,
                              [this](const std::string& text) { said.push_back(text); });
    }

    std::string liveRelease() const {
        std::string text = readFile(channel() + "config.xml");
        XmlDocument document;
        if (!parseDocument(document, &text[0], text.size(), "config.xml")) {
            return "";
        }
        return document.first_node("s3config")
            ->first_node("filever")
            ->first_node("version")
            ->first_attribute("id")
            ->value();
    }

    ManifestList manifest(const std::string& version) const {
        std::string text = readFile(channel() + version + "/s3ver.dat");
        ManifestList list;
        EXPECT_TRUE(parseManifestText(&text[0], text.size(), list));
        return list;
    }

    // Unpacks every item of a release and checks it against the game file it came from and
    // the place the client would install it.
    void expectRoundTrip(const std::string& version,
                         const std::map<std::string, std::string>& installedAs) {
        ManifestList list = manifest(version);
        ASSERT_EQ(list.size(), installedAs.size());
        for (const ManifestEntry& entry : list) {
            std::string package = readFile(channel() + version + "/" + entry.file);
            RefPtr<MemStream> stream =
                MemStream::create(static_cast<std::uint32_t>(package.size()));
            ASSERT_TRUE(stream->write(static_cast<std::uint32_t>(package.size()), package.data()));
            RefPtr<MemStream> content = unpackPackage(stream);
            ASSERT_TRUE(content) << entry.name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(content->data()), content->size()),
                      readFile(game.file(entry.name)))
                << entry.name;
            auto expected = installedAs.find(entry.name);
            ASSERT_NE(expected, installedAs.end()) << entry.name;
            EXPECT_EQ(installTarget("base/", entry), "base/" + expected->second);
        }
    }

    bool saidSomething(const std::string& part) const {
        for (const std::string& text : said) {
            if (text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    TempDir game;
    TempDir out;
    PublishSummary summary;
    std::vector<std::string> said;
};

TEST_F(Publish, RoundTripOfEveryPackage) {
    put(game, "Game.exe", sample(150000, 1));
    put(game, "data/ui/Skin.pak", sample(70000, 2));
    put(game, "data/empty.txt", "");
    put(game, "bin/plug.dll", sample(3000, 3));
    put(game, "maps/a.map", sample(500, 4));
    ASSERT_TRUE(publish("r1", {"--init", "bin/*.DLL", "--path-map", "maps/*=data/maps/"}));
    EXPECT_EQ(liveRelease(), "r1");
    expectRoundTrip("r1", {{"Game.exe", "game.exe"},
                           {"data/ui/Skin.pak", "data/ui/skin.pak"},
                           {"data/empty.txt", "data/empty.txt"},
                           {"bin/plug.dll", "bin/plug.dll"},
                           {"maps/a.map", "data/maps/a.map"}});
    for (const ManifestEntry& entry : manifest("r1")) {
        EXPECT_EQ(entry.version, 1);
        EXPECT_EQ(entry.init, entry.name == "bin/plug.dll") << entry.name;
    }
    EXPECT_EQ(summary.items, 5);
    EXPECT_EQ(summary.added, 5);
    EXPECT_EQ(summary.bytesIn, 150000u + 70000u + 3000u + 500u);
    EXPECT_LT(summary.bytesOut, summary.bytesIn);
    EXPECT_TRUE(saidSomething("Game.exe has capitals; it is served and installed as game.exe"));
    EXPECT_TRUE(fileExists(channel() + "r1/data/ui/skin.pak"));
    // The server's manifest is the engine's print of the list, init included.
    EXPECT_EQ(readFile(channel() + "r1/s3ver.dat"),
              printManifest(manifest("r1"), MANIFEST_WRITE_INIT));
}

TEST_F(Publish, NextReleaseCarriesVersionsOver) {
    put(game, "same.bin", sample(20000, 5));
    put(game, "changes.bin", sample(20000, 6));
    put(game, "goes.bin", sample(100, 7));
    ASSERT_TRUE(publish("1.0"));
    const std::string firstManifest = readFile(channel() + "1.0/s3ver.dat");

    put(game, "changes.bin", sample(20000, 8));
    put(game, "new.bin", sample(100, 9));
    fs::remove(fs::path(game.file("goes.bin")));
    ASSERT_TRUE(publish("1.1"));
    EXPECT_EQ(liveRelease(), "1.1");
    std::map<std::string, int> versions;
    for (const ManifestEntry& entry : manifest("1.1")) {
        versions[entry.name] = entry.version;
    }
    EXPECT_EQ(versions,
              (std::map<std::string, int>{{"same.bin", 1}, {"changes.bin", 2}, {"new.bin", 1}}));
    EXPECT_EQ(summary.unchanged, 1);
    EXPECT_EQ(summary.changed, 1);
    EXPECT_EQ(summary.added, 1);
    EXPECT_EQ(summary.removed, 1);
    EXPECT_EQ(readFile(channel() + "1.1/same.bin"), readFile(channel() + "1.0/same.bin"));
    expectRoundTrip(
        "1.1", {{"same.bin", "same.bin"}, {"changes.bin", "changes.bin"}, {"new.bin", "new.bin"}});
    // The earlier release stays whole for clients in the middle of an update.
    EXPECT_EQ(readFile(channel() + "1.0/s3ver.dat"), firstManifest);
    EXPECT_TRUE(fileExists(channel() + "1.0/goes.bin"));

    put(game, "changes.bin", sample(20000, 10));
    ASSERT_TRUE(publish("1.2"));
    for (const ManifestEntry& entry : manifest("1.2")) {
        if (entry.name == "changes.bin") {
            EXPECT_EQ(entry.version, 3);
        }
    }
}

TEST_F(Publish, ReadsTheLiveReleaseAsTheClientDoes) {
    put(game, "a.txt", "a");
    ASSERT_TRUE(publish("r1"));
    struct Case {
        const char* config;
        const char* message;  // empty: r1 is read as the live release
    };
    const Case cases[] = {
        {"<?xml version='1.0'?>\n<s3config><FileVer><VERSION id='r1'/></FileVer></s3config>", ""},
        {"<s3config><filever><version id='r1'>", "config.xml is not well-formed XML"},
        {"<s3config><other><version id='r1'/></other></s3config>", "config.xml names no release"},
        {"<S3Config><filever><version id='r1'/></filever></S3Config>",
         "config.xml names no release"},
        {"<s3config><filever><version ID='r1'/></filever></s3config>",
         "config.xml names no release"},
        {"", "config.xml names no release"},
        {"<s3config><filever><version id='r0'/></filever></s3config>",
         "the live release r0 has no readable s3ver.dat"},
    };
    for (const Case& c : cases) {
        writeFile(channel() + "config.xml", c.config);
        fs::remove_all(fs::path(channel() + "r2"));
        const bool published = publish("r2");
        EXPECT_EQ(published, *c.message == 0) << c.config;
        if (*c.message) {
            EXPECT_TRUE(saidSomething(c.message)) << c.config;
            EXPECT_EQ(readFile(channel() + "config.xml"), c.config);
        } else {
            EXPECT_EQ(summary.unchanged, 1) << c.config;
        }
    }
}

TEST_F(Publish, SameInputGivesSameBytes) {
    put(game, "a/b.txt", sample(30000, 11));
    put(game, "c.dat", sample(10, 12));
    ASSERT_TRUE(publish("v1"));
    std::vector<std::string> files = {"config.xml", "v1/s3ver.dat", "v1/a/b.txt", "v1/c.dat"};
    std::map<std::string, std::string> first;
    for (const std::string& file : files) {
        first[file] = readFile(channel() + file);
    }
    fs::remove_all(fs::path(out.path() + "tlm"));
    ASSERT_TRUE(publish("v1"));
    for (const std::string& file : files) {
        EXPECT_EQ(readFile(channel() + file), first[file]) << file;
    }
}

TEST_F(Publish, RefusalsWriteNothing) {
    put(game, "ok.txt", "ok");
    ASSERT_TRUE(publish("r1"));
    const std::string config = readFile(channel() + "config.xml");

    struct Refusal {
        const char* file;  // a file to add; empty for none
        std::vector<std::string> args;
        const char* version;
        const char* message;
    };
    const Refusal refusals[] = {
        {"", {}, "r1", "already exists"},
        {"", {}, "../up", "release id"},
        {"", {}, "a b", "release id"},
        {"my file.txt", {}, "r2", "cannot travel in the request path"},
        {"s3ver.dat", {}, "r2", "manifest's own name"},
        {"x/x.dat", {"--path-map", "x/*=.."}, "r2", "parent directory component"},
        {"z/ok.txt", {"--path-map", "z/*=."}, "r3", "would both install as ok.txt"},
    };
    for (const Refusal& r : refusals) {
        if (*r.file) {
            put(game, r.file, "x");
        }
        EXPECT_FALSE(publish(r.version, r.args)) << r.file << " " << r.version;
        EXPECT_TRUE(saidSomething(r.message)) << r.message;
        EXPECT_EQ(readFile(channel() + "config.xml"), config) << r.message;
        if (std::string(r.version) != "r1") {
            EXPECT_FALSE(fileExists(channel() + r.version + "/s3ver.dat")) << r.message;
        }
        if (*r.file) {
            fs::remove(fs::path(game.file(r.file)));
        }
    }
}

TEST_F(Publish, FileTooLargeForTheClientIsRefused) {
    put(game, "big.bin", "");
    fs::resize_file(fs::path(game.file("big.bin")), PACKAGE_MAX_SIZE);
    EXPECT_FALSE(publish("r1"));
    EXPECT_TRUE(
        saidSomething("big.bin: 16000000 bytes; the client unpacks files of at most "
                      "15999999 bytes"));
    EXPECT_FALSE(fileExists(channel() + "config.xml"));
}

TEST_F(Publish, MaxFileSizeOptionSetsTheLimit) {
    put(game, "small.bin", sample(999, 13));
    ASSERT_TRUE(publish("r1", {"--max-file-size", "1000"}));
    put(game, "big.bin", sample(1000, 14));
    EXPECT_FALSE(publish("r2", {"--max-file-size", "1000"}));
    EXPECT_TRUE(
        saidSomething("big.bin: 1000 bytes; the client unpacks files of at most 999 bytes"));
    EXPECT_EQ(liveRelease(), "r1");
    EXPECT_FALSE(fileExists(channel() + "r2/s3ver.dat"));
}

TEST_F(Publish, LimitAboveTheBuildsOwnPacksAndComparesTheFile) {
    // Zeros, packed fast; as large as this build's clients refuse.
    put(game, "big.bin", "");
    fs::resize_file(fs::path(game.file("big.bin")), PACKAGE_MAX_SIZE);
    const std::string limit = std::to_string(PACKAGE_MAX_SIZE + 1);
    ASSERT_TRUE(publish("r1", {"--max-file-size", limit}));
    EXPECT_EQ(summary.bytesIn, PACKAGE_MAX_SIZE);
    const std::string package = readFile(channel() + "r1/big.bin");
    EXPECT_EQ(static_cast<std::uint64_t>(fileSize(channel() + "r1/big.bin")), summary.bytesOut);
    ASSERT_GE(package.size(), 13u);
    std::uint64_t stated = 0;
    for (int i = 7; i >= 0; --i) {
        stated = (stated << 8) | static_cast<unsigned char>(package[5 + i]);
    }
    EXPECT_EQ(stated, PACKAGE_MAX_SIZE);
    // The unchanged check unpacks that package too, under the same limit.
    ASSERT_TRUE(publish("r2", {"--max-file-size", limit}));
    EXPECT_EQ(summary.unchanged, 1);
    EXPECT_EQ(readFile(channel() + "r2/big.bin"), package);
}

TEST_F(Publish, ContentSharingAPrefixWithTheLiveReleaseIsChanged) {
    const std::string base = sample(70000, 15);
    std::string lastByte = base;
    lastByte.back() = static_cast<char>(lastByte.back() ^ 1);
    struct Step {
        std::string content;
        int version;  // the item's version in the release
    } steps[] = {
        {base, 1},     {base + "x", 2},  // longer
        {base, 3},                       // shorter: a prefix of the live content
        {lastByte, 4},                   // same size, the last byte differs
        {lastByte, 4},                   // unchanged
    };
    int release = 0;
    for (const Step& step : steps) {
        put(game, "item.bin", step.content);
        const std::string version = "r" + std::to_string(++release);
        ASSERT_TRUE(publish(version)) << version;
        ManifestList list = manifest(version);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].version, step.version) << version;
        expectRoundTrip(version, {{"item.bin", "item.bin"}});
    }
    EXPECT_EQ(summary.unchanged, 1);
}

TEST_F(Publish, NamesOnlyAPosixFileSystemHolds) {
    // Windows cannot hold these names at all; elsewhere the publisher must refuse them.
    put(game, "Dup.txt", "1");
    put(game, "dup.txt", "2");
    if (readFile(game.file("Dup.txt")) == readFile(game.file("dup.txt"))) {
        GTEST_SKIP() << "the file system folds letter case";
    }
    put(game, "c:d.txt", "3");
    put(game, "con.txt", "4");
    EXPECT_FALSE(publish("r1"));
    EXPECT_TRUE(saidSomething("differ only in letter case"));
    EXPECT_TRUE(saidSomething("c:d.txt: the client refuses this name (reserved character)"));
    EXPECT_TRUE(saidSomething("con.txt: the client refuses this name (device name)"));
    EXPECT_FALSE(fileExists(channel() + "config.xml"));
}

TEST(PublishArguments, GlobsAndOptions) {
    EXPECT_TRUE(globMatch("bin/*.dll", "bin/a.DLL"));
    EXPECT_TRUE(globMatch("*", "a/b/c"));
    EXPECT_TRUE(globMatch("a?c", "abc"));
    EXPECT_FALSE(globMatch("a?c", "ac"));
    EXPECT_FALSE(globMatch("*.dll", "a.dll.bak"));
    EXPECT_TRUE(globMatch("*a*b*", "xaxxbx"));

    PublishOptions options;
    std::string error;
    const char* missing[] = {"p", "--game", "g", "--out", "o"};
    EXPECT_FALSE(parsePublishArguments(5, missing, options, error));
    const char* badMap[] = {"p", "--path-map", "nodir"};
    EXPECT_FALSE(parsePublishArguments(3, badMap, options, error));
    EXPECT_NE(error.find("GLOB=DIR"), std::string::npos);
}

TEST(PublishArguments, MaxFileSize) {
    struct Case {
        const char* value;
        bool accepted;
        std::uint64_t limit;
    } cases[] = {
        {"1", true, 1},
        {"68719476736", true, 68719476736ull},
        {"18446744073709551615", true, UINT64_MAX},
        {"0", false, 0},
        {"", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {"12k", false, 0},
        {" 12", false, 0},
        {"18446744073709551616", false, 0},
    };
    for (const Case& c : cases) {
        PublishOptions options;
        std::string error;
        const char* argv[] = {"p",  "--game",          "g",    "--out", "o", "--version",
                              "v1", "--max-file-size", c.value};
        EXPECT_EQ(parsePublishArguments(9, argv, options, error), c.accepted) << c.value;
        if (c.accepted) {
            EXPECT_EQ(options.maxFileSize, c.limit) << c.value;
        } else {
            EXPECT_NE(error.find("--max-file-size"), std::string::npos) << c.value;
        }
    }
    PublishOptions options;
    std::string error;
    const char* plain[] = {"p", "--game", "g", "--out", "o", "--version", "v1"};
    ASSERT_TRUE(parsePublishArguments(7, plain, options, error));
    EXPECT_EQ(options.maxFileSize, PACKAGE_MAX_SIZE);
}

}  // namespace
