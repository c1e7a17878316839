#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "io/file.h"
#include "io/package.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file_lock.h"
#include "platform/notify.h"
#include "tests/support/environment.h"
#include "tests/support/http_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/nginx_server.h"
#include "tests/support/plugins/plugin_path.h"
#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"
#include "update/config_thread.h"
#include "update/messages.h"
#include "update/signing.h"
#include "update/update_thread.h"

namespace {

std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// A document whose root holds `depth` elements, each inside the one before.
std::string deeplyNested(const std::string& root, int depth) {
    std::string text = "<" + root + ">";
    for (int i = 0; i < depth; ++i) {
        text += "<e>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</e>";
    }
    return text + "</" + root + ">";
}

std::string pack(const std::string& content) {
    std::string out;
    EXPECT_TRUE(packPackage(content.data(), static_cast<std::uint32_t>(content.size()), out));
    return out;
}

std::string manifest(const std::string& files) {
    return "<?xml version=\"1.0\"?>\n<s3ver>\n<programe>\n" + files + "</programe>\n</s3ver>\n";
}

std::string item(const std::string& name, int ver, const std::string& extra = "") {
    return "<file name=\"" + name + "\" ver=\"" + std::to_string(ver) + "\" file=\"pkg/" + name +
           ".lz\"" + extra + "/>\n";
}

// The size and sha256 attributes of a package.
std::string digestOf(const std::string& package) {
    platform::Sha256Digest digest;
    EXPECT_TRUE(platform::sha256(package.data(), package.size(), digest));
    return " size=\"" + std::to_string(package.size()) + "\" sha256=\"" +
           lowerHex(digest.bytes, sizeof digest.bytes) + "\"";
}

// A worker aimed at a scripted server and an install directory, with its notifications
// collected by a receiver of the test thread.
class Engine {
public:
    Engine(ScriptServer& server, const TempDir& dir) {
        receiver = platform::notifyReceiverCreate();
        worker.hwnd = receiver;
        worker.baseDir = dir.path();
        worker.host = server.host();
        worker.basePath = "/tlm/channels/qzqzClient/v1/";
        worker.channelPath = "/tlm/channels/qzqzClient/";
        // One transfer at a time: the scripted server answers requests in the order they come.
        worker.transfers = 1;
        // run() is called directly on the test thread, as start() would on its own.
        worker.stopRequested = false;
    }
    ~Engine() { platform::notifyReceiverClose(receiver); }

    std::vector<platform::Notification> drain() {
        std::vector<platform::Notification> all;
        platform::Notification n{};
        while (platform::notifyReceive(receiver, &n, 0)) {
            all.push_back(n);
        }
        return all;
    }
    // The run's steps: DONE, ERROR and FILE_PROGRESS, the notifications that tell where the
    // run is; the figures posted in between are left out.
    static bool isStep(unsigned code) {
        return code == NOTIFY_DONE || code == NOTIFY_ERROR || code == NOTIFY_FILE_PROGRESS;
    }
    std::vector<std::pair<unsigned, long>> steps() {
        std::vector<std::pair<unsigned, long>> out;
        for (const platform::Notification& n : drain()) {
            if (isStep(n.code)) {
                out.emplace_back(n.code, n.arg);
            }
        }
        return out;
    }

    // Waits for the run's last notification (DONE or ERROR); the steps as steps() has them.
    std::vector<std::pair<unsigned, long>> waitSteps() {
        std::vector<std::pair<unsigned, long>> out;
        platform::Notification n{};
        while (platform::notifyReceive(receiver, &n, 10000)) {
            if (isStep(n.code)) {
                out.emplace_back(n.code, n.arg);
            }
            if (n.code == NOTIFY_DONE || n.code == NOTIFY_ERROR) {
                break;
            }
        }
        return out;
    }

    platform::NotifyTarget receiver;
    UpdateThread worker;
};

typedef std::vector<std::pair<unsigned, long>> Steps;

TEST(FileProgress, CountAndNumberSurviveThePacking) {
    const struct {
        std::uint64_t count, number;
        unsigned wantCount, wantNumber;
    } cases[] = {
        {3, 1, 3, 1},
        {32768, 32768, 32768, 32768},  // count × 65,536 leaves a signed 32-bit long here
        {65535, 65535, 65535, 65535},
        {65536, 1, 65535, 1},
        {65536, 65536, 65535, 65535},
        {100000, 50000, 65535, 32767},
        {3000000, 1, 65535, 1},
        {3000000, 3000000, 65535, 65535},
    };
    for (const auto& c : cases) {
        const long arg = packFileProgress(c.count, c.number);
        EXPECT_EQ(fileProgressCount(arg), c.wantCount) << c.count << " " << c.number;
        EXPECT_EQ(fileProgressNumber(arg), c.wantNumber) << c.count << " " << c.number;
    }
}

TEST(UpdateThreadTest, ReportErrorPostsOneNotification) {
    ScriptServer server;
    TempDir dir;
    Engine engine(server, dir);
    EXPECT_TRUE(UpdateThread().stopRequested);
    engine.worker.reportError(MSG_DOWNLOAD_ERROR);
    EXPECT_EQ(engine.worker.errorText, MSG_DOWNLOAD_ERROR);
    EXPECT_EQ(engine.drain().size(), 1u);
}

TEST(UpdateRunTest, FreshInstallThenNothingToDo) {
    ScriptServer server;
    TempDir dir;
    std::string big(300000, 'x');
    server.add(ok(manifest(item("a", 1) + item("b", 2, " path=\"Data/Sub\"") + item("c", 1))));
    server.add(ok(pack("alpha")));
    server.add(ok(pack(big)));
    server.add(ok(pack("gamma")));
    {
        Engine engine(server, dir);
        engine.worker.run();
        Steps expected{{NOTIFY_FILE_PROGRESS, 3 * 65536 + 1},
                       {NOTIFY_FILE_PROGRESS, 3 * 65536 + 2},
                       {NOTIFY_FILE_PROGRESS, 3 * 65536 + 3},
                       {NOTIFY_DONE, 0}};
        EXPECT_EQ(engine.steps(), expected);
    }
    EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
    EXPECT_TRUE(readFile(dir.file("data/sub/b.lz")) == big);
    EXPECT_EQ(readFile(dir.file("c.lz")), "gamma");
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].rfind("GET /tlm/channels/qzqzClient/v1/s3ver.dat HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(requests[2].rfind("GET /tlm/channels/qzqzClient/v1/pkg/b.lz HTTP/1.1\r\n", 0), 0u);

    std::string localManifest = readFile(dir.file("s3ver.dat"));
    ASSERT_GT(localManifest.size(), 74u);
    ManifestList local;
    readLocalManifest(dir.file("s3ver.dat"), local);
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local[1].path, "data/sub");

    // The same manifest again: nothing fetched but the manifest, nothing rewritten.
    ScriptServer again;
    again.add(ok(manifest(item("a", 1) + item("b", 2, " path=\"Data/Sub\"") + item("c", 1))));
    Engine second(again, dir);
    second.worker.run();
    EXPECT_EQ(second.steps(), (Steps{{NOTIFY_DONE, 0}}));
    EXPECT_EQ(again.connections(), 1);
    EXPECT_TRUE(readFile(dir.file("s3ver.dat")) == localManifest);
}

TEST(UpdateRunTest, SecondOfThreeDownloadsFailingInstallsNothing) {
    ScriptServer server;
    TempDir dir;
    writeFile(dir.file("a.lz"), "old a");
    server.add(ok(manifest(item("a", 2) + item("b", 1) + item("c", 1))));
    server.add(ok(pack("new a")));
    server.add(kNotFound);
    LogCapture log;
    Engine engine(server, dir);
    engine.worker.run();
    EXPECT_EQ(engine.steps(), (Steps{{NOTIFY_FILE_PROGRESS, 3 * 65536 + 1},
                                     {NOTIFY_FILE_PROGRESS, 3 * 65536 + 2},
                                     {NOTIFY_ERROR, 0}}));
    EXPECT_EQ(engine.worker.errorText, MSG_DOWNLOAD_ERROR);
    EXPECT_TRUE(log.contains("install file item b err"));
    EXPECT_EQ(readFile(dir.file("a.lz")), "old a");
    EXPECT_FALSE(fileExists(dir.file("c.lz")));
    EXPECT_EQ(server.connections(), 3);
}

TEST(UpdateRunTest, ManifestFetchFailureAndMalformedManifestTouchNothing) {
    TempDir dir;
    const struct {
        std::string reply;
        const char* text;
        bool logged;  // "Get config file err"
    } cases[] = {
        // The server has no such release: not a problem of the network.
        {kNotFound, MSG_RELEASE_NOT_FOUND, true},
        {"HTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n", MSG_RELEASE_NOT_FOUND, true},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", MSG_FETCH_MANIFEST_ERROR, true},
        {ok("<s3ver><programe>"), MSG_FETCH_MANIFEST_ERROR, false},
        {ok(deeplyNested("s3ver", 100000)), MSG_FETCH_MANIFEST_ERROR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 20));
        ScriptServer server;
        server.add(c.reply);
        LogCapture log;
        Engine engine(server, dir);
        engine.worker.run();
        EXPECT_EQ(engine.steps(), (Steps{{NOTIFY_ERROR, 0}}));
        EXPECT_EQ(engine.worker.errorText, c.text);
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(log.count("Get config file err"), c.logged ? 1 : 0);
    }
    EXPECT_FALSE(fileExists(dir.file("s3ver.dat")));
}

