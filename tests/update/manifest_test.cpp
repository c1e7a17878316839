#include "update/manifest.h"
#include "update/kept_release.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "log/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/manifest_entry.h"
#include "tests/support/temp_dir.h"
#include "update/cipher.h"
#include "update/messages.h"

namespace {

// One line per entry: "name ver file path [init]".
std::string describe(const ManifestList& list) {
    std::string out;
    for (const ManifestEntry& e : list) {
        out += e.name + " " + std::to_string(e.version) + " " + e.file + " " + e.path +
               (e.init ? " init" : "") + ";";
    }
    return out;
}

std::string parsed(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    ManifestList list;
    EXPECT_TRUE(parseManifestText(buffer.data(), text.size(), list)) << text;
    return describe(list);
}

std::string manifest(const std::string& files) {
    return "<?xml version=\"1.0\"?>\n<s3ver>\n\t<programe>\n" + files + "\t</programe>\n</s3ver>\n";
}

struct ParseCase {
    std::string text;
    std::string expected;
};

TEST(ParseManifest, SchemaAndAttributes) {
    const ParseCase cases[] = {
        {manifest("<file name='A' ver='3' file='Data/UI/Skin.PAK' path='UI' init='0'/>"),
         "A 3 data/ui/skin.pak ui init;"},
        {manifest("<FILE name='a' ver='1' file='x'/><File name='A' ver='2' file='y'/>"),
         "a 1 x ;A 2 y ;"},
        {"<s3ver><PROGRAME><fIlE name='n' ver='1' file='f'/></PROGRAME></s3ver>", "n 1 f ;"},
        {"<s3ver><Programe><file name='n' ver='1' file='f'/></Programe></s3ver>", "n 1 f ;"},
        {manifest("<file name='v' ver='12abc' file='f'/><file name='w' ver='' file='f'/>"
                  "<file name='x' ver='-3' file='f'/><file name='y' ver=' +7' file='f'/>"),
         "v 12 f ;w 0 f ;x -3 f ;y 7 f ;"},
        {manifest("<file ver='1' file='f'/><file name='a' file='f'/><file name='b' ver='1'/>"
                  "<other name='c' ver='1' file='f'/><file name='d' ver='1' file='f'/>"),
         "d 1 f ;"},
        {manifest("<file name='a' name='b' ver='1' ver='2' file='F' file='g'/>"), "a 1 f ;"},
        {manifest("<file name='&lt;&#x4E2D;' ver='1' file='f'/>"), "<\xE4\xB8\xAD 1 f ;"},
        {"<S3ver><programe><file name='n' ver='1' file='f'/></programe></S3ver>", ""},
        {"<s3ver>text<programe><file name='n' ver='1' file='f'/></programe></s3ver>", ""},
        {"<s3ver><other/><programe><file name='n' ver='1' file='f'/></programe></s3ver>", ""},
        {"<!-- c --><s3ver><programe><file name='n' ver='1' file='f'/></programe></s3ver>",
         "n 1 f ;"},
        {"", ""},
        {"<s3ver/>", ""},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parsed(c.text), c.expected) << c.text;
    }
}

TEST(ParseManifest, VersionsOutsideInt32AreSkippedWithLog) {
    LogCapture capture;
    EXPECT_EQ(parsed(manifest("<file name='a' ver='2147483647' file='f'/>"
                              "<file name='b' ver='-2147483648' file='f'/>"
                              "<file name='c' ver='2147483648' file='f'/>"
                              "<file name='d' ver='-2147483649' file='f'/>"
                              "<file name='e' ver='99999999999999999999x' file='f'/>")),
              "a 2147483647 f ;b -2147483648 f ;");
    EXPECT_TRUE(capture.contains(
        "Manifest file element name=\"c\" skipped: ver \"2147483648\" out of range"));
    EXPECT_EQ(capture.texts().size(), 3u);
}

