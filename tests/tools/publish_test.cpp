#include "tools/publish/publish.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/file.h"
#include "io/package.h"
#include "io/release_signature.h"
#include "io/vcdiff.h"
#include "io/xml.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "tests/support/hex.h"
#include "tests/support/nginx_server.h"
#include "tests/support/plugins/plugin_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"
#include "tools/publish/keys.h"
#include "tools/publish/manifest_gzip.h"
#include "tools/publish/patches.h"
#include "tools/publish/store.h"
#include "update/config_thread.h"
#include "update/manifest.h"
#include "update/signing.h"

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

// The public keys of the fixed test key pairs named ("first", "second", "unknown").
SigningKeys testKeys(const std::vector<std::string>& names) {
    SigningKeys keys;
    for (const std::string& name : names) {
        EXPECT_TRUE(addSigningKey(readFile(testKeyPath(name + ".pub.pem")), keys)) << name;
    }
    return keys;
}

// The platform whose libraries the test plug-ins are: what the tests' releases are for.
#if defined(_WIN64)
const char kThisPlatform[] = "windows-x64";
#elif defined(_WIN32)
const char kThisPlatform[] = "windows";
#else
const char kThisPlatform[] = "linux";
#endif

// A library that exports the plug-in entry point, and one that does not.
std::string pluginLibrary() {
    return readFile(testPluginPath("plugin_ok"));
}

std::string sha256Hex(const std::string& bytes) {
    platform::Sha256Digest digest;
    EXPECT_TRUE(platform::sha256(bytes.data(), bytes.size(), digest));
    return lowerHex(digest.bytes, sizeof digest.bytes);
}

class Publish : public ::testing::Test {
protected:
    std::string channel() const { return channelDirectory(out.path()); }

