// The update's own folder inside the installation directory. Each package downloads into
// "<key>.part", becomes "<key>.pkg" once complete, and unpacks into "<key>.new", which the
// install renames over the item's target; the key names the item, its version, its file and,
// where the manifest states it, its SHA-256. A release's files live in a folder of their own,
// and the folders of other releases are removed when a run opens the staging. The journal, kept
// across releases, is the local manifest that the last install was building: written before the
// first target changes and extended as each item is in place, so a run that is killed during the
// install is finished by the next one. Every file here is the program's own (VFILE_OWN): no link
// in the staging folder is ever followed, and one in place of a folder is removed as a link. A
// Staging belongs to the worker; the unpack pool touches only the files of the items it was
// given. Failures are results.
#pragma once

#include <string>

#include "update/manifest.h"

class Staging {
public:
    // `baseDir` ends with a separator; `release` names the release (its server folder).
    Staging(const std::string& baseDir, const std::string& release);

    // Creates the release's folder and removes the other releases' folders, and any link in the
    // staging folder or in its place (logged). False when the folder cannot be created.
    bool open();

    std::string partPath(const ManifestEntry& entry) const;
    std::string packagePath(const ManifestEntry& entry) const;
    std::string stagedPath(const ManifestEntry& entry) const;
    // Where the install moves the `index`th thing it finds in an update's way, until the run
    // has succeeded.
    std::string asidePath(std::size_t index) const;

    // The journal's entries, in order, each name once (its latest entry); empty when there is
    // no journal. A journal above MANIFEST_MAX_PAYLOAD bytes, one that cannot be read, or one
    // with a line that is not an entry the manifest would take (entryProblem) is discarded with
    // a log line; a last line without its end (a kill while it was written) is left out. Time
    // O(n log n), memory in proportion to the entries.
    ManifestList readJournal() const;
    // Starts the journal with `local`, on the disk before it returns. False when it cannot be
    // written.
    bool startJournal(const ManifestList& local);
    // Adds an entry now in place, on the disk before it returns.
    bool journalInstalled(const ManifestEntry& entry);

    // Removes the staging folder and everything in it (after a run that ended well).
    void removeAll();

    const std::string& root() const { return root_; }

private:
    std::string itemPath(const ManifestEntry& entry, const char* suffix) const;

    std::string root_;    // the staging folder, with its final separator
    std::string folder_;  // the release's folder, with its final separator
};
