// What a published tree has ever given out: per name its highest version (with the package
// digest of that version), and the highest serial. Read from every release folder in the
// channel folder and from the history file beside them, which keeps both for releases that are
// later deleted from the tree. The history file is a manifest in the server's form: one "file"
// element per name ever published (the entry of its highest version) and the highest serial on
// the root. Free functions; failures are results, said as "error: " lines where noted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/publish/publish.h"
#include "update/manifest.h"

// The history file's name in the channel folder. Names beginning with '.' are never releases.
const char HISTORY_FILE_NAME[] = ".publish-history.xml";

// A name's highest version in the tree.
struct NameRecord {
    ManifestEntry entry;  // the entry of that version; sha256 empty when its bytes are unknown
    bool mixed = false;   // that version was also given to other bytes, or to unknown ones
    std::string where;    // "release ID" or "the history file": one place that gave it
};

struct TreeHistory {
    std::map<std::string, NameRecord> names;  // by name, byte order
    bool hasSerial = false;
    std::uint64_t serial = 0;  // the highest serial of any release, when hasSerial
    std::string serialWhere;   // one place that has it, as NameRecord::where

    // Folds in one release's entries and serial, found at `where`. Entries that state no digest
    // get the digest of their package in `directory` (ending with a separator; empty: none).
    void add(const ManifestList& list, const ReleaseStamp& stamp, const std::string& where,
             const std::string& directory);
};

// The ids of the release folders of `channel` (ending with a separator): the folders that hold
// a manifest, in byte order, except those whose name begins with '.'.
std::vector<std::string> listReleases(const std::string& channel);

// Reads the manifest file at `path` (a release's, or the history file); false when it is
// missing or does not read as a manifest.
bool readManifestFile(const std::string& path, ManifestList& list, ReleaseStamp& stamp);

// Folds the history file and every release of `channel` into `history`. A missing history file
// is an empty one; false, said, when it or a release's manifest does not read.
bool readTreeHistory(const std::string& channel, TreeHistory& history, const PublishSay& say);

// Writes the history file: aside, put on the disk, then renamed over the old one, so that the
// tree holds the old history or the whole new one. False when it cannot be written.
bool writeTreeHistory(const std::string& channel, const TreeHistory& history);

// Gives an entry that states no size and sha256 those of its package: its object (in the
// channel folder, the parent of `directory`), or its file in the release folder `directory`
// (ending with a separator); leaves it without when the package cannot be read.
void addPackageDigest(ManifestEntry& entry, const std::string& directory);