// No answer at all, attempt after attempt: the server cannot be reached.
TEST(UpdateRunTest, NoAnswerForTheManifestIsTheNetwork) {
    TempDir dir;
    ScriptServer server;
    for (int i = 0; i < 10; ++i) {
        server.add(ScriptReply{"", 0});
    }
    Engine engine(server, dir);
    FakeRetryClock clock;  // the pauses between the attempts pass at once
    engine.worker.manifestFetcher.retryClock = &clock;
    engine.worker.run();
    EXPECT_EQ(engine.steps(), (Steps{{NOTIFY_ERROR, 0}}));
    EXPECT_EQ(engine.worker.errorText, MSG_SERVER_UNREACHABLE);
    EXPECT_FALSE(fileExists(dir.file("s3ver.dat")));
}

// Everything a run posts but the percentages and the pauses before attempts, with only the
// last of each run of byte counts kept (how many come before it depends on the clock).
Steps withoutPercentsAndInnerBytes(const std::vector<platform::Notification>& all) {
    Steps out;
    for (const platform::Notification& n : all) {
        if (n.code == NOTIFY_TRANSFER_PROGRESS || n.code == NOTIFY_RETRY_PAUSE) {
            continue;
        }
        if (n.code == NOTIFY_UPDATE_BYTES && !out.empty() &&
            out.back().first == NOTIFY_UPDATE_BYTES) {
            out.pop_back();
        }
        out.emplace_back(n.code, n.arg);
    }
    return out;
}

TEST(UpdateRunTest, FiguresForTheFrontEndComeBetweenTheSteps) {
    ScriptServer server;
    TempDir dir;
    std::string small = pack("alpha");
    // Noise, so that the package stays large: about 200 pieces of the client's.
    std::string noise(300000, '\0');
    std::uint32_t seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    std::string big = pack(noise);
    ASSERT_GT(big.size(), 250000u);
    server.add(ok(manifest(item("a", 1, digestOf(small)) + item("b", 1, digestOf(big)))));
    server.add(ok(small));
    // The big package breaks off at 40 % and is resumed.
    const std::size_t cut = big.size() * 2 / 5;
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n";
    server.add(ScriptReply{head + big, static_cast<int>(head.size() + cut)});
    server.add("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(cut) + "-" +
               std::to_string(big.size() - 1) + "/" + std::to_string(big.size()) +
               "\r\nContent-Length: " + std::to_string(big.size() - cut) + "\r\n\r\n" +
               big.substr(cut));
    Engine engine(server, dir);
    std::int64_t began = platform::monotonicMs();
    engine.worker.run();
    std::int64_t elapsed = platform::monotonicMs() - began;
    std::vector<platform::Notification> all = engine.drain();

    const long a = static_cast<long>(small.size());
    const long total = static_cast<long>(small.size() + big.size());
    // The whole update's bytes: what the first package brought, then both.
    EXPECT_EQ(withoutPercentsAndInnerBytes(all),
              (Steps{{NOTIFY_UPDATE_SIZE, packByteCount(total)},
                     {NOTIFY_FILE_PROGRESS, packFileProgress(2, 1)},
                     {NOTIFY_UPDATE_BYTES, a},
                     {NOTIFY_FILE_PROGRESS, packFileProgress(2, 2)},
                     {NOTIFY_UPDATE_BYTES, total},
                     {NOTIFY_INSTALL_PROGRESS, packFileProgress(2, 1)},
                     {NOTIFY_INSTALL_PROGRESS, packFileProgress(2, 2)},
                     {NOTIFY_DONE, 0}}));
    // The break is followed by the first step's pause, drawn from 250 to 500 ms.
    std::vector<long> pauses;
    for (const platform::Notification& n : all) {
        if (n.code == NOTIFY_RETRY_PAUSE) {
            pauses.push_back(n.arg);
        }
    }
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_GE(pauses[0], 250);
    EXPECT_LE(pauses[0], 500);
    // The update's counts: from 0, climbing across the break, one for each whole per cent of
    // the update (a piece is smaller than one per cent), and besides those at most one an
    // interval and one as each package completes.
    std::vector<long> counts;
    for (const platform::Notification& n : all) {
        if (n.code == NOTIFY_UPDATE_BYTES) {
            counts.push_back(n.arg);
        }
    }
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 0);
    std::set<long> percents;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(counts[i], counts[i - 1]);
        }
        percents.insert(static_cast<long>(static_cast<long long>(counts[i]) * 100 / total));
    }
    EXPECT_EQ(percents.size(), 101u);
    EXPECT_EQ(*percents.rbegin(), 100);
    EXPECT_LE(static_cast<long long>(counts.size()),
              101 + 2 + elapsed / TRANSFER_BYTES_INTERVAL_MS);
}

TEST(UpdateRunTest, FailedManifestAttemptsAreCountedAndAFailingInstallWasAnnounced) {
    ScriptServer server;
    TempDir dir;
    server.add(ScriptReply{"", 0});
    server.add(ScriptReply{"", 0});
    // Packages unpack before the first install, so the failing install is a plug-in's.
    server.add(ok(manifest(item("a", 1) + item("b", 1, " init=\"1\""))));
    server.add(ok(pack("alpha")));
    server.add(ok(pack(readFile(testPluginPath("plugin_fail")))));
    LogCapture log;
    Engine engine(server, dir);
    engine.worker.run();
    Steps seen;
    for (const platform::Notification& n : engine.drain()) {
        if (n.code == NOTIFY_FETCH_ATTEMPTS || n.code == NOTIFY_INSTALL_PROGRESS ||
            n.code == NOTIFY_ERROR) {
            seen.emplace_back(n.code, n.arg);
        }
    }
    EXPECT_EQ(seen, (Steps{{NOTIFY_FETCH_ATTEMPTS, 1},
                           {NOTIFY_FETCH_ATTEMPTS, 2},
                           {NOTIFY_INSTALL_PROGRESS, packFileProgress(2, 1)},
                           {NOTIFY_INSTALL_PROGRESS, packFileProgress(2, 2)},
                           {NOTIFY_ERROR, 0}}));
    EXPECT_EQ(engine.worker.errorText, MSG_PLUGIN_REGISTER_ERROR);
}

struct InstallCase {
    const char* label;
    std::string package;  // reply body
    std::string extra;    // attributes of the item
    const char* text;     // expected errorText, null for success
    std::string logLine;  // expected log record ("%s" is the target or name)
};

TEST(InstallTest, FailuresReportTheirTexts) {
    std::string okPlugin = readFile(testPluginPath("plugin_ok"));
    std::string failPlugin = readFile(testPluginPath("plugin_fail"));
    std::string nonePlugin = readFile(testPluginPath("plugin_none"));
    ASSERT_FALSE(okPlugin.empty());
    std::vector<InstallCase> cases = {
        {"damaged", "not a package at all", "", MSG_UNPACK_ERROR, "unzip x err"},
        {"empty content installs an empty file", pack(""), "", nullptr, ""},
        {"plug-in registers", pack(okPlugin), " init=\"0\"", nullptr, ""},
        {"plug-in fails", pack(failPlugin), " init=\"\"", MSG_PLUGIN_REGISTER_ERROR,
         "register err: %s"},
        {"no entry point", pack(nonePlugin), " init=\"1\"", MSG_PLUGIN_EXPORT_ERROR,
         "get reg func err: %s"},
        {"not a library", pack("plain text"), " init=\"1\"", MSG_PLUGIN_LOAD_ERROR,
         "load library %s err"},
        {"library without init", pack(failPlugin), "", nullptr, ""},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string mark = dir.file("mark.txt");
        setTestEnvironment("AU_PLUGIN_MARK", mark);
        ScriptServer server;
        server.add(ok(manifest(item("x", 1, c.extra))));
        server.add(ok(c.package));
        LogCapture log;
        Engine engine(server, dir);
        engine.worker.run();
        Steps steps = engine.steps();
        ASSERT_FALSE(steps.empty());
        std::string target = dir.file("x.lz");
        if (c.text == nullptr) {
            EXPECT_EQ(steps.back().first, unsigned(NOTIFY_DONE));
            EXPECT_TRUE(fileExists(dir.file("s3ver.dat")));
            EXPECT_TRUE(fileExists(target));
        } else {
            EXPECT_EQ(steps.back().first, unsigned(NOTIFY_ERROR));
            EXPECT_EQ(engine.worker.errorText, c.text);
            std::string line = c.logLine;
            std::size_t at = line.find("%s");
            if (at != std::string::npos) {
                line.replace(at, 2, target);
            }
            EXPECT_TRUE(log.contains(line)) << line;
            // The local manifest was deleted before the install and is not written.
            EXPECT_FALSE(fileExists(dir.file("s3ver.dat")));
        }
        EXPECT_EQ(fileExists(mark), c.extra == " init=\"0\"");
    }
}

