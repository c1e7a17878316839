#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "core/text.h"
#include "http/vhttp.h"
#include "io/file.h"
#include "io/package.h"
#include "io/release_signature.h"
#include "io/vcdiff.h"
#include "io/xml.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/socket.h"
#include "tools/publish/history.h"
#include "tools/publish/manifest_gzip.h"
#include "tools/publish/publish.h"
#include "tools/publish/store.h"
#include "update/config_thread.h"
#include "update/fetch_limits.h"
#include "update/manifest.h"
#include "update/signing.h"

namespace fs = std::filesystem;

namespace {

typedef std::function<void(const std::string&)> Fault;

std::string attribute(const XmlNode* element, const char* name) {
    const XmlAttribute* found = element->first_attribute(name, 0, false);
    return found == nullptr ? std::string() : std::string(found->value(), found->value_size());
}

// The manifest's "file" elements as written, by the parser's own element names, so that the
// elements the parser leaves out can be named. False when the text is no manifest at all.
bool rawElements(std::string text, std::vector<const XmlNode*>& elements, XmlDocument& document,
                 std::string& storage) {
    storage = std::move(text);
    if (!parseDocument(document, &storage[0], storage.size(), LOCAL_MANIFEST_NAME)) {
        return false;
    }
    const XmlNode* root = document.first_node();
    if (root == nullptr || std::string(root->name(), root->name_size()) != "s3ver") {
        return false;
    }
    const XmlNode* programe = root->first_node();
    if (programe == nullptr ||
        lowerAscii(std::string(programe->name(), programe->name_size())) != "programe") {
        return false;
    }
    for (const XmlNode* element = programe->first_node("file", 0, false); element != nullptr;
         element = element->next_sibling("file", 0, false)) {
        elements.push_back(element);
    }
    return true;
}

// Faults of the items as listed: entries the client leaves out, names listed twice.
void checkListing(const std::vector<const XmlNode*>& elements, const ManifestList& list,
                  const Fault& fault) {
    std::set<std::string> parsed;
    for (const ManifestEntry& entry : list) {
        if (!parsed.insert(entry.name).second) {
            fault("item " + entry.name + " is listed twice");
        }
    }
    for (const XmlNode* element : elements) {
        const std::string name = attribute(element, "name");
        if (parsed.count(name) != 0) {
            continue;
        }
        const char* problem = entryPathProblem(lowerAscii(attribute(element, "file")),
                                               lowerAscii(attribute(element, "path")));
        fault("item \"" + name + "\": the client leaves it out (" +
              (problem != nullptr ? std::string(problem)
                                  : "a missing name, ver or file, a control byte, a version "
                                    "out of range, or a size and sha256 that do not read "
                                    "together") +
              ")");
    }
}

// Faults of the names the client takes: ones its requests cannot carry, ones that clash on the
// server or in the installation once letter case is folded, and a file where another item
// needs a folder.
void checkNames(const ManifestList& list, const Fault& fault) {
    std::map<std::string, std::string> byFile;
    std::map<std::string, std::string> byTarget;
    for (const ManifestEntry& entry : list) {
        if (const char* problem = requestPathProblem(entry.file)) {
            fault("item " + entry.name + ": " + problem);
        }
        auto file = byFile.emplace(entry.file, entry.name);
        if (!file.second) {
            fault("items " + file.first->second + " and " + entry.name +
                  " clash in letter case: both are served as " + entry.file);
        }
        const std::string target = installTarget("", entry);
        auto installed = byTarget.emplace(lowerAscii(target), entry.name);
        if (!installed.second) {
            fault("items " + installed.first->second + " and " + entry.name +
                  " clash in letter case: both install as " + target);
        }
    }
    const TargetNames targets = targetNames(list);
    findFolderClashes(targets, targets, [&](const std::string& file, const std::string& below) {
        fault("items " + targets.at(file) + " and " + targets.at(below) +
              " clash: " + targets.at(file) + " installs as " + file + ", which " +
              targets.at(below) + " needs as a folder (" + below + ")");
    });
}

// Where a published tree is read from: its folder on the disk, or the HTTP server that serves it.
// Names are relative to the channel folder.
class TreeSource {
public:
    virtual ~TreeSource() = default;

