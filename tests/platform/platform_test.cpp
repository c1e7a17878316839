#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/file_lock.h"
#include "platform/library.h"
#include "platform/notify.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/update_lock.h"
#include "tests/support/plugins/plugin_path.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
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
    // It names the program's file and folder, also from a folder whose name has no GBK form
    // (by its short name then).
    EXPECT_EQ(platform::pathKind(self), platform::PATH_FILE) << self;
    EXPECT_EQ(platform::pathKind(platform::processDirectory()), platform::PATH_DIRECTORY);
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

TEST(FileErrorTest, WindowsCodesByKind) {
    const struct {
        unsigned long code;
        platform::FileErrorKind kind;
    } cases[] = {
        {0, platform::FILE_ERROR_NONE},
        {32, platform::FILE_ERROR_IN_USE},          // ERROR_SHARING_VIOLATION
        {33, platform::FILE_ERROR_IN_USE},          // ERROR_LOCK_VIOLATION
        {303, platform::FILE_ERROR_IN_USE},         // ERROR_DELETE_PENDING
        {1224, platform::FILE_ERROR_IN_USE},        // ERROR_USER_MAPPED_FILE
        {5, platform::FILE_ERROR_ACCESS_DENIED},    // ERROR_ACCESS_DENIED
        {19, platform::FILE_ERROR_ACCESS_DENIED},   // ERROR_WRITE_PROTECT
        {65, platform::FILE_ERROR_ACCESS_DENIED},   // ERROR_NETWORK_ACCESS_DENIED
        {112, platform::FILE_ERROR_DISK_FULL},      // ERROR_DISK_FULL
        {39, platform::FILE_ERROR_DISK_FULL},       // ERROR_HANDLE_DISK_FULL
        {1295, platform::FILE_ERROR_DISK_FULL},     // ERROR_DISK_QUOTA_EXCEEDED
        {206, platform::FILE_ERROR_PATH_TOO_LONG},  // ERROR_FILENAME_EXCED_RANGE
        {111, platform::FILE_ERROR_PATH_TOO_LONG},  // ERROR_BUFFER_OVERFLOW
        {2, platform::FILE_ERROR_NOT_FOUND},        // ERROR_FILE_NOT_FOUND
        {3, platform::FILE_ERROR_NOT_FOUND},        // ERROR_PATH_NOT_FOUND
        {15, platform::FILE_ERROR_NOT_FOUND},       // ERROR_INVALID_DRIVE
        {53, platform::FILE_ERROR_NOT_FOUND},       // ERROR_BAD_NETPATH
        {6, platform::FILE_ERROR_OTHER},            // ERROR_INVALID_HANDLE
        {80, platform::FILE_ERROR_OTHER},           // ERROR_FILE_EXISTS
        {145, platform::FILE_ERROR_OTHER},          // ERROR_DIR_NOT_EMPTY
        {1113, platform::FILE_ERROR_OTHER},         // ERROR_NO_UNICODE_TRANSLATION
        {0xFFFFFFFFul, platform::FILE_ERROR_OTHER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::windowsErrorKind(c.code), c.kind) << c.code;
    }
}

TEST(FileErrorTest, ErrnoValuesByKind) {
    const struct {
        int code;
        platform::FileErrorKind kind;
    } cases[] = {
        {0, platform::FILE_ERROR_NONE},
        {EBUSY, platform::FILE_ERROR_IN_USE},
#ifdef ETXTBSY
        {ETXTBSY, platform::FILE_ERROR_IN_USE},
#endif
        {EACCES, platform::FILE_ERROR_ACCESS_DENIED},
        {EPERM, platform::FILE_ERROR_ACCESS_DENIED},
        {EROFS, platform::FILE_ERROR_ACCESS_DENIED},
        {ENOSPC, platform::FILE_ERROR_DISK_FULL},
#ifdef EDQUOT
        {EDQUOT, platform::FILE_ERROR_DISK_FULL},
#endif
        {ENAMETOOLONG, platform::FILE_ERROR_PATH_TOO_LONG},
        {ENOENT, platform::FILE_ERROR_NOT_FOUND},
        {ENOTDIR, platform::FILE_ERROR_NOT_FOUND},
        {EEXIST, platform::FILE_ERROR_OTHER},
        {EIO, platform::FILE_ERROR_OTHER},
        {EINVAL, platform::FILE_ERROR_OTHER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::errnoKind(c.code), c.kind) << c.code;
    }
}