TEST(InstallTest, AFolderThatIsNotTheProgramsInTheWayFailsBeforeAnythingChanges) {
    TempDir dir;
    writeFile(dir.file("a.lz"), "old a");
    writeFile(dir.file("x.lz/inside"), "a folder of the player's stands where the file goes");
    ScriptServer server;
    server.add(ok(manifest(item("a", 1) + item("x", 1))));
    LogCapture log;
    Engine engine(server, dir);
    engine.worker.run();
    EXPECT_EQ(engine.steps(), (Steps{{NOTIFY_ERROR, 0}}));
    EXPECT_EQ(engine.worker.errorText, formatString(MSG_PATH_IN_THE_WAY, "x.lz"));
    EXPECT_TRUE(log.contains(dir.file("x.lz") + " is in the way of the update"));
    EXPECT_EQ(readFile(dir.file("x.lz/inside")),
              "a folder of the player's stands where the file goes");
    EXPECT_EQ(readFile(dir.file("a.lz")), "old a");
    EXPECT_EQ(server.connections(), 1);
}

TEST(UpdateThreadTest, StartRunsOnItsOwnThreadAndStopWaits) {
    ScriptServer server;
    TempDir dir;
    server.add(ok(manifest(item("a", 1))));
    server.add(ok(pack("alpha")));
    Engine engine(server, dir);
    ASSERT_NE(engine.worker.start(), nullptr);
    EXPECT_FALSE(engine.worker.stopRequested);
    platform::Notification n{};
    while (platform::notifyReceive(engine.receiver, &n, 10000) && n.code != NOTIFY_DONE &&
           n.code != NOTIFY_ERROR) {
    }
    EXPECT_EQ(n.code, unsigned(NOTIFY_DONE));
    engine.worker.stop();
    EXPECT_FALSE(engine.worker.running);
    EXPECT_EQ(engine.worker.thread, nullptr);
}

// After a failure the front end may start the run again: it begins afresh, on a new thread,
// takes the lock again and installs.
TEST(UpdateThreadTest, ARunStartedAgainAfterAFailureBeginsAfresh) {
    ScriptServer server;
    TempDir dir;
    server.add(kNotFound);
    server.add(ok(manifest(item("a", 1))));
    server.add(ok(pack("alpha")));
    server.add(ok(manifest(item("a", 1))));
    Engine engine(server, dir);
    ASSERT_NE(engine.worker.start(), nullptr);
    EXPECT_EQ(engine.waitSteps(), (Steps{{NOTIFY_ERROR, 0}}));
    EXPECT_EQ(engine.worker.errorText, MSG_RELEASE_NOT_FOUND);
    ASSERT_NE(engine.worker.start(), nullptr);
    EXPECT_EQ(engine.waitSteps(),
              (Steps{{NOTIFY_FILE_PROGRESS, packFileProgress(1, 1)}, {NOTIFY_DONE, 0}}));
    EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
    ASSERT_NE(engine.worker.start(), nullptr);
    EXPECT_EQ(engine.waitSteps(), (Steps{{NOTIFY_DONE, 0}}));
    engine.worker.stop();
    // Nothing of the runs before stays in the lists.
    EXPECT_EQ(engine.worker.remoteEntries.size(), 1u);
    EXPECT_EQ(engine.worker.localEntries.size(), 1u);
    EXPECT_EQ(server.connections(), 4);
    // The lock was given up at each end.
    platform::FileLockHandle lock = platform::fileLockOpen(dir.file(UPDATE_LOCK_NAME));
    EXPECT_TRUE(platform::fileLockTry(lock));
    platform::fileLockClose(lock);
}

// A name longer than the file system takes is told as a path too long.
TEST(UpdateRunTest, ATargetNameLongerThanTheSystemTakesSaysSo) {
    ScriptServer server;
    TempDir dir;
    const std::string name(300, 'n');
    server.add(ok(manifest("<file name=\"long\" ver=\"1\" file=\"pkg/" + name + "\"/>\n")));
    server.add(ok(pack("long")));
    LogCapture log;
    Engine engine(server, dir);
    engine.worker.run();
    const Steps steps = engine.steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().first, unsigned(NOTIFY_ERROR));
#ifdef _WIN32
    // Wine reports a name that its Unix file system refuses as one not found.
    EXPECT_TRUE(engine.worker.errorText == MSG_PATH_TOO_LONG ||
                engine.worker.errorText == MSG_OPEN_FILE_ERROR);
#else
    EXPECT_EQ(engine.worker.errorText, MSG_PATH_TOO_LONG);
    EXPECT_TRUE(log.contains("Open file " + dir.file(name) + " err: system error " +
                             std::to_string(ENAMETOOLONG) + " (path too long)"))
        << ::testing::PrintToString(log.texts());
#endif
}

TEST(UpdateRunTest, TwoRunsOnOneInstallationAreSerialisedByTheLock) {
    // The server answers connections strictly in order: manifest, package, manifest. Runs
    // that overlapped would ask for the second manifest before the package.
    ScriptServer server;
    TempDir dir;
    server.add(ok(manifest(item("a", 1))));
    server.add(ok(pack("alpha")));
    server.add(ok(manifest(item("a", 1))));
    Engine first(server, dir);
    Engine second(server, dir);
    ASSERT_NE(first.worker.start(), nullptr);
    ASSERT_NE(second.worker.start(), nullptr);
    Steps a = first.waitSteps();
    Steps b = second.waitSteps();
    first.worker.stop();
    second.worker.stop();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.back().first, unsigned(NOTIFY_DONE));
    EXPECT_EQ(b.back().first, unsigned(NOTIFY_DONE));
    // One of them installed the item; the other found nothing to do.
    EXPECT_EQ(a.size() + b.size(), 3u);
    EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
    EXPECT_EQ(server.connections(), 3);
}

struct ConfigCase {
    const char* document;
    const char* id;  // null: no version found
};

std::string signedManifest(const std::string& files, std::uint64_t serial,
                           const std::string& rootExtra = "") {
    return "<?xml version=\"1.0\"?>\n<s3ver serial=\"" + std::to_string(serial) + "\"" + rootExtra +
           ">\n<programe>\n" + files + "</programe>\n</s3ver>\n";
}

std::string signatureFor(const std::string& manifestText, const std::string& keyName) {
    const TestKeyPair& pair = testKeyPair(keyName);
    return signManifest(manifestText.data(), manifestText.size(), pair.privateKey, pair.publicKey);
}

// A worker that trusts the first and second test keys.
void trustTestKeys(UpdateThread& worker) {
    ASSERT_TRUE(addSigningKey(testKeyPair("first").publicPem, worker.signingKeys));
    ASSERT_TRUE(addSigningKey(testKeyPair("second").publicPem, worker.signingKeys));
}

TEST(SignedRunTest, SignedReleaseInstallsAndItsSerialIsKept) {
    const std::string alpha = pack("alpha");
    const std::string beta = pack("beta");
    const std::string text =
        signedManifest(item("a", 1, digestOf(alpha)) + item("b", 1, digestOf(beta)), 3);
    for (const char* key : {"first", "second"}) {
        SCOPED_TRACE(key);
        TempDir dir;
        ScriptServer server;
        server.add(ok(text));
        server.add(ok(signatureFor(text, key)));
        server.add(ok(alpha));
        server.add(ok(beta));
        Engine engine(server, dir);
        trustTestKeys(engine.worker);
        engine.worker.run();
        EXPECT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
        EXPECT_EQ(readFile(dir.file("b.lz")), "beta");
        EXPECT_EQ(readAcceptedSerial(dir.path()), 3u);
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(
            requests[1].rfind("GET /tlm/channels/qzqzClient/v1/s3ver.dat.sig HTTP/1.1\r\n", 0), 0u);
    }
}

