#include "tools/publish/store.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "io/file.h"
#include "io/release_signature.h"
#include "platform/dir.h"
#include "tools/publish/history.h"
#include "update/config_thread.h"
#include "update/signing.h"

namespace fs = std::filesystem;

namespace {

const char kConfigName[] = "config.xml";

// Copies `from` to `to` through `to` + ".part", put on the disk and renamed into place, so that
// `to` never holds part of the file.
bool copyInto(const std::string& from, const std::string& to) {
    const std::string part = to + ".part";
    VFile in;
    VFile out;
    if (!makeParentDirectories(to) || !in.open(from, VFILE_READ) || !out.open(part, VFILE_WRITE)) {
        return false;
    }
    std::vector<char> piece(1 << 20);
    bool copied = true;
    std::int64_t count;
    while (copied && (count = in.read(static_cast<std::int64_t>(piece.size()), piece.data())) > 0) {
        copied = out.writeAll(piece.data(), count);
    }
    copied = copied && !in.failed() && out.sync();
    copied = out.close() && copied;
    if (!copied || !platform::renameReplacing(part, to)) {
        platform::deleteFile(part);
        return false;
    }
    return true;
}

// The files under `directory` (ending with a separator), relative to it with '/' separators, in
// byte order.
void listFilesBelow(const std::string& directory, const std::string& prefix,
                    std::vector<std::string>& files) {
    for (const platform::DirectoryEntry& entry : platform::listDirectory(directory + prefix)) {
        const std::string relative = prefix + entry.name;
        if (entry.kind == platform::PATH_DIRECTORY) {
            listFilesBelow(directory, relative + "/", files);
        } else if (entry.kind == platform::PATH_FILE) {
            files.push_back(relative);
        }
    }
}

}  // namespace

bool linkFile(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::create_hard_link(fs::path(from), fs::path(to), error);
    if (!error) {
        return true;
    }
    fs::copy_file(fs::path(from), fs::path(to), fs::copy_options::overwrite_existing, error);
    return !error;
}

std::string objectName(const std::string& sha256) {
    return std::string(OBJECTS_FOLDER) + "/" + sha256.substr(0, 2) + "/" + sha256;
}

bool ObjectStore::put(const std::string& from, bool move, StoredObject& object,
                      const std::string& expected) {
    if (!fileDigest(from, object.size, object.sha256) ||
        (!expected.empty() && object.sha256 != expected)) {
        return false;
    }
    object.name = objectName(object.sha256);
    const std::string path = channel_ + object.name;
    // Held while an object is checked and placed, so that no thread uses it before it is there.
    std::lock_guard<std::mutex> lock(mutex_);
    if (path != from && placed_.count(object.name) == 0) {
        std::uint64_t size = 0;
        std::string sha256;
        const bool sound = fileSize(path) == static_cast<std::int64_t>(object.size) &&
                           fileDigest(path, size, sha256) && sha256 == object.sha256;
        const std::string staged = staging_ + object.name;
        if (!sound) {
            if (!makeParentDirectories(staged) ||
                !(move ? platform::renameReplacing(from, staged) : linkFile(from, staged))) {
                return false;
            }
            staged_.insert(object.name);
            ++added_;
            addedBytes_ += object.size;
        }
    }
    placed_.insert(object.name);
    if (move && path != from && fileSize(from) >= 0) {
        platform::deleteFile(from);
    }
    return true;
}

bool ObjectStore::has(const std::string& name, std::uint64_t size) const {
    return fileSize(location(name)) == static_cast<std::int64_t>(size);
}

std::string ObjectStore::location(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (staged_.count(name) != 0 ? staging_ : channel_) + name;
}

bool ObjectStore::commit() {
    for (const std::string& name : staged_) {
        const std::string path = channel_ + name;
        if (!makeParentDirectories(path) || !platform::renameReplacing(staging_ + name, path)) {
            rollback();
            return false;
        }
        committed_.push_back(name);
    }
    staged_.clear();
    return true;
}

void ObjectStore::rollback() {
    for (const std::string& name : committed_) {
        platform::deleteFile(channel_ + name);
    }
    committed_.clear();
}

std::string packageLocation(const std::string& channel, const std::string& releaseDirectory,
                            const ManifestEntry& entry) {
    return entry.object.empty() ? releaseDirectory + entry.file : channel + entry.object;
}