// What the system says of failed calls reaches the caller, classified.
TEST(FileErrorTest, FailedCallsRecordWhy) {
    TempDir dir;
    writeFile(dir.file("file.txt"), "x");
    writeFile(dir.file("full/inside.txt"), "x");
    platform::createDirectory(dir.file("empty"));
    const std::string longName(300, 'n');
    const struct {
        const char* what;
        bool (*call)(const TempDir& dir, const std::string& longName);
        platform::FileErrorKind kind;
    } cases[] = {
        {"delete a missing file",
         [](const TempDir& d, const std::string&) { return platform::deleteFile(d.file("no")); },
         platform::FILE_ERROR_NOT_FOUND},
        {"a folder in a missing one",
         [](const TempDir& d, const std::string&) {
             return platform::createDirectory(d.file("no/sub"));
         },
         platform::FILE_ERROR_NOT_FOUND},
        {"rename a missing file",
         [](const TempDir& d, const std::string&) {
             return platform::renameReplacing(d.file("no"), d.file("file.txt"));
         },
         platform::FILE_ERROR_NOT_FOUND},
        {"open a missing file",
         [](const TempDir& d, const std::string&) {
             return platform::fileOpen(d.file("no"), "rb") != nullptr;
         },
         platform::FILE_ERROR_NOT_FOUND},

        {"remove a folder that holds a file",
         [](const TempDir& d, const std::string&) {
             return platform::removeDirectory(d.file("full"));
         },
         platform::FILE_ERROR_OTHER},
        {"create over a file",
         [](const TempDir& d, const std::string&) {
             return platform::fileCreateNew(d.file("file.txt"), false) != nullptr;
         },
         platform::FILE_ERROR_OTHER},
    };
    for (const auto& c : cases) {
        platform::setLastFileError({});
        EXPECT_FALSE(c.call(dir, longName)) << c.what;
        const platform::FileError error = platform::lastFileError();
        EXPECT_EQ(error.kind, c.kind) << c.what << ": system error " << error.code;
        EXPECT_NE(error.code, 0) << c.what;
    }
    platform::setLastFileError({});
    EXPECT_EQ(platform::fileCreateNew(dir.file(longName), false), nullptr);
    const platform::FileError tooLong = platform::lastFileError();
#ifdef _WIN32
    // Wine reports a name that its Unix file system refuses as one not found.
    EXPECT_TRUE(tooLong.kind == platform::FILE_ERROR_PATH_TOO_LONG ||
                tooLong.kind == platform::FILE_ERROR_NOT_FOUND)
        << tooLong.code;
#else
    EXPECT_EQ(tooLong.kind, platform::FILE_ERROR_PATH_TOO_LONG) << tooLong.code;
#endif
    // Looking is not failing: the record stays as the last failure left it.
    platform::setLastFileError({platform::FILE_ERROR_IN_USE, 32});
    EXPECT_EQ(platform::pathKind(dir.file("no")), platform::PATH_MISSING);
    EXPECT_TRUE(platform::listDirectory(dir.file("no")).empty());
    EXPECT_EQ(platform::lastFileError().code, 32);
}

// Paths from MAX_PATH on work as short ones do (the prefix "\\?\" on Windows).
TEST(DirTest, PathsLongerThanMaxPath) {
    TempDir dir;
    std::string path = dir.path();
    std::vector<std::string> folders;
    while (path.size() < 400) {
        path += std::string(60, 'd') + std::to_string(folders.size());
        ASSERT_TRUE(platform::createDirectory(path)) << path.size();
        folders.push_back(path);
        path += '/';
    }
    const std::string file = path + "file.bin";
    std::FILE* out = platform::fileCreateNew(file, false);
    ASSERT_NE(out, nullptr);
    std::fputs("long", out);
    EXPECT_TRUE(platform::fileSync(out));
    std::fclose(out);
    EXPECT_EQ(platform::pathKind(file), platform::PATH_FILE);
    std::uint64_t size = 0;
    EXPECT_TRUE(platform::findFirstEntry(file, &size));
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(platform::listDirectory(folders.back()).size(), 1u);
    EXPECT_EQ(platform::listDirectory(folders.back())[0].name, "file.bin");
    std::FILE* in = platform::fileOpen(file, "rb");
    ASSERT_NE(in, nullptr);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, in), 4u);
    std::fclose(in);
    EXPECT_EQ(std::string(text), "long");
    EXPECT_TRUE(platform::renameReplacing(file, path + "renamed.bin"));
    EXPECT_TRUE(platform::deleteFile(path + "renamed.bin"));
    // A plug-in installed there loads.
    const std::string plugin =
        path + "plugin" +
        testPluginPath("plugin_ok").substr(testPluginPath("plugin_ok").rfind('.'));
    std::FILE* library = platform::fileCreateNew(plugin, false);
    ASSERT_NE(library, nullptr);
    const std::string bytes = readFile(testPluginPath("plugin_ok"));
    std::fwrite(bytes.data(), 1, bytes.size(), library);
    std::fclose(library);
    platform::LibraryHandle loaded = platform::libraryLoad(plugin);
    EXPECT_NE(loaded, nullptr);
    EXPECT_NE(platform::librarySymbol(loaded, "plugin_init"), nullptr);
    platform::libraryUnload(loaded);
    EXPECT_TRUE(platform::deleteFile(plugin));
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        EXPECT_TRUE(platform::removeDirectory(*folder));
    }
}

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
    std::wstring out(utf8.size(), L'\0');
    out.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                            static_cast<int>(utf8.size()), &out[0],
                                                            static_cast<int>(out.size()))));
    return out;
}

