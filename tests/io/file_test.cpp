#include "io/file.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/dir.h"
#include "platform/file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(VFile, ModeZeroLogsAndKeepsName) {
    LogCapture capture;
    VFile f;
    EXPECT_FALSE(f.open("whatever.bin", 0));
    EXPECT_FALSE(f.isOpen);
    EXPECT_EQ(f.name, "whatever.bin");
    EXPECT_EQ(capture.count("File open mode error"), 1);
}

TEST(VFile, NameOnlyOpensNothing) {
    TempDir dir;
    VFile f;
    EXPECT_TRUE(f.open(dir.file("x"), VFILE_NAME_ONLY));
    EXPECT_FALSE(f.isOpen);
    EXPECT_FALSE(fileExists(dir.file("x")));
}

TEST(VFile, ReadMissingFailsReadCreateMakesEmptyFile) {
    TempDir dir;
    VFile f;
    EXPECT_FALSE(f.open(dir.file("missing"), VFILE_READ));
    EXPECT_TRUE(f.open(dir.file("missing"), VFILE_READ | VFILE_CREATE));
    f.close();
    EXPECT_TRUE(fileExists(dir.file("missing")));
    EXPECT_EQ(fileSize(dir.file("missing")), 0);
}

TEST(VFile, ReopeningClosesOldHandleEvenWhenNewOpenFails) {
    TempDir dir;
    writeFile(dir.file("a"), "abc");
    VFile f;
    ASSERT_TRUE(f.open(dir.file("a"), VFILE_READ));
    EXPECT_FALSE(f.open(dir.file("nope"), VFILE_READ));
    EXPECT_FALSE(f.isOpen);
    EXPECT_EQ(f.name, dir.file("nope"));
}

TEST(VFile, ReadStopsAtEndOfFile) {
    TempDir dir;
    writeFile(dir.file("ten"), "0123456789");
    VFile f;
    ASSERT_TRUE(f.open(dir.file("ten"), VFILE_READ));
    char buf[74];
    EXPECT_EQ(f.read(74, buf), 10);
    EXPECT_EQ(f.read(0, buf), 0);
    EXPECT_EQ(f.read(-3, buf), -3);
}

TEST(VFile, WriteTruncatesAppendAppendsAndRewindRewrites) {
    TempDir dir;
    std::string path = dir.file("w");
    writeFile(path, "old content");
    {
        VFile f;
        ASSERT_TRUE(f.open(path, VFILE_WRITE));
        EXPECT_EQ(f.write("abcdef", 6), 6);
        f.rewind();
        EXPECT_EQ(f.write("XY", 2), 2);
    }
    EXPECT_EQ(readFile(path), "XYcdef");
    {
        VFile f;
        ASSERT_TRUE(f.open(path, VFILE_APPEND));
        EXPECT_EQ(f.write("\r\n", 2), 2);
    }
    EXPECT_EQ(readFile(path), "XYcdef\r\n");
    {
        VFile f;
        ASSERT_TRUE(f.open(path, VFILE_READ_WRITE));
        EXPECT_EQ(f.write("Z", 1), 1);
    }
    EXPECT_EQ(readFile(path), "ZYcdef\r\n");
}