TEST(ParseManifest, HostilePathsAreSkippedWithLog) {
    const struct {
        const char* file;
        const char* path;
    } hostile[] = {
        {"f", "../x"},
        {"f", "ui/../../x"},
        {"f", "/etc"},
        {"f", "\\\\server\\share"},
        {"f", "c:/windows"},
        {"f", "ui\\.."},
        {"f", "con"},
        {"f", "ui/nul.txt"},
        {"f", "ui/com1"},
        {"f", "dir."},
        {"f", "dir "},
        {"f", "a|b"},
        {"", ""},
        {"dir/", ""},
        {"..", ""},
        {"a/.", ""},
        {"a\\..", "ui"},
        {"x\\../../evil.dll", ""},
        {"c:evil.dll", ""},
        {"a/aux", ""},
        {"a/lpt9.log", ""},
        {"a/file.", ""},
        {"a/file ", ""},
        {"a/f\r\nx", ""},
        {"a/f?.dll", ""},
        {"autoupdate.staging", ""},
        {"f", "autoupdate.staging"},
        {"f", "./AutoUpdate.Staging/x"},
        {"autoupdate.serial", ""},
        {"x/AutoUpdate.Serial", ""},
        {"autoupdate.lock", ""},
        {"f", "AUTOUP~1.STA"},
        {"autoup~2.ser", ""},
        {"f", "au3f2a~1.sta/x"},
        {"AUTOU~12", ""},
    };
    for (const auto& h : hostile) {
        LogCapture capture;
        std::string element = std::string("<file name='bad' ver='1' file='") + h.file + "'" +
                              (*h.path ? std::string(" path='") + h.path + "'" : "") + "/>";
        EXPECT_EQ(parsed(manifest(element + "<file name='ok' ver='1' file='f'/>")), "ok 1 f ;")
            << element;
        ASSERT_EQ(capture.entries().size(), 1u) << element;
        EXPECT_EQ(capture.entries()[0].level, LOG_ERR);
        EXPECT_EQ(capture.entries()[0].category, LOG_CAT_MAIN);
        EXPECT_NE(capture.texts()[0].find("name=\"bad\""), std::string::npos);
    }
}

TEST(ParseManifest, NamesLikeTheUpdatersOwnButNotItsAreTaken) {
    for (const char* file :
         {"autoupdate.staging.txt", "autoup~x.dat", "autoupdate~1", "ab~1.dat", "autoup~1.dat.x"}) {
        const std::string element = std::string("<file name='n' ver='1' file='") + file + "'/>";
        EXPECT_EQ(parsed(manifest(element)), std::string("n 1 ") + file + " ;") << file;
    }
    // Below the installation directory's top they are names like any other.
    EXPECT_EQ(parsed(manifest("<file name='n' ver='1' file='autoupdate.lock' path='x'/>"
                              "<file name='m' ver='1' file='autoup~1.sta' path='docs'/>")),
              "n 1 autoupdate.lock x;m 1 autoup~1.sta docs;");
}

TEST(ParseManifest, ControlBytesAreSkippedWithLog) {
    const char* const hostile[] = {
        "<file name='a&#0;' ver='1' file='f'/>",
        "<file name='a&#13;&#10;b' ver='1' file='f'/>",
        "<file name='a&#127;' ver='1' file='f'/>",
        "<file name='a' ver='1' file='f&#0;'/>",
        "<file name='a' ver='1' file='f' path='ui&#127;'/>",
        "<file name='a' ver='1' file='f' path='ui&#9;x'/>",
    };
    for (const char* element : hostile) {
        LogCapture capture;
        EXPECT_EQ(parsed(manifest(std::string(element) + "<file name='ok' ver='1' file='f'/>")),
                  "ok 1 f ;")
            << element;
        EXPECT_EQ(capture.entries().size(), 1u) << element;
    }
}

TEST(ParseManifest, OrdinaryPathsAreKept) {
    EXPECT_EQ(parsed(manifest("<file name='a' ver='1' file='bin/Game.DLL' path='ui/'/>"
                              "<file name='b' ver='1' file='x' path='./ui\\sub'/>"
                              "<file name='c' ver='1' file='a.b.c' path=''/>"
                              "<file name='d' ver='1' file='\xB8\xFC\xD0\xC2.pak'/>")),
              "a 1 bin/game.dll ui/;b 1 x ./ui\\sub;c 1 a.b.c ;d 1 \xB8\xFC\xD0\xC2.pak ;");
}