    // How the file is named in messages: its path or its URL.
    virtual std::string where(const std::string& relative) const = 0;
    // The whole file, at most `limit` bytes; false, with why in `problem`, when it cannot be had.
    virtual bool readText(const std::string& relative, std::uint64_t limit, std::string& text,
                          std::string& problem) = 0;
    // A file on the disk with the file's bytes, at most `limit` of them: the file itself, or a
    // download that the next call replaces. Empty, with why in `problem`, when it cannot be had.
    virtual std::string localCopy(const std::string& relative, std::uint64_t limit,
                                  std::string& problem) = 0;
    // The channel folder on the disk, where the other releases and the history file are read;
    // empty for a server, which lists none of them.
    virtual std::string channelFolder() const = 0;
};

class FolderSource : public TreeSource {
public:
    explicit FolderSource(const std::string& channel) : channel_(channel) {}

    std::string where(const std::string& relative) const override { return channel_ + relative; }
    bool readText(const std::string& relative, std::uint64_t limit, std::string& text,
                  std::string& problem) override {
        const std::int64_t size = fileSize(channel_ + relative);
        if (size < 0 || static_cast<std::uint64_t>(size) > limit ||
            !readFileText(channel_ + relative, size, text)) {
            problem = size < 0 ? "missing" : "unreadable or too large";
            return false;
        }
        return true;
    }
    std::string localCopy(const std::string& relative, std::uint64_t,
                          std::string& problem) override {
        if (fileSize(channel_ + relative) < 0) {
            problem = "missing or unreadable";
            return std::string();
        }
        return channel_ + relative;
    }
    std::string channelFolder() const override { return channel_; }

private:
    std::string channel_;
};

// A download's bytes go into one file, which a new answer's body replaces.
class FileBody : public HttpBody {
public:
    explicit FileBody(const std::string& path) : path_(path) {
        file_.open(path_, VFILE_WRITE | VFILE_OWN);
    }
    std::uint64_t held() const override { return held_; }
    void drop() override {
        held_ = 0;
        file_.open(path_, VFILE_WRITE | VFILE_OWN);
    }
    bool begin(std::int64_t) override { return file_.isOpen; }
    bool append(const void* data, std::size_t size) override {
        if (!file_.writeAll(data, static_cast<std::int64_t>(size))) {
            return false;
        }
        held_ += size;
        return true;
    }
    bool close() { return file_.isOpen && file_.flush() && file_.close(); }

private:
    std::string path_;
    VFile file_;
    std::uint64_t held_ = 0;
};

// The engine's own HTTP client, on one persistent connection, fetching what a client fetches.
class ServerSource : public TreeSource {
public:
    ServerSource(const std::string& host, const std::string& channelPath,
                 const std::string& scratch)
        : host_(host), channelPath_(channelPath), download_(scratch + "download") {}

    std::string where(const std::string& relative) const override {
        return "http://" + host_ + channelPath_ + relative;
    }
    bool readText(const std::string& relative, std::uint64_t limit, std::string& text,
                  std::string& problem) override {
        RefPtr<MemStream> body;
        HttpFetchOptions options;
        options.maxLength = std::min<std::uint64_t>(limit, HTTP_MAX_BODY);
        if (http_.fetch(body, host_, channelPath_ + relative, kTimeoutMs, kAttempts, options) !=
                HTTP_FETCH_BODY ||
            !body) {
            problem = answer();
            return false;
        }
        text.assign(reinterpret_cast<const char*>(body->data()), body->size());
        return true;
    }
    std::string localCopy(const std::string& relative, std::uint64_t limit,
                          std::string& problem) override {
        FileBody body(download_);
        const bool arrived =
            http_.download(body, host_, channelPath_ + relative, kTimeoutMs, kAttempts, limit);
        if (!body.close() || !arrived) {
            problem = answer();
            return std::string();
        }
        return download_;
    }
    std::string channelFolder() const override { return std::string(); }

private:
    static const std::int32_t kTimeoutMs = 10000;
    static const std::uint32_t kAttempts = 3;