TEST(VFile, SeekMovesReadsAndWritesBeyondFourGiB) {
    TempDir dir;
    VFile f;
    EXPECT_FALSE(f.seek(0));
    writeFile(dir.file("ten"), "0123456789");
    ASSERT_TRUE(f.open(dir.file("ten"), VFILE_READ));
    char buf[4];
    ASSERT_TRUE(f.seek(7));
    EXPECT_EQ(f.read(4, buf), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    // After the end was reached, a seek back reads again.
    ASSERT_TRUE(f.seek(2));
    EXPECT_EQ(f.read(2, buf), 2);
    EXPECT_EQ(std::string(buf, 2), "23");

    // Its low 32 bits alone would be offset 5; the system keeps the hole sparse.
    const std::uint64_t far = (std::uint64_t{1} << 32) + 5;
    ASSERT_TRUE(f.open(dir.file("sparse"), VFILE_WRITE));
    if (!f.seek(far) || !f.writeAll("far", 3) || !f.close()) {
        GTEST_SKIP() << "cannot write beyond 4 GiB here";
    }
    ASSERT_TRUE(f.open(dir.file("sparse"), VFILE_READ));
    ASSERT_TRUE(f.seek(far + 1));
    EXPECT_EQ(f.read(4, buf), 2);
    EXPECT_EQ(std::string(buf, 2), "ar");
    ASSERT_TRUE(f.seek(5));
    EXPECT_EQ(f.read(1, buf), 1);
    EXPECT_EQ(buf[0], '\0');
}

TEST(VFile, FlushReportsBytesTheSystemRefused) {
    TempDir dir;
    VFile f;
    EXPECT_FALSE(f.flush());
    ASSERT_TRUE(f.open(dir.file("ok"), VFILE_WRITE));
    ASSERT_TRUE(f.writeAll("abc", 3));
    EXPECT_TRUE(f.flush());
    EXPECT_EQ(readFile(dir.file("ok")), "abc");
    if (!f.open("/dev/full", VFILE_WRITE)) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    // Few enough bytes to stay in the runtime's buffer until the flush.
    ASSERT_TRUE(f.writeAll("abc", 3));
    EXPECT_FALSE(f.flush());
}

// Threads that pack files into one new folder each make its directories: the one that comes
// second finds them made and must take that as success.
TEST(WholeFiles, ReadFileTextTakesTheFileOrItsFirstBytes) {
    TempDir dir;
    const std::string big(200000, 'x');
    writeFile(dir.file("big"), big + "end");
    writeFile(dir.file("empty"), "");
    const struct {
        const char* name;
        std::int64_t maxSize;
        bool read;
        std::string text;
    } cases[] = {
        {"big", INT64_MAX, true, big + "end"},
        {"big", 200001, true, big + "e"},
        {"big", 0, true, ""},
        {"empty", 10, true, ""},
        {"missing", 10, false, ""},
    };
    for (const auto& c : cases) {
        std::string text = "before";
        EXPECT_EQ(readFileText(dir.file(c.name), c.maxSize, text), c.read) << c.name;
        if (c.read) {
            EXPECT_TRUE(text == c.text) << c.name << " " << c.maxSize;
        }
    }
}

TEST(WholeFiles, WriteSyncedAndCloseReportsAFullDisk) {
    TempDir dir;
    ASSERT_TRUE(writeSyncedAndClose(platform::fileOpen(dir.file("a"), "wb"), "bytes"));
    EXPECT_EQ(readFile(dir.file("a")), "bytes");
    ASSERT_TRUE(writeSyncedAndClose(platform::fileOpen(dir.file("a"), "wb"), ""));
    EXPECT_EQ(readFile(dir.file("a")), "");
    if (std::FILE* full = platform::fileOpen("/dev/full", "wb")) {
        EXPECT_FALSE(writeSyncedAndClose(full, std::string(100000, 'x')));
    }
}

// The program's own files: whatever one finds at its name, what is outside stays as it was.
TEST(OwnFiles, NeverWrittenThroughALink) {
    TempDir outside;
    TempDir dir;
    writeFile(outside.file("victim.txt"), "victim");
    const struct {
        const char* label;
        int mode;
        const char* before;  // "link", "dangling", "plain", "dir" or "" for nothing
        bool opens;
        const char* after;  // the file's bytes after writing "new"
    } cases[] = {
        {"write over nothing", VFILE_WRITE, "", true, "new"},
        {"write over a file", VFILE_WRITE, "plain", true, "new"},
        {"write over a link", VFILE_WRITE, "link", true, "new"},
        {"write over a dangling link", VFILE_WRITE, "dangling", true, "new"},
        {"write over a directory", VFILE_WRITE, "dir", false, ""},
        {"append to nothing", VFILE_APPEND, "", true, "new"},
        {"append to a file", VFILE_APPEND, "plain", true, "oldnew"},
        {"append to a link", VFILE_APPEND, "link", true, "new"},
        {"append to a directory", VFILE_APPEND, "dir", false, ""},
    };
    bool linksMade = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(std::string("own-") + c.label);
        const std::string before = c.before;
        if (before == "plain") {
            writeFile(path, "old");
        } else if (before == "dir") {
            writeFile(path + "/inside", "x");
        } else if (before == "link" || before == "dangling") {
            const std::string target =
                outside.file(before == "link" ? "victim.txt" : "missing.txt");
            if (!makeSymlink(target, path, false)) {
                linksMade = false;
                continue;
            }
        }
        VFile file;
        ASSERT_EQ(file.open(path, c.mode | VFILE_OWN), c.opens);
        if (c.opens) {
            EXPECT_TRUE(file.writeAll("new", 3));
            EXPECT_TRUE(file.sync());
            EXPECT_TRUE(file.close());
            EXPECT_EQ(platform::pathKind(path), platform::PATH_FILE);
            EXPECT_EQ(readFile(path), c.after);
        } else {
            EXPECT_EQ(platform::pathKind(path), platform::PATH_DIRECTORY);
        }
    }
    EXPECT_EQ(readFile(outside.file("victim.txt")), "victim");
    EXPECT_FALSE(fileExists(outside.file("missing.txt")));
    if (!linksMade) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
}

