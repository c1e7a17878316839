#include "update/layout.h"

#include <unordered_set>

#include "core/text.h"
#include "platform/dir.h"

namespace {

typedef std::unordered_set<std::string> PathSet;

// A target relative to baseDir as compared here: '/' separators, lower case (the manifest's
// file and path are lower case, and Windows finds either case).
std::string relativeKey(const std::string& baseDir, const std::string& path) {
    std::string key = lowerAscii(path.substr(baseDir.size()));
    for (char& c : key) {
        if (c == '\\') {
            c = '/';
        }
    }
    return key;
}

// Whether the folder at `key` holds nothing but `ours` files (and folders holding nothing else).
bool holdsOnly(const std::string& baseDir, const std::string& key, const PathSet& ours) {
    for (const platform::DirectoryEntry& entry : platform::listDirectory(baseDir + key)) {
        const std::string child = key + "/" + lowerAscii(entry.name);
        const bool mine = entry.kind == platform::PATH_DIRECTORY ? holdsOnly(baseDir, child, ours)
                                                                 : ours.count(child) != 0;
        if (!mine) {
            return false;
        }
    }
    return true;
}

}  // namespace

LayoutPlan planLayout(const std::string& baseDir, const ManifestList& local,
                      const ManifestList& remote, const ManifestList& updates) {
    LayoutPlan plan;
    std::unordered_set<std::string> remoteNames;
    PathSet remoteTargets;
    for (const ManifestEntry& entry : remote) {
        remoteNames.insert(entry.name);
        remoteTargets.insert(relativeKey(baseDir, installTarget(baseDir, entry)));
    }
    // The files this program installed that the release no longer needs.
    PathSet ours;
    for (const ManifestEntry& entry : local) {
        if (remoteNames.count(entry.name) == 0) {
            plan.dropped.push_back(entry);
        }
        const std::string target = installTarget(baseDir, entry);
        const std::string key = relativeKey(baseDir, target);
        if (remoteTargets.count(key) == 0 && ours.insert(key).second) {
            plan.removals.push_back(target);
        }
    }
    PathSet aside;
    for (const ManifestEntry& entry : updates) {
        const std::string key = relativeKey(baseDir, installTarget(baseDir, entry));
        // Each folder on the way down, then the target itself.
        for (std::size_t end = key.find('/');; end = key.find('/', end + 1)) {
            const bool last = end == std::string::npos;
            const std::string part = key.substr(0, last ? key.size() : end);
            const platform::PathKind kind = platform::pathKind(baseDir + part);
            const bool inTheWay =
                last ? kind == platform::PATH_DIRECTORY
                     : kind != platform::PATH_DIRECTORY && kind != platform::PATH_MISSING;
            if (inTheWay && aside.count(part) == 0) {
                const bool mine = kind == platform::PATH_DIRECTORY ? holdsOnly(baseDir, part, ours)
                                                                   : ours.count(part) != 0;
                if (!mine) {
                    plan.blocked = part;
                    return plan;
                }
                aside.insert(part);
                plan.aside.push_back(baseDir + part);
            }
            if (last || inTheWay || kind == platform::PATH_MISSING) {
                break;
            }
        }
    }
    return plan;
}

bool removeInstalledFile(const std::string& baseDir, const std::string& path) {
    const platform::PathKind kind = platform::pathKind(path);
    if (kind == platform::PATH_MISSING) {
        return true;
    }
    if (kind == platform::PATH_DIRECTORY ||
        !(kind == platform::PATH_LINK ? platform::deleteLink(path) : platform::deleteFile(path))) {
        return false;
    }
    // The folders it leaves empty: a folder with anything left in it is not removed.
    std::string folder = path;
    for (;;) {
        const std::size_t separator = folder.find_last_of("/\\");
        if (separator == std::string::npos || separator < baseDir.size()) {
            return true;
        }
        folder.resize(separator);
        if (!platform::removeDirectory(folder)) {
            return true;
        }
    }
}