void readTreeContents(const std::string& channel, const std::string& live, TreeContents& contents) {
    std::vector<std::string> ids = listReleases(channel);
    if (!live.empty() && std::find(ids.begin(), ids.end(), live) == ids.end()) {
        ids.push_back(live);
    }
    for (const std::string& id : ids) {
        const std::string directory = channel + id + "/";
        ManifestList list;
        ReleaseStamp stamp;
        if (!readManifestFile(directory + LOCAL_MANIFEST_NAME, list, stamp)) {
            continue;
        }
        for (const ManifestEntry& entry : list) {
            StoredContent content;
            content.version = entry.version;
            content.targetSize = entry.targetSize;
            content.targetSha256 = entry.targetSha256;
            content.package = packageLocation(channel, directory, entry);
            content.sha256 = entry.sha256;
            if (!entry.hasTargetDigest() || fileSize(content.package) < 0) {
                continue;
            }
            contents.byName[entry.name].push_back(content);
            contents.byTarget.emplace(content.targetSha256, content);
        }
    }
}

bool DigestSink::begin(std::uint64_t size) {
    stated = size;
    return size == PACKAGE_SIZE_UNKNOWN || size < maxSize_;
}

bool DigestSink::write(const std::uint8_t* data, std::size_t size) {
    written += size;
    failed_ = failed_ || !hash_.update(data, size);
    return !failed_;
}

std::string DigestSink::finish() {
    platform::Sha256Digest digest;
    if (failed_ || !hash_.finish(digest)) {
        return std::string();
    }
    return lowerHex(digest.bytes, sizeof digest.bytes);
}

bool uploadTree(const std::string& tree, const std::string& destination, UploadSummary& summary,
                const PublishSay& say) {
    summary = UploadSummary();
    const std::string from = channelDirectory(tree);
    const std::string to = channelDirectory(destination);
    std::string config;
    if (!readFileText(from + kConfigName, INT64_MAX, config) ||
        readConfigVersion(&config[0], config.size(), summary.live) <= 0) {
        say("error: " + from + kConfigName + " does not name a release");
        return false;
    }
    // The objects first: a release names only objects that are in place before it.
    std::vector<std::string> objects;
    listFilesBelow(from, std::string(OBJECTS_FOLDER) + "/", objects);
    std::sort(objects.begin(), objects.end());
    for (const std::string& name : objects) {
        if (baseName(name).find('.') != std::string::npos) {
            continue;  // a file being placed, not an object
        }
        const std::int64_t size = fileSize(from + name);
        if (fileSize(to + name) == size) {
            ++summary.objectsPresent;
            continue;
        }
        if (!copyInto(from + name, to + name)) {
            say("error: cannot copy " + from + name + " to " + to + name);
            return false;
        }
        ++summary.objectsCopied;
        summary.bytesCopied += static_cast<std::uint64_t>(size);
    }
    // Then the releases, each manifest after its other files and the signature before it.
    std::vector<std::string> releases = listReleases(from);
    if (std::find(releases.begin(), releases.end(), summary.live) == releases.end()) {
        releases.push_back(summary.live);
    }
    for (const std::string& id : releases) {
        std::vector<std::string> files;
        listFilesBelow(from + id + "/", "", files);
        const std::string manifest = LOCAL_MANIFEST_NAME;
        const std::string signature = manifest + SIGNATURE_FILE_SUFFIX;
        auto rank = [&](const std::string& file) {
            return file == manifest ? 2 : file == signature ? 1 : 0;
        };
        std::sort(files.begin(), files.end());
        std::stable_sort(
            files.begin(), files.end(),
            [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        for (const std::string& file : files) {
            const std::string source = from + id + "/" + file;
            const std::string target = to + id + "/" + file;
            const std::int64_t size = fileSize(source);
            if (fileSize(target) == size) {
                continue;
            }
            if (!copyInto(source, target)) {
                say("error: cannot copy " + source + " to " + target);
                return false;
            }
            ++summary.releaseFilesCopied;
            summary.bytesCopied += static_cast<std::uint64_t>(size);
        }
    }
    // config.xml last, and only when the live release is whole at the destination.
    const std::string liveDirectory = to + summary.live + "/";
    ManifestList list;
    ReleaseStamp stamp;
    if (!readManifestFile(liveDirectory + LOCAL_MANIFEST_NAME, list, stamp)) {
        say("error: " + liveDirectory + LOCAL_MANIFEST_NAME + " does not read after the copy");
        return false;
    }
    bool whole = true;
    auto expect = [&](const std::string& path, bool sized, std::uint64_t size) {
        const std::int64_t found = fileSize(path);
        if (found < 0 || (sized && found != static_cast<std::int64_t>(size))) {
            say("error: " + path + (found < 0 ? " is missing" : " has another size") +
                " after the copy");
            whole = false;
        }
    };
    for (const ManifestEntry& entry : list) {
        expect(packageLocation(to, liveDirectory, entry), entry.hasDigest(), entry.size);
        for (const ManifestPatch& patch : entry.patches) {
            expect(to + patch.object, true, patch.size);
        }
    }
    if (!whole) {
        say("config.xml was not copied");
        return false;
    }
    if (!copyInto(from + kConfigName, to + kConfigName)) {
        say("error: cannot copy " + from + kConfigName + " to " + to + kConfigName);
        return false;
    }
    return true;
}
