// The object store of a channel: the packages and patches that its releases share, each a file
// under the channel folder named by the SHA-256 of its bytes ("objects/ab/abcd…"), written once
// and never changed, so a release adds only objects the store lacks. Also what the releases of a
// tree hold, by content, for the publisher and verify to find older contents and their packages.
// ObjectStore may be shared by threads; the other functions are free and stateless.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "io/package.h"
#include "platform/crypto.h"
#include "tools/publish/publish.h"
#include "update/manifest.h"

// The store's folder in the channel folder; no release may take its name.
const char OBJECTS_FOLDER[] = "objects";

// Links `from` at `to` (a name nothing holds), or copies it where the file system has no links
// (or `to` lies on another); a file that never changes may be shared so. False when neither works.
bool linkFile(const std::string& from, const std::string& to);

// The object name (relative to the channel folder) of bytes whose SHA-256 is `sha256`.
std::string objectName(const std::string& sha256);

// An object as read back from the store.
struct StoredObject {
    std::string name;  // objectName(sha256)
    std::uint64_t size = 0;
    std::string sha256;
};

// Adds objects to the store of one channel for one publish: new objects are staged in a folder
// of the publish's own and moved into the store by commit(), so that a publish that fails leaves
// the store as it was. Two threads may put the same bytes at once: the first places them, the
// other finds them placed.
class ObjectStore {
public:
    ObjectStore(const std::string& channel, const std::string& staging)
        : channel_(channel), staging_(staging) {}

    // Makes the file at `from` an object: renamed into the staging folder when `move` (the file
    // is gone afterwards), else linked there (a copy where the file system has no links), unless
    // the store holds an object of that name whose bytes read back as its name (one that does
    // not, a damaged one, is replaced at the commit). `object` tells what the store holds. False
    // when it cannot be read or placed, and when `expected` (a SHA-256) is given and the file's
    // is another (nothing is placed then).
    bool put(const std::string& from, bool move, StoredObject& object,
             const std::string& expected = std::string());

    // Whether the store holds `name` with `size` bytes (not read), or this publish has put it.
    bool has(const std::string& name, std::uint64_t size) const;
    // Where the bytes of an object that put() gave are now: in the store, or staged.
    std::string location(const std::string& name) const;

    // Moves the staged objects into the store, each renamed over its name; false when one
    // cannot be moved (those moved are removed again).
    bool commit();
    // Removes the objects that commit() moved into the store (a later step of the publish failed).
    void rollback();

    const std::string& channel() const { return channel_; }
    // The objects put() staged (the store lacked them), and their bytes.
    int added() const { return added_; }
    std::uint64_t addedBytes() const { return addedBytes_; }

private:
    std::string channel_;
    std::string staging_;
    mutable std::mutex mutex_;
    std::set<std::string> placed_;  // names found sound in the store or staged by this run
    std::set<std::string> staged_;
    std::vector<std::string> committed_;
    int added_ = 0;
    std::uint64_t addedBytes_ = 0;
};

// Where an entry's package is on the disk: its object when it names one, else `file` in the
// release folder `releaseDirectory` (ending with a separator).
std::string packageLocation(const std::string& channel, const std::string& releaseDirectory,
                            const ManifestEntry& entry);

// One content of a name in a release of the tree, and where its package is.
struct StoredContent {
    std::int32_t version = 0;
    std::uint64_t targetSize = 0;
    std::string targetSha256;
    std::string package;  // path of the package file
    std::string sha256;   // the package's, as its entry states it
};

// What the releases of a tree hold, from entries that state their content's digest and whose
// package is present.
struct TreeContents {
    std::map<std::string, std::vector<StoredContent>> byName;  // in order of release, then entry
    std::map<std::string, StoredContent> byTarget;  // the first package found of each content
};

// Reads the manifests of every release of `channel` (listReleases) and of the release `live`
// (which may be one that the listing leaves out; empty for none) into `contents`. Manifests
// that do not read are left out: readTreeHistory reports them.
void readTreeContents(const std::string& channel, const std::string& live, TreeContents& contents);

// Takes unpacked or rebuilt content: its length and SHA-256, refusing to begin a content whose
// stated size is `maxSize` or more (a patch's target states none: its limit is the decoder's).
class DigestSink : public PackageSink {
public:
    explicit DigestSink(std::uint64_t maxSize = UINT64_MAX) : maxSize_(maxSize) {}

    bool begin(std::uint64_t size) override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    // The SHA-256 of what was written, in lower-case hex; empty when the system cannot hash.
    std::string finish();

    std::uint64_t stated = 0;  // what begin() was given
    std::uint64_t written = 0;

private:
    std::uint64_t maxSize_;
    platform::Sha256 hash_;
    bool failed_ = false;
};

struct UploadSummary {
    int objectsCopied = 0;
    int objectsPresent = 0;
    std::uint64_t bytesCopied = 0;
    int releaseFilesCopied = 0;
    std::string live;  // the release config.xml names
};

// Copies the published tree `tree` to the tree `destination` (a folder, a mounted share): the
// objects it lacks or holds with another size first, then the files of every release folder that
// it lacks or holds with another size, then config.xml last, once every object the live release
// names is there with its size. Each file is written aside and renamed into place, so no name
// ever holds part of a file. The publisher's own files ('.' names) stay behind; nothing at the
// destination is removed. False, said, on the first failure: config.xml is then not copied.
bool uploadTree(const std::string& tree, const std::string& destination, UploadSummary& summary,
                const PublishSay& say);