TEST(SignedRunTest, RefusedReleasesChangeNothingAndTheNextGoodOneInstalls) {
    const std::string alpha = pack("new alpha");
    const std::string files = item("a", 2, digestOf(alpha));
    const std::string good = signedManifest(files, 5);
    std::string altered = good;
    altered.replace(altered.find("ver=\"2\""), 7, "ver=\"3\"");
    const std::string expired = signedManifest(files, 5, " expires=\"2020-01-01T00:00:00Z\"");
    const std::string older = signedManifest(files, 3);
    const std::string bare = signedManifest(item("a", 2), 5);
    const std::string noSerial =
        "<?xml version=\"1.0\"?>\n<s3ver>\n<programe>\n" + files + "</programe>\n</s3ver>\n";
    const std::string unknownKey = "refused: signed by a key this build does not hold: signed by " +
                                   signingKeyId(testKeyPair("unknown").publicKey) +
                                   "; this build trusts " +
                                   signingKeyId(testKeyPair("first").publicKey) + ", " +
                                   signingKeyId(testKeyPair("second").publicKey);
    const struct {
        const char* label;
        std::string manifest;
        std::string signatureReply;
        std::string logLine;
        const char* text;
    } cases[] = {
        {"altered manifest", altered, ok(signatureFor(good, "first")),
         "refused: the signature does not match the manifest", MSG_SIGNATURE_ERROR},
        {"no signature file", good, kNotFound, "refused: the signature file cannot be had",
         MSG_SIGNATURE_ERROR},
        {"damaged signature file", good, ok(signatureFor(good, "first").substr(0, 40)),
         "refused: the signature file is damaged", MSG_SIGNATURE_ERROR},
        // Signed after a key change this build did not get: only a newer updater can help.
        {"unknown key", good, ok(signatureFor(good, "unknown")), unknownKey, MSG_UPDATER_TOO_OLD},
        {"expired", expired, ok(signatureFor(expired, "first")),
         "refused: the release has expired: 2020-01-01T00:00:00Z", MSG_SIGNATURE_ERROR},
        {"older release", older, ok(signatureFor(older, "first")),
         "refused: the release is older than one already accepted: serial 3, accepted 4",
         MSG_SIGNATURE_ERROR},
        {"item without digest", bare, ok(signatureFor(bare, "first")),
         "refused: an item has no size and sha256: a", MSG_SIGNATURE_ERROR},
        {"no serial", noSerial, ok(signatureFor(noSerial, "first")),
         "refused: the release has no serial", MSG_SIGNATURE_ERROR},
    };
    TempDir dir;
    writeFile(dir.file("a.lz"), "old alpha");
    ASSERT_TRUE(writeAcceptedSerial(dir.path(), 4));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptServer server;
        server.add(ok(c.manifest));
        server.add(c.signatureReply);
        server.add(ok(alpha));
        LogCapture log;
        Engine engine(server, dir);
        trustTestKeys(engine.worker);
        engine.worker.run();
        EXPECT_EQ(engine.steps(), (Steps{{NOTIFY_ERROR, 0}}));
        EXPECT_EQ(engine.worker.errorText, c.text);
        EXPECT_TRUE(log.contains("Manifest /tlm/channels/qzqzClient/v1/s3ver.dat " + c.logLine));
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(readFile(dir.file("a.lz")), "old alpha");
        EXPECT_FALSE(fileExists(dir.file(STAGING_FOLDER_NAME)));
        EXPECT_EQ(readAcceptedSerial(dir.path()), 4u);
    }

    ScriptServer server;
    server.add(ok(good));
    server.add(ok(signatureFor(good, "first")));
    server.add(ok(alpha));
    Engine engine(server, dir);
    trustTestKeys(engine.worker);
    engine.worker.run();
    EXPECT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
    EXPECT_EQ(readFile(dir.file("a.lz")), "new alpha");
    EXPECT_EQ(readAcceptedSerial(dir.path()), 5u);
}

TEST(SignedRunTest, PackageOfOtherBytesIsRefusedAndNotKept) {
    const std::string plugin = pack(readFile(testPluginPath("plugin_ok")));
    const std::string swapped = pack(readFile(testPluginPath("plugin_fail")));
    const std::string alpha = pack("alpha");
    // The swapped package as the whole answer, as the rest of a cut transfer, and the package
    // with bytes after it (refused as it arrives: longer than the size).
    const std::vector<std::vector<ScriptReply>> deliveries = {
        {{ok(swapped)}},
        {{ok(plugin), static_cast<int>(ok(plugin).size()) - 100}, {ok(swapped)}},
        {{ok(plugin + "trailing bytes")}},
    };
    for (bool signedBuild : {false, true}) {
        for (const auto& delivery : deliveries) {
            SCOPED_TRACE(std::string(signedBuild ? "signed" : "unsigned") + " build, " +
                         std::to_string(delivery.size()) + " replies");
            TempDir dir;
            const std::string mark = dir.file("mark.txt");
            setTestEnvironment("AU_PLUGIN_MARK", mark);
            const std::string text = signedManifest(
                item("a", 1, digestOf(alpha)) + item("p", 1, digestOf(plugin) + " init=\"1\""), 1);
            ScriptServer server;
            server.add(ok(text));
            if (signedBuild) {
                server.add(ok(signatureFor(text, "first")));
            }
            server.add(ok(alpha));
            for (const ScriptReply& reply : delivery) {
                server.add(reply);
            }
            LogCapture log;
            Engine engine(server, dir);
            if (signedBuild) {
                trustTestKeys(engine.worker);
            }
            engine.worker.run();
            EXPECT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_ERROR), 0l));
            EXPECT_EQ(engine.worker.errorText, MSG_DOWNLOAD_ERROR);
            bool refusedLogged = false;
            for (const std::string& line : log.texts()) {
                refusedLogged |= line.rfind("Package pkg/p.lz of item p refused: ", 0) == 0;
            }
            EXPECT_EQ(refusedLogged, &delivery != &deliveries.back());
            EXPECT_TRUE(log.contains("install file item p err"));
            EXPECT_FALSE(fileExists(dir.file("a.lz")));
            EXPECT_FALSE(fileExists(dir.file("p.lz")));
            EXPECT_FALSE(fileExists(mark));
            // No byte that was not the package is kept; the good one waits for the next run.
            Staging staging(dir.path(), server.host() + "/tlm/channels/qzqzClient/v1/");
            ManifestList entries;
            std::string copy = text;
            ASSERT_TRUE(parseManifestText(&copy[0], copy.size(), entries));
            EXPECT_LE(fileSize(staging.partPath(entries[1])), 0);
            EXPECT_FALSE(fileExists(staging.packagePath(entries[1])));
            EXPECT_TRUE(fileExists(staging.packagePath(entries[0])));
        }
    }
}

// The staging files of the item of `itemXml` in a run of `engine`.
Staging stagingOf(const Engine& engine) {
    return Staging(engine.worker.baseDir, engine.worker.host + engine.worker.basePath);
}
ManifestEntry entryOf(const std::string& itemXml) {
    ManifestList entries;
    std::string text = manifest(itemXml);
    EXPECT_TRUE(parseManifestText(&text[0], text.size(), entries));
    return entries.empty() ? ManifestEntry() : entries[0];
}

TEST(LocalStateTest, LinksPlantedAtTheProgramsOwnNamesAreNeverFollowed) {
    const std::string alpha = pack("alpha");
    const std::string beta = pack("beta");
    const std::string items = item("a", 1, digestOf(alpha)) + item("b", 1, digestOf(beta));
    const std::string text = signedManifest(items, 2);
    TempDir outside;
    TempDir dir;
    ScriptServer server;
    server.add(ok(text));
    server.add(ok(signatureFor(text, "first")));
    server.add(ok(alpha));
    server.add(ok(beta));
    Engine engine(server, dir);
    trustTestKeys(engine.worker);
    Staging staging = stagingOf(engine);
    const ManifestEntry a = entryOf(item("a", 1, digestOf(alpha)));
    const ManifestEntry b = entryOf(item("b", 1, digestOf(beta)));
    ASSERT_TRUE(
        makeDirectories(staging.packagePath(a).substr(0, staging.packagePath(a).rfind('/'))));
    const std::vector<std::string> planted = {staging.partPath(a),
                                              staging.stagedPath(a),
                                              staging.packagePath(b),
                                              staging.root() + "journal",
                                              dir.file(std::string(ACCEPTED_SERIAL_NAME) + ".new"),
                                              dir.file(LOCAL_MANIFEST_NAME)};
    for (std::size_t i = 0; i < planted.size(); ++i) {
        const std::string victim = outside.file("victim" + std::to_string(i));
        writeFile(victim, "victim");
        if (!makeSymlink(victim, planted[i], false)) {
            GTEST_SKIP() << "symbolic links cannot be made here";
        }
    }
    engine.worker.run();
    EXPECT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
    for (std::size_t i = 0; i < planted.size(); ++i) {
        EXPECT_EQ(readFile(outside.file("victim" + std::to_string(i))), "victim") << planted[i];
    }
    for (const char* name : {"a.lz", "b.lz", LOCAL_MANIFEST_NAME, ACCEPTED_SERIAL_NAME}) {
        EXPECT_EQ(platform::pathKind(dir.file(name)), platform::PATH_FILE) << name;
    }
    EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
    EXPECT_EQ(readFile(dir.file("b.lz")), "beta");
    EXPECT_EQ(readAcceptedSerial(dir.path()), 2u);
}