TEST(ParseManifest, MalformedTextIsNotReceived) {
    LogCapture capture;
    char text[] = "<s3ver><programe><file name='a' ver='1' file='f'></programe>";
    ManifestList list;
    EXPECT_FALSE(parseManifestText(text, std::strlen(text), list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(capture.entries().size(), 1u);
}

TEST(ManifestPaths, BaseNameInstallTargetNormalize) {
    const struct {
        const char* text;
        const char* base;
    } names[] = {{"a/b/c.pak", "c.pak"}, {"c.pak", "c.pak"}, {"a\\b/c", "b/c"},
                 {"a/b/", ""},           {"a\\", ""},        {"", ""}};
    for (const auto& n : names) {
        EXPECT_EQ(baseName(n.text), n.base) << n.text;
    }
    EXPECT_EQ(installTarget("/g/", entry("n", 1, "data/ui/skin.pak", "ui")), "/g/ui/skin.pak");
    EXPECT_EQ(installTarget("/g/", entry("n", 1, "data/ui/skin.pak")), "/g/skin.pak");
    EXPECT_EQ(installTarget("/g/", entry("n", 1, "x", "ui/")), "/g/ui/x");
    EXPECT_EQ(installTarget("/g/", entry("n", 1, "x", "ui\\")), "/g/ui\\x");

    const struct {
        const char* in;
        const char* out;
    } paths[] = {{"C:\\game\\\\s3ver.dat", "C:/game/s3ver.dat"},
                 {"a////b", "a/b"},
                 {"\\\\x", "//x"},
                 {"\\\\server\\share\\game\\\\s3ver.dat", "//server/share/game/s3ver.dat"},
                 {"//server//share/s3ver.dat", "//server/share/s3ver.dat"},
                 {"\\\\\\x", "//x"},
                 {"/\\x", "//x"},
                 {"/x", "/x"},
                 {"", ""}};
    for (const auto& p : paths) {
        std::string text = p.in;
        normalizePath(text);
        EXPECT_EQ(text, p.out) << p.in;
    }
}

TEST(ManifestLists, SelectUpdates) {
    TempDir dir;
    writeFile(dir.file("same.pak"), "x");
    writeFile(dir.file("older.pak"), "x");
    writeFile(dir.file("fresh.pak"), "x");
    ManifestList local = {entry("same", 5, "same.pak"), entry("older", 9, "older.pak"),
                          entry("gone", 5, "gone.pak"), entry("Case", 1, "case.pak")};
    ManifestList remote = {entry("same", 5, "d/same.pak"), entry("older", 3, "older.pak"),
                           entry("gone", 5, "gone.pak"),   entry("fresh", 1, "fresh.pak"),
                           entry("case", 1, "case.pak"),   entry("higher", 2, "same.pak")};
    local.push_back(entry("higher", 1, "same.pak"));
    ManifestList selected = selectUpdates(dir.path(), local, remote);
    EXPECT_EQ(describe(selected),
              "gone 5 gone.pak ;fresh 1 fresh.pak ;case 1 case.pak ;"
              "higher 2 same.pak ;");
}

ManifestEntry withDigest(ManifestEntry e, char digit, std::uint64_t size = 10) {
    e.size = size;
    e.sha256 = std::string(64, digit);
    return e;
}

TEST(ManifestLists, OtherBytesUnderTheSameVersionAreAnUpdate) {
    TempDir dir;
    writeFile(dir.file("a.pak"), "x");
    const ManifestEntry a = entry("a", 3, "a.pak");
    const struct {
        const char* label;
        ManifestEntry installed;
        ManifestEntry offered;
        bool selected;
    } cases[] = {
        {"same digest", withDigest(a, 'a'), withDigest(a, 'a'), false},
        {"other digest", withDigest(a, 'a'), withDigest(a, 'b'), true},
        {"other size", withDigest(a, 'a', 10), withDigest(a, 'a', 11), true},
        {"other digest, lower version", withDigest(a, 'a'), withDigest(entry("a", 2, "a.pak"), 'b'),
         true},
        {"nothing known of the installed bytes", a, withDigest(a, 'b'), false},
        {"nothing stated of the offered bytes", withDigest(a, 'a'), a, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectUpdates(dir.path(), {c.installed}, {c.offered}).size(),
                  c.selected ? 1u : 0u)
            << c.label;
    }
}

TEST(InstalledDigests, WrittenAndReadBackByName) {
    TempDir dir;
    const std::string path = dir.file(INSTALLED_DIGESTS_NAME);
    ASSERT_TRUE(writeInstalledDigests(
        path, {withDigest(entry("a b", 1, "a"), 'a', 7), entry("no digest", 1, "n"),
               withDigest(entry("\xCA\xFD", 1, "c"), 'c', 0)}));
    ManifestList local = {entry("\xCA\xFD", 1, "c"), entry("a b", 1, "a"), entry("other", 1, "o")};
    readInstalledDigests(path, local);
    EXPECT_EQ(local[0].sha256, std::string(64, 'c'));
    EXPECT_EQ(local[0].size, 0u);
    EXPECT_EQ(local[1].sha256, std::string(64, 'a'));
    EXPECT_EQ(local[1].size, 7u);
    EXPECT_FALSE(local[2].hasDigest());

    const std::string a64(64, 'a');
    const struct {
        const char* label;
        std::string line;
        bool reads;
    } cases[] = {
        {"a good line", "7\t" + a64 + "\t\t\ta\n", true},
        {"a good line with the target's digest", "7\t" + a64 + "\t9\t" + a64 + "\ta\n", true},
        {"a short digest", "7\tshort\t\t\ta\n", false},
        {"no size", "x\t" + a64 + "\t\t\ta\n", false},
        {"no digest", "7\t\t\t\ta\n", false},
        {"a digest in capitals", "7\t" + std::string(64, 'A') + "\t\t\ta\n", false},
        {"a target size without its digest", "7\t" + a64 + "\t9\t\ta\n", false},
        {"a control byte in the name", "7\t" + a64 + "\t\t\ta\x01\n", false},
        {"three fields", "7\t" + a64 + "\ta\n", false},
        {"six fields", "7\t" + a64 + "\t\t\ta\t\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(path, c.line);
        ManifestList again = {entry("a", 1, "a")};
        LogCapture log;
        readInstalledDigests(path, again);
        EXPECT_EQ(again[0].hasDigest(), c.reads);
        EXPECT_EQ(log.count("Installed digests " + path + " do not read, not used"),
                  c.reads ? 0 : 1);
    }
}

TEST(KeptReleaseTest, KeptWholeAndRefusedWhenDamaged) {
    TempDir dir;
    const std::string path = dir.file(KEPT_RELEASE_NAME);
    KeptRelease kept;
    kept.url = "h:80/tlm/channels/qzqzClient/v1/s3ver.dat";
    kept.etag = "\"5f2-abc\"";
    kept.lastModified = "Sun, 13 Dec 2026 06:16:18 GMT";
    kept.manifest = std::string("<s3ver>\n\0binary\n", 17);
    kept.signature = "key-id: 1\n";
    ASSERT_TRUE(writeKeptRelease(path, kept));
    KeptRelease read;
    ASSERT_TRUE(readKeptRelease(path, read));
    EXPECT_EQ(read.url, kept.url);
    EXPECT_EQ(read.etag, kept.etag);
    EXPECT_EQ(read.lastModified, kept.lastModified);
    EXPECT_EQ(read.manifest, kept.manifest);
    EXPECT_EQ(read.signature, kept.signature);

    const std::string whole = readFile(path);
    const struct {
        const char* label;
        std::string bytes;
    } damaged[] = {
        {"a byte of the manifest changed",
         whole.substr(0, whole.size() - 12) + "X" + whole.substr(whole.size() - 11)},
        {"cut", whole.substr(0, whole.size() - 1)},
        {"longer", whole + "x"},
        {"another format", "autoupdate kept release 2" + whole.substr(whole.find('\n'))},
        {"empty", ""},
    };
    for (const auto& d : damaged) {
        writeFile(path, d.bytes);
        KeptRelease other;
        other.url = "untouched";
        EXPECT_FALSE(readKeptRelease(path, other)) << d.label;
        EXPECT_EQ(other.url, "untouched") << d.label;
    }
    // A validator a request could not carry is not kept.
    kept.etag = "\"a\r\nX-Evil: 1\"";
    EXPECT_FALSE(writeKeptRelease(path, kept));
}

TEST(ManifestLists, APatchIsChosenForTheContentAnItemWasInstalledWith) {
    const auto patch = [](char base, std::uint64_t size) {
        ManifestPatch p;
        p.baseSha256 = std::string(64, base);
        p.object = "objects/" + std::string(1, base) + std::to_string(size);
        p.size = size;
        p.sha256 = std::string(64, 'f');
        return p;
    };
    ManifestEntry remote = withDigest(entry("a", 2, "a.pak"), 'e', 1000);
    remote.patches = {patch('1', 300), patch('2', 200), patch('1', 100), patch('3', 1000)};
    const struct {
        const char* label;
        std::string installedWith;  // the installed content's sha256; "" when not known
        const char* object;         // the chosen patch's object, null for none
    } cases[] = {
        {"the smallest of the patches from that content", std::string(64, '1'), "objects/1100"},
        {"the only one from that content", std::string(64, '2'), "objects/2200"},
        {"not smaller than the whole package", std::string(64, '3'), nullptr},
        {"no patch from that content", std::string(64, '4'), nullptr},
        {"nothing known of the installed content", "", nullptr},
    };
    for (const auto& c : cases) {
        ManifestEntry installed = entry("a", 1, "a.pak");
        installed.targetSha256 = c.installedWith;
        installed.targetSize = c.installedWith.empty() ? 0 : 10;
        const ManifestPatch* chosen = choosePatch(remote, installed);
        EXPECT_EQ(chosen == nullptr ? std::string("none") : chosen->object,
                  c.object == nullptr ? std::string("none") : std::string(c.object))
            << c.label;
    }
}

TEST(ManifestLists, MergeEntriesReplacesFirstOrAppendsInOrder) {
    ManifestList local = {entry("a", 1, "a"), entry("b", 1, "b"), entry("a", 7, "dup")};
    ManifestEntry update = entry("a", 2, "a2", "p");
    update.init = true;
    // A name appended by the merge is replaced by a later entry of the same merge.
    mergeEntries(local, {update, entry("c", 1, "c"), entry("c", 2, "c2")});
    EXPECT_EQ(describe(local), "a 2 a2 p init;b 1 b ;a 7 dup ;c 2 c2 ;");
    // Dropping a name drops every entry of it.
    dropEntries(local, {entry("a", 0, ""), entry("missing", 0, "")});
    EXPECT_EQ(describe(local), "b 1 b ;c 2 c2 ;");
}

TEST(PrintManifest, AttributeOrderEscapesAndInitOnlyWhenAsked) {
    ManifestEntry plugin = entry("bin/Plug.dll", 4, "bin/plug.dll", "bin");
    plugin.init = true;
    const ManifestList list = {entry("q\"<&'", -2147483647 - 1, "a.pak"), plugin};
    const std::string head = "<s3ver>\n\t<programe>\n";
    const std::string tail = "\t</programe>\n</s3ver>\n\n";
    // The XML printer puts a value that holds '"' in single quotes.
    const std::string first =
        "\t\t<file ver=\"-2147483648\" name='q\"&lt;&amp;&apos;' file=\"a.pak\"/>\n";
    const std::string second =
        "\t\t<file ver=\"4\" name=\"bin/Plug.dll\" file=\"bin/plug.dll\" path=\"bin\"";
    EXPECT_EQ(printManifest(list, MANIFEST_LOCAL_FORM), head + first + second + "/>\n" + tail);
    EXPECT_EQ(printManifest(list, MANIFEST_SERVER_FORM),
              head + first + second + " init=\"1\"/>\n" + tail);
    EXPECT_EQ(printManifest({}, MANIFEST_SERVER_FORM), "<s3ver>\n\t<programe/>\n</s3ver>\n\n");

    std::string text = printManifest(list, MANIFEST_SERVER_FORM);
    EXPECT_EQ(parsed(text), "q\"<&' -2147483648 a.pak ;bin/Plug.dll 4 bin/plug.dll bin init;");
}

// The object store and the patches, as the client reads them.
const char kHexA[] = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const char kHexB[] = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";

// "name object|patch base object size sha256|..." per entry, the digests cut to their first
// four digits.
std::string describeStore(const ManifestList& list) {
    std::string out;
    for (const ManifestEntry& e : list) {
        out += e.name + " " + e.object;
        for (const ManifestPatch& p : e.patches) {
            out += "|patch " + p.baseSha256.substr(0, 4) + " " + p.object + " " +
                   std::to_string(p.size) + " " + p.sha256.substr(0, 4);
        }
        out += ";";
    }
    return out;
}

std::string parsedStore(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    ManifestList list;
    EXPECT_TRUE(parseManifestText(buffer.data(), text.size(), list)) << text;
    return describeStore(list);
}

// A file element with both digests, the attributes and children given.
std::string storeElement(const std::string& attributes, const std::string& children = "") {
    const std::string head =
        std::string("<file name='n' ver='2' file='a/b.pak' size='9' sha256='") + kHexA +
        "' target-size='20' target-sha256='" + kHexB + "'" + attributes;
    return children.empty() ? head + "/>" : head + ">" + children + "</file>";
}

std::string patchElement(const std::string& attributes) {
    return "<patch" + attributes + "/>";
}

TEST(ParseManifest, ObjectNames) {
    const struct {
        std::string object;
        bool kept;
    } cases[] = {
        {"objects/ca/" + std::string(kHexA), true},
        {"x", true},
        {"a b/%23/\xB8\xFC", true},
        {"Objects/CA/X", true},  // kept as written: the server's names are not lowered
        {"", false},
        {"/objects/ca/x", false},
        {"objects//x", false},
        {"objects/./x", false},
        {"objects/../../x", false},
        {"..", false},
        {"objects/", false},
        {"objects\\ca\\x", false},
        {"objects/&#10;x", false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const std::string element = storeElement(" object='" + c.object + "'");
        EXPECT_EQ(parsedStore(manifest(element)), c.kept ? "n " + c.object + ";" : "") << c.object;
        EXPECT_EQ(log.texts().size(), c.kept ? 0u : 1u) << c.object;
    }
    // Without the attribute the package is in the release folder, as before.
    EXPECT_EQ(parsedStore(manifest(storeElement(""))), "n ;");
}

TEST(ParseManifest, PatchesAreReadAndUnusableOnesLeftOut) {
    const std::string base = std::string(" base-sha256='") + kHexB + "'";
    const std::string digest = std::string(" sha256='") + kHexA + "'";
    const std::string good = base + " object='objects/ca/p1' size='7'" + digest;
    const struct {
        std::string children;
        std::string expected;  // describeStore of the one entry
        std::size_t logged;
    } cases[] = {
        {patchElement(good), "n |patch 3e23 objects/ca/p1 7 ca97;", 0},
        {patchElement(good) + "<PATCH" + base + " object='p2' size='0'" + digest + "/>",
         "n |patch 3e23 objects/ca/p1 7 ca97|patch 3e23 p2 0 ca97;", 0},
        {"<other/>" + patchElement(good), "n |patch 3e23 objects/ca/p1 7 ca97;", 0},
        {patchElement(" object='p' size='7'" + digest), "n ;", 1},
        {patchElement(base + " size='7'" + digest), "n ;", 1},
        {patchElement(base + " object='p'" + digest), "n ;", 1},
        {patchElement(base + " object='p' size='7'"), "n ;", 1},
        {patchElement(" base-sha256='" + std::string(kHexB).substr(1) + "' object='p' size='7'" +
                      digest),
         "n ;", 1},
        {patchElement(" base-sha256='" + std::string(64, 'F') + "' object='p' size='7'" + digest),
         "n ;", 1},
        {patchElement(base + " object='../p' size='7'" + digest), "n ;", 1},
        {patchElement(base + " object='p' size='-7'" + digest), "n ;", 1},
        {patchElement(base + " object='p' size='7' sha256='x'"), "n ;", 1},
        {patchElement(base + " object='p' size='7' sha256='x'") + patchElement(good),
         "n |patch 3e23 objects/ca/p1 7 ca97;", 1},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(parsedStore(manifest(storeElement("", c.children))), c.expected) << c.children;
        EXPECT_EQ(log.texts().size(), c.logged) << c.children;
    }
    // A patch's result is checked against the entry's target digest: without it, none is used.
    LogCapture log;
    EXPECT_EQ(
        parsedStore(manifest("<file name='n' ver='1' file='f'>" + patchElement(good) + "</file>")),
        "n ;");
    EXPECT_TRUE(
        log.contains("Manifest patch element of name=\"n\" left out: the entry states no "
                     "target-sha256 to check its result with"));
}

TEST(PrintManifest, ObjectAndPatchesInTheServerFormOnly) {
    ManifestEntry stored = entry("Data/A.pak", 3, "data/a.pak", "data");
    stored.size = 9;
    stored.sha256 = kHexA;
    stored.targetSize = 20;
    stored.targetSha256 = kHexB;
    ManifestEntry plain = stored;
    stored.object = "objects/ca/" + std::string(kHexA);
    ManifestPatch patch;
    patch.baseSha256 = kHexA;
    patch.object = "objects/3e/" + std::string(kHexB);
    patch.size = 5;
    patch.sha256 = kHexB;
    stored.patches = {patch, patch};
    stored.patches[1].size = 6;

    const std::string server = printManifest({stored}, MANIFEST_SERVER_FORM);
    const std::string attributes =
        std::string(
            "ver=\"3\" name=\"Data/A.pak\" file=\"data/a.pak\" path=\"data\" size=\"9\" "
            "sha256=\"") +
        kHexA + "\" target-size=\"20\" target-sha256=\"" + kHexB + "\" object=\"objects/ca/" +
        kHexA + "\"";
    const std::string patchLine = std::string("\t\t\t<patch base-sha256=\"") + kHexA +
                                  "\" object=\"objects/3e/" + kHexB + "\" size=\"";
    EXPECT_EQ(server, "<s3ver>\n\t<programe>\n\t\t<file " + attributes + ">\n" + patchLine +
                          "5\" sha256=\"" + kHexB + "\"/>\n" + patchLine + "6\" sha256=\"" + kHexB +
                          "\"/>\n\t\t</file>\n\t</programe>\n</s3ver>\n\n");
    // Read back as written.
    std::string text = server;
    ManifestList back;
    ASSERT_TRUE(parseManifestText(&text[0], text.size(), back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].object, stored.object);
    EXPECT_EQ(describeStore(back), describeStore({stored}));
    EXPECT_EQ(printManifest(back, MANIFEST_SERVER_FORM), server);
    // The local manifest's bytes do not change with them.
    EXPECT_EQ(printManifest({stored}, MANIFEST_LOCAL_FORM),
              printManifest({plain}, MANIFEST_LOCAL_FORM));
    EXPECT_EQ(printManifest({plain}, MANIFEST_SERVER_FORM).find("object"), std::string::npos);
}

class LocalManifest : public ::testing::Test {
protected:
    std::string path() const { return dir.file(LOCAL_MANIFEST_NAME); }
    ManifestList read() const {
        ManifestList list;
        readLocalManifest(path(), list);
        return list;
    }
    TempDir dir;
};

TEST_F(LocalManifest, WriteThenReadKeepsEverythingButInit) {
    ManifestEntry plugin = entry("plug", 4, "bin/plug.dll", "bin");
    plugin.init = true;
    ManifestList list = {entry("n\xB8\xFC", -2, "a.pak"), plugin, entry("q\"'&", 1, "x&y.pak")};
    std::string error;
    ASSERT_TRUE(writeLocalManifest(path(), list, error));
    const std::string bytes = readFile(path());
    ASSERT_GT(bytes.size(), 74u);
    EXPECT_EQ(bytes[0], 0x15);
    EXPECT_EQ(bytes[1], 0x09);
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 4, 4);
    EXPECT_EQ(length, bytes.size() - 74);
    EXPECT_EQ(bytes[8], 0);
    EXPECT_EQ(bytes.find("s3ver"), std::string::npos);  // the payload is enciphered
    EXPECT_EQ(describe(read()), "n\xB8\xFC -2 a.pak ;plug 4 bin/plug.dll bin;q\"'& 1 x&y.pak ;");
    std::string payload = bytes.substr(74);
    CEncryptClient cipher;
    cipher.decrypt(reinterpret_cast<std::uint8_t*>(&payload[0]),
                   static_cast<std::int32_t>(payload.size()));
    EXPECT_EQ(payload, printManifest(list, MANIFEST_LOCAL_FORM));
}

TEST_F(LocalManifest, UnusableFilesGiveEmptyList) {
    std::string error;
    ASSERT_TRUE(writeLocalManifest(path(), {entry("a", 1, "a")}, error));
    const std::string good = readFile(path());
    ASSERT_EQ(describe(read()), "a 1 a ;");

    std::string writing = good;
    writing[8] = 1;
    std::string magic = good;
    magic[0] = 0x16;
    std::string shortPayload = good.substr(0, good.size() - 1);
    std::string shortHeader = good.substr(0, 73);
    std::string garbage = good;
    for (std::size_t i = 74; i < garbage.size(); ++i) {
        garbage[i] = static_cast<char>(i);
    }
    // A stated length of 100,000 with that many bytes present: nothing is read past the buffer.
    std::string overlong = good.substr(0, 74) + std::string(100000, '<');
    overlong[4] = static_cast<char>(100000 & 0xFF);
    overlong[5] = static_cast<char>((100000 >> 8) & 0xFF);
    overlong[6] = static_cast<char>(100000 >> 16);
    std::string huge = good;
    std::memset(&huge[4], 0xFF, 4);
    for (const std::string* bytes :
         {&writing, &magic, &shortPayload, &shortHeader, &garbage, &overlong, &huge}) {
        writeFile(path(), *bytes);
        EXPECT_EQ(describe(read()), "");
    }
    ManifestList none;
    readLocalManifest(dir.file("missing.dat"), none);
    EXPECT_TRUE(none.empty());
}

TEST_F(LocalManifest, HundredThousandItemsRoundTrip) {
    ManifestList many;
    for (int i = 0; i < 100000; ++i) {
        many.push_back(entry("data/item" + std::to_string(i) + ".pak", i, "data/item.pak", "data"));
    }
    std::string error;
    ASSERT_TRUE(writeLocalManifest(path(), many, error));
    EXPECT_GT(readFile(path()).size(), 100000u * 40);
    ManifestList back = read();
    ASSERT_EQ(back.size(), many.size());
    EXPECT_EQ(back.front().name, many.front().name);
    EXPECT_EQ(back.back().name, many.back().name);
    EXPECT_EQ(back.back().version, 99999);
    EXPECT_EQ(back.back().path, "data");
}

// A full disk takes the bytes into the runtime's buffer and refuses them when they are pushed
// out: the flush and the close must be checked, or the failure reads as success.
TEST_F(LocalManifest, FullDiskIsAWriteError) {
    if (!fileExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    LogCapture capture;
    std::string error;
    EXPECT_FALSE(writeLocalManifest("/dev/full", {entry("a", 1, "a")}, error));
    EXPECT_EQ(error, MSG_MANIFEST_WRITE_ERROR);
    EXPECT_EQ(capture.count("Write local manifest /dev/full err"), 1);
}

TEST_F(LocalManifest, UncreatableFileGivesCreateError) {
    std::string error;
    EXPECT_FALSE(writeLocalManifest(dir.file("no/such/dir/s3ver.dat"), {}, error));
    EXPECT_EQ(error, MSG_MANIFEST_CREATE_ERROR);
    EXPECT_EQ(error, "\xB8\xFC\xD0\xC2\xB0\xE6\xB1\xBE\xCE\xC4\xBC\xFE\xB4\xED\xCE\xF3");
}

}  // namespace
