#include "update/staging.h"

#include "core/hash.h"
#include "core/text.h"
#include "io/file.h"
#include "log/log.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace {

const char kJournalName[] = "journal";

// One line per entry: version, name, file, path, separated by tabs. Received names, files and
// paths never hold control bytes (the manifest parser skips such items), so a tab or a line
// end is always a separator.
std::string journalLine(const ManifestEntry& entry) {
    return std::to_string(entry.version) + "\t" + entry.name + "\t" + entry.file + "\t" +
           entry.path + "\n";
}

}  // namespace

Staging::Staging(const std::string& baseDir, const std::string& release)
    : root_(baseDir + STAGING_FOLDER_NAME + "/"), folder_(root_ + textHash(release) + "/") {}

bool Staging::open() {
    const std::string own = folder_.substr(root_.size(), folder_.size() - root_.size() - 1);
    for (const platform::DirectoryEntry& entry : platform::listDirectory(root_)) {
        if (entry.isDirectory && entry.name != own) {
            removeDirectoryTree(root_ + entry.name);
        }
    }
    if (!makeDirectories(folder_)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Create staging folder %s err", folder_.c_str());
        return false;
    }
    return true;
}

std::string Staging::itemPath(const ManifestEntry& entry, const char* suffix) const {
    std::string key = entry.name + '\0' + std::to_string(entry.version) + '\0' + entry.file;
    // A package of other bytes under the same name, version and file is another package.
    if (entry.hasDigest()) {
        key += '\0' + entry.sha256;
    }
    return folder_ + textHash(key) + suffix;
}

std::string Staging::partPath(const ManifestEntry& entry) const {
    return itemPath(entry, ".part");
}

std::string Staging::packagePath(const ManifestEntry& entry) const {
    return itemPath(entry, ".pkg");
}

std::string Staging::stagedPath(const ManifestEntry& entry) const {
    return itemPath(entry, ".new");
}

ManifestList Staging::readJournal() const {
    ManifestList entries;
    VFile file;
    if (!file.open(root_ + kJournalName, VFILE_READ)) {
        return entries;
    }
    std::string text;
    char piece[4096];
    int count;
    while ((count = file.read(sizeof piece, piece)) > 0) {
        text.append(piece, static_cast<std::size_t>(count));
    }
    // A line without its end was cut by a kill: it is not taken.
    const std::size_t end = text.rfind('\n');
    std::vector<std::string> lines;
    splitAll(lines, "\n", text.substr(0, end == std::string::npos ? 0 : end + 1));
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        splitAll(fields, "\t", line + "\t");
        if (fields.size() != 4) {
            continue;
        }
        ManifestEntry entry;
        entry.version = static_cast<std::int32_t>(readDecimal(fields[0].c_str()));
        entry.name = fields[1];
        entry.file = fields[2];
        entry.path = fields[3];
        mergeEntry(entries, entry);
    }
    return entries;
}

bool Staging::appendJournal(const std::string& lines, const char* mode) {
    std::FILE* file = platform::fileOpen(root_ + kJournalName, mode);
    return file != nullptr && writeSyncedAndClose(file, lines);
}

bool Staging::startJournal(const ManifestList& local) {
    std::string lines;
    for (const ManifestEntry& entry : local) {
        lines += journalLine(entry);
    }
    return appendJournal(lines, "wb");
}

bool Staging::journalInstalled(const ManifestEntry& entry) {
    return appendJournal(journalLine(entry), "ab");
}

void Staging::removeAll() {
    removeDirectoryTree(root_.substr(0, root_.size() - 1));
}
