#include "update/layout.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "tests/support/manifest_entry.h"
#include "tests/support/temp_dir.h"

namespace {

// The plan as one line: dropped names, removals, aside, blocked (paths relative to `dir`).
std::string describe(const TempDir& dir, const LayoutPlan& plan) {
    std::string out = "dropped:";
    for (const ManifestEntry& e : plan.dropped) {
        out += " " + e.name;
    }
    out += " | remove:";
    for (const std::string& path : plan.removals) {
        out += " " + path.substr(dir.path().size());
    }
    out += " | aside:";
    for (const std::string& path : plan.aside) {
        out += " " + path.substr(dir.path().size());
    }
    return out + " | blocked: " + plan.blocked;
}

struct LayoutCase {
    const char* label;
    std::vector<std::string> disk;  // files to write ("name/" for an empty folder)
    ManifestList local;
    ManifestList remote;
    ManifestList updates;
    const char* plan;
};

TEST(Layout, PlansRemovalsAndWhatStandsInTheWay) {
    const LayoutCase cases[] = {
        {"nothing changes",
         {"a.bin"},
         {entry("a", 1, "a.bin")},
         {entry("a", 1, "a.bin")},
         {},
         "dropped: | remove: | aside: | blocked: "},
        {"an item the release drops",
         {"a.bin", "data/b.bin"},
         {entry("a", 1, "a.bin"), entry("b", 1, "b.bin", "data")},
         {entry("a", 1, "a.bin")},
         {},
         "dropped: b | remove: data/b.bin | aside: | blocked: "},
        {"an item that moves to another folder",
         {"old/a.bin"},
         {entry("a", 1, "a.bin", "old")},
         {entry("a", 2, "a.bin", "new")},
         {entry("a", 2, "a.bin", "new")},
         "dropped: | remove: old/a.bin | aside: | blocked: "},
        {"a dropped item's file taken over by another name",
         {"a.bin"},
         {entry("a", 1, "a.bin")},
         {entry("renamed", 1, "a.bin")},
         {entry("renamed", 1, "a.bin")},
         "dropped: a | remove: | aside: | blocked: "},
        {"a file of ours becomes a folder",
         {"data"},
         {entry("data", 1, "data")},
         {entry("x", 1, "x.bin", "data/sub")},
         {entry("x", 1, "x.bin", "data/sub")},
         "dropped: data | remove: data | aside: data | blocked: "},
        {"a folder of ours becomes a file",
         {"data/a.bin", "data/sub/b.bin", "data/empty/"},
         {entry("a", 1, "a.bin", "data"), entry("b", 1, "b.bin", "data/sub")},
         {entry("data", 1, "data")},
         {entry("data", 1, "data")},
         "dropped: a b | remove: data/a.bin data/sub/b.bin | aside: data | blocked: "},
        {"an empty folder where a file goes",
         {"data/"},
         {},
         {entry("data", 1, "data")},
         {entry("data", 1, "data")},
         "dropped: | remove: | aside: data | blocked: "},
        {"the player's file where a folder goes",
         {"data"},
         {},
         {entry("x", 1, "x.bin", "data")},
         {entry("x", 1, "x.bin", "data")},
         "dropped: | remove: | aside: | blocked: data"},
        {"the player's file in a folder of ours",
         {"data/a.bin", "data/screenshot.png"},
         {entry("a", 1, "a.bin", "data")},
         {entry("data", 1, "data")},
         {entry("data", 1, "data")},
         "dropped: a | remove: data/a.bin | aside: | blocked: data"},
        {"a folder of ours whose item the release still lists",
         {"data/a.bin"},
         {entry("a", 1, "a.bin", "data")},
         {entry("a", 1, "a.bin", "data"), entry("data", 1, "data")},
         {entry("data", 1, "data")},
         "dropped: | remove: | aside: | blocked: data"},
        {"a missing folder is made, not in the way",
         {},
         {},
         {entry("x", 1, "x.bin", "a/b/c")},
         {entry("x", 1, "x.bin", "a/b/c")},
         "dropped: | remove: | aside: | blocked: "},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        for (const std::string& path : c.disk) {
            if (path.back() == '/') {
                ASSERT_TRUE(platform::createDirectory(dir.file(path.substr(0, path.size() - 1))));
            } else {
                writeFile(dir.file(path), "x");
            }
        }
        EXPECT_EQ(describe(dir, planLayout(dir.path(), c.local, c.remote, c.updates)), c.plan);
    }
}

TEST(Layout, RemovingAFileRemovesTheFoldersItLeavesEmpty) {
    TempDir dir;
    writeFile(dir.file("a/b/c/x.bin"), "x");
    writeFile(dir.file("a/keep.txt"), "the player's");
    EXPECT_TRUE(removeInstalledFile(dir.path(), dir.file("a/b/c/x.bin")));
    EXPECT_EQ(platform::pathKind(dir.file("a/b")), platform::PATH_MISSING);
    EXPECT_EQ(readFile(dir.file("a/keep.txt")), "the player's");
    // Missing already: nothing to do, and no folder is touched.
    ASSERT_TRUE(platform::createDirectory(dir.file("a/empty")));
    EXPECT_TRUE(removeInstalledFile(dir.path(), dir.file("a/empty/gone.bin")));
    EXPECT_EQ(platform::pathKind(dir.file("a/empty")), platform::PATH_DIRECTORY);
    // A folder where the file was is not the file.
    EXPECT_FALSE(removeInstalledFile(dir.path(), dir.file("a")));
    writeFile(dir.file("top.bin"), "x");
    EXPECT_TRUE(removeInstalledFile(dir.path(), dir.file("top.bin")));
    EXPECT_EQ(platform::pathKind(dir.path()), platform::PATH_DIRECTORY);
}

}  // namespace