    // Why the last request brought nothing usable.
    std::string answer() const {
        if (http_.statusCode == 200 || http_.statusCode == 206) {
            return "longer than the manifest states, or cut short";
        }
        return http_.statusCode > 0 ? "HTTP status " + std::to_string(http_.statusCode)
                                    : std::string("no answer");
    }

    std::string host_;
    std::string channelPath_;
    std::string download_;
    VHttp http_;
};

// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code error;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path(error) /
                ("autoupdate-verify-" + std::to_string(stamp) + "-" + std::to_string(attempt));
            if (!error && fs::create_directory(candidate, error) && !error) {
                path_ = candidate.string() + "/";
            }
        }
    }
    ~ScratchFolder() {
        if (!path_.empty()) {
            removeDirectoryTree(path_);
        }
    }
    // Ends with a separator; empty when none could be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Each package as the client takes it (its object, or its file in the release folder): its size
// and sha256 first, where the entry states them, then its content, decoded, against its
// target-size and target-sha256. In a folder, a copy in the release folder beside an object is
// checked too: clients without the object store take that one.
void checkPackage(TreeSource& source, const std::string& id, const ManifestEntry& entry,
                  std::uint64_t maxFileSize, const Fault& fault) {
    const std::string relative = entry.object.empty() ? id + "/" + entry.file : entry.object;
    if (!entry.object.empty() && entry.hasDigest() && entry.object != objectName(entry.sha256)) {
        fault("item " + entry.name + ": object " + entry.object + " is not named " +
              objectName(entry.sha256) + " after its SHA-256");
    }
    std::string problem;
    const std::string package =
        source.localCopy(relative, entry.hasDigest() ? entry.size : PACKAGE_MAX_DOWNLOAD, problem);
    if (package.empty()) {
        fault("item " + entry.name + ": package " + source.where(relative) + " is " + problem);
        return;
    }
    if (const char* problem = packageProblem(package, entry)) {
        fault("item " + entry.name + ": " + problem + " (" + source.where(relative) + ")");
        return;
    }
    DigestSink sink(maxFileSize);
    switch (unpackPackageFile(package, sink, UINT64_MAX)) {
        case PACKAGE_UNPACKED:
            break;
        case PACKAGE_TARGET_UNCREATABLE:
            fault("item " + entry.name + ": " + std::to_string(sink.stated) +
                  " bytes; the client unpacks files of at most " + std::to_string(maxFileSize - 1) +
                  " bytes");
            return;
        case PACKAGE_UNREADABLE:
            fault("item " + entry.name + ": package " + source.where(relative) +
                  " is missing or unreadable");
            return;
        case PACKAGE_NO_MEMORY:
            fault("item " + entry.name + ": no memory to decode " + source.where(relative));
            return;
        case PACKAGE_DAMAGED:
        case PACKAGE_WRITE_FAILED:
            fault("item " + entry.name + ": package " + source.where(relative) +
                  " does not decode to its stated size");
            return;
    }
    if (entry.hasTargetDigest() &&
        (sink.written != entry.targetSize || sink.finish() != entry.targetSha256)) {
        fault("item " + entry.name + ": package " + source.where(relative) +
              " unpacks to other content than its target-size and target-sha256 state");
    }
    const std::string copy = source.channelFolder() + id + "/" + entry.file;
    if (!entry.object.empty() && !source.channelFolder().empty() && fileSize(copy) >= 0) {
        if (const char* problem = packageProblem(copy, entry)) {
            fault("item " + entry.name + ": the release folder's copy " + copy + ": " + problem);
        }
    }
}