TEST(LocalStateTest, ACompleteDownloadLeftByAKillIsCheckedAndUsed) {
    const std::string alpha = pack("alpha");
    const std::string itemXml = item("a", 1, digestOf(alpha));
    for (bool intact : {true, false}) {
        SCOPED_TRACE(intact ? "intact" : "damaged");
        TempDir dir;
        ScriptServer server;
        server.add(ok(manifest(itemXml)));
        server.add(ok(alpha));
        Engine engine(server, dir);
        Staging staging = stagingOf(engine);
        ASSERT_TRUE(staging.open());
        std::string left = alpha;
        if (!intact) {
            left.back() ^= 1;
        }
        writeFile(staging.partPath(entryOf(itemXml)), left);
        engine.worker.run();
        EXPECT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
        EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
        // Only a damaged one is fetched again, whole.
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), intact ? 1u : 2u);
        if (!intact) {
            EXPECT_EQ(requests[1].find("Range:"), std::string::npos);
        }
    }
}

TEST(LocalStateTest, AJournalWithAControlByteIsDiscardedAndEverythingInstalledAgain) {
    TempDir dir;
    writeFile(dir.file("a.lz"), "old alpha");
    ScriptServer server;
    server.add(ok(manifest(item("a", 1) + item("b", 1))));
    server.add(ok(pack("alpha")));
    server.add(ok(pack("beta")));
    server.add(ok(manifest(item("a", 1) + item("b", 1))));
    Engine engine(server, dir);
    // An install was cut off after the local manifest went; its journal is junk.
    Staging staging = stagingOf(engine);
    ASSERT_TRUE(staging.open());
    const char junk[] = "1\ta\0x\tpkg/a.lz\t\t\t\t\t\n";
    writeFile(staging.root() + "journal", std::string(junk, sizeof junk - 1));
    LogCapture log;
    engine.worker.run();
    EXPECT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
    EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
    ManifestList local;
    readLocalManifest(dir.file(LOCAL_MANIFEST_NAME), local);
    EXPECT_EQ(local.size(), 2u);
    // The manifest it wrote reads back: the next run fetches nothing.
    Engine again(server, dir);
    again.worker.run();
    EXPECT_EQ(again.steps(), (Steps{{NOTIFY_DONE, 0}}));
    EXPECT_EQ(server.connections(), 4);
}