    bool publish(const std::string& version, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "autoupdate-publish", "--game", game.path(),         "--out",      out.path(),
            "--version",          version,  "--client-platform", kThisPlatform};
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
        const bool published = publishRelease(options, summary, [this](const std::string& text) {
            said.push_back(text);
            if (onSay) {
                onSay(text);
            }
        });
        // What the publisher said is what tells why a publish failed.
        for (const std::string& text : said) {
            if (!published && text.rfind("error:", 0) == 0) {
                std::cerr << text << "\n";
            }
        }
        return published;
    }

    std::string liveRelease() const {
        std::string text = readFile(channel() + "config.xml");
        XmlDocument document;
        if (text.empty() || !parseDocument(document, &text[0], text.size(), "config.xml")) {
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

    ReleaseStamp stamp(const std::string& version) const {
        std::string text = readFile(channel() + version + "/s3ver.dat");
        ManifestList list;
        ReleaseStamp read;
        EXPECT_TRUE(parseManifestText(&text[0], text.size(), list, &read));
        return read;
    }

    // Why the release's signature file does not hold for its manifest under `keys`; null when
    // it does.
    const char* signatureFault(const std::string& version, const SigningKeys& keys) const {
        const std::string manifest = readFile(channel() + version + "/s3ver.dat");
        const std::string signature = readFile(channel() + version + "/s3ver.dat.sig");
        std::string detail;
        return signatureProblem(keys, manifest.data(), manifest.size(), signature.data(),
                                signature.size(), detail);
    }

    // The package of an entry as a client fetches it: its object, or its file in the release
    // folder when it names none.
    std::string packagePath(const std::string& version, const ManifestEntry& entry) const {
        return channel() + (entry.object.empty() ? version + "/" + entry.file : entry.object);
    }

    // The entry of `name` in release `version`; an empty entry when it has none.
    ManifestEntry entryOf(const std::string& version, const std::string& name) const {
        for (const ManifestEntry& entry : manifest(version)) {
            if (entry.name == name) {
                return entry;
            }
        }
        return ManifestEntry();
    }

    // Points the channel's config.xml at `release`.
    void pointTo(const std::string& release) {
        writeFile(channel() + "config.xml",
                  "<s3config><filever><version id='" + release + "'/></filever></s3config>");
    }

    // verify's verdict on a case of a broken tree: the fault's `message` said, or, where the
    // message is empty, no fault and nothing said.
    void expectVerdict(bool verified, const char* fault, const char* message) {
        EXPECT_EQ(verified, *message == 0) << fault;
        if (*message) {
            EXPECT_TRUE(saidSomething(message)) << fault << ": " << (said.empty() ? "" : said[0]);
        } else {
            EXPECT_TRUE(said.empty()) << fault << ": " << said[0];
        }
    }

    // Turns a published release into the layout of trees published before the object store:
    // each package a file of its own in the release folder, the manifest naming no object and
    // no patch.
    void toReleaseFolderLayout(const std::string& version) {
        ManifestList list = manifest(version);
        for (ManifestEntry& entry : list) {
            const std::string path = channel() + version + "/" + entry.file;
            fs::create_directories(fs::path(path).parent_path());
            writeFile(path, readFile(packagePath(version, entry)));
            entry.object.clear();
            entry.patches.clear();
        }
        writeFile(channel() + version + "/s3ver.dat", printManifest(list, MANIFEST_SERVER_FORM));
        // Its compressed copy is of the manifest as the publisher wrote it.
        fs::remove(fs::path(channel() + version + "/s3ver.dat.gz"));
    }

    // Unpacks every item of a release and checks it against the game file it came from and
    // the place the client would install it.
    void expectRoundTrip(const std::string& version,
                         const std::map<std::string, std::string>& installedAs) {
        ManifestList list = manifest(version);
        ASSERT_EQ(list.size(), installedAs.size());
        for (const ManifestEntry& entry : list) {
            std::string package = readFile(packagePath(version, entry));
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

    // Every file and folder under the tree, with the files' bytes.
    std::map<std::string, std::string> treeContent() const {
        std::map<std::string, std::string> content;
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(out.path()))) {
            const std::string relative =
                entry.path().lexically_relative(fs::path(out.path())).generic_string();
            content[relative] = entry.is_directory() ? "<folder>" : readFile(entry.path().string());
        }
        return content;
    }

    bool verify(std::uint64_t maxFileSize = PACKAGE_MAX_SIZE, const SigningKeys& keys = {}) {
        said.clear();
        return verifyTree(out.path(), maxFileSize, keys,
                          [this](const std::string& text) { said.push_back(text); });
    }

    TempDir game;
    TempDir out;
    PublishSummary summary;
    std::vector<std::string> said;
    std::function<void(const std::string&)> onSay;
};

TEST_F(Publish, RoundTripOfEveryPackage) {
    put(game, "Game.exe", sample(150000, 1));
    put(game, "data/ui/Skin.pak", sample(70000, 2));
    put(game, "data/empty.txt", "");
    put(game, "bin/plug.dll", pluginLibrary());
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
    EXPECT_EQ(summary.bytesIn, 150000u + 70000u + pluginLibrary().size() + 500u);
    EXPECT_LT(summary.bytesOut, summary.bytesIn);
    EXPECT_TRUE(
        saidSomething("note: 2 names have capitals; they are served and installed in lower case: "
                      "Game.exe as game.exe, data/ui/Skin.pak as data/ui/skin.pak"));
    // The release folder holds its manifest (and its compressed copy); the packages are objects
    // named after their bytes.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(channel() + "r1"))) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"s3ver.dat", "s3ver.dat.gz"}));
    for (const ManifestEntry& entry : manifest("r1")) {
        EXPECT_EQ(entry.object, "objects/" + entry.sha256.substr(0, 2) + "/" + entry.sha256);
    }
    // The server's manifest is the engine's print of the list, init included.
    EXPECT_EQ(readFile(channel() + "r1/s3ver.dat"),
              printManifest(manifest("r1"), MANIFEST_SERVER_FORM));
}

TEST_F(Publish, NamesInCapitalsAreOneNote) {
    struct Case {
        int capitals;
        const char* note;  // empty: none
    } cases[] = {
        {0, ""},
        {1,
         "note: 1 name has capitals; it is served and installed in lower case: A0.txt as "
         "a0.txt"},
        {3,
         "note: 3 names have capitals; they are served and installed in lower case: A0.txt "
         "as a0.txt, A1.txt as a1.txt, A2.txt as a2.txt"},
        {20,
         "note: 20 names have capitals; they are served and installed in lower case: "
         "A0.txt as a0.txt, A1.txt as a1.txt, A10.txt as a10.txt and 17 more"},
    };
    for (const Case& c : cases) {
        fs::remove_all(fs::path(game.path()));
        fs::remove_all(fs::path(out.path() + "tlm"));
        put(game, "lower.txt", "l");
        for (int i = 0; i < c.capitals; ++i) {
            put(game, "A" + std::to_string(i) + ".txt", "");
        }
        ASSERT_TRUE(publish("r1")) << c.capitals;
        std::vector<std::string> notes;
        for (const std::string& text : said) {
            if (text.find("capitals") != std::string::npos) {
                notes.push_back(text);
            }
        }
        EXPECT_EQ(notes, *c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{})
            << c.capitals;
    }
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
    EXPECT_EQ(entryOf("1.1", "same.bin").object, entryOf("1.0", "same.bin").object);
    expectRoundTrip(
        "1.1", {{"same.bin", "same.bin"}, {"changes.bin", "changes.bin"}, {"new.bin", "new.bin"}});
    // The earlier release stays whole for clients in the middle of an update.
    EXPECT_EQ(readFile(channel() + "1.0/s3ver.dat"), firstManifest);
    EXPECT_TRUE(fileExists(packagePath("1.0", entryOf("1.0", "goes.bin"))));

    put(game, "changes.bin", sample(20000, 10));
    ASSERT_TRUE(publish("1.2"));
    for (const ManifestEntry& entry : manifest("1.2")) {
        if (entry.name == "changes.bin") {
            EXPECT_EQ(entry.version, 3);
        }
    }
}

// A name's version never comes back for other bytes: removed and added back, rolled back to
// older content, after config.xml was pointed back by hand, with the releases that had the
// higher versions deleted from the tree (the history file keeps them).
TEST_F(Publish, VersionsNeverGoBackForOtherBytes) {
    const std::string a = sample(3000, 100);
    const std::string b = sample(3000, 101);
    struct Step {
        const char* content;  // notes.txt's: "a", "b" or "" for none
        const char* before;   // done to the tree first: "" , "point back to r1", "delete r1 r2"
        int version;          // notes.txt's in the release; 0 for none
        const char* change;   // in the summary: "added", "changed", "unchanged" or ""
    };
    const std::vector<std::vector<Step>> runs = {
        // Removed, added back with other bytes, with or without the old releases in the tree.
        {{"a", "", 1, "added"}, {"", "", 0, ""}, {"b", "", 2, "added"}},
        {{"a", "", 1, "added"},
         {"", "", 0, ""},
         {"", "", 0, ""},
         {"b", "delete r1 r2", 2, "added"}},
        {{"a", "", 1, "added"}, {"", "", 0, ""}, {"a", "", 2, "added"}},
        // Rolled back: the bytes of r1, a new version.
        {{"a", "", 1, "added"}, {"b", "", 2, "changed"}, {"a", "", 3, "changed"}},
        {{"a", "", 1, "added"},
         {"b", "", 2, "changed"},
         {"b", "", 2, "unchanged"},
         {"a", "delete r1 r2", 3, "changed"}},
        // config.xml pointed back to r1 by hand: r1's bytes are unchanged against the live
        // release, but r2 had a higher version.
        {{"a", "", 1, "added"}, {"b", "", 2, "changed"}, {"a", "point back to r1", 3, "changed"}},
        {{"a", "", 1, "added"}, {"b", "", 2, "changed"}, {"b", "point back to r1", 3, "changed"}},
        // Unchanged stays unchanged.
        {{"a", "", 1, "added"}, {"a", "", 1, "unchanged"}, {"a", "delete r1", 1, "unchanged"}},
    };
    int run = 0;
    for (const std::vector<Step>& steps : runs) {
        ++run;
        fs::remove_all(fs::path(out.path() + "tlm"));
        put(game, "other.txt", "o");
        int release = 0;
        for (const Step& step : steps) {
            const std::string version = "r" + std::to_string(++release);
            const std::string what = "run " + std::to_string(run) + " " + version;
            const std::string before = step.before;
            if (before == "point back to r1") {
                writeFile(channel() + "config.xml",
                          "<s3config><filever><version id='r1'/></filever></s3config>");
            } else if (before.rfind("delete", 0) == 0) {
                for (const char* old : {"r1", "r2"}) {
                    if (before.find(old) != std::string::npos) {
                        fs::remove_all(fs::path(channel() + old));
                    }
                }
            }
            fs::remove(fs::path(game.file("notes.txt")));
            if (*step.content) {
                put(game, "notes.txt", *step.content == 'a' ? a : b);
            }
            ASSERT_TRUE(publish(version)) << what;
            int found = 0;
            for (const ManifestEntry& entry : manifest(version)) {
                if (entry.name == "notes.txt") {
                    found = entry.version;
                }
            }
            EXPECT_EQ(found, step.version) << what;
            const std::string change = step.change;
            if (release > 1) {  // other.txt is unchanged from r2 on
                EXPECT_EQ(summary.added, change == "added" ? 1 : 0) << what;
                EXPECT_EQ(summary.changed, change == "changed" ? 1 : 0) << what;
                EXPECT_EQ(summary.unchanged, change == "unchanged" ? 2 : 1) << what;
            }
            if (*step.content) {
                expectRoundTrip(version, {{"notes.txt", "notes.txt"}, {"other.txt", "other.txt"}});
            }
            EXPECT_TRUE(verify()) << what << ": " << (said.empty() ? "" : said[0]);
        }
    }
}

// config.xml may name a folder that is no release to the history (an older publisher took
// such ids): its versions still count.
TEST_F(Publish, LiveReleaseInAFolderOfAnyName) {
    put(game, "notes.txt", sample(3000, 112));
    put(game, "same.txt", sample(3000, 113));
    ASSERT_TRUE(publish("r1"));
    fs::rename(fs::path(channel() + "r1"), fs::path(channel() + ".r1"));
    fs::remove(fs::path(channel() + ".publish-history.xml"));
    writeFile(channel() + "config.xml",
              "<s3config><filever><version id='.r1'/></filever></s3config>");
    put(game, "notes.txt", sample(3000, 114));
    ASSERT_TRUE(publish("r2"));
    std::map<std::string, int> versions;
    for (const ManifestEntry& entry : manifest("r2")) {
        versions[entry.name] = entry.version;
    }
    EXPECT_EQ(versions, (std::map<std::string, int>{{"notes.txt", 2}, {"same.txt", 1}}));
    EXPECT_EQ(summary.unchanged, 1);
}

// The live release's bytes, unchanged, under a new version when the tree gave the name a
// higher one: the package is reused and the summary says why the item changed.
TEST_F(Publish, PointedBackByHandReusesThePackageUnderANewVersion) {
    put(game, "notes.txt", sample(3000, 102));
    ASSERT_TRUE(publish("r1"));
    put(game, "notes.txt", sample(3000, 103));
    ASSERT_TRUE(publish("r2"));
    writeFile(channel() + "config.xml",
              "<s3config><filever><version id='r1'/></filever></s3config>");
    put(game, "notes.txt", sample(3000, 102));
    ASSERT_TRUE(publish("r3"));
    EXPECT_EQ(summary.changedNames,
              std::vector<std::string>{"notes.txt (release r2 has it as version 2)"});
    EXPECT_EQ(summary.downloadBytes, entryOf("r3", "notes.txt").size);
    EXPECT_EQ(entryOf("r1", "notes.txt").object, entryOf("r3", "notes.txt").object);
}

// A change of anything a player's client acts on gives the item a new version, with its
// package reused when its content is the same.
TEST_F(Publish, EverythingTheClientActsOnGivesANewVersion) {
    struct Case {
        std::vector<std::string> first, second;  // the options of r1 and r2
        const char* changed;                     // summary's line for plug.dll; empty: unchanged
    } cases[] = {
        {{}, {}, ""},
        {{}, {"--init", "plug.dll"}, "plug.dll (now a plug-in)"},
        {{"--init", "plug.dll"}, {}, "plug.dll (no longer a plug-in)"},
        {{"--init", "plug.dll"}, {"--init", "*.DLL"}, ""},
        {{}, {"--path-map", "plug.dll=bin"}, "plug.dll (installed as bin/plug.dll, was plug.dll)"},
        {{"--path-map", "plug.dll=Bin"}, {"--path-map", "plug.dll=bin/"}, ""},
        {{"--path-map", "plug.dll=bin"}, {}, "plug.dll (installed as plug.dll, was bin/plug.dll)"},
    };
    put(game, "plug.dll", pluginLibrary());
    put(game, "other.bin", sample(3000, 110));
    for (const Case& c : cases) {
        const std::string what = c.second.empty() ? "none" : c.second.back();
        fs::remove_all(fs::path(out.path() + "tlm"));
        ASSERT_TRUE(publish("r1", c.first)) << what;
        ASSERT_TRUE(publish("r2", c.second)) << what;
        const bool changed = *c.changed != 0;
        EXPECT_EQ(summary.changed, changed ? 1 : 0) << what;
        EXPECT_EQ(summary.unchanged, changed ? 1 : 2) << what;
        EXPECT_EQ(summary.changedNames,
                  changed ? std::vector<std::string>{c.changed} : std::vector<std::string>{})
            << what;
        EXPECT_EQ(summary.downloadBytes, changed ? entryOf("r2", "plug.dll").size : 0u) << what;
        EXPECT_EQ(entryOf("r1", "plug.dll").object, entryOf("r2", "plug.dll").object) << what;
        for (const ManifestEntry& entry : manifest("r2")) {
            EXPECT_EQ(entry.version, entry.name == "plug.dll" && changed ? 2 : 1) << what;
        }
        EXPECT_TRUE(verify()) << what;
    }
}

// A file that becomes a folder, or a folder that becomes a file, is published and noted; a
// release where one item needs another's file as its folder is refused.
TEST_F(Publish, FilesThatBecomeFoldersAreNoted) {
    struct Step {
        std::vector<std::string> files;
        std::vector<std::string> nowFolders, nowFiles;
    } steps[] = {
        {{"data", "a/b", "keep.txt"}, {}, {}},
        {{"data/x.bin", "a/b/c/d.bin", "keep.txt"}, {"a/b", "data"}, {}},
        {{"data/x.bin", "a/b/c/d.bin", "keep.txt", "data/y.bin"}, {}, {}},
        {{"data", "a/b/c", "keep.txt"}, {}, {"a/b/c", "data"}},
    };
    int release = 0;
    for (const Step& step : steps) {
        fs::remove_all(fs::path(game.path()));
        for (const std::string& file : step.files) {
            put(game, file, file);
        }
        const std::string version = "r" + std::to_string(++release);
        ASSERT_TRUE(publish(version)) << version;
        EXPECT_EQ(summary.nowFolders, step.nowFolders) << version;
        EXPECT_EQ(summary.nowFiles, step.nowFiles) << version;
        EXPECT_TRUE(verify()) << version;
    }

    fs::remove_all(fs::path(game.path()));
    put(game, "Data", "d");
    put(game, "maps/a.map", "m");
    const auto before = treeContent();
    EXPECT_FALSE(publish("r5", {"--path-map", "maps/*=data/maps"}));
    EXPECT_TRUE(saidSomething(
        "error: Data installs as data, which maps/a.map needs as a folder (data/maps/a.map)"));
    EXPECT_EQ(treeContent(), before);
}

// --init refuses a pattern that matches nothing and a file that the clients cannot call as a
// plug-in; either would fail every fresh install.
TEST_F(Publish, PluginsMustBeLibrariesWithTheEntryPoint) {
    put(game, "plugins/ok.dll", pluginLibrary());
    put(game, "plugins/none.dll", readFile(testPluginPath("plugin_none")));
    put(game, "readme.txt", "text");
    const char* other = std::string(kThisPlatform) == "linux" ? "windows" : "linux";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> errors;  // empty: published
    } cases[] = {
        {{"--init", "plugins/ok.dll"}, {}},
        {{"--init", "plugins/ok.dll", "--init", "nothing/*", "--init", "*.DLLX"},
         {"error: --init nothing/* matches no file of the game directory",
          "error: --init *.DLLX matches no file of the game directory"}},
        {{"--init", "plugins/*"},
         {std::string("error: plugins/none.dll: --init names it, but it is no plug-in for ") +
          kThisPlatform + " clients: it does not export plugin_init"}},
        {{"--init", "readme.txt"},
         {std::string("error: readme.txt: --init names it, but it is no plug-in for ") +
          kThisPlatform + " clients: it is not a"}},
        {{"--init", "plugins/ok.dll", "--client-platform", other},
         {std::string("error: plugins/ok.dll: --init names it, but it is no plug-in for ") + other +
          " clients"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        EXPECT_EQ(publish("r1", c.args), c.errors.empty()) << c.args.back();
        for (const std::string& error : c.errors) {
            EXPECT_TRUE(saidSomething(error)) << error;
        }
        if (!c.errors.empty()) {
            EXPECT_TRUE(saidSomething("nothing was written"));
            EXPECT_FALSE(fileExists(channel() + "config.xml"));
        }
    }
}

// The history file: a manifest of the server's form with each name's highest entry and the
// highest serial, which the next publish reads with the tree's releases.
TEST_F(Publish, HistoryKeepsEveryNameAndTheHighestSerial) {
    put(game, "a.txt", sample(100, 104));
    put(game, "gone.txt", sample(100, 105));
    ASSERT_TRUE(publish("r1", {"--sign-key", testKeyPath("first.pem")}));
    fs::remove(fs::path(game.file("gone.txt")));
    put(game, "a.txt", sample(100, 106));
    ASSERT_TRUE(publish("r2", {"--sign-key", testKeyPath("first.pem"), "--serial", "7"}));
    const std::string history = readFile(channel() + ".publish-history.xml");
    std::string text = history;
    ManifestList list;
    ReleaseStamp read;
    ASSERT_TRUE(parseManifestText(&text[0], text.size(), list, &read));
    EXPECT_TRUE(read.hasSerial);
    EXPECT_EQ(read.serial, 7u);
    EXPECT_FALSE(read.hasExpires);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "a.txt");
    EXPECT_EQ(list[0].version, 2);
    EXPECT_EQ(list[0].sha256, manifest("r2")[0].sha256);
    EXPECT_EQ(list[1].name, "gone.txt");
    EXPECT_EQ(list[1].version, 1);
    EXPECT_EQ(list[1].sha256, manifest("r1")[1].sha256);
    EXPECT_FALSE(fileExists(channel() + ".publish-history.xml.new"));

    // Unreadable, it is refused: the next versions could go back.
    const std::string config = readFile(channel() + "config.xml");
    struct Case {
        std::function<void()> damage;
        const char* message;
    } cases[] = {
        {[&] { writeFile(channel() + ".publish-history.xml", "<s3ver serial='x'/>"); },
         ".publish-history.xml does not read"},
        {[&] { writeFile(channel() + "r1/s3ver.dat", "<s3ver><programe>"); },
         "r1/s3ver.dat does not read as a manifest"},
    };
    for (const Case& c : cases) {
        const std::string r1 = readFile(channel() + "r1/s3ver.dat");
        c.damage();
        EXPECT_FALSE(publish("r3")) << c.message;
        EXPECT_TRUE(saidSomething(c.message)) << c.message;
        EXPECT_EQ(readFile(channel() + "config.xml"), config);
        EXPECT_FALSE(fileExists(channel() + "r3/s3ver.dat"));
        writeFile(channel() + ".publish-history.xml", history);
        writeFile(channel() + "r1/s3ver.dat", r1);
    }
    // Folders that are no release: without a manifest, or the publisher's own.
    fs::create_directories(fs::path(channel() + "notes"));
    fs::create_directories(fs::path(channel() + ".publishing-x"));
    writeFile(channel() + ".publishing-x/s3ver.dat", "<s3ver><programe>");
    ASSERT_TRUE(publish("r3", {"--sign-key", testKeyPath("first.pem")}));
    EXPECT_EQ(summary.serial, 8u);
}

// verify: a live version at or below one that another release or the history file gave the
// name with other bytes.
TEST_F(Publish, VerifyFindsVersionsGivenToOtherBytes) {
    struct Case {
        const char* fault;
        std::function<void()> breakTree;
        const char* message;  // empty: no fault
    };
    const Case cases[] = {
        {"none", [] {}, ""},
        {"config.xml pointed back", [&] { pointTo("r1"); },
         "item notes.txt: version 1 in the live release, but release r2 has version 2 of it "
         "with other bytes"},
        {"pointed back, r2 deleted",
         [&] {
             pointTo("r1");
             fs::remove_all(fs::path(channel() + "r2"));
         },
         "item notes.txt: version 1 in the live release, but the history file has version 2"},
        {"a copy of the live release",
         [&] { fs::copy(fs::path(channel() + "r2"), fs::path(channel() + "r3")); }, ""},
        {"the same version given twice",
         [&] {
             std::string text = readFile(channel() + "r2/s3ver.dat");
             text.replace(text.find("ver=\"2\""), 7, "ver=\"1\"");
             writeFile(channel() + "r2/s3ver.dat", text);
             fs::remove(fs::path(channel() + ".publish-history.xml"));
         },
         "item notes.txt: version 1 in the live release, but release r1 has version 1 of it "
         "with other bytes"},
        {"another release unreadable", [&] { writeFile(channel() + "r1/s3ver.dat", "<s3ver>"); },
         "r1/s3ver.dat does not read as a manifest"},
    };
    for (const Case& c : cases) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        put(game, "notes.txt", sample(3000, 107));
        ASSERT_TRUE(publish("r1"));
        put(game, "notes.txt", sample(3000, 108));
        ASSERT_TRUE(publish("r2"));
        c.breakTree();
        expectVerdict(verify(), c.fault, c.message);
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
    std::vector<std::string> files = {"config.xml", "v1/s3ver.dat", "v1/s3ver.dat.gz", "v1/a/b.txt",
                                      "v1/c.dat"};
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

TEST_F(Publish, ManifestHasAGzipCopyThatVerifyChecks) {
    put(game, "a.txt", sample(5000, 13));
    ASSERT_TRUE(publish("r1"));
    const std::string path = channel() + "r1/s3ver.dat";
    const std::string manifest = readFile(path);
    const std::string gz = readFile(path + ".gz");
    // No name, time stamp 0, best compression, system unknown: the manifest's bytes alone.
    ASSERT_GT(gz.size(), 10u);
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
    EXPECT_LT(gz.size(), manifest.size());
    EXPECT_TRUE(gzipHolds(gz, manifest));
    EXPECT_TRUE(verify());

    std::string other;
    ASSERT_TRUE(gzipManifest(manifest + " ", other));
    const struct {
        const char* what;
        std::string copy;
    } damaged[] = {
        {"cut short", gz.substr(0, gz.size() - 4)},
        {"another manifest's", other},
        {"a byte after its end", gz + "x"},
        {"not gzip", manifest},
    };
    for (const auto& c : damaged) {
        writeFile(path + ".gz", c.copy);
        EXPECT_FALSE(verify()) << c.what;
        EXPECT_TRUE(saidSomething("s3ver.dat.gz does not decompress to the exact bytes of"))
            << c.what;
    }
    // A release published without the copy is served plain.
    fs::remove(fs::path(path + ".gz"));
    EXPECT_TRUE(verify());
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
        {"", {}, ".publishing-r2", "not beginning with '.'"},  // the staging folder of r2
        {"", {}, "..", "release id"},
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
    const std::string package = readFile(packagePath("r1", entryOf("r1", "big.bin")));
    EXPECT_EQ(package.size(), summary.bytesOut);
    ASSERT_GE(package.size(), 13u);
    std::uint64_t stated = 0;
    for (int i = 7; i >= 0; --i) {
        stated = (stated << 8) | static_cast<unsigned char>(package[5 + i]);
    }
    EXPECT_EQ(stated, PACKAGE_MAX_SIZE);
    // The unchanged check unpacks that package too, under the same limit.
    ASSERT_TRUE(publish("r2", {"--max-file-size", limit}));
    EXPECT_EQ(summary.unchanged, 1);
    EXPECT_EQ(readFile(packagePath("r2", entryOf("r2", "big.bin"))), package);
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

TEST_F(Publish, FailureHalfWayLeavesTheTreeAsItWas) {
    put(game, "a.bin", sample(5000, 20));
    put(game, "b.bin", sample(5000, 21));
    ASSERT_TRUE(publish("r1"));
    const auto before = treeContent();

    put(game, "a.bin", sample(5000, 22));
    put(game, "Capital.txt", "c");
    put(game, "z/gone.bin", sample(5000, 23));
    // The note on Capital.txt comes after every file has been checked and before any is packed:
    // the packing then finds z/gone.bin gone.
    onSay = [this](const std::string& text) {
        if (text.find("Capital.txt as capital.txt") != std::string::npos) {
            fs::remove(fs::path(game.file("z/gone.bin")));
        }
    };
    for (const char* threads : {"1", "3"}) {
        EXPECT_FALSE(publish("r2", {"-j", threads}));
        EXPECT_TRUE(saidSomething("error: cannot read")) << threads;
        EXPECT_EQ(treeContent(), before) << threads;
        put(game, "z/gone.bin", sample(5000, 23));
    }
    onSay = nullptr;
    ASSERT_TRUE(publish("r2"));
    EXPECT_EQ(liveRelease(), "r2");
}

TEST_F(Publish, ThreadCountDoesNotChangeTheTree) {
    for (unsigned i = 0; i < 24; ++i) {
        put(game, "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
            sample(1000 + i * 3001, 30 + i));
    }
    std::map<std::string, std::string> trees[2];
    const char* threads[] = {"1", "4"};
    for (int run = 0; run < 2; ++run) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        for (unsigned i = 0; i < 24; i += 5) {
            put(game, "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                sample(1000 + i * 3001, 30 + i));
        }
        ASSERT_TRUE(publish("r1", {"-j", threads[run]}));
        for (unsigned i = 0; i < 24; i += 5) {
            put(game, "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                sample(900 + i, 90 + i));
        }
        ASSERT_TRUE(publish("r2", {"-j", threads[run]}));
        EXPECT_EQ(summary.changed, 5);
        EXPECT_EQ(summary.unchanged, 19);
        trees[run] = treeContent();
    }
    EXPECT_EQ(trees[0], trees[1]);
}

TEST_F(Publish, UnchangedItemsShareTheLivePackage) {
    put(game, "same.bin", sample(40000, 40));
    put(game, "changes.bin", sample(40000, 41));
    put(game, "goes.bin", sample(100, 42));
    ASSERT_TRUE(publish("r1"));
    EXPECT_TRUE(summary.previousRelease.empty());

    put(game, "changes.bin", sample(40000, 43));
    put(game, "new.bin", sample(3000, 44));
    fs::remove(fs::path(game.file("goes.bin")));
    ASSERT_TRUE(publish("r2"));
    EXPECT_EQ(summary.previousRelease, "r1");
    EXPECT_EQ(summary.addedNames, std::vector<std::string>{"new.bin"});
    EXPECT_EQ(summary.changedNames, std::vector<std::string>{"changes.bin"});
    EXPECT_EQ(summary.removedNames, std::vector<std::string>{"goes.bin"});
    EXPECT_EQ(summary.downloadBytes,
              entryOf("r2", "new.bin").size + entryOf("r2", "changes.bin").size);
    EXPECT_EQ(entryOf("r1", "same.bin").object, entryOf("r2", "same.bin").object);
    EXPECT_NE(entryOf("r1", "changes.bin").object, entryOf("r2", "changes.bin").object);
    expectRoundTrip(
        "r2", {{"same.bin", "same.bin"}, {"changes.bin", "changes.bin"}, {"new.bin", "new.bin"}});
}

TEST_F(Publish, NamesTravelAsGbk) {
#ifdef _WIN32
    GTEST_SKIP() << "the fixture writes the game's names as UTF-8 bytes, a POSIX file system's";
#endif
    put(game, "数据/音乐.txt", sample(2000, 60));
    put(game, "plain.txt", "p");
    // The copies in the release folder are where the server holds a package under its name.
    ASSERT_TRUE(publish("r1", {"--release-copies"}));
    const std::string gbk = "\xca\xfd\xbe\xdd/\xd2\xf4\xc0\xd6.txt";
    std::map<std::string, ManifestEntry> entries;
    for (const ManifestEntry& entry : manifest("r1")) {
        entries[entry.name] = entry;
    }
    ASSERT_EQ(entries.count(gbk), 1u);
    EXPECT_EQ(entries[gbk].file, gbk);
    EXPECT_EQ(entries[gbk].path, "\xca\xfd\xbe\xdd");
    EXPECT_TRUE(fileExists(channel() + "r1/" + gbk));
    EXPECT_TRUE(verify());
    // The next release finds the item by its GBK name.
    ASSERT_TRUE(publish("r2"));
    EXPECT_EQ(summary.unchanged, 2);

    struct Refused {
        const char* name;
        const char* message;
    } refused[] = {
        {"smile\xf0\x9f\x98\x80.txt", "the name has no form in GBK"},
        {"bad\xff.txt", "the name has no form in GBK"},  // not UTF-8
        {"\xe4\xb8\x84.txt",
         "a character's second GBK byte is a capital ASCII letter"},    // U+4E04, 81 41
        {"\xe4\xb9\x97.txt", "a character's second GBK byte is '\\'"},  // U+4E57, 81 5C
    };
    for (const Refused& r : refused) {
        put(game, r.name, "x");
        EXPECT_FALSE(publish("r3")) << r.name;
        EXPECT_TRUE(saidSomething(std::string("error: ") + r.name + ": " + r.message)) << r.name;
        EXPECT_EQ(liveRelease(), "r2");
        fs::remove(fs::path(game.file(r.name)));
    }
    // The client escapes what a request path cannot hold raw: a space, '%' and '#' travel.
    put(game, "数据/my file #1 100%.txt", "spaced");
    ASSERT_TRUE(publish("r3", {"--release-copies"}));
    EXPECT_TRUE(fileExists(channel() + "r3/\xca\xfd\xbe\xdd/my file #1 100%.txt"));
    EXPECT_TRUE(verify());
}

TEST_F(Publish, VerifyNamesEveryFault) {
    const std::string good =
        "<s3ver><programe>"
        "<file ver=\"1\" name=\"a.bin\" file=\"a.bin\"/>"
        "<file ver=\"1\" name=\"d/B.txt\" file=\"d/b.txt\" path=\"d\"/>"
        "</programe></s3ver>";
    struct Case {
        const char* fault;
        std::function<void(const std::string& release)> breakTree;
        std::uint64_t maxFileSize;
        const char* message;  // empty: no fault
    };
    const Case cases[] = {
        {"none", [](const std::string&) {}, PACKAGE_MAX_SIZE, ""},
        {"no config.xml",
         [](const std::string& release) { fs::remove(fs::path(release + "../config.xml")); },
         PACKAGE_MAX_SIZE, "cannot read"},
        {"config names a missing release",
         [](const std::string& release) {
             writeFile(release + "../config.xml",
                       "<s3config><filever><version id='r9'/></filever></s3config>");
         },
         PACKAGE_MAX_SIZE, "names release r9, but"},
        {"config names none",
         [](const std::string& release) { writeFile(release + "../config.xml", "<s3config/>"); },
         PACKAGE_MAX_SIZE, "names no release"},
        {"manifest not XML",
         [](const std::string& release) { writeFile(release + "s3ver.dat", "<s3ver><programe>"); },
         PACKAGE_MAX_SIZE, "is not a manifest"},
        {"missing package",
         [](const std::string& release) { fs::remove(fs::path(release + "a.bin")); },
         PACKAGE_MAX_SIZE, "item a.bin: package"},
        {"cut package",
         [](const std::string& release) {
             fs::resize_file(fs::path(release + "a.bin"),
                             fs::file_size(fs::path(release + "a.bin")) - 9);
         },
         PACKAGE_MAX_SIZE, "item a.bin: the package's length is not the manifest's size"},
        {"cut package, no digest stated",
         [good](const std::string& release) {
             writeFile(release + "s3ver.dat", good);
             fs::resize_file(fs::path(release + "a.bin"),
                             fs::file_size(fs::path(release + "a.bin")) - 9);
         },
         PACKAGE_MAX_SIZE, "a.bin does not decode to its stated size"},
        {"swapped package",
         [](const std::string& release) {
             writeFile(release + "a.bin", readFile(release + "d/b.txt"));
         },
         PACKAGE_MAX_SIZE, "item a.bin: the package's length is not the manifest's size"},
        {"package of the same length, another byte",
         [](const std::string& release) {
             std::string package = readFile(release + "a.bin");
             package.back() = static_cast<char>(package.back() ^ 1);
             writeFile(release + "a.bin", package);
         },
         PACKAGE_MAX_SIZE, "item a.bin: the package's SHA-256 is not the manifest's"},
        {"name the client leaves out",
         [good](const std::string& release) {
             std::string text = good;
             text.insert(text.find("</programe>"),
                         "<file ver=\"1\" name=\"up\" file=\"up\" path=\"..\"/>");
             writeFile(release + "s3ver.dat", text);
         },
         PACKAGE_MAX_SIZE, "item \"up\": the client leaves it out (parent directory component)"},
        {"letter case clash",
         [good](const std::string& release) {
             std::string text = good;
             text.insert(text.find("</programe>"),
                         "<file ver=\"1\" name=\"A.bin\" file=\"A.bin\"/>");
             writeFile(release + "s3ver.dat", text);
         },
         PACKAGE_MAX_SIZE, "items a.bin and A.bin clash in letter case: both are served as a.bin"},
        {"install clash",
         [good](const std::string& release) {
             std::string text = good;
             text.insert(text.find("</programe>"),
                         "<file ver=\"1\" name=\"x\" file=\"e/b.txt\" path=\"D\"/>");
             writeFile(release + "s3ver.dat", text);
         },
         PACKAGE_MAX_SIZE, "items d/B.txt and x clash in letter case: both install as d/b.txt"},
        {"a file where a folder is needed",
         [good](const std::string& release) {
             std::string text = good;
             text.insert(text.find("</programe>"),
                         "<file ver=\"1\" name=\"x\" file=\"d/b.txt\" path=\"A.bin/sub\"/>");
             writeFile(release + "s3ver.dat", text);
         },
         PACKAGE_MAX_SIZE,
         "items a.bin and x clash: a.bin installs as a.bin, which x needs as a folder "
         "(a.bin/sub/b.txt)"},
        {"dot components in the request",
         [good](const std::string& release) {
             std::string text = good;
             text.insert(text.find("</programe>"),
                         "<file ver=\"1\" name=\"x\" file=\"../r1/a.bin\"/>");
             writeFile(release + "s3ver.dat", text);
         },
         PACKAGE_MAX_SIZE, "item x: '.', '..' and empty components"},
        {"name listed twice",
         [good](const std::string& release) {
             std::string text = good;
             text.insert(text.find("</programe>"),
                         "<file ver=\"2\" name=\"a.bin\" file=\"a.bin\"/>");
             writeFile(release + "s3ver.dat", text);
         },
         PACKAGE_MAX_SIZE, "item a.bin is listed twice"},
        {"space, '%' and '#' in a name",
         [good](const std::string& release) {
             std::string text = good;
             text.insert(text.find("</programe>"),
                         "<file ver=\"1\" name=\"a b\" file=\"a #1 100%\"/>");
             writeFile(release + "s3ver.dat", text);
             fs::copy_file(fs::path(release + "a.bin"), fs::path(release + "a #1 100%"));
         },
         PACKAGE_MAX_SIZE, ""},
        {"size without sha256",
         [good](const std::string& release) {
             std::string text = good;
             const std::string size = std::to_string(fs::file_size(fs::path(release + "a.bin")));
             text.replace(text.find("file=\"a.bin\""), 12, "file=\"a.bin\" size=\"" + size + "\"");
             writeFile(release + "s3ver.dat", text);
         },
         PACKAGE_MAX_SIZE, "item \"a.bin\": the client leaves it out"},
        {"digest written by hand",
         [good](const std::string& release) {
             std::string text = good;
             const std::string package = readFile(release + "a.bin");
             text.replace(text.find("file=\"a.bin\""), 12,
                          "file=\"a.bin\" size=\"" + std::to_string(package.size()) +
                              "\" sha256=\"" + sha256Hex(package) + "\"");
             writeFile(release + "s3ver.dat", text);
         },
         PACKAGE_MAX_SIZE, ""},
        {"over the limit", [](const std::string&) {}, 5000,
         "item a.bin: 5000 bytes; the client unpacks files of at most 4999 bytes"},
    };
    put(game, "a.bin", sample(5000, 50));
    put(game, "d/B.txt", "b");
    for (const Case& c : cases) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        ASSERT_TRUE(publish("r1"));
        toReleaseFolderLayout("r1");
        c.breakTree(channel() + "r1/");
        // The cases write the manifest by hand: its compressed copy, whose faults have a test
        // of their own, would no longer hold.
        fs::remove(fs::path(channel() + "r1/s3ver.dat.gz"));
        EXPECT_EQ(verify(c.maxFileSize), *c.message == 0) << c.fault;
        if (*c.message) {
            EXPECT_TRUE(saidSomething(c.message))
                << c.fault << ": " << (said.empty() ? "" : said[0]);
        } else {
            EXPECT_TRUE(said.empty()) << c.fault;
        }
        for (const std::string& text : said) {
            EXPECT_EQ(text.rfind("error: ", 0), 0u) << text;
        }
    }
}

TEST_F(Publish, EveryEntryStatesItsPackagesSizeAndSha256) {
    put(game, "same.bin", sample(40000, 70));
    put(game, "changes.bin", sample(40000, 71));
    put(game, "empty.txt", "");
    ASSERT_TRUE(publish("r1"));
    put(game, "changes.bin", sample(40000, 72));
    ASSERT_TRUE(publish("r2"));
    ASSERT_EQ(summary.unchanged, 2);
    for (const char* version : {"r1", "r2"}) {
        const ManifestList list = manifest(version);
        ASSERT_EQ(list.size(), 3u);
        for (const ManifestEntry& entry : list) {
            // The reused packages of r2 included: the digest is that of the bytes served.
            const std::string package = readFile(packagePath(version, entry));
            EXPECT_EQ(entry.size, package.size()) << version << " " << entry.name;
            EXPECT_EQ(entry.sha256, sha256Hex(package)) << version << " " << entry.name;
        }
    }
    EXPECT_EQ(summary.bytesOut, entryOf("r2", "same.bin").size + entryOf("r2", "changes.bin").size +
                                    entryOf("r2", "empty.txt").size);
    // Unsigned: no serial, no expiry, no signature file.
    const ReleaseStamp unsigned2 = stamp("r2");
    EXPECT_FALSE(unsigned2.hasSerial);
    EXPECT_FALSE(unsigned2.hasExpires);
    EXPECT_FALSE(fileExists(channel() + "r2/s3ver.dat.sig"));
    EXPECT_TRUE(summary.keyId.empty());
    EXPECT_TRUE(verify());
}

TEST_F(Publish, SignedReleaseHoldsOnlyForItsKey) {
    put(game, "a.bin", sample(3000, 73));
    ASSERT_TRUE(publish("r1", {"--sign-key", testKeyPath("first.pem")}));
    EXPECT_EQ(liveRelease(), "r1");
    EXPECT_EQ(signatureFault("r1", testKeys({"first"})), nullptr);
    EXPECT_EQ(signatureFault("r1", testKeys({"second", "first"})), nullptr);
    EXPECT_NE(signatureFault("r1", testKeys({"second"})), nullptr);
    EXPECT_EQ(summary.keyId, testKeys({"first"})[0].id);
    EXPECT_EQ(summary.serial, 1u);
    EXPECT_EQ(summary.expires, 0);
    const ReleaseStamp first = stamp("r1");
    EXPECT_TRUE(first.hasSerial);
    EXPECT_EQ(first.serial, 1u);
    EXPECT_FALSE(first.hasExpires);
    // Nothing beside the manifest, its compressed copy and its signature; the package is in
    // the store.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(channel() + "r1"))) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"s3ver.dat", "s3ver.dat.gz", "s3ver.dat.sig"}));
    EXPECT_TRUE(verify(PACKAGE_MAX_SIZE, testKeys({"first"})));
}

TEST_F(Publish, SerialGrowsAboveEveryReleaseOfTheTree) {
    put(game, "a.bin", sample(3000, 74));
    const std::string key = testKeyPath("second.pem");
    const std::string max = "9223372036854775807";
    struct Step {
        const char* version;
        std::vector<std::string> args;
        const char* before;    // done to the tree first
        std::uint64_t serial;  // the new release's; 0: unsigned
        const char* message;   // empty: published
    } steps[] = {
        {"r1", {}, "", 0, ""},                   // unsigned: no serial
        {"r2", {"--sign-key", key}, "", 1, ""},  // none before it: 1
        {"r3", {"--sign-key", key}, "", 2, ""},  // the highest + 1
        {"r4",
         {"--sign-key", key, "--serial", "2"},
         "",
         0,
         "--serial 2 is not above the highest serial this tree has published, 2 (release r3)"},
        {"r4", {"--sign-key", key, "--serial", "1"}, "", 0, "is not above"},
        {"r4", {"--sign-key", key, "--serial", "10"}, "", 10, ""},
        // config.xml pointed back by hand: still above r4's.
        {"r5", {"--sign-key", key}, "point back to r3", 11, ""},
        {"r6", {"--sign-key", key, "--serial", "11"}, "", 0, "11 (release r5)"},
        {"r6", {"--sign-key", key}, "", 12, ""},
        // The releases with the highest serials deleted: the history file keeps it.
        {"r7",
         {"--sign-key", key, "--serial", "12"},
         "point back to r3, delete r4 r5 r6",
         0,
         "12 (the history file)"},
        {"r7", {"--sign-key", key}, "", 13, ""},
        // Unsigned over a signed tree, refused without --unsigned.
        {"r8",
         {},
         "",
         0,
         "error: the tree's releases are signed, up to serial 13 (release r7), and clients "
         "built with signing keys refuse an unsigned release: give --sign-key KEY.pem, or "
         "--unsigned to publish it unsigned all the same"},
        {"r8", {"--unsigned"}, "", 0, ""},
        {"r9", {"--unsigned"}, "", 0, ""},
        {"r10", {"--sign-key", key}, "", 14, ""},
        // The highest serial --serial takes; the next one is still there.
        {"r11", {"--sign-key", key, "--serial", max}, "", INT64_MAX, ""},
        {"r12", {"--sign-key", key}, "", 9223372036854775808ull, ""},
    };
    for (const Step& step : steps) {
        const std::string before = step.before;
        if (before.rfind("point back to r3", 0) == 0) {
            writeFile(channel() + "config.xml",
                      "<s3config><filever><version id='r3'/></filever></s3config>");
        }
        for (const char* old : {"r4", "r5", "r6"}) {
            if (before.find("delete") != std::string::npos &&
                before.find(old) != std::string::npos) {
                fs::remove_all(fs::path(channel() + old));
            }
        }
        const std::string live = liveRelease();
        const auto tree = treeContent();
        const bool published = publish(step.version, step.args);
        EXPECT_EQ(published,
                  *step.message == 0 || step.args == std::vector<std::string>{"--unsigned"})
            << step.version;
        if (!published) {
            EXPECT_TRUE(saidSomething(step.message)) << step.version << ": " << said[0];
            EXPECT_EQ(treeContent(), tree) << step.version;
            EXPECT_EQ(liveRelease(), live);
            continue;
        }
        EXPECT_EQ(liveRelease(), step.version);
        const ReleaseStamp read = stamp(step.version);
        EXPECT_EQ(read.hasSerial ? read.serial : 0, step.serial) << step.version;
        EXPECT_EQ(summary.serial, step.serial) << step.version;
        EXPECT_EQ(saidSomething("is not signed, though the tree's releases are"),
                  step.serial == 0 && std::string(step.version) != "r1")
            << step.version;
    }
}

// verify: a live serial not above another release's, or below the history file's, which
// clients that took that release refuse.
TEST_F(Publish, VerifyFindsSerialsThatGoBack) {
    struct Case {
        const char* fault;
        std::function<void()> breakTree;
        const char* message;  // empty: no fault
    };
    const Case cases[] = {
        {"none", [] {}, ""},
        {"config.xml pointed back", [&] { pointTo("r1"); },
         "the live release r1 has serial 1, not above serial 2 of release r2: clients that took "
         "that one refuse this one"},
        {"pointed back, r2 deleted",
         [&] {
             pointTo("r1");
             fs::remove_all(fs::path(channel() + "r2"));
         },
         "the live release r1 has serial 1, not above serial 2 of the history file"},
        {"the live release copied",
         [&] { fs::copy(fs::path(channel() + "r2"), fs::path(channel() + "r3")); },
         "the live release r2 has serial 2, not above serial 2 of release r3"},
        {"an older unsigned release", [&] { fs::remove_all(fs::path(channel() + "r1")); }, ""},
    };
    put(game, "a.bin", sample(3000, 111));
    for (const Case& c : cases) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        ASSERT_TRUE(publish("r0"));
        ASSERT_TRUE(publish("r1", {"--sign-key", testKeyPath("first.pem")}));
        ASSERT_TRUE(publish("r2", {"--sign-key", testKeyPath("first.pem")}));
        c.breakTree();
        expectVerdict(verify(PACKAGE_MAX_SIZE, testKeys({"first"})), c.fault, c.message);
    }
}

TEST_F(Publish, ExpiresDaysFromNow) {
    put(game, "a.bin", sample(3000, 75));
    const std::int64_t before = platform::clockNow().seconds;
    ASSERT_TRUE(publish("r1", {"--sign-key", testKeyPath("first.pem"), "--expires-days", "30"}));
    const std::int64_t after = platform::clockNow().seconds;
    const ReleaseStamp read = stamp("r1");
    ASSERT_TRUE(read.hasExpires);
    EXPECT_GE(read.expires, before + 30 * 86400);
    EXPECT_LE(read.expires, after + 30 * 86400);
    EXPECT_EQ(summary.expires, read.expires);
    EXPECT_TRUE(verify(PACKAGE_MAX_SIZE, testKeys({"first"})));
}

TEST_F(Publish, UnusableSigningKeyIsRefusedBeforeAnythingIsWritten) {
    put(game, "a.bin", sample(3000, 76));
    ASSERT_TRUE(publish("r1"));
    writeFile(out.file("garbage.pem"),
              "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    writeFile(out.file("large.pem"), std::string(1 << 20, 'A'));
    struct Case {
        std::string key;
        const char* message;
    } cases[] = {
        {out.file("missing.pem"), "cannot read the signing key"},
        {out.file("large.pem"), "is not an ECDSA P-256 private key"},
        {testKeyPath("first.pub.pem"), "is not an ECDSA P-256 private key"},
        {out.file("garbage.pem"), "is not an ECDSA P-256 private key"},
    };
    for (const Case& c : cases) {
        const auto before = treeContent();
        EXPECT_FALSE(publish("r2", {"--sign-key", c.key})) << c.key;
        EXPECT_TRUE(saidSomething(c.message)) << c.key;
        EXPECT_EQ(said.size(), 1u) << c.key;  // refused first, before the files are looked at
        EXPECT_EQ(treeContent(), before) << c.key;
    }
}

TEST_F(Publish, VerifyChecksTheSignatureWithTheKeysGiven) {
    put(game, "a.bin", sample(3000, 77));
    platform::P256PrivateKey key;
    platform::P256PublicKey publicKey;
    std::string error;
    ASSERT_TRUE(readPrivateKeyFile(testKeyPath("first.pem"), key, publicKey, error)) << error;
    // Writes `manifest` as r1's and signs it with the first key.
    auto resign = [&](const std::string& release, const std::string& manifest) {
        writeFile(release + "s3ver.dat", manifest);
        writeFile(release + "s3ver.dat.sig",
                  signManifest(manifest.data(), manifest.size(), key, publicKey));
    };
    struct Case {
        const char* fault;
        std::function<void(const std::string& release)> breakTree;
        std::vector<std::string> keys;
        const char* message;  // empty: no fault
    };
    const Case cases[] = {
        {"none", [](const std::string&) {}, {"first"}, ""},
        {"another key also held", [](const std::string&) {}, {"unknown", "first"}, ""},
        {"signed by a key not given",
         [](const std::string&) {},
         {"second"},
         "signed by a key this build does not hold"},
        {"manifest altered",
         [](const std::string& release) {
             std::string manifest = readFile(release + "s3ver.dat");
             manifest.replace(manifest.find("ver=\"1\""), 7, "ver=\"2\"");
             writeFile(release + "s3ver.dat", manifest);
         },
         {"first"},
         "the signature does not match the manifest"},
        {"no signature file",
         [](const std::string& release) { fs::remove(fs::path(release + "s3ver.dat.sig")); },
         {"first"},
         "the release is not signed"},
        {"damaged signature file",
         [](const std::string& release) { writeFile(release + "s3ver.dat.sig", "key-id: x\n"); },
         {"first"},
         "the signature file is damaged"},
        {"signed, without a serial",
         [&](const std::string& release) {
             std::string manifest = readFile(release + "s3ver.dat");
             manifest.replace(manifest.find(" serial=\"1\""), 11, "");
             resign(release, manifest);
         },
         {"first"},
         "the release has no serial"},
        {"signed, expired",
         [&](const std::string& release) {
             std::string manifest = readFile(release + "s3ver.dat");
             manifest.replace(manifest.find("serial=\"1\""), 10,
                              "serial=\"1\" expires=\"2001-01-01T00:00:00Z\"");
             resign(release, manifest);
         },
         {"first"},
         "the release has expired (2001-01-01T00:00:00Z)"},
        {"signed, an item without a digest",
         [&](const std::string& release) {
             std::string manifest = readFile(release + "s3ver.dat");
             const std::size_t size = manifest.find(" size=");
             manifest.erase(size, manifest.find(" sha256=") + 74 - size);
             resign(release, manifest);
         },
         {"first"},
         "an item has no size and sha256 (a.bin)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        ASSERT_TRUE(publish("r1", {"--sign-key", testKeyPath("first.pem")}));
        c.breakTree(channel() + "r1/");
        // The cases write the manifest by hand: its compressed copy, whose faults have a test
        // of their own, would no longer hold.
        fs::remove(fs::path(channel() + "r1/s3ver.dat.gz"));
        expectVerdict(verify(PACKAGE_MAX_SIZE, testKeys(c.keys)), c.fault, c.message);
    }
    // Without keys the signature is not looked at; an unsigned release fails with them.
    fs::remove(fs::path(channel() + "r1/s3ver.dat.sig"));
    EXPECT_TRUE(verify());
    fs::remove_all(fs::path(out.path() + "tlm"));
    ASSERT_TRUE(publish("r1"));
    EXPECT_FALSE(verify(PACKAGE_MAX_SIZE, testKeys({"first"})));
    EXPECT_TRUE(saidSomething("the release is not signed"));
}

TEST(PublishKeys, NewKeyPairSignsAndVerifies) {
    TempDir dir;
    const std::string path = dir.file("release.pem");
    std::string keyId;
    std::string error;
    ASSERT_TRUE(writeNewKeyPair(path, keyId, error)) << error;
    ASSERT_EQ(publicKeyPath(path), dir.file("release.pub.pem"));
    SigningKeys keys;
    ASSERT_TRUE(addSigningKey(readFile(dir.file("release.pub.pem")), keys));
    EXPECT_EQ(keys[0].id, keyId);
    EXPECT_EQ(keyId.size(), 16u);
    platform::P256PrivateKey key;
    platform::P256PublicKey publicKey;
    ASSERT_TRUE(readPrivateKeyFile(path, key, publicKey, error)) << error;
    const std::string manifest = "<s3ver serial=\"1\"><programe/></s3ver>";
    const std::string signature = signManifest(manifest.data(), manifest.size(), key, publicKey);
    std::string detail;
    EXPECT_EQ(signatureProblem(keys, manifest.data(), manifest.size(), signature.data(),
                               signature.size(), detail),
              nullptr);
    EXPECT_NE(signatureProblem(testKeys({"first"}), manifest.data(), manifest.size(),
                               signature.data(), signature.size(), detail),
              nullptr);
#ifndef _WIN32
    EXPECT_EQ(fs::status(fs::path(path)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    // A second key pair never replaces the first, nor finishes half when one file exists.
    const std::string privateText = readFile(path);
    const std::string publicText = readFile(dir.file("release.pub.pem"));
    std::string otherId;
    EXPECT_FALSE(writeNewKeyPair(path, otherId, error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_EQ(readFile(path), privateText);
    EXPECT_EQ(readFile(dir.file("release.pub.pem")), publicText);
    writeFile(dir.file("other.pub.pem"), "x");
    EXPECT_FALSE(writeNewKeyPair(dir.file("other.pem"), otherId, error));
    EXPECT_FALSE(fileExists(dir.file("other.pem")));
    EXPECT_EQ(readFile(dir.file("other.pub.pem")), "x");
}

TEST(PublishKeys, PublicKeyPath) {
    EXPECT_EQ(publicKeyPath("keys/release.pem"), "keys/release.pub.pem");
    EXPECT_EQ(publicKeyPath("release.key"), "release.key.pub.pem");
    EXPECT_EQ(publicKeyPath(".pem"), ".pem.pub.pem");
}

TEST(PublishKeys, PublicKeyFiles) {
    SigningKeys keys;
    std::string error;
    ASSERT_TRUE(readPublicKeyFiles({testKeyPath("first.pub.pem"), testKeyPath("second.pub.pem")},
                                   keys, error))
        << error;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].id, testKeys({"first"})[0].id);
    TempDir dir;
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {dir.file("missing.pub.pem"), "cannot read the key"},
        {testKeyPath("first.pem"), "is not an ECDSA P-256 public key"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(readPublicKeyFiles({testKeyPath("first.pub.pem"), c.path}, keys, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(Publish, KeygenKeySignsAReleaseThatVerifies) {
    TempDir keys;
    std::string keyId;
    std::string error;
    ASSERT_TRUE(writeNewKeyPair(keys.file("k.pem"), keyId, error)) << error;
    put(game, "a.bin", sample(2000, 78));
    ASSERT_TRUE(publish("r1", {"--sign-key", keys.file("k.pem")}));
    EXPECT_EQ(summary.keyId, keyId);
    SigningKeys read;
    ASSERT_TRUE(readPublicKeyFiles({keys.file("k.pub.pem")}, read, error)) << error;
    EXPECT_TRUE(verify(PACKAGE_MAX_SIZE, read));
}

TEST(PublishProgress, Figures) {
    struct Case {
        std::uint64_t filesDone, filesTotal, bytesDone, bytesTotal;
        double elapsed;
        int percent;
        double rate;
        std::int64_t left;
    } cases[] = {
        {0, 10, 0, 1000, 0, 0, 0, -1},         // nothing done, no time yet
        {0, 10, 0, 1000, 5, 0, 0, -1},         // time but nothing done: unknown
        {5, 10, 500, 1000, 10, 50, 50, 10},    // half in 10 s: 10 s more
        {1, 10, 999, 1000, 3, 99, 333, 1},     // rounds down, time left rounds up
        {10, 10, 1000, 1000, 4, 100, 250, 0},  // done
        {3, 6, 0, 0, 2, 50, 0, 2},             // only empty files: by files
        {0, 0, 0, 0, 0, 100, 0, 0},            // an empty game
        {1, 2, UINT64_MAX / 2, UINT64_MAX, 1, 50, UINT64_MAX / 2.0, 1},  // no overflow
    };
    for (const Case& c : cases) {
        PublishProgressState state;
        state.filesDone = c.filesDone;
        state.filesTotal = c.filesTotal;
        state.bytesDone = c.bytesDone;
        state.bytesTotal = c.bytesTotal;
        const ProgressFigures figures = progressFigures(state, c.elapsed);
        EXPECT_EQ(figures.percent, c.percent) << c.bytesDone << "/" << c.bytesTotal;
        EXPECT_NEAR(figures.bytesPerSecond, c.rate, c.rate * 1e-3 + 1) << c.bytesDone;
        EXPECT_EQ(figures.secondsLeft, c.left) << c.bytesDone << " " << c.elapsed;
    }
}

TEST(PublishProgress, Line) {
    struct Case {
        double bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KiB"},
                 {1536 * 1024, "1.5 MiB"},
                 {3.0 * (1ull << 40), "3.0 TiB"}};
    for (const Case& c : sizes) {
        EXPECT_EQ(formatBytes(c.bytes), c.text);
    }
    struct Duration {
        std::int64_t seconds;
        const char* text;
    } durations[] = {{0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {3599, "59:59"}, {3723, "1:02:03"}};
    for (const Duration& d : durations) {
        EXPECT_EQ(formatDuration(d.seconds), d.text);
    }
    PublishProgressState state;
    state.filesDone = 3;
    state.filesTotal = 12;
    state.bytesDone = 1 << 20;
    state.bytesTotal = 4 << 20;
    EXPECT_EQ(progressBarLine(state, 2, 8),
              "[##......]  25% 3/12 files 1.0 MiB/4.0 MiB 512.0 KiB/s 0:06 left");
    EXPECT_EQ(progressBarLine(state, 0, 4),
              "[#...]  25% 3/12 files 1.0 MiB/4.0 MiB 0 B/s --:-- left");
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
    const char* bogus[] = {"p", "--bogus", "x"};
    EXPECT_FALSE(parsePublishArguments(3, bogus, options, error));
    EXPECT_EQ(error, "unknown option --bogus");
    const char* platform[] = {
        "p", "--game", "g", "--out", "o", "--version", "v1", "--client-platform", "win32"};
    EXPECT_FALSE(parsePublishArguments(9, platform, options, error));
    EXPECT_EQ(error, "--client-platform wants windows, windows-x64 or linux, got win32");
    const char* noValue[] = {"p", "--version"};
    EXPECT_FALSE(parsePublishArguments(2, noValue, options, error));
    EXPECT_EQ(error, "missing value after --version");
    const char* badMap[] = {"p", "--path-map", "nodir"};
    EXPECT_FALSE(parsePublishArguments(3, badMap, options, error));
    EXPECT_NE(error.find("GLOB=DIR"), std::string::npos);

    struct Jobs {
        const char* value;
        unsigned threads;  // 0: refused
    } jobs[] = {{"1", 1}, {"16", 16}, {"256", 256}, {"0", 0}, {"257", 0}, {"x", 0}, {"-2", 0}};
    for (const Jobs& j : jobs) {
        PublishOptions parsed;
        const char* argv[] = {"p", "--game", "g", "--out", "o", "--version", "v1", "-j", j.value};
        EXPECT_EQ(parsePublishArguments(9, argv, parsed, error), j.threads != 0) << j.value;
        if (j.threads != 0) {
            EXPECT_EQ(parsed.threads, j.threads);
        }
    }
    VerifyOptions verifyOptions;
    const char* verifyArgs[] = {"--key", "a.pem", "--max-file-size", "500", "--key", "b.pem"};
    EXPECT_TRUE(parseVerifyArguments(6, verifyArgs, verifyOptions, error));
    EXPECT_EQ(verifyOptions.maxFileSize, 500u);
    EXPECT_EQ(verifyOptions.keyFiles, (std::vector<std::string>{"a.pem", "b.pem"}));
    EXPECT_FALSE(parseVerifyArguments(1, verifyArgs, verifyOptions, error));
    EXPECT_FALSE(parseVerifyArguments(3, verifyArgs + 2, verifyOptions, error));
    const char* unknown[] = {"--jobs", "2"};
    EXPECT_FALSE(parseVerifyArguments(2, unknown, verifyOptions, error));
}

TEST(PublishArguments, Signing) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // empty: accepted
        std::uint64_t serial;
        unsigned expiresDays;
    } cases[] = {
        {{"--sign-key", "k.pem"}, "", 0, 0},
        {{"--sign-key", "k.pem", "--serial", "7", "--expires-days", "30"}, "", 7, 30},
        {{"--sign-key", "k.pem", "--serial", "9223372036854775807"}, "", INT64_MAX, 0},
        {{"--sign-key", "k.pem", "--serial", "9223372036854775808"}, "--serial wants", 0, 0},
        {{"--sign-key", "k.pem", "--serial", "18446744073709551615"}, "--serial wants", 0, 0},
        {{"--unsigned", "--sign-key", "k.pem"}, "exclude each other", 0, 0},
        {{"--sign-key", "k.pem", "--expires-days", "36500"}, "", 0, 36500},
        {{"--sign-key", "k.pem", "--serial", "0"}, "--serial wants a number from 1 to", 0, 0},
        {{"--sign-key", "k.pem", "--serial", "x"}, "--serial wants a number from 1 to", 0, 0},
        {{"--sign-key", "k.pem", "--expires-days", "0"}, "--expires-days wants", 0, 0},
        {{"--sign-key", "k.pem", "--expires-days", "36501"}, "--expires-days wants", 0, 0},
        {{"--serial", "7"}, "give --sign-key too", 0, 0},
        {{"--expires-days", "30"}, "give --sign-key too", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"p", "--game", "g", "--out", "o", "--version", "v1"};
        for (const std::string& arg : c.args) {
            argv.push_back(arg.c_str());
        }
        PublishOptions options;
        std::string error;
        const bool parsed =
            parsePublishArguments(static_cast<int>(argv.size()), argv.data(), options, error);
        EXPECT_EQ(parsed, *c.error == 0) << c.args.back();
        if (parsed) {
            EXPECT_EQ(options.signKey, "k.pem");
            EXPECT_EQ(options.serial, c.serial);
            EXPECT_EQ(options.expiresDays, c.expiresDays);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    PublishOptions options;
    std::string error;
    const char* unsignedArgs[] = {"p", "--game",    "g",  "--out",
                                  "o", "--version", "v1", "--unsigned"};
    ASSERT_TRUE(parsePublishArguments(8, unsignedArgs, options, error)) << error;
    EXPECT_TRUE(options.allowUnsigned);
    EXPECT_TRUE(options.signKey.empty());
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

// ---- The object store, patches, verify of a served tree, the upload.

// Why the patch tests cannot run here; empty when they can.
std::string patchesSkip() {
#ifdef _WIN32
    return "xdelta3 is a Linux program: under wine the publisher makes no patches";
#else
    static const bool present = std::system("xdelta3 -V >/dev/null 2>&1") == 0;
    return present ? "" : "xdelta3 is not installed (scripts/deps installs it)";
#endif
}

// Sets (or with null, removes) a variable of the process's environment.
void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// `base` with a few bytes changed: a small edit.
std::string edited(std::string base, unsigned seed) {
    for (std::size_t at = seed % 97; at < base.size(); at += base.size() / 3 + 1) {
        base[at] = static_cast<char>('a' + seed % 26);
    }
    return base;
}

// Every object file under the channel's store, with its bytes.
std::map<std::string, std::string> objectsOf(const std::string& channel) {
    std::map<std::string, std::string> objects;
    if (!fs::exists(fs::path(channel + "objects"))) {
        return objects;
    }
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(channel + "objects"))) {
        if (entry.is_regular_file()) {
            objects[entry.path().lexically_relative(fs::path(channel)).generic_string()] =
                readFile(entry.path().string());
        }
    }
    return objects;
}

TEST_F(Publish, StoreTakesOnlyNewObjects) {
    put(game, "a.bin", sample(20000, 200));
    put(game, "copy.bin", sample(20000, 200));
    put(game, "b.bin", sample(20000, 201));
    put(game, "empty.txt", "");
    ASSERT_TRUE(publish("r1", {"--patch-releases", "0"}));
    // Identical contents share one object.
    EXPECT_EQ(entryOf("r1", "a.bin").object, entryOf("r1", "copy.bin").object);
    const auto first = objectsOf(channel());
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(summary.objectsAdded, 3);
    for (const ManifestEntry& entry : manifest("r1")) {
        EXPECT_EQ(sha256Hex(first.at(entry.object)), entry.sha256) << entry.name;
    }

    put(game, "b.bin", sample(20000, 202));
    put(game, "new.bin", sample(20000, 200));  // a content the store holds
    ASSERT_TRUE(publish("r2", {"--patch-releases", "0"}));
    const auto second = objectsOf(channel());
    EXPECT_EQ(summary.objectsAdded, 1);
    EXPECT_EQ(summary.objectBytesAdded, entryOf("r2", "b.bin").size);
    ASSERT_EQ(second.size(), 4u);
    for (const auto& object : first) {
        EXPECT_EQ(second.at(object.first), object.second) << object.first;
    }
    EXPECT_EQ(entryOf("r2", "new.bin").object, entryOf("r1", "a.bin").object);
    EXPECT_EQ(summary.addedNames, std::vector<std::string>{"new.bin"});
    expectRoundTrip("r2", {{"a.bin", "a.bin"},
                           {"b.bin", "b.bin"},
                           {"copy.bin", "copy.bin"},
                           {"empty.txt", "empty.txt"},
                           {"new.bin", "new.bin"}});
    // Nothing new: nothing added.
    ASSERT_TRUE(publish("r3", {"--patch-releases", "0"}));
    EXPECT_EQ(summary.objectsAdded, 0);
    EXPECT_EQ(objectsOf(channel()), second);
    EXPECT_TRUE(verify());
}

// A tree published before the store: its packages are taken into the store as they are, and
// the next release keeps their versions.
TEST_F(Publish, TreeInTheReleaseFolderLayoutMovesToTheStore) {
    put(game, "same.bin", sample(30000, 210));
    put(game, "changes.bin", sample(30000, 211));
    ASSERT_TRUE(publish("r1", {"--patch-releases", "0"}));
    toReleaseFolderLayout("r1");
    fs::remove_all(fs::path(channel() + "objects"));
    EXPECT_TRUE(verify());
    put(game, "changes.bin", sample(30000, 212));
    ASSERT_TRUE(publish("r2", {"--patch-releases", "0"}));
    EXPECT_EQ(summary.unchanged, 1);
    EXPECT_EQ(summary.changedNames, std::vector<std::string>{"changes.bin"});
    const ManifestEntry same = entryOf("r2", "same.bin");
    EXPECT_EQ(same.version, 1);
    EXPECT_EQ(same.sha256, sha256Hex(readFile(channel() + "r1/same.bin")));
    EXPECT_EQ(readFile(channel() + same.object), readFile(channel() + "r1/same.bin"));
    EXPECT_TRUE(verify());
}

TEST_F(Publish, ReleaseCopiesForUpdatersWithoutTheStore) {
    put(game, "data/a.bin", sample(20000, 220));
    put(game, "b.bin", "b");
    ASSERT_TRUE(publish("r1", {"--release-copies", "--patch-releases", "0"}));
    for (const ManifestEntry& entry : manifest("r1")) {
        EXPECT_EQ(readFile(channel() + "r1/" + entry.file), readFile(channel() + entry.object))
            << entry.name;
    }
    EXPECT_TRUE(verify());
    // A copy that is not its entry's package is a fault: older updaters take it.
    const std::string copy = channel() + "r1/b.bin";
    fs::remove(fs::path(copy));
    writeFile(copy, "other bytes");
    EXPECT_FALSE(verify());
    EXPECT_TRUE(saidSomething("item b.bin: the release folder's copy " + copy));
}

TEST(PublishPatches, WorthKeepingBelowSixtyPerCent) {
    const struct {
        std::uint64_t patch, package;
        bool kept;
    } cases[] = {
        {0, 1, true},
        {0, 0, false},
        {59, 100, true},
        {60, 100, false},
        {61, 100, false},
        {5, 9, true},  // 5 < 5.4
        {6, 9, false},
        {2, 4, true},
        {3, 5, false},
        {UINT64_MAX / 5 * 3 - 1, UINT64_MAX / 5 * 5, true},
        {UINT64_MAX / 5 * 3, UINT64_MAX / 5 * 5, false},
        {UINT64_MAX, UINT64_MAX, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(patchWorthKeeping(c.patch, c.package), c.kept) << c.patch << " " << c.package;
    }
}

TEST(PublishPatches, BasesAreTheNewestOlderContents) {
    auto content = [](int version, char digest, std::uint64_t size = 10) {
        StoredContent c;
        c.version = version;
        c.targetSize = size;
        c.targetSha256 = std::string(64, digest);
        c.package = std::string(1, digest) + std::to_string(version);
        return c;
    };
    ManifestEntry entry;
    entry.version = 5;
    entry.targetSha256 = std::string(64, 'e');
    const std::vector<StoredContent> versions = {
        content(1, 'a'), content(2, 'b'),    content(3, 'c'),
        content(4, 'd'), content(3, 'c'),     // the same version in another release
        content(2, 'a'),                      // a rollback: an older content under a later version
        content(4, 'e'),                      // the entry's own content
        content(5, 'f'),                      // not older
        content(6, 'g'), content(1, 'z', 0),  // newer; empty
    };
    const struct {
        unsigned count;
        int version;
        const char* bases;  // digests' first letters, newest first
    } cases[] = {
        {3, 5, "dcb"}, {1, 5, "d"}, {0, 5, ""}, {10, 5, "dcba"}, {3, 3, "ba"}, {3, 1, ""},
    };
    for (const auto& c : cases) {
        entry.version = c.version;
        std::string bases;
        for (const StoredContent& base : choosePatchBases(versions, entry, c.count)) {
            bases += base.targetSha256[0];
        }
        EXPECT_EQ(bases, c.bases) << c.count << " " << c.version;
    }
}

TEST(PublishPatches, EncoderArgumentsMakeDeltasTheDecoderReads) {
    const std::vector<std::string> args = deltaEncoderArguments("B", 1000, "T", "D");
    const std::string joined = [&] {
        std::string text;
        for (const std::string& arg : args) {
            text += arg + " ";
        }
        return text;
    }();
    EXPECT_EQ(joined, "-e -f -q -9 -N -A -S none -D -W 16777216 -B 524288 -s B T D ");
    const struct {
        std::uint64_t base;
        const char* window;
    } windows[] = {
        {0, "524288"},           {524288, "524288"},       {524289, "1048576"},
        {67108865, "134217728"}, {200000000, "268435456"}, {5000000000, "268435456"},
    };
    for (const auto& w : windows) {
        const std::vector<std::string> a = deltaEncoderArguments("B", w.base, "T", "D");
        EXPECT_EQ(a[std::find(a.begin(), a.end(), "-B") - a.begin() + 1], w.window) << w.base;
    }
}

TEST(PublishPatches, MemoReadsBackAndRefusesDamage) {
    TempDir dir;
    PatchMemo memo;
    ASSERT_TRUE(memo.read(dir.path()));  // none yet
    EXPECT_TRUE(memo.empty());
    StoredObject patch;
    patch.size = 42;
    patch.sha256 = std::string(64, 'c');
    memo.add(std::string(64, 'b'), std::string(64, 'a'), patch);
    memo.add(std::string(64, 'a'), std::string(64, 'b'), patch);
    ASSERT_TRUE(memo.write(dir.path()));
    EXPECT_EQ(readFile(dir.file(PATCH_MEMO_NAME)),
              std::string(64, 'a') + " " + std::string(64, 'b') + " 42 " + std::string(64, 'c') +
                  "\n" + std::string(64, 'b') + " " + std::string(64, 'a') + " 42 " +
                  std::string(64, 'c') + "\n");
    PatchMemo back;
    ASSERT_TRUE(back.read(dir.path()));
    StoredObject found;
    ASSERT_TRUE(back.find(std::string(64, 'b'), std::string(64, 'a'), found));
    EXPECT_EQ(found.size, 42u);
    EXPECT_EQ(found.name, "objects/cc/" + std::string(64, 'c'));
    EXPECT_FALSE(back.find(std::string(64, 'a'), std::string(64, 'a'), found));
    const std::string line =
        std::string(64, 'a') + " " + std::string(64, 'b') + " 42 " + std::string(64, 'c');
    for (const std::string& damaged :
         {line, line + "\nx\n", line + " 1\n", "A" + line.substr(1) + "\n",
          line.substr(0, 130) + "-4 " + std::string(64, 'c') + "\n"}) {
        writeFile(dir.file(PATCH_MEMO_NAME), damaged);
        EXPECT_FALSE(back.read(dir.path())) << damaged;
        EXPECT_TRUE(back.empty()) << damaged;
    }
}

TEST_F(Publish, PatchesFromTheOlderContents) {
    const std::string skip = patchesSkip();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const std::string v1 = sample(200000, 230);
    const std::string v2 = edited(v1, 1);
    const std::string v3 = edited(v2, 2);
    put(game, "item.bin", v1);
    put(game, "other.bin", sample(3000, 231));
    ASSERT_TRUE(publish("r1"));
    EXPECT_TRUE(entryOf("r1", "item.bin").patches.empty());
    put(game, "item.bin", v2);
    ASSERT_TRUE(publish("r2"));
    const ManifestEntry second = entryOf("r2", "item.bin");
    ASSERT_EQ(second.patches.size(), 1u);
    EXPECT_EQ(second.patches[0].baseSha256, sha256Hex(v1));
    EXPECT_EQ(summary.patchesMade, 1);
    EXPECT_EQ(summary.downloadBytes, second.size);
    EXPECT_EQ(summary.patchedDownloadBytes, second.patches[0].size);
    EXPECT_LT(second.patches[0].size * 100, second.size);  // a few bytes changed
    put(game, "item.bin", v3);
    ASSERT_TRUE(publish("r3"));
    const ManifestEntry third = entryOf("r3", "item.bin");
    ASSERT_EQ(third.patches.size(), 2u);
    // Newest first; each rebuilds the content from its base, as a client applies it.
    const std::string bases[] = {v2, v1};
    for (std::size_t i = 0; i < 2; ++i) {
        const ManifestPatch& patch = third.patches[i];
        EXPECT_EQ(patch.baseSha256, sha256Hex(bases[i])) << i;
        EXPECT_EQ(patch.object, "objects/" + patch.sha256.substr(0, 2) + "/" + patch.sha256);
        const std::string object = readFile(channel() + patch.object);
        EXPECT_EQ(object.size(), patch.size);
        EXPECT_EQ(sha256Hex(object), patch.sha256);
        writeFile(out.file("base"), bases[i]);
        const DeltaStatus status =
            applyPatchFile(channel() + patch.object, out.file("base"), out.file("rebuilt"));
        ASSERT_EQ(status.result, DELTA_APPLIED) << status.reason;
        EXPECT_TRUE(readFile(out.file("rebuilt")) == v3) << i;
    }
    EXPECT_TRUE(verify());
    // Fewer, and none.
    for (const char* count : {"1", "0"}) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        put(game, "item.bin", v1);
        ASSERT_TRUE(publish("r1", {"--patch-releases", count}));
        put(game, "item.bin", v2);
        ASSERT_TRUE(publish("r2", {"--patch-releases", count}));
        put(game, "item.bin", v3);
        ASSERT_TRUE(publish("r3", {"--patch-releases", count}));
        EXPECT_EQ(entryOf("r3", "item.bin").patches.size(), std::stoul(count)) << count;
        EXPECT_EQ(fileExists(channel() + PATCH_MEMO_NAME), *count != '0') << count;
    }
}

TEST_F(Publish, PatchesOnlyWhereTheyAreSmall) {
    const std::string skip = patchesSkip();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    put(game, "item.bin", sample(100000, 240));
    put(game, "empty.bin", "");
    ASSERT_TRUE(publish("r1"));
    // Unrelated content: a patch would be as large as the package. An empty content and an
    // empty base give none.
    put(game, "item.bin", sample(100000, 241));
    put(game, "empty.bin", "now something");
    ASSERT_TRUE(publish("r2"));
    EXPECT_TRUE(entryOf("r2", "item.bin").patches.empty());
    EXPECT_TRUE(entryOf("r2", "empty.bin").patches.empty());
    EXPECT_EQ(summary.patchesTooLarge, 1);
    EXPECT_EQ(summary.patchesMade, 0);
    EXPECT_EQ(summary.patchedDownloadBytes, summary.downloadBytes);
    EXPECT_EQ(summary.objectsAdded, 2);  // the two packages, no patch
    put(game, "empty.bin", "");
    ASSERT_TRUE(publish("r3"));
    EXPECT_TRUE(entryOf("r3", "empty.bin").patches.empty());
    EXPECT_TRUE(verify());
}

TEST_F(Publish, PatchesMadeOnceAndTheSameWhateverTheThreads) {
    const std::string skip = patchesSkip();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    std::map<std::string, std::string> trees[2];
    const char* threads[] = {"1", "4"};
    for (int run = 0; run < 2; ++run) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        for (unsigned i = 0; i < 8; ++i) {
            put(game, "d/f" + std::to_string(i) + ".bin", sample(30000 + i * 1000, 250 + i));
        }
        ASSERT_TRUE(publish("r1", {"-j", threads[run]}));
        for (unsigned i = 0; i < 8; i += 2) {
            put(game, "d/f" + std::to_string(i) + ".bin",
                edited(sample(30000 + i * 1000, 250 + i), i));
        }
        ASSERT_TRUE(publish("r2", {"-j", threads[run]}));
        EXPECT_EQ(summary.patchesMade, 4);
        trees[run] = treeContent();
    }
    EXPECT_EQ(trees[0], trees[1]);

    // The next releases find the patches made before, in the memo, without the encoder: the
    // unchanged items keep theirs, and a content that comes back gets them again.
    const char* path = std::getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    setEnvironment("PATH", "");
    ASSERT_TRUE(publish("r3"));
    EXPECT_EQ(summary.patchesMade, 0);
    EXPECT_EQ(summary.patchesReused, 4);
    for (unsigned i = 0; i < 8; ++i) {
        const std::string name = "d/f" + std::to_string(i) + ".bin";
        EXPECT_EQ(entryOf("r3", name).patches.size(), entryOf("r2", name).patches.size()) << name;
    }
    // Without the encoder and the memo: no patches, with a note.
    fs::remove(fs::path(channel() + PATCH_MEMO_NAME));
    put(game, "d/f1.bin", edited(sample(31000, 251), 9));
    ASSERT_TRUE(publish("r4"));
    setEnvironment("PATH", savedPath.c_str());
    EXPECT_TRUE(entryOf("r4", "d/f1.bin").patches.empty());
    EXPECT_TRUE(saidSomething("note: xdelta3 cannot be started"));
    EXPECT_TRUE(verify());
    // The XDELTA variable would change the deltas: refused while patches are made.
    setEnvironment("XDELTA", "-n");
    EXPECT_FALSE(publish("r5"));
    EXPECT_TRUE(saidSomething("error: the XDELTA environment variable"));
    EXPECT_TRUE(publish("r5", {"--patch-releases", "0"}));
    setEnvironment("XDELTA", nullptr);
}

TEST_F(Publish, VerifyAppliesEveryPatchToItsBase) {
    const std::string skip = patchesSkip();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const std::string v1 = sample(60000, 260);
    const std::string other = sample(60000, 261);
    struct Case {
        const char* fault;
        std::function<void(ManifestEntry& entry, std::string& manifest)> breakTree;
        const char* message;  // empty: no fault
    };
    const Case cases[] = {
        {"none", [](ManifestEntry&, std::string&) {}, ""},
        {"a patch of another byte",
         [this](ManifestEntry& entry, std::string&) {
             std::string bytes = readFile(channel() + entry.patches[0].object);
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             writeFile(channel() + entry.patches[0].object, bytes);
         },
         "is not the size and sha256 the manifest states"},
        {"a missing patch",
         [this](ManifestEntry& entry, std::string&) {
             fs::remove(fs::path(channel() + entry.patches[0].object));
         },
         "is missing"},
        {"a patch stated for another base",
         [other](ManifestEntry& entry, std::string& manifest) {
             manifest.replace(manifest.find(entry.patches[0].baseSha256), 64, sha256Hex(other));
         },
         "does not apply to its base"},
        {"an object not named after its bytes",
         [this](ManifestEntry& entry, std::string& manifest) {
             const std::string renamed = "objects/00/" + std::string(64, '0');
             fs::create_directories(fs::path(channel() + "objects/00"));
             fs::rename(fs::path(channel() + entry.patches[0].object),
                        fs::path(channel() + renamed));
             manifest.replace(manifest.find(entry.patches[0].object), renamed.size(), renamed);
         },
         "is not named objects/"},
        {"another content stated",
         [](ManifestEntry& entry, std::string& manifest) {
             manifest.replace(manifest.find(entry.targetSha256), 64, std::string(64, 'f'));
         },
         "unpacks to other content than its target-size and target-sha256 state"},
        {"a base no release holds",
         [this](ManifestEntry&, std::string&) { fs::remove_all(fs::path(channel() + "r1")); }, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(fs::path(out.path() + "tlm"));
        put(game, "item.bin", v1);
        put(game, "other.bin", other);
        ASSERT_TRUE(publish("r1"));
        put(game, "item.bin", edited(v1, 3));
        ASSERT_TRUE(publish("r2"));
        ManifestEntry entry = entryOf("r2", "item.bin");
        ASSERT_EQ(entry.patches.size(), 1u) << c.fault;
        std::string manifest = readFile(channel() + "r2/s3ver.dat");
        c.breakTree(entry, manifest);
        writeFile(channel() + "r2/s3ver.dat", manifest);
        EXPECT_EQ(verify(), *c.message == 0) << c.fault;
        if (*c.message) {
            EXPECT_TRUE(saidSomething(c.message))
                << c.fault << ": " << (said.empty() ? "" : said[0]);
        } else {
            EXPECT_EQ(said, std::vector<std::string>(
                                std::string(c.fault) == "none" ? 0 : 1,
                                "note: 1 patch was not applied: no release of the tree holds the "
                                "content it applies to"))
                << c.fault;
        }
    }
}

TEST(PublishUrl, HostAndChannelPath) {
    const struct {
        const char* url;
        const char* host;  // null: refused
        const char* channel;
    } cases[] = {
        {"http://h/", "h", "/tlm/channels/qzqzClient/"},
        {"http://h", "h", "/tlm/channels/qzqzClient/"},
        {"HTTP://127.0.0.1:8080/", "127.0.0.1:8080", "/tlm/channels/qzqzClient/"},
        {"http://h:81/updates", "h:81", "/updates/tlm/channels/qzqzClient/"},
        {"http://h/tlm/channels/qzqzClient", "h", "/tlm/channels/qzqzClient/"},
        {"http://h/x/tlm/channels/qzqzClient/", "h", "/x/tlm/channels/qzqzClient/"},
        {"http://h/xtlm/channels/qzqzClient/", "h",
         "/xtlm/channels/qzqzClient/tlm/channels/qzqzClient/"},
        {"https://h/", nullptr, ""},
        {"ftp://h/", nullptr, ""},
        {"h/", nullptr, ""},
        {"http:///x", nullptr, ""},
        {"http://h/?a=1", nullptr, ""},
        {"http://h/#x", nullptr, ""},
        {"http://user@h/", nullptr, ""},
        {"http://h/a\nb", nullptr, ""},
    };
    for (const auto& c : cases) {
        std::string host;
        std::string channel;
        ASSERT_EQ(parseTreeUrl(c.url, host, channel), c.host != nullptr) << c.url;
        if (c.host != nullptr) {
            EXPECT_EQ(host, c.host) << c.url;
            EXPECT_EQ(channel, c.channel) << c.url;
        }
    }
}

// The tree as an HTTP server serves it, fetched as a client fetches it.
TEST_F(Publish, VerifyOfAServedTree) {
    NginxServer server;
    if (!server.start()) {
#ifdef _WIN32
        GTEST_SKIP() << "no nginx named by AU_NGINX_DIR: " << server.error();
#else
        FAIL() << server.error();
#endif
    }
    const bool patches = patchesSkip().empty();
    const std::string v1 = sample(60000, 270);
    put(game, "item.bin", v1);
    put(game, "a b #1 100%.txt", "named");
    ASSERT_TRUE(publish("r1", {"--sign-key", testKeyPath("first.pem")}));
    put(game, "item.bin", edited(v1, 4));
    ASSERT_TRUE(publish("r2", {"--sign-key", testKeyPath("first.pem")}));
    const ManifestEntry item = entryOf("r2", "item.bin");
    ASSERT_EQ(item.patches.size(), patches ? 1u : 0u);
    // Served under a folder of its own: the tree's root is that folder.
    static int served = 0;
    const std::string folder = "verify-" + std::to_string(++served) + "/";
    const std::string root = server.root() + folder;
    fs::remove_all(fs::path(root));
    fs::create_directories(fs::path(root));
    fs::copy(fs::path(out.path() + "tlm"), fs::path(root + "tlm"), fs::copy_options::recursive);
    const std::string url = "http://" + server.host() + "/" + folder;
    auto verifyUrl = [this](const std::string& url, const SigningKeys& keys) {
        said.clear();
        return verifyServedTree(url, PACKAGE_MAX_SIZE, keys,
                                [this](const std::string& text) { said.push_back(text); });
    };
    const std::string treeNote =
        "note: a server does not list its other releases and history file: verify the published "
        "tree for the versions and serials against them";
    const std::string patchNote =
        "note: 1 patch was not applied: a server does not list the older releases that hold the "
        "contents they apply to; verify the published tree for that";
    EXPECT_TRUE(verifyUrl(url, testKeys({"first"})));
    const std::vector<std::string> notes = patches ? std::vector<std::string>{patchNote, treeNote}
                                                   : std::vector<std::string>{treeNote};
    EXPECT_EQ(said, notes);
    EXPECT_TRUE(verifyUrl(url + "tlm/channels/qzqzClient/", {}));
    // A key the release is not signed with: the ids of the signing key and of the keys given.
    EXPECT_FALSE(verifyUrl(url, testKeys({"second", "unknown"})));
    EXPECT_TRUE(saidSomething("signed by " + testKeys({"first"})[0].id + "; this build trusts " +
                              testKeys({"second"})[0].id + ", " + testKeys({"unknown"})[0].id));
    // A damaged package, a missing patch, a missing release: what the server serves.
    std::string package = readFile(root + "tlm/channels/qzqzClient/" + item.object);
    package[20] = static_cast<char>(package[20] ^ 1);
    writeFile(root + "tlm/channels/qzqzClient/" + item.object, package);
    if (patches) {
        fs::remove(fs::path(root + "tlm/channels/qzqzClient/" + item.patches[0].object));
    }
    EXPECT_FALSE(verifyUrl(url, {}));
    EXPECT_TRUE(
        saidSomething("error: item item.bin: the package's SHA-256 is not the manifest's (" + url +
                      "tlm/channels/qzqzClient/" + item.object + ")"));
    if (patches) {
        EXPECT_TRUE(saidSomething("error: item item.bin: patch " + url +
                                  "tlm/channels/qzqzClient/" + item.patches[0].object +
                                  " is HTTP status 404"));
    }
    EXPECT_FALSE(verifyUrl("http://" + server.host() + "/no-such-tree/", {}));
    EXPECT_TRUE(saidSomething("error: cannot read http://" + server.host() +
                              "/no-such-tree/tlm/channels/qzqzClient/config.xml: HTTP status 404"));
    fs::remove_all(fs::path(root));
}

TEST_F(Publish, UploadCopiesWhatTheDestinationLacksConfigLast) {
    TempDir destination;
    put(game, "a.bin", sample(40000, 280));
    put(game, "b.bin", sample(40000, 281));
    ASSERT_TRUE(publish("r1", {"--sign-key", testKeyPath("first.pem")}));
    put(game, "a.bin", edited(sample(40000, 280), 5));
    ASSERT_TRUE(publish("r2", {"--sign-key", testKeyPath("first.pem")}));
    UploadSummary uploaded;
    std::vector<std::string> told;
    const PublishSay say = [&told](const std::string& text) { told.push_back(text); };
    const std::string to = channelDirectory(destination.path());
    ASSERT_TRUE(uploadTree(out.path(), destination.path(), uploaded, say)) << told[0];
    const auto objects = objectsOf(channel());
    EXPECT_EQ(objectsOf(to), objects);
    EXPECT_EQ(uploaded.objectsCopied, static_cast<int>(objects.size()));
    EXPECT_EQ(uploaded.objectsPresent, 0);
    // Two manifests, their compressed copies and their signatures.
    EXPECT_EQ(uploaded.releaseFilesCopied, 6);
    EXPECT_EQ(uploaded.live, "r2");
    for (const char* file : {"config.xml", "r1/s3ver.dat", "r2/s3ver.dat", "r2/s3ver.dat.sig"}) {
        EXPECT_EQ(readFile(to + file), readFile(channel() + file)) << file;
    }
    // The publisher's own files stay behind.
    for (const auto& entry : fs::directory_iterator(fs::path(to))) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    EXPECT_TRUE(verifyTree(destination.path(), PACKAGE_MAX_SIZE, testKeys({"first"}), say));

    // Again: nothing to copy. An object of another size (a copy cut short) is copied again.
    ASSERT_TRUE(uploadTree(out.path(), destination.path(), uploaded, say));
    EXPECT_EQ(uploaded.objectsCopied, 0);
    EXPECT_EQ(uploaded.objectsPresent, static_cast<int>(objects.size()));
    EXPECT_EQ(uploaded.releaseFilesCopied, 0);
    const std::string cut = to + entryOf("r2", "a.bin").object;
    fs::resize_file(fs::path(cut), 10);
    ASSERT_TRUE(uploadTree(out.path(), destination.path(), uploaded, say));
    EXPECT_EQ(uploaded.objectsCopied, 1);
    EXPECT_EQ(readFile(cut), objects.at(entryOf("r2", "a.bin").object));

    // A release whose objects the tree lacks is copied, but config.xml keeps naming the last
    // whole one.
    put(game, "b.bin", sample(40000, 282));
    ASSERT_TRUE(publish("r3", {"--sign-key", testKeyPath("first.pem")}));
    fs::remove(fs::path(packagePath("r3", entryOf("r3", "b.bin"))));
    told.clear();
    EXPECT_FALSE(uploadTree(out.path(), destination.path(), uploaded, say));
    EXPECT_EQ(told.back(), "config.xml was not copied");
    std::string live;
    std::string config = readFile(to + "config.xml");
    ASSERT_EQ(readConfigVersion(&config[0], config.size(), live), 1);
    EXPECT_EQ(live, "r2");
}

// A live package other than its entry states is not reused: the item is packed anew, and the
// store's object of that name, damaged, is replaced by its true bytes.
TEST_F(Publish, DamagedObjectIsPackedAnewAndRepaired) {
    put(game, "a.bin", sample(20000, 290));
    ASSERT_TRUE(publish("r1", {"--patch-releases", "0"}));
    const ManifestEntry first = entryOf("r1", "a.bin");
    const std::string path = channel() + first.object;
    const std::string genuine = readFile(path);
    std::string damaged = genuine;
    damaged[30] = static_cast<char>(damaged[30] ^ 1);
    writeFile(path, damaged);
    EXPECT_FALSE(verify());
    ASSERT_TRUE(publish("r2", {"--patch-releases", "0"}));
    EXPECT_EQ(summary.changed, 1);
    EXPECT_EQ(entryOf("r2", "a.bin").version, 2);
    EXPECT_EQ(entryOf("r2", "a.bin").object, first.object);
    EXPECT_EQ(readFile(path), genuine);
    EXPECT_TRUE(verify());
}