// Each patch as the client takes it: its size and sha256, then, where the tree holds its base
// (a folder), the content it rebuilds from the base against the entry's target digest. Patches
// whose base cannot be had are counted in `undecoded`.
void checkPatches(TreeSource& source, const TreeContents& contents, const ManifestEntry& entry,
                  std::uint64_t maxFileSize, const std::string& scratch, const Fault& fault,
                  int& undecoded) {
    for (const ManifestPatch& patch : entry.patches) {
        const std::string what = "item " + entry.name + ": patch " + source.where(patch.object);
        if (patch.object != objectName(patch.sha256)) {
            fault(what + " is not named " + objectName(patch.sha256) + " after its SHA-256");
        }
        std::string problem;
        const std::string path = source.localCopy(patch.object, patch.size, problem);
        if (path.empty()) {
            fault(what + " is " + problem);
            continue;
        }
        std::uint64_t size = 0;
        std::string sha256;
        if (!fileDigest(path, size, sha256) || size != patch.size || sha256 != patch.sha256) {
            fault(what + " is not the size and sha256 the manifest states");
            continue;
        }
        const auto base = contents.byTarget.find(patch.baseSha256);
        if (base == contents.byTarget.end() || scratch.empty()) {
            ++undecoded;
            continue;
        }
        const std::string unpacked = scratch + "base";
        PackageFileSink sink(unpacked);
        if (unpackPackageFile(base->second.package, sink, UINT64_MAX) != PACKAGE_UNPACKED ||
            !sink.finish()) {
            fault(what + ": its base's package " + base->second.package + " does not unpack");
            continue;
        }
        DigestSink rebuilt;
        const DeltaStatus status =
            applyPatchFile(path, unpacked, rebuilt, std::min(maxFileSize, entry.targetSize + 1));
        platform::deleteFile(unpacked);
        if (status.result != DELTA_APPLIED) {
            fault(what + " does not apply to its base: " + status.reason);
        } else if (rebuilt.written != entry.targetSize || rebuilt.finish() != entry.targetSha256) {
            fault(what +
                  " rebuilds other content than the entry's target-size and "
                  "target-sha256");
        }
    }
}

// The release as a client built with `keys` takes it: the signature file beside the manifest
// holds for its exact bytes, and the release has a serial, has not expired and states every
// package's digest. The faults about keys name the signing key and the keys given.
void checkSignature(TreeSource& source, const std::string& id, const std::string& manifest,
                    const ReleaseStamp& stamp, const ManifestList& list, const SigningKeys& keys,
                    const Fault& fault) {
    const std::string relative = id + "/" + LOCAL_MANIFEST_NAME + SIGNATURE_FILE_SUFFIX;
    std::string signature;
    std::string problem;
    if (!source.readText(relative, SIGNATURE_FILE_MAX_SIZE, signature, problem)) {
        fault("the release is not signed: " + source.where(relative) + " is " + problem);
        return;
    }
    std::string detail;
    if (const char* problem = signatureProblem(keys, manifest.data(), manifest.size(),
                                               signature.data(), signature.size(), detail)) {
        // The key ids involved: signatureProblem names them for a key not held.
        ReleaseSignature parsed;
        if (detail.empty() && parseSignatureFile(signature.data(), signature.size(), parsed)) {
            detail = "signed by " + parsed.keyId;
        }
        fault(source.where(relative) + ": " + problem +
              (detail.empty() ? "" : " (" + detail + ")"));
    }
    detail.clear();
    if (const char* problem =
            releaseProblem(stamp, list, platform::clockNow().seconds, 0, detail)) {
        fault(std::string(problem) + (detail.empty() ? "" : " (" + detail + ")"));
    }
}

// The manifest's compressed copy, where there is one, is what servers send to clients that
// accept gzip: it must decode to the manifest's exact bytes.
void checkCompressedCopy(TreeSource& source, const std::string& manifestName,
                         const std::string& manifest, const Fault& fault) {
    std::string gz;
    std::string problem;
    if (!source.readText(manifestName + MANIFEST_GZIP_SUFFIX, HTTP_MAX_BODY, gz, problem)) {
        return;
    }
    if (!gzipHolds(gz, manifest)) {
        fault(source.where(manifestName + MANIFEST_GZIP_SUFFIX) +
              " does not decompress to the exact bytes of " + source.where(manifestName) +
              "; servers send it to clients that accept gzip");
    }
}

