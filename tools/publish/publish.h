// The publisher: turns a game directory into the update server's tree (config.xml naming the
// release, and per release the plain-XML "s3ver.dat" and one LZMA-Alone package per file),
// carrying versions and packages over from the release that the tree's config.xml names and
// never giving a name a version, or the release a serial, that the tree has given before
// (tools/publish/history.h). Packs on several threads; the tree's bytes do not depend on their
// number. The new release is written under a temporary name and renamed into place before
// config.xml is replaced, so a server never serves half a release. With a signing key the
// release is signed: its manifest carries a serial (and an expiry when asked) and the signature
// file lies beside it before the folder takes the release's name. Every message (notes,
// refusals) goes through `say`, on one thread at a time; failures are results.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "io/package.h"
#include "tools/publish/plugin_library.h"
#include "tools/publish/progress.h"
#include "update/manifest.h"
#include "update/signing.h"

struct PublishOptions {
    std::string gameDir;
    std::string outDir;
    std::string version;
    std::vector<std::string> initGlobs;  // files to initialise as plug-ins
    // The clients the release is for: the kind of library their plug-ins must be.
    ClientPlatform clientPlatform = CLIENT_WINDOWS;
    std::vector<std::pair<std::string, std::string>> pathMaps;  // glob, install directory
    // Files of this size or more are refused: the limit of the clients the release is for.
    std::uint64_t maxFileSize = PACKAGE_MAX_SIZE;
    unsigned threads = 0;  // packing threads; 0 for one per core
    std::string signKey;   // the private key's PEM file; empty: the release is not signed
    // The signed release's serial, 1 to 2^63 - 1; 0: one above the highest serial of any
    // release the tree has published (1 when none was signed).
    std::uint64_t serial = 0;
    // Publishes without signKey over a tree whose releases are signed, which is refused without.
    bool allowUnsigned = false;
    unsigned expiresDays = 0;  // the signed release expires this many days on; 0: never
};

struct PublishSummary {
    int items = 0;
    int unchanged = 0;
    int changed = 0;
    int added = 0;
    int removed = 0;
    std::uint64_t bytesIn = 0;    // content of every item
    std::uint64_t bytesOut = 0;   // packages of every item
    std::string previousRelease;  // the release config.xml named before; empty for none
    std::vector<std::string> addedNames;
    std::vector<std::string> changedNames;
    std::vector<std::string> removedNames;
    // Install targets that were a file in the previous release and are a folder of this one's
    // items now, and the other way round.
    std::vector<std::string> nowFolders;
    std::vector<std::string> nowFiles;
    // Packages of the added and changed items: what a player of the previous release downloads.
    std::uint64_t downloadBytes = 0;
    std::string keyId;  // the signing key's id; empty when the release is not signed
    std::uint64_t serial = 0;
    std::int64_t expires = 0;  // seconds since the epoch, UTC; 0 when it never expires
};

typedef std::function<void(const std::string&)> PublishSay;
// Called after every item, on one thread at a time.
typedef std::function<void(const PublishProgressState&)> PublishProgress;

// Reads the command line (program name first); false with a message in `error`.
bool parsePublishArguments(int argc, const char* const* argv, PublishOptions& options,
                           std::string& error);

// Publishes one release. Checks every file first and writes nothing when any is refused; the
// tree's config.xml is switched to the new release only after the release is complete. A failure
// leaves the tree as it was. Without `progress`, inputs of 8 MiB or more get a line per item
// through `say`.
bool publishRelease(const PublishOptions& options, PublishSummary& summary, const PublishSay& say,
                    const PublishProgress& progress = PublishProgress());

struct VerifyOptions {
    std::uint64_t maxFileSize = PACKAGE_MAX_SIZE;
    std::vector<std::string> keyFiles;  // public keys the release must be signed with
};

// Reads what follows "verify TREE" on the command line; false with a message in `error`.
bool parseVerifyArguments(int count, const char* const* args, VerifyOptions& options,
                          std::string& error);

// Checks a published tree as the client sees it, saying every fault as an "error: " line;
// false when there is any. Packages of `maxFileSize` bytes or more, and packages other than
// their entry's size and sha256 state, are faults, and so are a version or a serial of the live
// release that another release of the tree or the history file has with other bytes or above
// it. With `keys`, the release must be signed by one of them and pass the checks of a client
// built with them (a serial, not expired, a digest for every item).
bool verifyTree(const std::string& outDir, std::uint64_t maxFileSize, const SigningKeys& keys,
                const PublishSay& say);

// '*' matches any run of bytes ('/' included), '?' one byte; ASCII letters match either case.
bool globMatch(const std::string& pattern, const std::string& text);

// Why a package name (lower case) does not reach its package through the client's request
// path ('.', '..' or empty components); null when it does.
const char* requestPathProblem(const std::string& file);

// The channel directory under the tree root, where config.xml and the releases live.
std::string channelDirectory(const std::string& outDir);

// Where the client installs an entry, relative to the installation, in lower case with '/'
// separators: as the installation's file system tells names apart.
std::string installedAs(const ManifestEntry& entry);

// Install targets (installedAs), each with the name of its entry.
typedef std::map<std::string, std::string> TargetNames;
TargetNames targetNames(const ManifestList& list);

// Calls `clash` for every target of `targets` that lies below a target of `files`: a file that
// would have to be a folder of the other (at any depth), which one installation cannot hold.
void findFolderClashes(
    const TargetNames& files, const TargetNames& targets,
    const std::function<void(const std::string& file, const std::string& below)>& clash);
