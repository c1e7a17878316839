// autoupdate-publish: writes a release of a game directory into the update server's tree,
// checks a published tree (on the disk or served over HTTP), copies it to the server's folder,
// or makes a key pair to sign releases with.
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/text.h"
#include "io/release_signature.h"
#include "tools/publish/keys.h"
#include "tools/publish/publish.h"
#include "tools/publish/store.h"

namespace {

const unsigned kBarColumns = 30;

std::string usage() {
    return "usage: autoupdate-publish --game DIR --out TREE --version ID [--init GLOB]...\n"
           "                          [--path-map GLOB=DIR]... [--client-platform PLATFORM]\n"
           "                          [--max-file-size BYTES] [-j N] [--patch-releases K]\n"
           "                          [--release-copies]\n"
           "                          [--sign-key KEY.pem [--serial N] [--expires-days N] | "
           "--unsigned]\n"
           "       autoupdate-publish verify TREE|URL [--max-file-size BYTES] [--key PUB.pem]...\n"
           "       autoupdate-publish upload TREE DEST\n"
           "       autoupdate-publish keygen KEY.pem\n"
           "  Writes TREE/tlm/channels/qzqzClient/ID/s3ver.dat, with the packages (one LZMA\n"
           "  package per content) and patches in the store the releases share,\n"
           "  TREE/tlm/channels/qzqzClient/objects/, and then switches\n"
           "  TREE/tlm/channels/qzqzClient/config.xml to ID. Items unchanged since the release\n"
           "  config.xml named keep their version and package; the others get a version above any\n"
           "  their name had in the tree (its releases and its history file, .publish-history.xml\n"
           "  in the channel folder).\n"
           "  --init GLOB       files to initialise as plug-ins after install: each must be a\n"
           "                    library of the clients' platform exporting plugin_init\n"
           "  --client-platform PLATFORM  the clients the release is for: windows (default,\n"
           "                    32-bit x86 DLLs), windows-x64 (x86-64 DLLs) or linux (ELF)\n"
           "  --path-map G=DIR  files matching G install into DIR, relative to the installation\n"
           "  --max-file-size BYTES  refuses files of this size or more, the limit of the clients\n"
           "                    the release is for (default " +
           std::to_string(PACKAGE_MAX_SIZE) +
           ", this build's)\n"
           "  -j N, --jobs N    packing threads (default: one per core)\n"
           "  --patch-releases K  patches (made by xdelta3) of each item from the contents of up\n"
           "                    to K of its older versions in the tree, where they are below 60%\n"
           "                    of its package (default " +
           std::to_string(DEFAULT_PATCH_RELEASES) +
           "; 0: none)\n"
           "  --release-copies  also puts each package into the release folder, for updaters that\n"
           "                    do not read the store (a hard link where the disk has them)\n"
           "  --sign-key KEY.pem  signs the release with this ECDSA P-256 private key\n"
           "  --serial N        the signed release's serial, 1 to 2^63 - 1 and above every serial\n"
           "                    the tree has published (default: the highest + 1, or 1)\n"
           "  --expires-days N  clients refuse the signed release N days from now\n"
           "  --unsigned        publishes without a key over a tree whose releases are signed,\n"
           "                    which clients built with signing keys refuse\n"
           "  Globs match the relative path with '/' separators: '*' any run, '?' one character.\n"
           "  verify checks the release TREE's config.xml names as the client will see it, its\n"
           "  packages and patches, and its versions and serial against the tree's other releases\n"
           "  and history file; with --key, also that it is signed by one of these public keys,\n"
           "  as a client built with them checks it. Given an http:// URL (the tree's root, or\n"
           "  the channel folder's), it fetches what a client fetches from that server.\n"
           "  upload copies TREE to the tree DEST (the server's folder, a mounted share): the\n"
           "  objects DEST lacks or has with another size, then the releases' files it lacks,\n"
           "  then config.xml, once the live release is whole there.\n"
           "  keygen writes a new key pair: KEY.pem (private; keep it off the update server) and\n"
           "  KEY.pub.pem (public, for UPDATE_SIGNING_KEYS).\n"
           "  -h, --help        prints this and exits\n";
}

// Redraws one line on a terminal; messages are written above it.
class ProgressBar {
public:
    ProgressBar() : start_(std::chrono::steady_clock::now()) {}

    void say(const std::string& text) {
        std::fprintf(stderr, "%s%s\n", drawn_ ? "\r\033[K" : "", text.c_str());
        if (drawn_) {
            std::fprintf(stderr, "%s", last_.c_str());
        }
        std::fflush(stderr);
    }

    void update(const PublishProgressState& state) {
        const auto now = std::chrono::steady_clock::now();
        // A tenth of a second between redraws keeps thousands of small files from flooding
        // the terminal.
        if (drawn_ && state.filesDone < state.filesTotal &&
            now - drawnAt_ < std::chrono::milliseconds(100)) {
            return;
        }
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        last_ = progressBarLine(state, elapsed, kBarColumns);
        std::fprintf(stderr, "\r\033[K%s", last_.c_str());
        std::fflush(stderr);
        drawn_ = true;
        drawnAt_ = now;
    }

    void finish() {
        if (drawn_) {
            std::fprintf(stderr, "\n");
            drawn_ = false;
        }
    }

private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawnAt_;
    bool drawn_ = false;
    std::string last_;
};

void printNames(const char* label, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::printf("  %s %s\n", label, name.c_str());
    }
}