// Faults of the live release against every other release of the tree and the history file:
// a version at or below one that its name had there with other bytes, which players who have
// that version never replace; a serial not above another release's (or below the history's),
// which clients that took that release refuse.
class TreeCheck {
public:
    TreeCheck(const std::string& channel, const std::string& live, const ManifestList& list,
              const ReleaseStamp& stamp, const Fault& fault)
        : channel_(channel), live_(live), stamp_(stamp), fault_(fault) {
        for (const ManifestEntry& entry : list) {
            ManifestEntry known = entry;
            addPackageDigest(known, channel + live + "/");
            entries_.emplace(entry.name, known);
        }
    }

    // The releases first: a fault names the release rather than the history file.
    void run() {
        for (const std::string& id : listReleases(channel_)) {
            if (id != live_) {
                compareWith(channel_ + id + "/" + LOCAL_MANIFEST_NAME, "release " + id,
                            channel_ + id + "/");
            }
        }
        const std::string historyPath = channel_ + HISTORY_FILE_NAME;
        if (fileSize(historyPath) >= 0) {
            compareWith(historyPath, "the history file", "");
        }
    }

private:
    // `directory` holds the packages of the manifest at `path`; empty for the history file.
    void compareWith(const std::string& path, const std::string& where,
                     const std::string& directory) {
        ManifestList other;
        ReleaseStamp stamp;
        if (!readManifestFile(path, other, stamp)) {
            fault_(path + " does not read as a manifest; the publisher needs its versions");
            return;
        }
        checkSerial(stamp, where, directory.empty());
        for (ManifestEntry entry : other) {
            auto live = entries_.find(entry.name);
            if (live == entries_.end() || entry.version < live->second.version ||
                reported_.count(entry.name) != 0) {
                continue;
            }
            if (!directory.empty()) {
                addPackageDigest(entry, directory);
            }
            if (entry.hasDigest() && entry.sha256 == live->second.sha256) {
                continue;
            }
            reported_.insert(entry.name);
            fault_("item " + entry.name + ": version " + std::to_string(live->second.version) +
                   " in the live release, but " + where + " has version " +
                   std::to_string(entry.version) +
                   " of it with other bytes; players who have those keep them");
        }
    }

    // The history file has the live release's own serial too: only one above it is a fault.
    void checkSerial(const ReleaseStamp& other, const std::string& where, bool isHistory) {
        if (!stamp_.hasSerial || !other.hasSerial || other.serial < stamp_.serial ||
            (isHistory && other.serial == stamp_.serial)) {
            return;
        }
        fault_("the live release " + live_ + " has serial " + std::to_string(stamp_.serial) +
               ", not above serial " + std::to_string(other.serial) + " of " + where +
               ": clients that took that one refuse this one");
    }

    std::string channel_;
    std::string live_;
    ReleaseStamp stamp_;
    const Fault& fault_;
    std::map<std::string, ManifestEntry> entries_;  // the live entries, with their digests
    std::set<std::string> reported_;
};

