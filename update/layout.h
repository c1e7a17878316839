// What an install changes in the installation besides putting each update's file in place:
// the files of items a release no longer lists (or lists elsewhere), and the earlier items of
// this program, or empty folders, that stand where an update's file or one of its folders must
// go (a file that became a folder, a folder that became a file). planLayout looks at the disk
// and changes nothing; the worker carries the plan out. Free functions; paths are full paths
// under `baseDir`, which ends with a separator.
#pragma once

#include <string>
#include <vector>

#include "update/manifest.h"

struct LayoutPlan {
    // Installed entries whose names the release no longer lists: dropped from the local
    // manifest once the install is done.
    ManifestList dropped;
    // Installed files that no entry of the release installs to any more: deleted once every
    // update is in place.
    std::vector<std::string> removals;
    // Earlier items of this program, or folders holding nothing else, in an update's way:
    // moved aside before the first update is put in place.
    std::vector<std::string> aside;
    // Something else in an update's way, relative to baseDir; empty when nothing is. The install
    // must not begin.
    std::string blocked;
};

LayoutPlan planLayout(const std::string& baseDir, const ManifestList& local,
                      const ManifestList& remote, const ManifestList& updates);

// Deletes a removal's file (or a link there; never a folder) and then each folder above it that
// it leaves empty, up to but not including baseDir. True when nothing is left at `path` (a
// missing file included); false when the file stays.
bool removeInstalledFile(const std::string& baseDir, const std::string& path);