TEST(LocalStateTest, ARunWaitsForTheUpdateLockAndSaysSo) {
    TempDir dir;
    platform::FileLockHandle held = platform::fileLockOpen(dir.file(UPDATE_LOCK_NAME));
    ASSERT_TRUE(platform::fileLockTry(held));
    ScriptServer server;
    server.add(ok(manifest(item("a", 1))));
    server.add(ok(pack("alpha")));
    Engine engine(server, dir);
    ASSERT_NE(engine.worker.start(), nullptr);
    platform::Notification n{};
    ASSERT_TRUE(platform::notifyReceive(engine.receiver, &n, 10000));
    EXPECT_EQ(n.code, unsigned(NOTIFY_WAITING_FOR_LOCK));
    EXPECT_EQ(n.arg, 1);
    EXPECT_EQ(server.connections(), 0);
    platform::fileLockClose(held);
    ASSERT_TRUE(platform::notifyReceive(engine.receiver, &n, 10000));
    EXPECT_EQ(n.code, unsigned(NOTIFY_WAITING_FOR_LOCK));
    EXPECT_EQ(n.arg, 0);
    EXPECT_EQ(engine.waitSteps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
    engine.worker.stop();
    EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
}

TEST(LocalStateTest, WhatStandsInPlaceOfTheUpdateLock) {
    {
        SCOPED_TRACE("a folder: the run stops before it asks anything, and the folder stays");
        TempDir dir;
        ASSERT_TRUE(makeDirectories(dir.file(UPDATE_LOCK_NAME) + "/"));
        writeFile(dir.file(UPDATE_LOCK_NAME) + "/kept", "kept");
        ScriptServer server;
        LogCapture log;
        Engine engine(server, dir);
        engine.worker.run();
        EXPECT_EQ(engine.steps(), (Steps{{NOTIFY_ERROR, 0}}));
        EXPECT_EQ(engine.worker.errorText,
                  formatString(MSG_PATH_IN_THE_WAY, UPDATE_LOCK_NAME));
        EXPECT_EQ(server.connections(), 0);
        EXPECT_EQ(readFile(dir.file(UPDATE_LOCK_NAME) + "/kept"), "kept");
    }
    {
        SCOPED_TRACE("a link: removed as a link, the lock taken, the run installs");
        TempDir dir;
        TempDir outside;
        writeFile(outside.file("victim"), "victim");
        if (!makeSymlink(outside.file("victim"), dir.file(UPDATE_LOCK_NAME), false)) {
            GTEST_SKIP() << "symbolic links cannot be made here";
        }
        ScriptServer server;
        server.add(ok(manifest(item("a", 1))));
        server.add(ok(pack("alpha")));
        Engine engine(server, dir);
        engine.worker.run();
        EXPECT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
        EXPECT_EQ(readFile(outside.file("victim")), "victim");
        EXPECT_EQ(platform::pathKind(dir.file(UPDATE_LOCK_NAME)), platform::PATH_FILE);
        EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
    }
}

TEST(LocalStateTest, ASignatureFileIsBoundedWhileItArrives) {
    const std::string text = signedManifest(item("a", 1, digestOf(pack("alpha"))), 2);
    TempDir dir;
    ScriptServer server;
    server.add(ok(text));
    // Announced far above any signature file, and never sent: taken, the run would wait for it.
    server.add(ScriptReply{"HTTP/1.1 200 OK\r\nContent-Length: 60000000\r\n\r\n", -1, true});
    LogCapture log;
    Engine engine(server, dir);
    trustTestKeys(engine.worker);
    engine.worker.run();
    EXPECT_EQ(engine.steps(), (Steps{{NOTIFY_ERROR, 0}}));
    EXPECT_EQ(engine.worker.errorText, MSG_SIGNATURE_ERROR);
    EXPECT_TRUE(log.contains("Content-Length 60000000 out of range (1 to 4096)"));
    EXPECT_EQ(server.connections(), 2);
}

TEST(KeptReleaseRunTest, AStartWithNothingNewAsksWhetherTheManifestChanged) {
    const std::string alpha = pack("alpha");
    const std::string text = signedManifest(item("a", 1, digestOf(alpha)), 1);
    const std::string validators =
        "ETag: \"r1\"\r\nLast-Modified: Sun, 13 Dec 2026 06:00:00 GMT\r\n";
    for (bool signedBuild : {false, true}) {
        SCOPED_TRACE(signedBuild ? "signed" : "unsigned");
        TempDir dir;
        ScriptServer server;
        server.add("HTTP/1.1 200 OK\r\n" + validators +
                   "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
        if (signedBuild) {
            server.add(ok(signatureFor(text, "first")));
        }
        server.add(ok(alpha));
        server.add("HTTP/1.1 304 Not Modified\r\n" + validators + "\r\n");
        {
            Engine first(server, dir);
            if (signedBuild) {
                trustTestKeys(first.worker);
            }
            first.worker.run();
            EXPECT_EQ(first.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
        }
        Engine second(server, dir);
        if (signedBuild) {
            trustTestKeys(second.worker);
        }
        second.worker.run();
        EXPECT_EQ(second.steps(), (Steps{{NOTIFY_DONE, 0}}));
        const std::vector<std::string> requests = server.requests();
        // The second run: one request, conditional, and no signature file asked for again.
        ASSERT_EQ(requests.size(), signedBuild ? 4u : 3u);
        const std::string& last = requests.back();
        EXPECT_EQ(last.rfind("GET /tlm/channels/qzqzClient/v1/s3ver.dat HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(last.find("If-None-Match: \"r1\"\r\n"), std::string::npos);
        EXPECT_NE(last.find("If-Modified-Since: Sun, 13 Dec 2026 06:00:00 GMT\r\n"),
                  std::string::npos);
        EXPECT_NE(last.find("Accept-Encoding: gzip\r\n"), std::string::npos);
        EXPECT_EQ(readFile(dir.file("a.lz")), "alpha");
    }
}

TEST(LocalStateTest, ADirectoryWhereTheSerialGoesIsNamed) {
    const std::string alpha = pack("alpha");
    const std::string text = signedManifest(item("a", 1, digestOf(alpha)), 2);
    for (const std::string& name :
         {std::string(ACCEPTED_SERIAL_NAME), std::string(ACCEPTED_SERIAL_NAME) + ".new"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir.file(name + "/inside"), "x");
        ScriptServer server;
        server.add(ok(text));
        server.add(ok(signatureFor(text, "first")));
        LogCapture log;
        Engine engine(server, dir);
        trustTestKeys(engine.worker);
        engine.worker.run();
        EXPECT_EQ(engine.steps(), (Steps{{NOTIFY_ERROR, 0}}));
        EXPECT_EQ(engine.worker.errorText, formatString(MSG_PATH_IN_THE_WAY, name.c_str()));
        EXPECT_TRUE(log.contains("A directory is in the way of " + dir.file(name)));
        EXPECT_FALSE(fileExists(dir.file("a.lz")));
    }
}

// One release of a lifetime test: its items (name, target file, content; path from the file).
struct Release {
    std::vector<std::pair<std::string, std::string>> items;  // file -> content
    int version = 1;
    std::set<std::string> fetched;  // the items the run downloads; empty: all of them
};

// Runs a worker against a release whose items all have `version` and state their digests;
// the run's last step.
std::pair<unsigned, long> runRelease(const TempDir& dir, const Release& release,
                                     const std::string& selfPath = "") {
    std::string files;
    std::vector<std::string> packages;
    for (const auto& it : release.items) {
        const std::string package = pack(it.second);
        const std::size_t slash = it.first.rfind('/');
        const std::string path =
            slash == std::string::npos ? "" : " path=\"" + it.first.substr(0, slash) + "\"";
        files += "<file name=\"" + it.first + "\" ver=\"" + std::to_string(release.version) +
                 "\" file=\"pkg/" + it.first.substr(slash + 1) + "\"" + path + digestOf(package) +
                 "/>\n";
        if (release.fetched.empty() || release.fetched.count(it.first) != 0) {
            packages.push_back(package);
        }
    }
    ScriptServer server;
    server.add(ok(manifest(files)));
    for (const std::string& package : packages) {
        server.add(ok(package));
    }
    Engine engine(server, dir);
    engine.worker.selfPath = selfPath;
    engine.worker.run();
    const Steps steps = engine.steps();
    return steps.empty() ? std::make_pair(0u, -1l) : steps.back();
}

const std::pair<unsigned, long> kDone{NOTIFY_DONE, 0};

TEST(LifetimeTest, DroppedItemsGoAndComeBackWithTheirNewBytes) {
    TempDir dir;
    writeFile(dir.file("saves/slot1.sav"), "the player's");
    Release r1;
    r1.items = {{"a.txt", "a1"}, {"notes.txt", "notes one"}, {"data/deep/b.dll", "b1"}};
    ASSERT_EQ(runRelease(dir, r1), kDone);
    EXPECT_EQ(readFile(dir.file("notes.txt")), "notes one");

    // Dropped: their files go, and the folders they leave empty.
    Release r2;
    r2.items = {{"a.txt", "a1"}};
    r2.fetched = {"none"};
    ASSERT_EQ(runRelease(dir, r2), kDone);
    EXPECT_FALSE(fileExists(dir.file("notes.txt")));
    EXPECT_EQ(platform::pathKind(dir.file("data")), platform::PATH_MISSING);
    EXPECT_EQ(readFile(dir.file("saves/slot1.sav")), "the player's");
    ManifestList local;
    readLocalManifest(dir.file(LOCAL_MANIFEST_NAME), local);
    ASSERT_EQ(local.size(), 1u);

    // Back with other bytes under the version it had before: installed all the same, because
    // its digest is not the one of what was installed.
    Release r3;
    r3.items = {{"a.txt", "a1"}, {"notes.txt", "notes two"}};
    r3.fetched = {"notes.txt"};
    ASSERT_EQ(runRelease(dir, r3), kDone);
    EXPECT_EQ(readFile(dir.file("notes.txt")), "notes two");
    Release r4;
    r4.items = {{"a.txt", "a1"}, {"notes.txt", "notes three"}};
    r4.fetched = {"notes.txt"};
    ASSERT_EQ(runRelease(dir, r4), kDone);
    EXPECT_EQ(readFile(dir.file("notes.txt")), "notes three");
    EXPECT_EQ(readFile(dir.file("saves/slot1.sav")), "the player's");
}

TEST(LifetimeTest, FilesBecomeFoldersAndFoldersFiles) {
    TempDir dir;
    Release r1;
    r1.items = {{"data", "a file called data"}, {"keep.txt", "k"}};
    ASSERT_EQ(runRelease(dir, r1), kDone);
    Release r2;
    r2.items = {{"data/x.bin", "x"}, {"data/sub/y.bin", "y"}, {"keep.txt", "k"}};
    r2.version = 2;
    ASSERT_EQ(runRelease(dir, r2), kDone);
    EXPECT_EQ(readFile(dir.file("data/sub/y.bin")), "y");
    Release r3;
    r3.items = {{"data", "a file again"}, {"keep.txt", "k"}};
    r3.version = 3;
    ASSERT_EQ(runRelease(dir, r3), kDone);
    EXPECT_EQ(readFile(dir.file("data")), "a file again");
    EXPECT_EQ(platform::pathKind(dir.file(STAGING_FOLDER_NAME)), platform::PATH_MISSING);
    ManifestList local;
    readLocalManifest(dir.file(LOCAL_MANIFEST_NAME), local);
    EXPECT_EQ(local.size(), 2u);
}

TEST(LifetimeTest, TheProgramsOwnFileIsReplacedBesideTheRunningOne) {
    TempDir dir;
    const std::string self = dir.file("updater.bin");
    writeFile(self, "running build");
#ifndef _WIN32
    ASSERT_EQ(chmod(self.c_str(), 0751), 0);
#endif
    Release r1;
    r1.items = {{"updater.bin", "new build"}};
    ASSERT_EQ(runRelease(dir, r1, self), kDone);
    EXPECT_EQ(readFile(self), "new build");
    EXPECT_EQ(readFile(self + ".old"), "running build");
#ifndef _WIN32
    // An executable stays one.
    struct stat info {};
    ASSERT_EQ(stat(self.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0751u);
#endif
    // The next run, the new build, removes the old one.
    r1.fetched = {"none"};
    ASSERT_EQ(runRelease(dir, r1, self), kDone);
    EXPECT_FALSE(fileExists(self + ".old"));
    EXPECT_EQ(readFile(self), "new build");
    // A folder of that name is not the old copy: it stays, and the next build does not go
    // through it.
    ASSERT_TRUE(makeDirectories(self + ".old/"));
    writeFile(self + ".old/kept", "kept");
    ASSERT_EQ(runRelease(dir, r1, self), kDone);
    Release r2;
    r2.version = 2;
    r2.items = {{"updater.bin", "newer build"}};
    EXPECT_NE(runRelease(dir, r2, self), kDone);
    EXPECT_EQ(readFile(self + ".old/kept"), "kept");
    EXPECT_EQ(readFile(self), "new build");
}

#ifdef _WIN32
// A file opened without sharing, as a running game holds its files; let go when the object goes
// or release() is called.
class HeldFile {
public:
    explicit HeldFile(const std::string& path)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() { release(); }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (held()) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE handle_;
};

// The worker of a release with the items' digests and `version` 2 of "a.txt" and, unless
// `dropNotes`, of "notes.txt": the packages the run needs are served.
struct HeldRun {
    HeldRun(const TempDir& dir, bool dropNotes) : engine(server, dir) {
        const std::string a = pack("a2");
        const std::string notes = pack("notes2");
        std::string files =
            "<file name=\"a.txt\" ver=\"2\" file=\"pkg/a.txt\"" + digestOf(a) + "/>\n";
        if (!dropNotes) {
            files += "<file name=\"notes.txt\" ver=\"2\" file=\"pkg/notes.txt\"" + digestOf(notes) +
                     "/>\n";
        }
        server.add(ok(manifest(files)));
        server.add(ok(a));
        if (!dropNotes) {
            server.add(ok(notes));
        }
        engine.worker.fileRetry.pause = [this](unsigned ms) {
            pauses.push_back(ms);
            if (onPause) {
                onPause(pauses.size());
            }
        };
    }
    // The notifications of the waits, in order.
    std::vector<long> waits() {
        std::vector<long> out;
        for (const platform::Notification& n : engine.drain()) {
            if (n.code == NOTIFY_WAITING_FOR_FILE) {
                out.push_back(n.arg);
            }
            last = n.code == NOTIFY_DONE || n.code == NOTIFY_ERROR ? n.code : last;
        }
        return out;
    }

    ScriptServer server;
    Engine engine;
    std::vector<unsigned> pauses;
    std::function<void(std::size_t)> onPause;
    unsigned last = ~0u;
};

Release firstRelease() {
    Release r1;
    r1.items = {{"a.txt", "a1"}, {"notes.txt", "notes1"}};
    return r1;
}

// A target that the game holds is waited for, and installed once the game lets go of it.
TEST(HeldFileTest, ATargetHeldAWhileIsWaitedForAndInstalled) {
    TempDir dir;
    ASSERT_EQ(runRelease(dir, firstRelease()), kDone);
    HeldFile held(dir.file("a.txt"));
    ASSERT_TRUE(held.held());
    HeldRun run(dir, false);
    run.onPause = [&held](std::size_t pauses) {
        if (pauses == 2) {
            held.release();
        }
    };
    run.engine.worker.run();
    EXPECT_EQ(run.waits(), (std::vector<long>{1, 0}));
    EXPECT_EQ(run.last, unsigned(NOTIFY_DONE));
    EXPECT_EQ(run.pauses, (std::vector<unsigned>{100, 200}));
    EXPECT_EQ(run.engine.worker.heldFile(), "a.txt");
    EXPECT_EQ(readFile(dir.file("a.txt")), "a2");
    EXPECT_EQ(readFile(dir.file("notes.txt")), "notes2");
}

// Held all along: the run fails naming the file, and the next run finishes the install.
TEST(HeldFileTest, ATargetHeldAllAlongFailsNamingIt) {
    TempDir dir;
    ASSERT_EQ(runRelease(dir, firstRelease()), kDone);
    {
        HeldFile held(dir.file("notes.txt"));
        ASSERT_TRUE(held.held());
        LogCapture log;
        HeldRun run(dir, false);
        run.engine.worker.run();
        EXPECT_EQ(run.waits(), (std::vector<long>{1, 0}));
        EXPECT_EQ(run.last, unsigned(NOTIFY_ERROR));
        EXPECT_EQ(run.pauses.size(), 8u);
        EXPECT_EQ(run.engine.worker.errorText, formatString(MSG_FILE_IN_USE, "notes.txt"));
        bool logged = false;
        for (const std::string& text : log.texts()) {
            logged = logged ||
                     text.find("Open file " + dir.file("notes.txt") + " err: system error") == 0;
        }
        EXPECT_TRUE(logged) << ::testing::PrintToString(log.texts());
        EXPECT_EQ(readFile(dir.file("a.txt")), "a2");
    }
    Release r2;
    r2.items = {{"a.txt", "a2"}, {"notes.txt", "notes2"}};
    r2.version = 2;
    r2.fetched = {"notes.txt"};
    EXPECT_EQ(runRelease(dir, r2), kDone);
    EXPECT_EQ(readFile(dir.file("notes.txt")), "notes2");
}

// The file of a dropped item that the game holds stays until a run can remove it.
TEST(HeldFileTest, ADroppedFileHeldAllAlongFailsTheRunAndGoesNextTime) {
    TempDir dir;
    ASSERT_EQ(runRelease(dir, firstRelease()), kDone);
    {
        HeldFile held(dir.file("notes.txt"));
        ASSERT_TRUE(held.held());
        HeldRun run(dir, true);
        run.engine.worker.run();
        EXPECT_EQ(run.waits(), (std::vector<long>{1, 0}));
        EXPECT_EQ(run.last, unsigned(NOTIFY_ERROR));
        EXPECT_EQ(run.engine.worker.errorText, formatString(MSG_FILE_IN_USE, "notes.txt"));
    }
    Release r2;
    r2.items = {{"a.txt", "a2"}};
    r2.version = 2;
    r2.fetched = {"none"};
    EXPECT_EQ(runRelease(dir, r2), kDone);
    EXPECT_FALSE(fileExists(dir.file("notes.txt")));
    EXPECT_EQ(readFile(dir.file("a.txt")), "a2");
}

// Read-only targets and a read-only local manifest are replaced all the same.
TEST(HeldFileTest, ReadOnlyFilesAreReplaced) {
    TempDir dir;
    ASSERT_EQ(runRelease(dir, firstRelease()), kDone);
    for (const char* name : {"a.txt", "notes.txt", "s3ver.dat"}) {
        ASSERT_TRUE(SetFileAttributesA(dir.file(name).c_str(), FILE_ATTRIBUTE_READONLY)) << name;
    }
    HeldRun run(dir, false);
    run.engine.worker.run();
    EXPECT_EQ(run.waits(), std::vector<long>());
    EXPECT_EQ(run.last, unsigned(NOTIFY_DONE));
    EXPECT_EQ(readFile(dir.file("a.txt")), "a2");
    ManifestList local;
    readLocalManifest(dir.file(LOCAL_MANIFEST_NAME), local);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].version, 2);
}
#endif
TEST(ParallelTransfersTest, EveryPackageArrivesAndTheBarsFollowTheManifestsOrder) {
    NginxServer nginx;
    if (!nginx.start()) {
        GTEST_SKIP() << "no nginx here: " << nginx.error();
    }
    const std::string release = "tlm/channels/qzqzClient/v1/";
    std::string files;
    std::uint64_t total = 0;
    std::vector<std::string> contents;
    for (int i = 0; i < 24; ++i) {
        // Sizes that differ a lot, so that transfers end out of order.
        const std::string content(static_cast<std::size_t>((i % 5) * 40000 + i), 'a' + i % 26);
        const std::string package = pack(content);
        writeFile(nginx.root() + release + "pkg/item" + std::to_string(i) + ".lz", package);
        files += item("item" + std::to_string(i), 1, digestOf(package));
        total += package.size();
        contents.push_back(content);
    }
    writeFile(nginx.root() + release + "s3ver.dat", manifest(files));
    TempDir dir;
    const platform::NotifyTarget receiver = platform::notifyReceiverCreate();
    UpdateThread worker;
    worker.hwnd = receiver;
    worker.baseDir = dir.path();
    worker.host = nginx.host();
    worker.basePath = "/" + release;
    worker.transfers = 4;
    worker.stopRequested = false;
    worker.run();
    std::vector<unsigned> numbers;
    std::uint64_t lastBytes = 0;
    unsigned last = 0;
    platform::Notification n{};
    while (platform::notifyReceive(receiver, &n, 0)) {
        if (n.code == NOTIFY_FILE_PROGRESS) {
            numbers.push_back(fileProgressNumber(n.arg));
        } else if (n.code == NOTIFY_UPDATE_BYTES) {
            EXPECT_GE(unpackByteCount(n.arg), lastBytes);
            lastBytes = unpackByteCount(n.arg);
        }
        last = n.code;
    }
    platform::notifyReceiverClose(receiver);
    EXPECT_EQ(last, unsigned(NOTIFY_DONE));
    ASSERT_EQ(numbers.size(), 24u);
    for (unsigned i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], i + 1);
    }
    EXPECT_EQ(lastBytes, total);
    for (int i = 0; i < 24; ++i) {
        EXPECT_TRUE(readFile(dir.file("item" + std::to_string(i) + ".lz")) == contents[i]) << i;
    }
}

