// autoupdate-publish: writes a release of a game directory into the update server's tree.
#include <cstdio>
#include <string>

#include "tools/publish/publish.h"

namespace {

std::string usage() {
    return "usage: autoupdate-publish --game DIR --out TREE --version ID [--init GLOB]...\n"
           "                          [--path-map GLOB=DIR]... [--max-file-size BYTES]\n"
           "  Writes TREE/tlm/channels/qzqzClient/ID/ (s3ver.dat and one LZMA package per file)\n"
           "  and then switches TREE/tlm/channels/qzqzClient/config.xml to ID. Items unchanged "
           "since\n"
           "  the release config.xml named keep their version; changed ones get the next version.\n"
           "  --init GLOB       files to initialise as plug-ins after install\n"
           "  --path-map G=DIR  files matching G install into DIR, relative to the installation\n"
           "  --max-file-size BYTES  refuses files of this size or more, the limit of the clients\n"
           "                    the release is for (default " +
           std::to_string(PACKAGE_MAX_SIZE) +
           ", this build's)\n"
           "  Globs match the relative path with '/' separators: '*' any run, '?' one character.\n";
}

}  // namespace

int main(int argc, char** argv) {
    PublishOptions options;
    std::string error;
    if (!parsePublishArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "autoupdate-publish: %s\n%s", error.c_str(), usage().c_str());
        return 2;
    }
    PublishSummary summary;
    bool ok = publishRelease(options, summary, [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    });
    if (!ok) {
        std::fprintf(stderr, "autoupdate-publish: release %s not published\n",
                     options.version.c_str());
        return 1;
    }
    std::printf(
        "release %s: %d items (%d unchanged, %d changed, %d new, %d removed); %llu bytes packed "
        "into %llu\n",
        options.version.c_str(), summary.items, summary.unchanged, summary.changed, summary.added,
        summary.removed, static_cast<unsigned long long>(summary.bytesIn),
        static_cast<unsigned long long>(summary.bytesOut));
    return 0;
}
