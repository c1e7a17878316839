#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/library.h"
#include "platform/notify.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/update_lock.h"
#include "tests/support/plugins/plugin_path.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/lock_name.h"
#endif

namespace {

// A scene of links: a directory and a file outside the test's folder, and links to them, to a
// missing file, inside it.
struct LinkScene {
    TempDir outside;
    TempDir dir;
    bool made = false;
    LinkScene() {
        writeFile(outside.file("data/keep.txt"), "keep");
        writeFile(outside.file("file.txt"), "outside");
        writeFile(dir.file("plain.txt"), "plain");
        platform::createDirectory(dir.file("real"));
        made = makeSymlink(outside.file("data"), dir.file("dirlink"), true) &&
               makeSymlink(outside.file("file.txt"), dir.file("filelink"), false) &&
               makeSymlink(outside.file("missing.txt"), dir.file("dangling"), false);
    }
};

unsigned addOne(void* parameter) {
    ++*static_cast<int*>(parameter);
    return 7;
}

TEST(ThreadTest, RunsTheRoutineAndWaits) {
    int value = 41;
    std::uint32_t id = 0;
    platform::ThreadHandle thread = platform::threadStart(addOne, &value, &id);
    ASSERT_NE(thread, nullptr);
    platform::threadWait(thread);
    platform::threadClose(thread);
    EXPECT_EQ(value, 42);
    EXPECT_NE(id, 0u);
}

unsigned pauseBriefly(void*) {
    platform::pauseMilliseconds(20);
    return 0;
}

TEST(ThreadTest, ClosingARunningThreadLetsItEnd) {
    platform::ThreadHandle thread = platform::threadStart(pauseBriefly, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    platform::threadClose(thread);
    platform::pauseMilliseconds(50);
}

TEST(ClockTest, MonotonicCountAdvancesWithAPause) {
    std::int64_t before = platform::monotonicMs();
    platform::pauseMilliseconds(50);
    std::int64_t elapsed = platform::monotonicMs() - before;
    // The Windows tick is coarse (about 16 ms); the count never goes back.
    EXPECT_GE(elapsed, 30);
    EXPECT_LT(elapsed, 5000);
}

struct LockRun {
    std::string name;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

unsigned holdLock(void* parameter) {
    LockRun* run = static_cast<LockRun*>(parameter);
    platform::LockHandle lock = platform::updateLockOpen(run->name);
    for (int i = 0; i < 5; ++i) {
        platform::updateLockWait(lock);
        if (run->inside.fetch_add(1) != 0) {
            ++run->overlaps;
        }
        platform::pauseMilliseconds(2);
        run->inside.fetch_sub(1);
        platform::updateLockRelease(lock);
    }
    platform::updateLockClose(lock);
    return 0;
}

TEST(UpdateLockTest, SerialisesHoldersOfTheSameName) {
    TempDir dir;
    LockRun run;
    run.name = dir.path() + "s3ver.dat";
    platform::ThreadHandle a = platform::threadStart(holdLock, &run, nullptr);
    platform::ThreadHandle b = platform::threadStart(holdLock, &run, nullptr);
    platform::threadWait(a);
    platform::threadWait(b);
    platform::threadClose(a);
    platform::threadClose(b);
    EXPECT_EQ(run.overlaps.load(), 0);
}

TEST(FileLockTest, HeldByOneHandleAtATime) {
    TempDir dir;
    const std::string path = dir.file("autoupdate.lock");
    platform::FileLockHandle a = platform::fileLockOpen(path);
    platform::FileLockHandle b = platform::fileLockOpen(path);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(platform::fileLockTry(a));
    EXPECT_FALSE(platform::fileLockTry(b));
    platform::fileLockRelease(a);
    EXPECT_TRUE(platform::fileLockWait(b));
    EXPECT_FALSE(platform::fileLockTry(a));
    // Closing a handle gives its lock up.
    platform::fileLockClose(b);
    EXPECT_TRUE(platform::fileLockTry(a));
    platform::fileLockClose(a);
    EXPECT_TRUE(fileExists(path));
}

TEST(FileLockTest, NeverOpenedThroughALinkNorOnADirectory) {
    LinkScene scene;
    EXPECT_EQ(platform::fileLockOpen(scene.dir.file("real")), nullptr);
    if (!scene.made) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    for (const char* name : {"filelink", "dangling"}) {
        EXPECT_EQ(platform::fileLockOpen(scene.dir.file(name)), nullptr) << name;
    }
    EXPECT_FALSE(fileExists(scene.outside.file("missing.txt")));
}

TEST(UpdateLockTest, LongAndOddNamesGiveALock) {
    std::string name = "C:/games/" + std::string(300, 'x') + "/s3ver.dat";
    platform::LockHandle lock = platform::updateLockOpen(name);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(platform::updateLockWait(lock));
    platform::updateLockRelease(lock);
    platform::updateLockClose(lock);
}

#ifndef _WIN32
// The lock file's mode bits, or -1 when there is no such file.
int lockFileMode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// Lock files belong to their user, as named mutexes belong to a session: one user's file never
// stands in another user's way.
TEST(UpdateLockTest, LockFilesAreTheUsersOwn) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    TempDir runtime;
    std::string runtimeDir = runtime.path();
    runtimeDir.pop_back();
    const std::string name = "lock-files-test " + runtimeDir;
    const std::string derived = platform::derivedLockName(name);

    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    platform::LockHandle inRuntime = platform::updateLockOpen(name);
    ASSERT_NE(inRuntime, nullptr);
    EXPECT_TRUE(platform::updateLockTry(inRuntime));
    EXPECT_EQ(lockFileMode(runtimeDir + "/" + derived + ".lock"), 0600);
    platform::updateLockClose(inRuntime);

    unsetenv("XDG_RUNTIME_DIR");
    const std::string inTmp = "/tmp/" + derived + "-" + std::to_string(getuid()) + ".lock";
    platform::LockHandle fallback = platform::updateLockOpen(name);
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(platform::updateLockTry(fallback));
    EXPECT_EQ(lockFileMode(inTmp), 0600);
    platform::updateLockClose(fallback);
    unlink(inTmp.c_str());

    if (saved != nullptr) {
        setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    }
}
#endif

TEST(DirTest, LinksAreSeenAndRemovedAsLinks) {
    LinkScene scene;
    if (!scene.made) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    const TempDir& dir = scene.dir;
    const struct {
        const char* name;
        platform::PathKind kind;
    } cases[] = {
        {"plain.txt", platform::PATH_FILE},        {"real", platform::PATH_DIRECTORY},
        {"dirlink", platform::PATH_LINK},          {"filelink", platform::PATH_LINK},
        {"dangling", platform::PATH_LINK},         {"missing", platform::PATH_MISSING},
        {"dirlink/keep.txt", platform::PATH_FILE},
    };
    std::vector<std::string> listed;
    for (const platform::DirectoryEntry& e : platform::listDirectory(dir.path())) {
        listed.push_back(e.name + ":" + std::to_string(e.kind));
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(platform::pathKind(dir.file(c.name)), c.kind) << c.name;
        if (c.kind != platform::PATH_MISSING &&
            std::string(c.name).find('/') == std::string::npos) {
            expected.push_back(std::string(c.name) + ":" + std::to_string(c.kind));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // A directory that is a link is not listed through.
    EXPECT_TRUE(platform::listDirectory(dir.file("dirlink")).empty());

    for (const char* link : {"dirlink", "filelink", "dangling"}) {
        EXPECT_TRUE(platform::deleteLink(dir.file(link))) << link;
        EXPECT_EQ(platform::pathKind(dir.file(link)), platform::PATH_MISSING) << link;
    }
    EXPECT_EQ(readFile(scene.outside.file("data/keep.txt")), "keep");
    EXPECT_EQ(readFile(scene.outside.file("file.txt")), "outside");
}

TEST(FileTest, CreateNewAndAppendNeverGoThroughALink) {
    LinkScene scene;
    if (!scene.made) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    const TempDir& dir = scene.dir;
    for (const char* name : {"filelink", "dangling", "plain.txt", "real"}) {
        EXPECT_EQ(platform::fileCreateNew(dir.file(name), false), nullptr) << name;
    }
    EXPECT_FALSE(fileExists(scene.outside.file("missing.txt")));
    for (const char* name : {"filelink", "dangling", "real", "missing"}) {
        EXPECT_EQ(platform::fileAppendNoFollow(dir.file(name)), nullptr) << name;
    }
    std::FILE* plain = platform::fileAppendNoFollow(dir.file("plain.txt"));
    ASSERT_NE(plain, nullptr);
    std::fputs(" more", plain);
    std::fclose(plain);
    EXPECT_EQ(readFile(dir.file("plain.txt")), "plain more");
    EXPECT_EQ(readFile(scene.outside.file("file.txt")), "outside");
}

TEST(DirTest, ListRenameReplacingRemove) {
    TempDir dir;
    writeFile(dir.file("old.txt"), "old");
    writeFile(dir.file("new.txt"), "new");
    ASSERT_TRUE(platform::createDirectory(dir.file("sub")));
    writeFile(dir.file("sub/inner.txt"), "x");

    std::vector<std::string> names;
    for (const platform::DirectoryEntry& e : platform::listDirectory(dir.path())) {
        names.push_back(e.name + (e.kind == platform::PATH_DIRECTORY ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "old.txt", "sub/"}));
    EXPECT_TRUE(platform::listDirectory(dir.file("missing")).empty());

    EXPECT_TRUE(platform::renameReplacing(dir.file("new.txt"), dir.file("old.txt")));
    EXPECT_EQ(readFile(dir.file("old.txt")), "new");
    EXPECT_FALSE(fileExists(dir.file("new.txt")));
    EXPECT_FALSE(platform::renameReplacing(dir.file("missing.txt"), dir.file("old.txt")));
    EXPECT_EQ(readFile(dir.file("old.txt")), "new");

    EXPECT_FALSE(platform::removeDirectory(dir.file("sub")));
    ASSERT_TRUE(platform::deleteFile(dir.file("sub/inner.txt")));
    EXPECT_TRUE(platform::removeDirectory(dir.file("sub")));

    std::FILE* file = platform::fileOpen(dir.file("synced.txt"), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("synced", file);
    EXPECT_TRUE(platform::fileSync(file));
    std::fclose(file);
    EXPECT_EQ(readFile(dir.file("synced.txt")), "synced");
}

TEST(LibraryTest, LoadsLooksUpAndUnloads) {
    platform::LibraryHandle ok = platform::libraryLoad(testPluginPath("plugin_ok"));
    ASSERT_NE(ok, nullptr);
    typedef unsigned char (*PluginInit)();
    PluginInit init = reinterpret_cast<PluginInit>(platform::librarySymbol(ok, "plugin_init"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(platform::librarySymbol(ok, "no_such_export"), nullptr);
    platform::libraryUnload(ok);

    platform::LibraryHandle none = platform::libraryLoad(testPluginPath("plugin_none"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(platform::librarySymbol(none, "plugin_init"), nullptr);
    platform::libraryUnload(none);
}

TEST(LibraryTest, NonLibrariesAndMissingFilesDoNotLoad) {
    TempDir dir;
    writeFile(dir.file("text.dll"), "not a library at all");
    EXPECT_EQ(platform::libraryLoad(dir.file("text.dll")), nullptr);
    EXPECT_EQ(platform::libraryLoad(dir.file("missing.dll")), nullptr);
}

struct Poster {
    platform::NotifyTarget target;
    int count;
};

unsigned postMany(void* parameter) {
    Poster* poster = static_cast<Poster*>(parameter);
    for (int i = 0; i < poster->count; ++i) {
        platform::postNotify(poster->target, 3, i);
    }
    platform::postNotify(poster->target, 0, 0);
    return 0;
}

TEST(NotifyTest, ArrivesInPostingOrderFromAnotherThread) {
    platform::NotifyTarget receiver = platform::notifyReceiverCreate();
    ASSERT_NE(receiver, nullptr);
    Poster poster{receiver, 200};
    platform::ThreadHandle thread = platform::threadStart(postMany, &poster, nullptr);
    std::vector<long> args;
    platform::Notification n{};
    while (platform::notifyReceive(receiver, &n, 5000) && n.code == 3) {
        args.push_back(n.arg);
    }
    platform::threadWait(thread);
    platform::threadClose(thread);
    EXPECT_EQ(n.code, 0u);
    ASSERT_EQ(args.size(), 200u);
    for (long i = 0; i < 200; ++i) {
        EXPECT_EQ(args[static_cast<std::size_t>(i)], i);
    }
    platform::notifyReceiverClose(receiver);
}

TEST(NotifyTest, EmptyReceiverTimesOutAndClosedTargetDiscards) {
    platform::NotifyTarget receiver = platform::notifyReceiverCreate();
    platform::Notification n{};
    EXPECT_FALSE(platform::notifyReceive(receiver, &n, 10));
    platform::notifyReceiverClose(receiver);
    platform::postNotify(receiver, 1, 0);
}

TEST(ProcessTest, KnowsItsOwnPath) {
    std::string self = platform::processModulePath();
    EXPECT_NE(self.find("platform_tests"), std::string::npos) << self;
    EXPECT_FALSE(platform::processStart(self + ".missing", {}));
}

TEST(ProcessTest, RunWaitsAndGivesTheExitCode) {
#if defined(_WIN32)
    const std::string shell = "cmd";
    const std::vector<std::string> exits = {"/c", "exit 3"};
#else
    const std::string shell = "sh";
    const std::vector<std::string> exits = {"-c", "exit 3"};
#endif
    int code = 0;
    ASSERT_TRUE(platform::processRun(shell, exits, code));
    EXPECT_EQ(code, 3);
    code = 0;
    EXPECT_FALSE(platform::processRun(platform::processModulePath() + ".missing", {}, code));
    EXPECT_FALSE(platform::processRun("au-no-such-program", {}, code));
    EXPECT_EQ(code, 0);
}

}  // namespace
