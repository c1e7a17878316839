#include "update/staging.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "io/file.h"
#include "platform/dir.h"
#include "tests/support/log_capture.h"
#include "tests/support/manifest_entry.h"
#include "tests/support/temp_dir.h"

namespace {

std::string describe(const ManifestList& list) {
    std::string out;
    for (const ManifestEntry& e : list) {
        out += std::to_string(e.version) + " " + e.name + " " + e.file + " " + e.path + ";";
    }
    return out;
}

bool logged(const LogCapture& log, const std::string& part) {
    for (const std::string& text : log.texts()) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(Staging, ItemFilesAreNamedByItemVersionFileAndDigest) {
    TempDir dir;
    Staging staging(dir.path(), "/tlm/channels/c/v2/");
    const ManifestEntry a = entry("a", 1, "a.pak");
    EXPECT_EQ(staging.partPath(a).rfind(dir.path() + STAGING_FOLDER_NAME + "/", 0), 0u);
    EXPECT_NE(staging.partPath(a), staging.packagePath(a));
    EXPECT_NE(staging.packagePath(a), staging.stagedPath(a));
    EXPECT_EQ(staging.packagePath(a), Staging(dir.path(), "/tlm/channels/c/v2/").packagePath(a));
    for (const ManifestEntry& other :
         {entry("a", 2, "a.pak"), entry("b", 1, "a.pak"), entry("a", 1, "b.pak")}) {
        EXPECT_NE(staging.packagePath(a), staging.packagePath(other));
    }
    EXPECT_NE(staging.packagePath(a), Staging(dir.path(), "/tlm/channels/c/v3/").packagePath(a));
    // Stated other bytes make another package.
    ManifestEntry stated = a;
    stated.size = 1;
    stated.sha256 = std::string(64, 'a');
    ManifestEntry otherBytes = stated;
    otherBytes.sha256 = std::string(64, 'b');
    EXPECT_NE(staging.packagePath(a), staging.packagePath(stated));
    EXPECT_NE(staging.packagePath(stated), staging.packagePath(otherBytes));
}

TEST(Staging, OpeningARemovesOtherReleasesAndKeepsItsOwn) {
    TempDir dir;
    Staging old(dir.path(), "v1");
    ASSERT_TRUE(old.open());
    writeFile(old.packagePath(entry("a", 1, "a")), "old release");
    Staging current(dir.path(), "v2");
    ASSERT_TRUE(current.open());
    writeFile(current.partPath(entry("b", 1, "b")), "partial");
    ASSERT_TRUE(current.startJournal({entry("a", 1, "a")}));

    ASSERT_TRUE(Staging(dir.path(), "v2").open());
    EXPECT_FALSE(fileExists(old.packagePath(entry("a", 1, "a"))));
    EXPECT_EQ(readFile(current.partPath(entry("b", 1, "b"))), "partial");
    EXPECT_EQ(describe(current.readJournal()), "1 a a ;");

    current.removeAll();
    EXPECT_FALSE(directoryExists(dir.path() + STAGING_FOLDER_NAME));
}

TEST(Staging, JournalKeepsTheLatestEntryOfEachNameAndDropsACutLine) {
    TempDir dir;
    Staging staging(dir.path(), "v2");
    ASSERT_TRUE(staging.open());
    EXPECT_TRUE(staging.readJournal().empty());
    ASSERT_TRUE(staging.startJournal({entry("a", 1, "a"), entry("b", 1, "x/b", "ui")}));
    ASSERT_TRUE(staging.journalInstalled(entry("b", 2, "x/b", "ui")));
    ASSERT_TRUE(staging.journalInstalled(entry("c", 1, "c")));
    EXPECT_EQ(describe(staging.readJournal()), "1 a a ;2 b x/b ui;1 c c ;");

    // A kill in the middle of an append leaves a line without its end.
    const std::string journal = staging.root() + "journal";
    writeFile(journal, readFile(journal) + "3\td\td");
    EXPECT_EQ(describe(staging.readJournal()), "1 a a ;2 b x/b ui;1 c c ;");

    ASSERT_TRUE(staging.startJournal({}));
    EXPECT_TRUE(staging.readJournal().empty());
}

// Links planted in the staging folder or in its place: each goes as a link, and the directory it
// pointed to keeps every file.
TEST(Staging, LinksInOrForTheStagingFolderAreRemovedAsLinks) {
    const char* const places[] = {
        "",                   // the staging folder itself
        "/0123456789abcdef",  // another release's folder
        "/OWN",               // this release's folder
        "/OTHER/deeper",      // a folder one level down in another release's folder
        "/OWN/deeper",        // ... and in this release's
    };
    for (const char* place : places) {
        SCOPED_TRACE(place);
        TempDir outside;
        TempDir dir;
        writeFile(outside.file("data/keep.txt"), "keep");
        Staging staging(dir.path(), "v2");
        const std::string root = dir.path() + STAGING_FOLDER_NAME;
        const std::string own = staging.packagePath(entry("a", 1, "a"));
        const std::string ownFolder = own.substr(0, own.rfind('/'));
        std::string link = root + place;
        if (link.find("OWN") != std::string::npos) {
            link.replace(link.find("/OWN"), 4, ownFolder.substr(root.size()));
        }
        if (link.find("OTHER") != std::string::npos) {
            link.replace(link.find("OTHER"), 5, "0123456789abcdef");
        }
        const std::string parent = link.substr(0, link.rfind('/'));
        if (parent.size() > dir.path().size()) {
            ASSERT_TRUE(makeDirectories(parent));
        }
        if (!makeSymlink(outside.file("data"), link, true)) {
            GTEST_SKIP() << "symbolic links cannot be made here";
        }
        LogCapture log;
        ASSERT_TRUE(staging.open());
        writeFile(own, "package");
        staging.removeAll();
        EXPECT_EQ(readFile(outside.file("data/keep.txt")), "keep");
        EXPECT_EQ(platform::pathKind(root), platform::PATH_MISSING);
    }
}

TEST(Staging, JournalWithALineTheManifestWouldRefuseIsDiscarded) {
    const std::string a64(64, 'a');
    const struct {
        const char* label;
        std::string line;
        bool reads;
    } cases[] = {
        {"a good line, no digests", "3\tc\tc\tsub\t\t\t\t\n", true},
        {"a good line with digests", "3\tc\tc\t\t7\t" + a64 + "\t9\t" + a64 + "\n", true},
        {"NUL in the name", std::string("1\ta") + '\0' + "b\ta\t\t\t\t\t\n", false},
        {"control byte in the name", "1\ta\x01\ta\t\t\t\t\t\n", false},
        {"control byte in the path", "1\tx\tx\tp\x1f\t\t\t\t\n", false},
        {"a path that climbs out", "1\tx\tx\t../up\t\t\t\t\n", false},
        {"the staging folder as target", "1\tx\tautoupdate.staging\t\t\t\t\t\n", false},
        {"seven fields", "1\tx\tx\t\t\t\t\n", false},
        {"nine fields", "1\tx\tx\t\t\t\t\t\t\n", false},
        {"no version", "v\tx\tx\t\t\t\t\t\n", false},
        {"version beyond 32 bits", "2147483648\tx\tx\t\t\t\t\t\n", false},
        {"a size without its digest", "1\tx\tx\t\t7\t\t\t\n", false},
        {"a digest in capitals", "1\tx\tx\t\t7\t" + std::string(64, 'A') + "\t\t\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Staging staging(dir.path(), "v2");
        ASSERT_TRUE(staging.open());
        ASSERT_TRUE(staging.startJournal({entry("a", 1, "a")}));
        const std::string journal = staging.root() + "journal";
        writeFile(journal, readFile(journal) + c.line + "2\tb\tb\t\t\t\t\t\n");
        LogCapture log;
        EXPECT_EQ(staging.readJournal().size(), c.reads ? 3u : 0u);
        EXPECT_EQ(logged(log, "journal discarded"), !c.reads);
    }
}

TEST(Staging, JournalAboveTheManifestBoundIsNotRead) {
    TempDir dir;
    Staging staging(dir.path(), "v2");
    ASSERT_TRUE(staging.open());
    ASSERT_TRUE(staging.startJournal({entry("a", 1, "a")}));
    // Sparse: the length is there without the bytes.
    std::filesystem::resize_file(staging.root() + "journal", MANIFEST_MAX_PAYLOAD + 1ull);
    LogCapture log;
    EXPECT_TRUE(staging.readJournal().empty());
    EXPECT_TRUE(logged(log, "cannot be read, discarded"));
}

}  // namespace
