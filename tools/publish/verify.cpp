#include <map>
#include <set>

#include "core/text.h"
#include "io/file.h"
#include "io/package.h"
#include "io/release_signature.h"
#include "io/xml.h"
#include "platform/clock.h"
#include "tools/publish/history.h"
#include "tools/publish/manifest_gzip.h"
#include "tools/publish/publish.h"
#include "update/config_thread.h"
#include "update/manifest.h"
#include "update/signing.h"

namespace {

// Takes the content as the client's unpacking would, keeping only its count; refuses to begin
// a package whose stated size the client refuses, so that no time goes into decoding it.
class CountingSink : public PackageSink {
public:
    explicit CountingSink(std::uint64_t maxFileSize) : maxFileSize_(maxFileSize) {}

    bool begin(std::uint64_t size) override {
        stated = size;
        return size < maxFileSize_;
    }
    bool write(const std::uint8_t*, std::size_t size) override {
        written += size;
        return true;
    }

    std::uint64_t stated = 0;
    std::uint64_t written = 0;

private:
    std::uint64_t maxFileSize_;
};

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

// Each package as the client takes it: its size and sha256 first, where the entry states them,
// then its content, decoded. A missing package is left to the decoder, which names it so.
void checkPackages(const std::string& directory, const ManifestList& list,
                   std::uint64_t maxFileSize, const Fault& fault) {
    for (const ManifestEntry& entry : list) {
        const std::string package = directory + entry.file;
        const char* problem = fileSize(package) < 0 ? nullptr : packageProblem(package, entry);
        if (problem != nullptr) {
            fault("item " + entry.name + ": " + problem + " (" + package + ")");
            continue;
        }
        CountingSink sink(maxFileSize);
        switch (unpackPackageFile(package, sink, UINT64_MAX)) {
            case PACKAGE_UNPACKED:
                break;
            case PACKAGE_TARGET_UNCREATABLE:
                fault("item " + entry.name + ": " + std::to_string(sink.stated) +
                      " bytes; the client unpacks files of at most " +
                      std::to_string(maxFileSize - 1) + " bytes");
                continue;
            case PACKAGE_UNREADABLE:
                fault("item " + entry.name + ": package " + package + " is missing or unreadable");
                continue;
            case PACKAGE_NO_MEMORY:
                fault("item " + entry.name + ": no memory to decode " + package);
                continue;
            case PACKAGE_DAMAGED:
            case PACKAGE_WRITE_FAILED:
                fault("item " + entry.name + ": package " + package +
                      " does not decode to its stated size");
                continue;
        }
    }
}

// The release as a client built with `keys` takes it: the signature file beside the manifest
// holds for its exact bytes, and the release has a serial, has not expired and states every
// package's digest.
void checkSignature(const std::string& manifestPath, const std::string& manifest,
                    const ReleaseStamp& stamp, const ManifestList& list, const SigningKeys& keys,
                    const Fault& fault) {
    const std::string signaturePath = manifestPath + SIGNATURE_FILE_SUFFIX;
    std::string signature;
    if (fileSize(signaturePath) > static_cast<std::int64_t>(SIGNATURE_FILE_MAX_SIZE) ||
        !readFileText(signaturePath, INT64_MAX, signature)) {
        fault("the release is not signed: " + signaturePath + " is missing or unreadable");
        return;
    }
    std::string detail;
    if (const char* problem = signatureProblem(keys, manifest.data(), manifest.size(),
                                               signature.data(), signature.size(), detail)) {
        fault(signaturePath + ": " + problem + (detail.empty() ? "" : " (" + detail + ")"));
    }
    detail.clear();
    if (const char* problem =
            releaseProblem(stamp, list, platform::clockNow().seconds, 0, detail)) {
        fault(std::string(problem) + (detail.empty() ? "" : " (" + detail + ")"));
    }
}

// The manifest's compressed copy, where there is one, is what servers send to clients that
// accept gzip: it must decode to the manifest's exact bytes.
void checkCompressedCopy(const std::string& manifestPath, const std::string& manifest,
                         const Fault& fault) {
    const std::string path = manifestPath + MANIFEST_GZIP_SUFFIX;
    if (fileSize(path) < 0) {
        return;
    }
    std::string gz;
    if (!readFileText(path, INT64_MAX, gz) || !gzipHolds(gz, manifest)) {
        fault(path + " does not decompress to the exact bytes of " + manifestPath +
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

}  // namespace

bool verifyTree(const std::string& outDir, std::uint64_t maxFileSize, const SigningKeys& keys,
                const PublishSay& say) {
    int faults = 0;
    const Fault fault = [&](const std::string& text) {
        say("error: " + text);
        ++faults;
    };
    const std::string channel = channelDirectory(outDir);
    const std::string configPath = channel + "config.xml";
    std::string text;
    if (!readFileText(configPath, INT64_MAX, text)) {
        fault("cannot read " + configPath);
        return false;
    }
    std::string id;
    const int found = readConfigVersion(&text[0], text.size(), id);
    if (found <= 0) {
        fault(configPath + (found < 0 ? " is not well-formed XML"
                                      : " names no release (s3config/filever/version id)"));
        return false;
    }
    const std::string directory = channel + id + "/";
    const std::string manifestPath = directory + LOCAL_MANIFEST_NAME;
    if (!readFileText(manifestPath, INT64_MAX, text)) {
        fault("config.xml names release " + id + ", but " + manifestPath + " cannot be read");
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
        fault(manifestPath +
              " is not a manifest (well-formed XML, s3ver/programe/file elements, "
              "a readable serial and expires)");
        return false;
    }
    if (!keys.empty()) {
        checkSignature(manifestPath, text, stamp, list, keys, fault);
    }
    checkCompressedCopy(manifestPath, text, fault);
    checkListing(elements, list, fault);
    checkNames(list, fault);
    checkPackages(directory, list, maxFileSize, fault);
    TreeCheck(channel, id, list, stamp, fault).run();
    return faults == 0;
}
