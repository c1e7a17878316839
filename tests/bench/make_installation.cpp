// Makes the state of a large installation for scripts/bench-start: COUNT installed items under
// DIR (one byte each, in folders of a thousand) with their local manifest, or with the journal
// an install that was cut off leaves instead of it (--journal), and the update server's tree
// under TREE whose release lists the same items.
//   make_installation DIR TREE COUNT [--journal]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/file.h"
#include "update/manifest.h"
#include "update/staging.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_installation DIR TREE COUNT [--journal]\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    const std::string tree = std::string(argv[2]) + "/tlm/channels/qzqzClient/";
    const long count = std::atol(argv[3]);
    const bool journal = argc > 4 && std::string(argv[4]) == "--journal";

    ManifestList entries;
    for (long i = 0; i < count; ++i) {
        char folder[32];
        char name[64];
        std::snprintf(folder, sizeof folder, "data/d%03ld", i / 1000);
        std::snprintf(name, sizeof name, "%s/f%07ld", folder, i);
        ManifestEntry entry;
        entry.version = 1;
        entry.name = name;
        entry.file = std::string(name) + ".bin";
        entry.path = folder;
        if (i % 1000 == 0 && !makeDirectories(dir + folder)) {
            return 1;
        }
        if (!writeOwnFile(installTarget(dir, entry), "x")) {
            return 1;
        }
        entries.push_back(entry);
    }
    if (journal) {
        Staging staging(dir, "127.0.0.1:8080/tlm/channels/qzqzClient/v1/");
        if (!staging.open() || !staging.startJournal(entries)) {
            return 1;
        }
    } else {
        std::string failure;
        if (!writeLocalManifest(dir + LOCAL_MANIFEST_NAME, entries, failure)) {
            return 1;
        }
    }
    const std::string config =
        "<?xml version=\"1.0\"?>\n<s3config><filever><version id=\"v1\"/></filever></s3config>\n";
    return makeDirectories(tree + "v1") && writeOwnFile(tree + "config.xml", config) &&
                   writeOwnFile(tree + "v1/s3ver.dat", printManifest(entries, MANIFEST_SERVER_FORM))
               ? 0
               : 1;
}