// A VCDIFF delta (by hand, as the format lays it out) that copies the first `keep` bytes of
// its source and adds `tail`, packed as a package: a patch file.
std::string patchKeepingHead(std::size_t sourceSize, std::size_t keep, const std::string& tail) {
    const auto integer = [](std::uint64_t value) {
        std::string digits(1, static_cast<char>(value & 0x7F));
        while ((value >>= 7) != 0) {
            digits.insert(digits.begin(), static_cast<char>(0x80 | (value & 0x7F)));
        }
        return digits;
    };
    // COPY (code 19, VCD_SELF, its size after it) from address 0, then ADD (code 1, its size).
    const std::string inst = "\x13" + integer(keep) + "\x01" + integer(tail.size());
    const std::string addr = integer(0);
    const std::string encoding = integer(keep + tail.size()) + '\0' + integer(tail.size()) +
                                 integer(inst.size()) + integer(addr.size()) + tail + inst + addr;
    const std::string delta = std::string("\xD6\xC3\xC4\x00\x00\x01", 6) + integer(sourceSize) +
                              integer(0) + integer(encoding.size()) + encoding;
    return pack(delta);
}

// The size and sha256 of a content, as target-size and target-sha256.
std::string targetOf(const std::string& content) {
    platform::Sha256Digest digest;
    EXPECT_TRUE(platform::sha256(content.data(), content.size(), digest));
    return " target-size=\"" + std::to_string(content.size()) + "\" target-sha256=\"" +
           lowerHex(digest.bytes, sizeof digest.bytes) + "\"";
}
std::string sha256Of(const std::string& bytes) {
    platform::Sha256Digest digest;
    EXPECT_TRUE(platform::sha256(bytes.data(), bytes.size(), digest));
    return lowerHex(digest.bytes, sizeof digest.bytes);
}

