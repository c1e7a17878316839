#include "update/staging.h"

#include <gtest/gtest.h>
#include <string>

#include "io/file.h"
#include "platform/dir.h"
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

}  // namespace