// Checks the tree that `source` reads, as verifyTree says.
bool verifySource(TreeSource& source, std::uint64_t maxFileSize, const SigningKeys& keys,
                  const PublishSay& say) {
    int faults = 0;
    const Fault fault = [&](const std::string& text) {
        say("error: " + text);
        ++faults;
    };
    std::string text;
    std::string problem;
    if (!source.readText("config.xml", HTTP_MAX_BODY, text, problem)) {
        fault("cannot read " + source.where("config.xml") + ": " + problem);
        return false;
    }
    std::string id;
    const int found = readConfigVersion(&text[0], text.size(), id);
    if (found <= 0) {
        fault(source.where("config.xml") +
              (found < 0 ? " is not well-formed XML"
                         : " names no release (s3config/filever/version id)"));
        return false;
    }
    const std::string manifestName = id + "/" + LOCAL_MANIFEST_NAME;
    if (!source.readText(manifestName, HTTP_MAX_BODY, text, problem)) {
        fault("config.xml names release " + id + ", but " + source.where(manifestName) +
              " cannot be read: " + problem);
        return false;
    }
    ManifestList list;
    ReleaseStamp stamp;
    std::string parsedText = text;
    XmlDocument document;
    std::string storage;
    std::vector<const XmlNode*> elements;
    if (!parseManifestText(&parsedText[0], parsedText.size(), list, &stamp) ||
        !rawElements(text, elements, document, storage)) {
        fault(source.where(manifestName) +
              " is not a manifest (well-formed XML, s3ver/programe/file elements, "
              "a readable serial and expires)");
        return false;
    }
    if (!keys.empty()) {
        checkSignature(source, id, text, stamp, list, keys, fault);
    }
    checkCompressedCopy(source, manifestName, text, fault);
    checkListing(elements, list, fault);
    checkNames(list, fault);
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        fault("cannot make a temporary folder to check the patches in");
    }
    const std::string channel = source.channelFolder();
    TreeContents contents;
    if (!channel.empty()) {
        readTreeContents(channel, id, contents);
    }
    int undecoded = 0;
    for (const ManifestEntry& entry : list) {
        checkPackage(source, id, entry, maxFileSize, fault);
        checkPatches(source, contents, entry, maxFileSize, scratch.path(), fault, undecoded);
    }
    if (undecoded != 0) {
        say("note: " + std::to_string(undecoded) +
            (undecoded == 1 ? " patch was" : " patches were") + " not applied: " +
            (channel.empty() ? "a server does not list the older releases that hold the "
                               "contents they apply to; verify the published tree for that"
                             : "no release of the tree holds the content it applies to"));
    }
    if (channel.empty()) {
        say("note: a server does not list its other releases and history file: verify the "
            "published tree for the versions and serials against them");
    } else {
        TreeCheck(channel, id, list, stamp, fault).run();
    }
    return faults == 0;
}

}  // namespace

bool verifyTree(const std::string& outDir, std::uint64_t maxFileSize, const SigningKeys& keys,
                const PublishSay& say) {
    FolderSource source(channelDirectory(outDir));
    return verifySource(source, maxFileSize, keys, say);
}

bool parseTreeUrl(const std::string& url, std::string& host, std::string& channelPath) {
    const std::string scheme = "http://";
    if (lowerAscii(url.substr(0, scheme.size())) != scheme ||
        url.find_first_of("?#") != std::string::npos || hasControlByte(url)) {
        return false;
    }
    const std::size_t slash = url.find('/', scheme.size());
    host = url.substr(scheme.size(),
                      slash == std::string::npos ? std::string::npos : slash - scheme.size());
    std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    if (host.empty() || host.find_first_of(" @") != std::string::npos) {
        return false;
    }
    if (path.back() != '/') {
        path += '/';
    }
    const std::string channel = channelDirectory("");
    const bool named = path.size() >= channel.size() &&
                       path.compare(path.size() - channel.size(), channel.size(), channel) == 0 &&
                       path[path.size() - channel.size() - 1] == '/';
    channelPath = named ? path : path + channel;
    return true;
}

bool verifyServedTree(const std::string& url, std::uint64_t maxFileSize, const SigningKeys& keys,
                      const PublishSay& say) {
    std::string host;
    std::string channelPath;
    if (!parseTreeUrl(url, host, channelPath)) {
        say("error: " + url + " is not an http:// URL of a host and a path");
        return false;
    }
    ScratchFolder scratch;
    if (scratch.path().empty() || !platform::socketStartup()) {
        say("error: cannot make a temporary folder or use the network");
        return false;
    }
    ServerSource source(host, channelPath, scratch.path());
    return verifySource(source, maxFileSize, keys, say);
}