DWORD attributesOf(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

// Names are GBK whatever the system's code page: 数据/地图.dat is made as such, and listed back
// in GBK.
TEST(WideNamesTest, GbkNamesMakeTheirCharacters) {
    TempDir dir;
    const std::string data = "\xCA\xFD\xBE\xDD";     // 数据
    const std::string map = "\xB5\xD8\xCD\xBC.dat";  // 地图.dat
    ASSERT_TRUE(platform::createDirectory(dir.file(data)));
    std::FILE* file = platform::fileCreateNew(dir.file(data + "/" + map), false);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const std::wstring base = wide(dir.path());
    EXPECT_NE(attributesOf(base + wide("\u6570\u636e\\\u5730\u56fe.dat")), INVALID_FILE_ATTRIBUTES);
    const std::vector<platform::DirectoryEntry> entries = platform::listDirectory(dir.file(data));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, map);
    // Bytes that are not GBK name nothing.
    for (const char* bytes : {"\x81\x20.dat", "\xFF.dat", "\xCA"}) {
        EXPECT_EQ(platform::fileCreateNew(dir.file(bytes), false), nullptr) << bytes;
        EXPECT_EQ(platform::lastFileError().code, 1113) << bytes;  // ERROR_NO_UNICODE_TRANSLATION
    }
}

// A name without a GBK form is listed by its short name, or by one that names nothing; never
// by another file's.
TEST(WideNamesTest, NamesWithoutGbkFormNameNoOtherFile) {
    TempDir dir;
    const std::wstring thai = wide(dir.path()) + wide("\u0e44\u0e17\u0e22.txt");
    HANDLE made = CreateFileW(thai.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    writeFile(dir.file("___.txt"), "other");
    std::vector<platform::DirectoryEntry> entries = platform::listDirectory(dir.path());
    ASSERT_EQ(entries.size(), 2u);
    for (const platform::DirectoryEntry& entry : entries) {
        if (entry.name == "___.txt") {
            continue;
        }
        if (entry.name.find('?') == std::string::npos) {
            // Its short name: it names the file itself.
            EXPECT_EQ(platform::pathKind(dir.file(entry.name)), platform::PATH_FILE) << entry.name;
            EXPECT_TRUE(platform::deleteFile(dir.file(entry.name)));
            EXPECT_EQ(attributesOf(thai), INVALID_FILE_ATTRIBUTES);
        } else {
            EXPECT_EQ(platform::pathKind(dir.file(entry.name)), platform::PATH_MISSING);
        }
    }
}

// A file that another program holds open without sharing: replacing and deleting it fail in a
// way that passes once the program lets go.
TEST(HeldFilesTest, ReplaceAndDeleteFailWhileHeld) {
    TempDir dir;
    writeFile(dir.file("target.dat"), "old");
    writeFile(dir.file("staged.new"), "new");
    HANDLE held = CreateFileW(wide(dir.file("target.dat")).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::renameReplacing(dir.file("staged.new"), dir.file("target.dat")));
    const platform::FileError replacing = platform::lastFileError();
    EXPECT_TRUE(replacing.kind == platform::FILE_ERROR_IN_USE ||
                replacing.kind == platform::FILE_ERROR_ACCESS_DENIED)
        << replacing.code;
    EXPECT_FALSE(platform::deleteFile(dir.file("target.dat")));
    const platform::FileError deleting = platform::lastFileError();
    EXPECT_TRUE(deleting.kind == platform::FILE_ERROR_IN_USE ||
                deleting.kind == platform::FILE_ERROR_ACCESS_DENIED)
        << deleting.code;
    EXPECT_EQ(platform::fileOpen(dir.file("target.dat"), "rb"), nullptr);
    EXPECT_EQ(platform::lastFileError().kind, platform::FILE_ERROR_IN_USE);
    CloseHandle(held);
    EXPECT_TRUE(platform::renameReplacing(dir.file("staged.new"), dir.file("target.dat")));
    EXPECT_EQ(readFile(dir.file("target.dat")), "new");
}

// Read-only files are replaced and deleted all the same; a failed replace keeps the attribute.
TEST(HeldFilesTest, ReadOnlyFilesAreReplacedAndDeleted) {
    TempDir dir;
    writeFile(dir.file("target.dat"), "old");
    writeFile(dir.file("staged.new"), "new");
    writeFile(dir.file("doomed.dat"), "x");
    const std::wstring target = wide(dir.file("target.dat"));
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(wide(dir.file("doomed.dat")).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(platform::deleteFile(dir.file("doomed.dat")));
    EXPECT_EQ(attributesOf(wide(dir.file("doomed.dat"))), INVALID_FILE_ATTRIBUTES);

    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::renameReplacing(dir.file("staged.new"), dir.file("target.dat")));
    CloseHandle(held);
    EXPECT_NE(attributesOf(target) & FILE_ATTRIBUTE_READONLY, 0u);

    EXPECT_TRUE(platform::renameReplacing(dir.file("staged.new"), dir.file("target.dat")));
    EXPECT_EQ(readFile(dir.file("target.dat")), "new");
    EXPECT_EQ(attributesOf(target) & FILE_ATTRIBUTE_READONLY, 0u);
}
#endif

}  // namespace
