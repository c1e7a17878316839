#include "update/staging.h"

#include "core/hash.h"
#include "core/text.h"
#include "io/file.h"
#include "log/log.h"
#include "platform/dir.h"

namespace {

const char kJournalName[] = "journal";

// One line per entry: version, name, file, path, then empty fields or the entry's digests as
// the installed digests file has them (digestFields), separated by tabs. Received names, files
// and paths never hold control bytes (the manifest parser skips such items), so a tab or a line
// end is always a separator.
std::string journalLine(const ManifestEntry& entry) {
    return std::to_string(entry.version) + "\t" + entry.name + "\t" + entry.file + "\t" +
           entry.path + "\t" + (entry.hasDigest() ? digestFields(entry) : "\t\t\t") + "\n";
}

// Reads one journal line (without its end) into an entry appended to `lines`; why it is not
// one, or null.
const char* readJournalLine(const std::string& line, ManifestList& lines) {
    std::vector<std::string> fields;
    splitAll(fields, "\t", line + "\t");
    if (fields.size() != 8) {
        return "not eight fields";
    }
    ManifestEntry entry;
    // Written by std::to_string: anything else is not a version the journal wrote.
    if (!readVersion(fields[0].c_str(), &entry.version) ||
        std::to_string(entry.version) != fields[0]) {
        return "no version";
    }
    entry.name = fields[1];
    entry.file = fields[2];
    entry.path = fields[3];
    if (const char* problem = entryProblem(entry)) {
        return problem;
    }
    if (!readDigestFields(fields[4], fields[5], entry.size, entry.sha256, true) ||
        !readDigestFields(fields[6], fields[7], entry.targetSize, entry.targetSha256, true)) {
        return "no digest";
    }
    lines.push_back(entry);
    return nullptr;
}

}  // namespace

Staging::Staging(const std::string& baseDir, const std::string& release)
    : root_(baseDir + STAGING_FOLDER_NAME + "/"), folder_(root_ + textHash(release) + "/") {}

bool Staging::open() {
    const std::string root = root_.substr(0, root_.size() - 1);
    const std::string own = folder_.substr(root_.size(), folder_.size() - root_.size() - 1);
    const platform::PathKind kind = platform::pathKind(root);
    if (kind != platform::PATH_MISSING && kind != platform::PATH_DIRECTORY) {
        // Whatever is in the staging folder's place goes, a link as a link: the files of the
        // staging are written only into a real folder.
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Staging folder %s is not a folder, removed", root.c_str());
        removeDirectoryTree(root);
    }
    for (const platform::DirectoryEntry& entry : platform::listDirectory(root)) {
        const bool kept = entry.name == own ? entry.kind == platform::PATH_DIRECTORY
                                            : entry.kind != platform::PATH_DIRECTORY &&
                                                  entry.kind != platform::PATH_LINK;
        if (!kept) {
            if (entry.kind == platform::PATH_LINK) {
                LogPrint(LOG_CAT_MAIN, LOG_ERR, "Link %s%s in the staging folder removed",
                         root_.c_str(), entry.name.c_str());
            }
            removeDirectoryTree(root_ + entry.name);
        }
    }
    // A link that could not be removed is never written through.
    const std::string folder = folder_.substr(0, folder_.size() - 1);
    if (!makeDirectories(folder_)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Create staging folder %s err: %s", folder_.c_str(),
                 fileErrorText(platform::lastFileError()).c_str());
        return false;
    }
    if (platform::pathKind(root) != platform::PATH_DIRECTORY ||
        platform::pathKind(folder) != platform::PATH_DIRECTORY) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Create staging folder %s err: not a folder",
                 folder_.c_str());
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

std::string Staging::asidePath(std::size_t index) const {
    return folder_ + "aside-" + std::to_string(index);
}

ManifestList Staging::readJournal() const {
    ManifestList lines;
    const std::string path = root_ + kJournalName;
    // Only a journal in a real staging folder is the program's own.
    if (platform::pathKind(root_.substr(0, root_.size() - 1)) != platform::PATH_DIRECTORY ||
        platform::pathKind(path) != platform::PATH_FILE) {
        return lines;
    }
    const std::int64_t size = fileSize(path);
    VFile file;
    if (size > static_cast<std::int64_t>(MANIFEST_MAX_PAYLOAD) || !file.open(path, VFILE_READ)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Journal %s of %lld bytes cannot be read, discarded",
                 path.c_str(), static_cast<long long>(size));
        return lines;
    }
    std::string line;
    std::int64_t number = 0;
    char piece[65536];
    std::int64_t count;
    while ((count = file.read(sizeof piece, piece)) > 0) {
        for (std::int64_t i = 0; i < count; ++i) {
            if (piece[i] != '\n') {
                line += piece[i];
                continue;
            }
            ++number;
            const char* problem = readJournalLine(line, lines);
            if (problem != nullptr) {
                LogPrint(LOG_CAT_MAIN, LOG_ERR, "Journal %s line %lld: %s, journal discarded",
                         path.c_str(), static_cast<long long>(number), problem);
                return ManifestList();
            }
            line.clear();
        }
    }
    if (file.failed()) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Journal %s cannot be read, discarded", path.c_str());
        return ManifestList();
    }
    // What follows the last line end was cut by a kill: it is not taken.
    ManifestList entries;
    mergeEntries(entries, lines);
    return entries;
}

bool Staging::startJournal(const ManifestList& local) {
    std::string lines;
    for (const ManifestEntry& entry : local) {
        lines += journalLine(entry);
    }
    return writeOwnFile(root_ + kJournalName, lines);
}

bool Staging::journalInstalled(const ManifestEntry& entry) {
    return writeOwnFile(root_ + kJournalName, journalLine(entry), true);
}

void Staging::removeAll() {
    removeDirectoryTree(root_.substr(0, root_.size() - 1));
}