TEST(OwnFiles, WrittenWholeMovedAndReplaced) {
    TempDir outside;
    TempDir dir;
    ASSERT_TRUE(writeOwnFile(dir.file("journal"), "a\n"));
    ASSERT_TRUE(writeOwnFile(dir.file("journal"), "b\n", true));
    EXPECT_EQ(readFile(dir.file("journal")), "a\nb\n");
    ASSERT_TRUE(replaceOwnFile(dir.file("serial"), "7\n"));
    EXPECT_EQ(readFile(dir.file("serial")), "7\n");
    EXPECT_FALSE(fileExists(dir.file("serial.new")));
    writeFile(dir.file("serial.new/x"), "a directory in the way");
    EXPECT_FALSE(replaceOwnFile(dir.file("serial"), "8\n"));
    EXPECT_EQ(readFile(dir.file("serial")), "7\n");

    ASSERT_TRUE(moveOwnFile(dir.file("journal"), dir.file("moved")));
    EXPECT_EQ(readFile(dir.file("moved")), "a\nb\n");
    EXPECT_FALSE(moveOwnFile(dir.file("journal"), dir.file("moved")));
    writeFile(outside.file("victim.txt"), "victim");
    if (!makeSymlink(outside.file("victim.txt"), dir.file("staged.new"), false)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    // A link planted where a staged file would be is never moved into place.
    EXPECT_FALSE(moveOwnFile(dir.file("staged.new"), dir.file("moved")));
    EXPECT_EQ(platform::pathKind(dir.file("moved")), platform::PATH_FILE);
    EXPECT_EQ(readFile(dir.file("moved")), "a\nb\n");
}

TEST(Paths, RemovingATreeRemovesLinksAsLinks) {
    TempDir outside;
    TempDir dir;
    writeFile(outside.file("data/keep.txt"), "keep");
    writeFile(outside.file("file.txt"), "keep");
    writeFile(dir.file("tree/sub/a.txt"), "a");
    if (!makeSymlink(outside.file("data"), dir.file("tree/dirlink"), true) ||
        !makeSymlink(outside.file("data"), dir.file("tree/sub/deeper"), true) ||
        !makeSymlink(outside.file("file.txt"), dir.file("tree/filelink"), false) ||
        !makeSymlink(outside.file("data"), dir.file("treelink"), true)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    // The tree itself a link: the link goes, the directory it names stays whole.
    EXPECT_TRUE(removeDirectoryTree(dir.file("treelink")));
    EXPECT_EQ(platform::pathKind(dir.file("treelink")), platform::PATH_MISSING);
    EXPECT_TRUE(removeDirectoryTree(dir.file("tree")));
    EXPECT_FALSE(fileExists(dir.file("tree")));
    EXPECT_EQ(readFile(outside.file("data/keep.txt")), "keep");
    EXPECT_EQ(readFile(outside.file("file.txt")), "keep");
}

TEST(Paths, DirectoriesMadeByThreadsAtOnce) {
    TempDir dir;
    for (int round = 0; round < 20; ++round) {
        const std::string base = dir.file("r" + std::to_string(round) + "/a/b/c/");
        std::vector<int> made(8, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                made[i] = makeParentDirectories(base + "f" + std::to_string(i)) ? 1 : 0;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(made, std::vector<int>(8, 1)) << "round " << round;
    }
}

TEST(Paths, FileSizeAndDirectoryExists) {
    TempDir dir;
    writeFile(dir.file("empty"), "");
    writeFile(dir.file("five"), "12345");
    EXPECT_EQ(fileSize(dir.file("missing")), -1);
    EXPECT_EQ(fileSize(dir.file("empty")), 0);
    EXPECT_EQ(fileSize(dir.file("five")), 5);
    EXPECT_TRUE(directoryExists(dir.file("")));
    EXPECT_TRUE(directoryExists(dir.path().substr(0, dir.path().size() - 1)));
    EXPECT_FALSE(directoryExists(dir.file("missing")));
}

TEST(VFile, FailedAndCloseReportWhatTheSystemRefused) {
    TempDir dir;
    VFile f;
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.failed());
    ASSERT_TRUE(f.open(dir.file("ok"), VFILE_WRITE));
    ASSERT_TRUE(f.writeAll("abc", 3));
    EXPECT_FALSE(f.failed());
    EXPECT_TRUE(f.close());
    if (!f.open("/dev/full", VFILE_WRITE)) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    const std::string block(100000, 'x');
    EXPECT_FALSE(f.writeAll(block.data(), static_cast<std::int64_t>(block.size())));
    EXPECT_TRUE(f.failed());
#ifdef _WIN32
    GTEST_SKIP() << "the Windows runtime's fclose does not report a failed flush (callers flush "
                    "first)";
#endif
    // Buffered by the runtime: the refusal shows only as the handle closes.
    ASSERT_TRUE(f.open("/dev/full", VFILE_WRITE));
    ASSERT_TRUE(f.writeAll("abc", 3));
    EXPECT_FALSE(f.close());
    EXPECT_FALSE(f.isOpen);
}

TEST(Paths, FileSizeBeyondFourGiB) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string path = dir.file("sparse");
    writeFile(path, "");
    // Its low 32 bits alone would read as 5.
    const std::uintmax_t size = (std::uintmax_t{1} << 32) + 5;
    std::error_code error;
    const fs::space_info space = fs::space(fs::path(dir.path()), error);
    if (error || space.available < 2 * size) {
        GTEST_SKIP() << "not room enough for the file, should the system not keep it sparse";
    }
    fs::resize_file(fs::path(path), size, error);
    if (error) {
        GTEST_SKIP() << "cannot make a file of 4 GiB here: " << error.message();
    }
    EXPECT_EQ(fileSize(path), static_cast<std::int64_t>(size));
}

TEST(Paths, MakeDirectoriesTable) {
    struct Case {
        const char* relative;
        const char* mustExist;
    } cases[] = {
        {"a/b/", "a/b"},       {"c/d", "c/d"},
        {"e\\f/", "e/f"},  // mixed separators, two new levels
        {"g\\h\\i/", "g/h/i"}, {"j//k", "j/k"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        LogCapture capture;
        EXPECT_TRUE(makeDirectories(dir.file(c.relative))) << c.relative;
        EXPECT_TRUE(directoryExists(dir.file(c.mustExist))) << c.relative;
        EXPECT_TRUE(capture.entries().empty()) << c.relative;
    }
}

TEST(Paths, MakeDirectoriesWhenAllExistCreatesNothing) {
    TempDir dir;
    ASSERT_TRUE(makeDirectories(dir.file("x/y")));
    EXPECT_TRUE(makeDirectories(dir.file("x/y/")));
    EXPECT_TRUE(makeDirectories(dir.path()));
}

TEST(Paths, MakeParentDirectoriesLeavesLastComponent) {
    TempDir dir;
    std::string logPath = dir.file("log/update.log");
    EXPECT_TRUE(makeParentDirectories(logPath));
    EXPECT_TRUE(directoryExists(dir.file("log")));
    EXPECT_FALSE(fileExists(logPath));
    EXPECT_TRUE(makeParentDirectories("no-separator-at-all"));
}

TEST(Paths, FailureIsLoggedWithWholePath) {
    TempDir dir;
    writeFile(dir.file("file"), "x");
    std::string path = dir.file("file/sub/");
    LogCapture capture;
    EXPECT_FALSE(makeDirectories(path));
    // With the system's reason: a file stands where a folder should.
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Create directory error: " + path + ": system error ", 0), 0u)
        << texts[0];
}

}  // namespace

namespace {

// Each failure leaves the system's reason where the caller finds it, and an own file that
// cannot be opened is logged with it.
TEST(FileErrors, FailuresTellTheSystemsReason) {
    TempDir dir;
    LogCapture capture;
    VFile file;
    const std::string missing = dir.file("missing/file.bin");
    EXPECT_FALSE(file.open(missing, VFILE_WRITE | VFILE_OWN));
    const platform::FileError error = platform::lastFileError();
    EXPECT_EQ(error.kind, platform::FILE_ERROR_NOT_FOUND);
    EXPECT_NE(error.code, 0);
    EXPECT_TRUE(capture.contains("Open " + missing + " err: " + fileErrorText(error)))
        << ::testing::PrintToString(capture.texts());

    platform::setLastFileError({});
    EXPECT_FALSE(moveOwnFile(dir.file("gone.new"), dir.file("target")));
    EXPECT_EQ(platform::lastFileError().kind, platform::FILE_ERROR_NOT_FOUND);

    EXPECT_EQ(fileErrorText({platform::FILE_ERROR_IN_USE, 32}), "system error 32 (in use)");

    if (!file.open("/dev/full", VFILE_WRITE)) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    platform::setLastFileError({});
    EXPECT_TRUE(file.writeAll("abc", 3));
    EXPECT_FALSE(file.flush());
    EXPECT_EQ(platform::lastFileError().kind, platform::FILE_ERROR_DISK_FULL);
}

}  // namespace
