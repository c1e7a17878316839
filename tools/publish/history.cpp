#include "tools/publish/history.h"

#include <algorithm>
#include <cstdio>

#include "io/file.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "update/signing.h"

void TreeHistory::add(const ManifestList& list, const ReleaseStamp& stamp, const std::string& where,
                      const std::string& directory) {
    if (stamp.hasSerial && (!hasSerial || stamp.serial > serial)) {
        hasSerial = true;
        serial = stamp.serial;
        serialWhere = where;
    }
    for (const ManifestEntry& entry : list) {
        auto found = names.find(entry.name);
        if (found != names.end() && entry.version < found->second.entry.version) {
            continue;
        }
        ManifestEntry known = entry;
        if (!directory.empty()) {
            addPackageDigest(known, directory);
        }
        if (found == names.end() || entry.version > found->second.entry.version) {
            NameRecord& record = names[entry.name];
            record.entry = known;
            record.mixed = known.sha256.empty();
            record.where = where;
            continue;
        }
        NameRecord& record = found->second;
        if (known.sha256.empty() || known.sha256 != record.entry.sha256) {
            record.mixed = true;
        }
    }
}

std::vector<std::string> listReleases(const std::string& channel) {
    std::vector<std::string> ids;
    for (const platform::DirectoryEntry& entry : platform::listDirectory(channel)) {
        // A release folder may be a link an operator made; its manifest tells.
        if ((entry.kind == platform::PATH_DIRECTORY || entry.kind == platform::PATH_LINK) &&
            !entry.name.empty() && entry.name[0] != '.' &&
            fileSize(channel + entry.name + "/" + LOCAL_MANIFEST_NAME) >= 0) {
            ids.push_back(entry.name);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool readManifestFile(const std::string& path, ManifestList& list, ReleaseStamp& stamp) {
    std::string text;
    return readFileText(path, INT64_MAX, text) &&
           parseManifestText(&text[0], text.size(), list, &stamp);
}

bool readTreeHistory(const std::string& channel, TreeHistory& history, const PublishSay& say) {
    ManifestList list;
    ReleaseStamp stamp;
    // The releases first, so that a message names the release that gave a version where the
    // history file has the same.
    for (const std::string& id : listReleases(channel)) {
        const std::string directory = channel + id + "/";
        list.clear();
        stamp = ReleaseStamp();
        if (!readManifestFile(directory + LOCAL_MANIFEST_NAME, list, stamp)) {
            say("error: " + directory + LOCAL_MANIFEST_NAME +
                " does not read as a manifest; the next release must stay above its versions "
                "and serial: repair it or remove the release");
            return false;
        }
        history.add(list, stamp, "release " + id, directory);
    }
    const std::string historyPath = channel + HISTORY_FILE_NAME;
    if (fileSize(historyPath) < 0) {
        return true;
    }
    list.clear();
    stamp = ReleaseStamp();
    if (!readManifestFile(historyPath, list, stamp)) {
        say("error: " + historyPath +
            " does not read; it keeps the versions and serials of deleted releases, which the "
            "next release must stay above");
        return false;
    }
    history.add(list, stamp, "the history file", "");
    return true;
}

bool writeTreeHistory(const std::string& channel, const TreeHistory& history) {
    ManifestList list;
    for (const auto& name : history.names) {
        list.push_back(name.second.entry);
        list.back().patches.clear();  // the history keeps versions and digests
    }
    ReleaseStamp stamp;
    stamp.hasSerial = history.hasSerial;
    stamp.serial = history.serial;
    const std::string path = channel + HISTORY_FILE_NAME;
    const std::string aside = path + ".new";
    std::FILE* file = platform::fileOpen(aside, "wb");
    if (file != nullptr &&
        writeSyncedAndClose(file, printManifest(list, MANIFEST_SERVER_FORM, &stamp)) &&
        platform::renameReplacing(aside, path)) {
        return true;
    }
    platform::deleteFile(aside);
    return false;
}

void addPackageDigest(ManifestEntry& entry, const std::string& directory) {
    if (entry.hasDigest()) {
        return;
    }
    // An object is named relative to the channel folder, the release folder's parent.
    const std::size_t parent = directory.find_last_of("/\\", directory.size() - 2);
    const std::string package = entry.object.empty() || parent == std::string::npos
                                    ? directory + entry.file
                                    : directory.substr(0, parent + 1) + entry.object;
    std::uint64_t size = 0;
    std::string sha256;
    if (fileDigest(package, size, sha256)) {
        entry.size = size;
        entry.sha256 = sha256;
    }
}