TEST(PatchTest, AnInstalledItemTakesAPatchAndFallsBackToItsPackage) {
    const std::string before = std::string(200000, 'a') + "old tail";
    const std::string after = std::string(200000, 'a') + "the new tail";
    const std::string oldPackage = pack(before);
    const std::string newPackage = pack(after);
    const std::string patch = patchKeepingHead(before.size(), 200000, "the new tail");
    ASSERT_LT(patch.size(), newPackage.size());
    const std::string objectOf = "objects/pa/" + sha256Of(patch);
    const std::string first = item("a", 1, digestOf(oldPackage) + targetOf(before));
    const std::string second = "<file name=\"a\" ver=\"2\" file=\"pkg/a.lz\"" +
                               digestOf(newPackage) + targetOf(after) + "><patch base-sha256=\"" +
                               sha256Of(before) + "\" object=\"" + objectOf + "\"" +
                               digestOf(patch) + "/></file>\n";
    const struct {
        const char* label;
        bool changedByThePlayer;  // the installed file is not the content it was installed with
        bool patchServed;
        int requests;  // of the second run
    } cases[] = {
        {"the patch applies", false, true, 2},
        {"the installed file changed: the whole package", true, true, 3},
        {"the patch cannot be had: the whole package", false, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ScriptServer server;
        server.add(ok(manifest(first)));
        server.add(ok(oldPackage));
        {
            Engine engine(server, dir);
            engine.worker.run();
            ASSERT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
        }
        if (c.changedByThePlayer) {
            writeFile(dir.file("a.lz"), std::string(200000, 'b') + "old tail");
        }
        server.add(ok(manifest(second)));
        server.add(c.patchServed ? ok(patch) : std::string(kNotFound));
        server.add(ok(newPackage));
        LogCapture log;
        Engine engine(server, dir);
        engine.worker.run();
        EXPECT_EQ(engine.steps().back(), std::make_pair(unsigned(NOTIFY_DONE), 0l));
        EXPECT_TRUE(readFile(dir.file("a.lz")) == after);
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u + c.requests);
        EXPECT_EQ(requests[3].rfind("GET /tlm/channels/qzqzClient/" + objectOf + " HTTP/1.1", 0),
                  0u);
        if (c.requests == 3) {
            EXPECT_EQ(requests[4].rfind("GET /tlm/channels/qzqzClient/v1/pkg/a.lz HTTP/1.1", 0),
                      0u);
            EXPECT_TRUE(log.contains("Item a: the whole package is fetched instead"));
        }
        // The next run knows the content it installed: nothing to do.
        ManifestList local;
        readLocalManifest(dir.file(LOCAL_MANIFEST_NAME), local);
        readInstalledDigests(dir.file(INSTALLED_DIGESTS_NAME), local);
        ASSERT_EQ(local.size(), 1u);
        EXPECT_EQ(local[0].targetSha256, sha256Of(after));
    }
}

TEST(ConfigTest, ReadsTheVersionFolder) {
    const ConfigCase cases[] = {
        {"<s3config><filever><version id=\"v7\"/></filever></s3config>", "v7"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><s3config><FILEVER><Version x=\"1\" "
         "id=\"a/b\"/></FILEVER></s3config>",
         "a/b"},
        {"<s3config>\n  <filever>\n <version id=\"\"/></filever></s3config>", ""},
        {"<S3CONFIG><filever><version id=\"v\"/></filever></S3CONFIG>", nullptr},
        {"<s3config><other/><filever><version id=\"v\"/></filever></s3config>", nullptr},
        {"<s3config>text<filever><version id=\"v\"/></filever></s3config>", nullptr},
        {"<s3config><filever><version ID=\"v\"/></filever></s3config>", nullptr},
        {"<s3config><filever></filever></s3config>", nullptr},
        {"<s3config/>", nullptr},
        {"", nullptr},
        {"<s3config><filever><version id=\"v\"></filever>", nullptr},
        // Control bytes would reach the request line.
        {"<s3config><filever><version id=\"v&#13;&#10;Host: x\"/></filever></s3config>", nullptr},
        {"<s3config><filever><version id=\"v&#0;\"/></filever></s3config>", nullptr},
        {"<s3config><filever><version id=\"v&#127;\"/></filever></s3config>", nullptr},
    };
    for (const ConfigCase& c : cases) {
        std::string text = c.document;
        std::string id = "unchanged";
        bool found = readConfigVersion(&text[0], text.size(), id) == 1;
        EXPECT_EQ(found, c.id != nullptr) << c.document;
        if (c.id != nullptr) {
            EXPECT_EQ(id, c.id) << c.document;
        }
    }
}

// A worker whose run only records that it ran.
class RecordingWorker : public UpdateThread {
public:
    void run() override { ran = true; }
    bool ran = false;
};

struct ContextCase {
    const char* id;
    const char* basePath;
};

TEST(ConfigTest, ConfiguresAndStartsTheWorker) {
    const ContextCase cases[] = {
        {"v1", "/tlm/channels/qzqzClient/v1/"},
        {"", "/tlm/channels/qzqzClient/"},
        {"a/b", "/tlm/channels/qzqzClient/a/b/"},
        {"v2/", "/tlm/channels/qzqzClient/v2/"},
    };
    for (const ContextCase& c : cases) {
        ScriptServer server;
        server.add(ok(std::string("<s3config><filever><version id=\"") + c.id +
                      "\"/></filever></s3config>"));
        RecordingWorker worker;
        ConfigThreadContext context;
        context.window = platform::NotifyTarget::of(42);
        context.moduleDirectory = "/games/tlm/";
        context.worker = &worker;
        context.serverHost = server.host();
        EXPECT_EQ(ConfigThreadProc(&context), 1u);
        worker.stop();
        EXPECT_TRUE(worker.ran);
        EXPECT_EQ(worker.host, server.host());
        EXPECT_EQ(worker.basePath, c.basePath);
        EXPECT_EQ(worker.baseDir, "/games/tlm/");
        EXPECT_EQ(worker.hwnd, platform::NotifyTarget::of(42));
        EXPECT_EQ(worker.signingKeys.size(), builtInSigningKeys().size());
        EXPECT_EQ(
            server.requests()[0].rfind("GET /tlm/channels/qzqzClient/config.xml HTTP/1.1\r\n", 0),
            0u);
    }
}

TEST(ConfigTest, SeveralServersAreTriedInTurn) {
    const struct {
        const char* text;
        std::vector<std::string> hosts;
    } lists[] = {
        {"a.example.com", {"a.example.com"}},
        {"a:8080;b", {"a:8080", "b"}},
        {" a ; ;b:81; ", {"a", "b:81"}},
        {"", {}},
    };
    for (const auto& c : lists) {
        EXPECT_EQ(serverHosts(c.text), c.hosts) << c.text;
    }
    // The first never answers: the configuration comes from the second, whose worker asks it
    // first and turns to the first only after it.
    ScriptServer server;
    server.add(ok("<s3config><filever><version id=\"v1\"/></filever></s3config>"));
    const std::string refused = "127.0.0.1:" + std::to_string(ScriptServer::refusedPort());
    RecordingWorker worker;
    ConfigThreadContext context;
    context.moduleDirectory = "/games/tlm/";
    context.worker = &worker;
    context.serverHost = refused + ";" + server.host();
    EXPECT_EQ(ConfigThreadProc(&context), 1u);
    worker.stop();
    EXPECT_EQ(worker.host, server.host());
    EXPECT_EQ(worker.otherHosts, std::vector<std::string>{refused});
    EXPECT_EQ(worker.basePath, "/tlm/channels/qzqzClient/v1/");
}

TEST(ConfigTest, FailuresStartNothing) {
    for (const std::string& reply :
         {std::string(kNotFound), ok("<s3config><filever/></s3config>"), ok("<s3config"),
          ok(deeplyNested("s3config", 100000)),
          ok("<s3config><filever><version id=\"v&#13;&#10;X: y\"/></filever></s3config>")}) {
        ScriptServer server;
        server.add(reply);
        RecordingWorker worker;
        ConfigThreadContext context;
        context.moduleDirectory = "/games/tlm";
        context.worker = &worker;
        context.serverHost = server.host();
        LogCapture log;
        EXPECT_EQ(ConfigThreadProc(&context), 0u);
        EXPECT_EQ(worker.thread, nullptr);
        // Only the document that is not well-formed counts as a failed fetch besides the 404.
        EXPECT_EQ(log.count("Get config file err"),
                  reply == ok("<s3config><filever/></s3config>") ? 0 : 1);
    }
}

TEST(ConfigTest, FailedAttemptsOfTheFetchArePostedToTheWindow) {
    ScriptServer server;
    server.add(ScriptReply{"", 0});
    server.add(ScriptReply{"", 0});
    server.add(kNotFound);
    RecordingWorker worker;
    ConfigThreadContext context;
    platform::NotifyTarget receiver = platform::notifyReceiverCreate();
    context.window = receiver;
    context.moduleDirectory = "/games/tlm/";
    context.worker = &worker;
    context.serverHost = server.host();
    LogCapture log;
    EXPECT_EQ(ConfigThreadProc(&context), 0u);
    std::vector<std::pair<unsigned, long>> posted;
    platform::Notification n{};
    while (platform::notifyReceive(receiver, &n, 0)) {
        posted.emplace_back(n.code, n.arg);
    }
    platform::notifyReceiverClose(receiver);
    // Each failed attempt that another follows is followed by a pause, drawn from the upper
    // half of its step.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0], std::make_pair(unsigned(NOTIFY_FETCH_ATTEMPTS), 1l));
    EXPECT_EQ(posted[1].first, unsigned(NOTIFY_RETRY_PAUSE));
    EXPECT_GE(posted[1].second, 250);
    EXPECT_LE(posted[1].second, 500);
    EXPECT_EQ(posted[2], std::make_pair(unsigned(NOTIFY_FETCH_ATTEMPTS), 2l));
    EXPECT_EQ(posted[3].first, unsigned(NOTIFY_RETRY_PAUSE));
    EXPECT_GE(posted[3].second, 500);
    EXPECT_LE(posted[3].second, 1000);
    EXPECT_FALSE(worker.ran);
}

TEST(ConfigTest, ServerHostIsCompiledIn) {
    EXPECT_STRNE(updateServerHost(), "");
}

}  // namespace