void printSummary(const std::string& version, const PublishSummary& summary) {
    std::printf(
        "release %s: %d items (%d unchanged, %d changed, %d new, %d removed); %llu bytes packed "
        "into %llu\n",
        version.c_str(), summary.items, summary.unchanged, summary.changed, summary.added,
        summary.removed, static_cast<unsigned long long>(summary.bytesIn),
        static_cast<unsigned long long>(summary.bytesOut));
    if (summary.previousRelease.empty()) {
        return;
    }
    printNames("added  ", summary.addedNames);
    printNames("changed", summary.changedNames);
    printNames("removed", summary.removedNames);
    printNames("now a folder, was a file:", summary.nowFolders);
    printNames("now a file, was a folder:", summary.nowFiles);
    std::printf("a player of release %s downloads %llu bytes (%s)\n",
                summary.previousRelease.c_str(),
                static_cast<unsigned long long>(summary.downloadBytes),
                formatBytes(static_cast<double>(summary.downloadBytes)).c_str());
    if (summary.patchedDownloadBytes != summary.downloadBytes) {
        std::printf("  with the patches: %llu bytes (%s)\n",
                    static_cast<unsigned long long>(summary.patchedDownloadBytes),
                    formatBytes(static_cast<double>(summary.patchedDownloadBytes)).c_str());
    }
}

void printStore(const PublishSummary& summary) {
    std::printf("store: %d new object%s, %llu bytes (%s)", summary.objectsAdded,
                summary.objectsAdded == 1 ? "" : "s",
                static_cast<unsigned long long>(summary.objectBytesAdded),
                formatBytes(static_cast<double>(summary.objectBytesAdded)).c_str());
    const int patches = summary.patchesMade + summary.patchesReused + summary.patchesTooLarge;
    if (patches != 0) {
        std::printf(
            "; patches: %d made, %d made before, %d left out (not below 60%% of the "
            "package)",
            summary.patchesMade, summary.patchesReused, summary.patchesTooLarge);
    }
    std::printf("\n");
}

void printSigning(const PublishSummary& summary) {
    if (summary.keyId.empty()) {
        return;
    }
    const std::string expires =
        summary.expires == 0 ? std::string() : ", expires " + formatUtcTime(summary.expires);
    std::printf("signed with key %s: serial %llu%s\n", summary.keyId.c_str(),
                static_cast<unsigned long long>(summary.serial), expires.c_str());
}

void sayLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

int verify(int argc, char** argv) {
    VerifyOptions options;
    SigningKeys keys;
    std::string error;
    if (argc < 3 || !parseVerifyArguments(argc - 3, argv + 3, options, error)) {
        std::fprintf(stderr, "autoupdate-publish verify: %s\n%s",
                     argc < 3 ? "missing TREE" : error.c_str(), usage().c_str());
        return 2;
    }
    if (!readPublicKeyFiles(options.keyFiles, keys, error)) {
        std::fprintf(stderr, "autoupdate-publish verify: %s\n", error.c_str());
        return 2;
    }
    const std::string tree = argv[2];
    const bool served = lowerAscii(tree.substr(0, 7)) == "http://";
    const bool sound = served ? verifyServedTree(tree, options.maxFileSize, keys, sayLine)
                              : verifyTree(tree, options.maxFileSize, keys, sayLine);
    if (!sound) {
        std::fprintf(stderr, "autoupdate-publish verify: %s has faults\n", argv[2]);
        return 1;
    }
    std::printf("%s: no faults\n", argv[2]);
    return 0;
}

int upload(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "autoupdate-publish upload: wants TREE and DEST\n%s", usage().c_str());
        return 2;
    }
    UploadSummary summary;
    if (!uploadTree(argv[2], argv[3], summary, sayLine)) {
        std::fprintf(stderr, "autoupdate-publish upload: %s is not complete\n", argv[3]);
        return 1;
    }
    std::printf(
        "%s: %d objects copied, %d present; %d files of releases copied; %llu bytes (%s); "
        "config.xml names release %s\n",
        argv[3], summary.objectsCopied, summary.objectsPresent, summary.releaseFilesCopied,
        static_cast<unsigned long long>(summary.bytesCopied),
        formatBytes(static_cast<double>(summary.bytesCopied)).c_str(), summary.live.c_str());
    return 0;
}

int keygen(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "autoupdate-publish keygen: wants one KEY.pem\n%s", usage().c_str());
        return 2;
    }
    std::string keyId;
    std::string error;
    if (!writeNewKeyPair(argv[2], keyId, error)) {
        std::fprintf(stderr, "autoupdate-publish keygen: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "key %s\n  private: %s (sign with it; keep it off the update server)\n"
        "  public:  %s (build the client with it)\n",
        keyId.c_str(), argv[2], publicKeyPath(argv[2]).c_str());
    return 0;
}

// "-h" or "--help" anywhere, the subcommands' included: the usage of every form.
bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        std::printf("%s", usage().c_str());
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "verify") {
        return verify(argc, argv);
    }
    if (argc >= 2 && std::string(argv[1]) == "keygen") {
        return keygen(argc, argv);
    }
    if (argc >= 2 && std::string(argv[1]) == "upload") {
        return upload(argc, argv);
    }
    PublishOptions options;
    std::string error;
    if (!parsePublishArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "autoupdate-publish: %s\n%s", error.c_str(), usage().c_str());
        return 2;
    }
    PublishSummary summary;
    bool ok;
    if (isatty(STDERR_FILENO) == 1) {
        ProgressBar bar;
        ok = publishRelease(
            options, summary, [&bar](const std::string& text) { bar.say(text); },
            [&bar](const PublishProgressState& state) { bar.update(state); });
        bar.finish();
    } else {
        ok = publishRelease(options, summary, sayLine);
    }
    if (!ok) {
        std::fprintf(stderr, "autoupdate-publish: release %s not published\n",
                     options.version.c_str());
        return 1;
    }
    printSummary(options.version, summary);
    printStore(summary);
    printSigning(summary);
    return 0;
}
