#include "tools/publish/publish.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "io/file.h"
#include "io/package.h"
#include "io/release_signature.h"
#include "io/xml.h"
#include "platform/clock.h"
#include "tools/publish/history.h"
#include "tools/publish/keys.h"
#include "tools/publish/manifest_gzip.h"
#include "tools/publish/names.h"
#include "tools/publish/patches.h"
#include "tools/publish/store.h"
#include "update/config_thread.h"
#include "update/manifest.h"
#include "update/signing.h"

namespace fs = std::filesystem;

namespace {

const char kChannel[] = "tlm/channels/qzqzClient/";
const char kConfigName[] = "config.xml";
// Inputs at least this large get a progress line per file.
const std::uint64_t kProgressThreshold = 8u << 20;
// The furthest expiry: a hundred years, well inside the years a manifest's time may state.
const std::uint64_t kMaxExpiresDays = 36500;
// The highest serial --serial takes, 2^63 - 1: the serials above it leave room for as many
// releases again, which the serial after a given one always finds.
const std::uint64_t kMaxChosenSerial = INT64_MAX;
// The most releases --patch-releases takes.
const std::uint64_t kMaxPatchReleases = 100;
// The options that take a value; --unsigned and --release-copies take none.
const char* const kValueOptions[] = {
    "--client-platform", "--game", "--out",  "--version",  "--init",   "--path-map",
    "--max-file-size",   "-j",     "--jobs", "--sign-key", "--serial", "--expires-days",
    "--patch-releases"};

// Opened through std::filesystem paths, as the directory listing names the game's files.
bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return !in.bad();
}

// The flush and the close tell a full disk from a written file before the release is declared
// complete.
bool writeWhole(const std::string& path, const std::string& bytes) {
    VFile file;
    return makeParentDirectories(path) && file.open(path, VFILE_WRITE) &&
           file.writeAll(bytes.data(), static_cast<std::int64_t>(bytes.size())) && file.flush() &&
           file.close();
}

// Writes through a temporary name and renames, so that a reader sees the old file or the
// whole new one.
bool replaceWhole(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    std::error_code error;
    if (writeWhole(temporary, bytes)) {
        fs::rename(fs::path(temporary), fs::path(path), error);
        if (!error) {
            return true;
        }
    }
    fs::remove(fs::path(temporary), error);
    return false;
}

// The release id that config.xml names: "" when the tree has no config.xml; false when it
// has one that cannot be read.
bool readLiveRelease(const std::string& channel, std::string& id, const PublishSay& say) {
    id.clear();
    const std::string path = channel + kConfigName;
    std::error_code error;
    if (!fs::exists(fs::path(path), error)) {
        return true;
    }
    std::string text;
    if (!readWhole(path, text)) {
        say("error: cannot read " + path);
        return false;
    }
    const int found = readConfigVersion(&text[0], text.size(), id);
    if (found < 0) {
        say("error: " + path + " is not well-formed XML");
        return false;
    }
    if (found == 0) {
        say("error: " + path + " names no release (s3config/filever/version id)");
        return false;
    }
    return true;
}

std::string configText(const std::string& id) {
    XmlDocument document;
    XmlNode* root = document.allocate_node(rapidxml::node_element, "s3config");
    XmlNode* filever = document.allocate_node(rapidxml::node_element, "filever");
    XmlNode* version = document.allocate_node(rapidxml::node_element, "version");
    version->append_attribute(document.allocate_attribute("id", id.c_str(), 2, id.size()));
    filever->append_node(version);
    root->append_node(filever);
    document.append_node(root);
    std::string out;
    document.print(out);
    return out;
}

// Names that begin with '.' are the publisher's own in the channel folder (the releases being
// written, the history), which no release may take, and so is the object store's.
bool validReleaseId(const std::string& id) {
    if (id.empty() || id[0] == '.' || id == OBJECTS_FOLDER) {
        return false;
    }
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

enum ItemChange { ITEM_ADDED, ITEM_CHANGED, ITEM_UNCHANGED };

struct Item {
    std::string relative;  // as found, '/' separated
    std::string name;      // the relative path in GBK, the item's name; see hasName
    bool hasName = false;  // whether the relative path has a GBK form
    std::string source;    // path on disk
    std::uint64_t size = 0;
    // Its size and sha256 are the package's, and its target size and sha256 the file's, once
    // the package is written.
    ManifestEntry entry;
    ItemChange change = ITEM_ADDED;
    std::string why;  // for a changed item whose content is the live one's: what else changed
    // What became of its patches.
    int patchesMade = 0;
    int patchesReused = 0;
    int patchesTooLarge = 0;
};

// Decimal digits only, above 0, without overflow.
bool parseByteCount(const std::string& text, std::uint64_t& value) {
    std::uint64_t result = 0;
    if (!readUnsignedDecimal(text, result) || result == 0) {
        return false;
    }
    value = result;
    return true;
}

std::string withoutTrailingSeparators(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
        text.pop_back();
    }
    return text == "." ? std::string() : text;
}

// Lists the game directory's files in byte order of their relative paths, leaving out the
// output tree when it lies inside the game directory.
bool listFiles(const PublishOptions& options, std::vector<Item>& items, const PublishSay& say) {
    const std::string& gameDir = options.gameDir;
    std::error_code error;
    fs::path skip;
    if (fs::exists(fs::path(options.outDir), error)) {
        skip = fs::path(options.outDir);
    }
    fs::recursive_directory_iterator it(fs::path(gameDir), error);
    if (error) {
        say("error: cannot read the game directory " + gameDir + ": " + error.message());
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            say("error: reading the game directory failed: " + error.message());
            return false;
        }
        std::error_code ignored;
        if (!skip.empty() && fs::equivalent(it->path(), skip, ignored)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ignored)) {
            continue;
        }
        Item item;
        // Read through io/, as the program's own paths are.
        item.source = programPath(it->path());
        const fs::path relative = it->path().lexically_relative(fs::path(gameDir));
        item.relative = relative.generic_string();
        item.hasName = gbkName(relative, item.name);
        item.size = it->file_size(ignored);
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.relative < b.relative; });
    return true;
}

// The tree's places for the new release, the release the tree serves before it, and what the
// tree has ever published.
struct Release {
    std::string version;    // the new release's id
    std::string channel;    // the channel directory
    std::string directory;  // the new release's folder, with its final separator
    std::string staging;    // where the folder is written before it is renamed into place
    std::string work;       // the publish's temporary files, beside the folder
    std::string live;       // the live release's id; empty when the tree serves none yet
    ManifestList previous;  // the live release's manifest, every entry with its digest
    TreeHistory history;    // every release in the tree and the history file
    TreeContents contents;  // the contents the tree's releases hold, and their packages
};

// Refuses an id that cannot be a folder name and a URL part.
bool checkReleaseId(const std::string& id, const PublishSay& say) {
    if (!validReleaseId(id)) {
        say("error: release id \"" + id +
            "\" must be letters, digits, '.', '_' or '-' (it becomes a folder and a URL part), "
            "not beginning with '.', and not \"" +
            OBJECTS_FOLDER + "\" (the folder of the packages and patches)");
        return false;
    }
    return true;
}

// Refuses an id that the tree serves or already holds a finished release of.
bool checkReleaseIsNew(const Release& release, const PublishSay& say) {
    std::error_code error;
    if (release.live == release.version || fs::exists(fs::path(release.directory), error)) {
        say("error: release " + release.version + " already exists in " + release.channel);
        return false;
    }
    return true;
}

// The live release's manifest, whose versions and packages the new release carries over. An
// entry that states no digest gets its package's, which the tree's history is compared with.
// The live release is the history's first, also where its folder is none that the history
// lists (config.xml may name any folder).
bool readLiveManifest(Release& release, const PublishSay& say) {
    if (release.live.empty()) {
        return true;
    }
    const std::string directory = release.channel + release.live + "/";
    ReleaseStamp stamp;
    if (!readManifestFile(directory + LOCAL_MANIFEST_NAME, release.previous, stamp)) {
        say("error: the live release " + release.live + " has no readable " + LOCAL_MANIFEST_NAME);
        return false;
    }
    for (ManifestEntry& entry : release.previous) {
        addPackageDigest(entry, directory);
    }
    release.history.add(release.previous, stamp, "release " + release.live, directory);
    return true;
}

// Checks the new release's id and reads what the tree serves now.
bool openRelease(const PublishOptions& options, Release& release, const PublishSay& say) {
    if (!checkReleaseId(options.version, say)) {
        return false;
    }
    release.version = options.version;
    release.channel = channelDirectory(options.outDir);
    release.directory = release.channel + options.version + "/";
    release.staging = release.channel + ".publishing-" + options.version + "/";
    release.work = release.channel + ".publishing-" + options.version + ".work/";
    if (!readLiveRelease(release.channel, release.live, say) || !checkReleaseIsNew(release, say) ||
        !readLiveManifest(release, say) ||
        !readTreeHistory(release.channel, release.history, say)) {
        return false;
    }
    if (fileSize(release.channel + OBJECTS_FOLDER + "/" + LOCAL_MANIFEST_NAME) >= 0) {
        say("error: " + release.channel + OBJECTS_FOLDER +
            " is a release folder; the packages and patches of the channel's releases go there: "
            "rename it");
        return false;
    }
    readTreeContents(release.channel, release.live, release.contents);
    return true;
}

// An item's entry before its version is known: served under its lowered path, installed in its
// own directory or in that of the first matching path map, a plug-in when any init glob matches.
ManifestEntry entryFor(const Item& item, const PublishOptions& options) {
    const std::string& relative = item.relative;
    ManifestEntry entry;
    entry.name = item.name;
    entry.file = lowerAscii(item.name);
    std::size_t slash = entry.file.rfind('/');
    entry.path = slash == std::string::npos ? std::string() : entry.file.substr(0, slash);
    for (const auto& map : options.pathMaps) {
        if (globMatch(map.first, relative)) {
            entry.path = lowerAscii(withoutTrailingSeparators(map.second));
            break;
        }
    }
    for (const std::string& glob : options.initGlobs) {
        if (globMatch(glob, relative)) {
            entry.init = true;
        }
    }
    return entry;
}

// The items checked so far, by served name and by install target.
struct SeenItems {
    std::map<std::string, std::string> byFile;
    std::map<std::string, std::string> byTarget;
};

// Why the client could not take `item` beside the items seen before it; none when it can.
std::vector<std::string> refusalsOf(const Item& item, std::uint64_t maxFileSize, SeenItems& seen) {
    std::vector<std::string> refusals;
    const ManifestEntry& entry = item.entry;
    auto sameFile = seen.byFile.emplace(entry.file, item.relative);
    if (!sameFile.second) {
        refusals.push_back(item.relative + " and " + sameFile.first->second +
                           " differ only in letter case; the client cannot tell them apart");
    }
    const std::string target = installTarget("", entry);
    auto sameTarget = seen.byTarget.emplace(target, item.relative);
    if (!sameTarget.second) {
        refusals.push_back(item.relative + " and " + sameTarget.first->second +
                           " would both install as " + target);
    }
    const std::string manifestName = LOCAL_MANIFEST_NAME;
    if (entry.file == manifestName || entry.file == manifestName + ".tmp" ||
        target == manifestName) {
        refusals.push_back(item.relative + ": " + manifestName +
                           " is the manifest's own name, on the server and in the installation");
    }
    if (const char* problem = entryPathProblem(entry.file, entry.path)) {
        refusals.push_back(item.relative + ": the client refuses this name (" + problem + ")");
    } else if (const char* problem = requestPathProblem(entry.file)) {
        refusals.push_back(item.relative + ": " + problem);
    }
    if (item.size >= maxFileSize) {
        refusals.push_back(item.relative + ": " + std::to_string(item.size) +
                           " bytes; the client unpacks files of at most " +
                           std::to_string(maxFileSize - 1) + " bytes");
    }
    return refusals;
}

// Why the plug-in at `path` is not one the clients load; null when it is.
const char* pluginFileProblem(ClientPlatform platform, const std::string& path,
                              std::uint64_t size) {
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) {
        return "it cannot be read";
    }
    return pluginLibraryProblem(
        platform, size, [&in](std::uint64_t offset, void* out, std::size_t count) {
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
            return in.gcount() == static_cast<std::streamsize>(count);
        });
}

// Refuses an --init pattern that matches no file, and a matched file that is not a library the
// clients load and find the entry point in: either would fail every fresh install.
bool refuseBadPlugins(const PublishOptions& options, const std::vector<Item>& items,
                      const PublishSay& say) {
    bool refused = false;
    for (const std::string& glob : options.initGlobs) {
        if (std::none_of(items.begin(), items.end(),
                         [&](const Item& item) { return globMatch(glob, item.relative); })) {
            say("error: --init " + glob + " matches no file of the game directory");
            refused = true;
        }
    }
    for (const Item& item : items) {
        if (!item.entry.init) {
            continue;
        }
        if (const char* problem =
                pluginFileProblem(options.clientPlatform, item.source, item.size)) {
            say("error: " + item.relative + ": --init names it, but it is no plug-in for " +
                clientPlatformName(options.clientPlatform) + " clients: " + problem);
            refused = true;
        }
    }
    return !refused;
}

// Refuses items whose install target would have to be the folder of another's (a path map can
// lead there); one installation cannot hold both.
bool refuseFolderClashes(const std::vector<Item>& items, const PublishSay& say) {
    TargetNames targets;
    for (const Item& item : items) {
        if (!item.entry.file.empty()) {
            targets.emplace(installedAs(item.entry), item.relative);
        }
    }
    bool clashed = false;
    findFolderClashes(targets, targets, [&](const std::string& file, const std::string& below) {
        say("error: " + targets[file] + " installs as " + gbkForDisplay(file) + ", which " +
            targets[below] + " needs as a folder (" + gbkForDisplay(below) + ")");
        clashed = true;
    });
    return !clashed;
}

// One line for every name the client lowers, however many: their count and the first few.
class CapitalsNote {
public:
    void add(const Item& item) {
        if (++count_ <= kExamples) {
            examples_ += std::string(count_ == 1 ? "" : ", ") + item.relative + " as " +
                         gbkForDisplay(installTarget("", item.entry));
        }
    }

    void say(const PublishSay& say) const {
        if (count_ == 0) {
            return;
        }
        const std::string more =
            count_ > kExamples ? " and " + std::to_string(count_ - kExamples) + " more" : "";
        say("note: " + std::to_string(count_) +
            (count_ == 1 ? " name has capitals; it is" : " names have capitals; they are") +
            " served and installed in lower case: " + examples_ + more);
    }

private:
    static const std::size_t kExamples = 3;
    std::size_t count_ = 0;
    std::string examples_;
};

// Gives every item its entry and checks it, saying the refusals of each item in turn and then
// one note on the names in capitals; every refusal is reported before anything is written.
// False when any item was refused.
bool prepareItems(const PublishOptions& options, std::vector<Item>& items, const PublishSay& say) {
    SeenItems seen;
    CapitalsNote capitals;
    bool refused = false;
    for (Item& item : items) {
        if (!item.hasName) {
            say("error: " + item.relative +
                ": the name has no form in GBK (code page 936), in which the client writes names");
            refused = true;
            continue;
        }
        if (const char* problem = gbkNameProblem(item.name)) {
            say("error: " + item.relative + ": " + problem);
            refused = true;
            continue;
        }
        item.entry = entryFor(item, options);
        if (item.entry.file != item.entry.name) {
            capitals.add(item);
        }
        for (const std::string& refusal : refusalsOf(item, options.maxFileSize, seen)) {
            say("error: " + refusal);
            refused = true;
        }
    }
    capitals.say(say);
    if (!refuseFolderClashes(items, say)) {
        refused = true;
    }
    if (!refuseBadPlugins(options, items, say)) {
        refused = true;
    }
    if (refused) {
        say("nothing was written");
        return false;
    }
    return true;
}

// Compares the content unpacked from a package, piece by piece, with a file of `size` bytes
// read alongside; a file of another size fails at the start, before anything is decoded.
class ComparingSink : public PackageSink {
public:
    ComparingSink(const std::string& path, std::uint64_t size) : path_(path), size_(size) {}

    bool begin(std::uint64_t size) override {
        return size == size_ && file_.open(path_, VFILE_READ);
    }
    bool write(const std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            const std::size_t piece = std::min(size, buffer_.size());
            if (file_.read(static_cast<std::int64_t>(piece), buffer_.data()) !=
                    static_cast<std::int64_t>(piece) ||
                std::memcmp(buffer_.data(), data, piece) != 0) {
                return false;
            }
            data += piece;
            size -= piece;
        }
        return true;
    }

private:
    std::string path_;
    std::uint64_t size_;
    VFile file_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);
};

// Gives the item a version above every version the tree ever gave its name (1 for a name
// never published), so that no player holds other bytes under it.
bool giveNextVersion(const Release& release, Item& item, const PublishSay& say) {
    auto record = release.history.names.find(item.entry.name);
    if (record == release.history.names.end()) {
        item.entry.version = 1;
        return true;
    }
    const std::int32_t highest = record->second.entry.version;
    if (highest == INT32_MAX) {
        say("error: " + item.relative + " has reached the highest version");
        return false;
    }
    item.entry.version = std::max(1, highest + 1);
    return true;
}

// Why the live entry's version cannot stay with its bytes: the tree gave the name a higher
// version, or gave that version to other bytes too. Empty when it can.
std::string versionTaken(const Release& release, const ManifestEntry& old) {
    const NameRecord& record = release.history.names.at(old.name);
    if (record.entry.version > old.version) {
        return record.where + " has it as version " + std::to_string(record.entry.version);
    }
    if (record.mixed || old.sha256.empty() || record.entry.sha256 != old.sha256) {
        return "version " + std::to_string(old.version) + " was also given to other bytes";
    }
    return std::string();
}

// What else than the content a client acts on has changed since the live entry: the plug-in
// flag, the install path, the package's name. Empty when nothing has.
std::string attributeChange(const ManifestEntry& old, const ManifestEntry& entry) {
    if (old.init != entry.init) {
        return entry.init ? "now a plug-in" : "no longer a plug-in";
    }
    if (installedAs(old) != installedAs(entry)) {
        return "installed as " + gbkForDisplay(installedAs(entry)) + ", was " +
               gbkForDisplay(installedAs(old));
    }
    if (old.file != entry.file) {
        return "served as " + gbkForDisplay(entry.file) + ", was " + gbkForDisplay(old.file);
    }
    return std::string();
}

// An item the live release has keeps its version and package while its content and everything
// else a client acts on are unchanged and the tree gave no other bytes that version or a higher
// one; `reuse` then names the package, which is also reused under a new version when only the
// rest changed. A changed item gets the next version.
bool carryOver(const Release& release, const ManifestEntry& old, std::uint64_t maxFileSize,
               Item& item, std::string& reuse, const PublishSay& say) {
    const std::string oldPackage =
        packageLocation(release.channel, release.channel + release.live + "/", old);
    // The content's digest tells, where the live release states it and the package is the one
    // it states; else the package is unpacked against the file.
    PackageResult compared = PACKAGE_DAMAGED;
    if (fileSize(oldPackage) < 0) {
        compared = PACKAGE_UNREADABLE;
    } else if (old.hasTargetDigest()) {
        compared = old.targetSize == item.entry.targetSize &&
                           old.targetSha256 == item.entry.targetSha256 &&
                           packageProblem(oldPackage, old) == nullptr
                       ? PACKAGE_UNPACKED
                       : PACKAGE_DAMAGED;
    } else {
        ComparingSink sameContent(item.source, item.size);
        compared = unpackPackageFile(oldPackage, sameContent, maxFileSize);
    }
    if (compared == PACKAGE_UNREADABLE) {
        say("note: the package of " + item.relative + " in release " + release.live +
            " is missing; packing it anew");
    }
    item.change = ITEM_CHANGED;
    if (compared == PACKAGE_UNPACKED) {
        reuse = oldPackage;
        item.why = attributeChange(old, item.entry);
        if (item.why.empty()) {
            item.why = versionTaken(release, old);
        }
        if (item.why.empty()) {
            item.entry.version = old.version;
            item.change = ITEM_UNCHANGED;
            return true;
        }
    }
    return giveNextVersion(release, item, say);
}

typedef std::map<std::string, const ManifestEntry*> EntriesByName;

// Writes the item's package at `path`, packed from the file as a stream.
bool packInto(const Item& item, const std::string& path, const PublishSay& say) {
    switch (packPackageFile(item.source, item.size, path)) {
        case PACK_DONE:
            return true;
        case PACK_SOURCE_UNREADABLE:
            say("error: cannot read " + item.source);
            return false;
        case PACK_ENCODER_FAILED:
            say("error: compressing " + item.relative + " failed");
            return false;
        case PACK_TARGET_UNCREATABLE:
        case PACK_WRITE_FAILED:
            break;
    }
    say("error: cannot write " + path);
    return false;
}

// The content's package: one the tree holds already (`reuse`, or any package of the same
// content in the tree's releases), else one packed anew into the publish's work folder; either
// way an object of the store, as read back from it.
bool storePackage(const Release& release, std::size_t index, ObjectStore& store,
                  const std::string& reuse, Item& item, StoredObject& object,
                  const PublishSay& say) {
    if (!reuse.empty() && store.put(reuse, false, object)) {
        return true;
    }
    // Another item's package of the same content, while it is the one its entry states.
    const auto found = release.contents.byTarget.find(item.entry.targetSha256);
    if (reuse.empty() && found != release.contents.byTarget.end() &&
        found->second.targetSize == item.entry.targetSize && !found->second.sha256.empty() &&
        store.put(found->second.package, false, object, found->second.sha256)) {
        return true;
    }
    const std::string packed = release.work + std::to_string(index) + ".package";
    if (!packInto(item, packed, say)) {
        return false;
    }
    if (!store.put(packed, true, object)) {
        say("error: cannot place the package of " + item.relative + " in " + store.channel() +
            OBJECTS_FOLDER);
        return false;
    }
    return true;
}

// The item's patches from its older contents in the tree.
void makePatches(const Release& release, unsigned count, PatchMaker& maker, Item& item,
                 const PublishSay& say) {
    // An empty content is its own smallest package.
    const auto versions = release.contents.byName.find(item.entry.name);
    if (count == 0 || item.entry.targetSize == 0 || versions == release.contents.byName.end()) {
        return;
    }
    for (const StoredContent& base : choosePatchBases(versions->second, item.entry, count)) {
        ManifestPatch patch;
        switch (maker.make(base, item.source, item.entry, patch, say)) {
            case PATCH_MADE:
                ++item.patchesMade;
                item.entry.patches.push_back(patch);
                break;
            case PATCH_REUSED:
                ++item.patchesReused;
                item.entry.patches.push_back(patch);
                break;
            case PATCH_TOO_LARGE:
                ++item.patchesTooLarge;
                break;
            case PATCH_NONE:
                break;
        }
    }
}

// Gives an item its version, its package in the store (reused while its content is one the tree
// has) and its patches; with `copies`, the package also goes into the release folder, where
// clients that do not read the store find it.
bool packItem(const Release& release, const EntriesByName& previous, const PublishOptions& options,
              ObjectStore& store, PatchMaker& patches, std::size_t index, Item& item,
              const PublishSay& say) {
    // The content's digest first: it finds the content's package wherever the tree has it, and
    // a client checks its limit against it before it downloads.
    if (!fileDigest(item.source, item.entry.targetSize, item.entry.targetSha256)) {
        say("error: cannot read " + item.source);
        return false;
    }
    if (item.entry.targetSize != item.size) {
        say("error: " + item.relative + " changed while it was published");
        return false;
    }
    std::string reuse;
    auto known = previous.find(item.entry.name);
    if (known == previous.end()) {
        item.change = ITEM_ADDED;
        if (!giveNextVersion(release, item, say)) {
            return false;
        }
    } else if (!carryOver(release, *known->second, options.maxFileSize, item, reuse, say)) {
        return false;
    }
    StoredObject object;
    if (!storePackage(release, index, store, reuse, item, object, say)) {
        return false;
    }
    item.entry.object = object.name;
    item.entry.size = object.size;
    item.entry.sha256 = object.sha256;
    if (options.releaseCopies) {
        const std::string path = release.staging + item.entry.file;
        if (!makeParentDirectories(path) || !linkFile(store.location(object.name), path)) {
            say("error: cannot write " + path);
            return false;
        }
    }
    makePatches(release, options.patchReleases, patches, item, say);
    return true;
}

// The packing threads' shared state. Items are taken in order from `next`; everything a thread
// learns about an item stays in the item, so the results do not depend on which thread took it.
class PackingRun {
public:
    PackingRun(const Release& release, const PublishOptions& options, ObjectStore& store,
               PatchMaker& patches, std::vector<Item>& items, const PublishSay& say,
               const PublishProgress& progress)
        : release_(release),
          options_(options),
          store_(store),
          patches_(patches),
          items_(items),
          say_(say),
          progress_(progress) {
        for (const ManifestEntry& entry : release.previous) {
            previous_.emplace(entry.name, &entry);
        }
        state_.filesTotal = items.size();
        for (const Item& item : items) {
            state_.bytesTotal += item.size;
        }
    }

    // False when any item failed; the others stop at their next item.
    bool run(unsigned threads) {
        threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(items_.size())));
        std::vector<std::thread> workers;
        for (unsigned i = 1; i < threads; ++i) {
            workers.emplace_back([this] { work(); });
        }
        work();
        for (std::thread& worker : workers) {
            worker.join();
        }
        return !failed_;
    }

private:
    void work() {
        const PublishSay say = [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            say_(text);
        };
        for (;;) {
            std::size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (failed_ || next_ == items_.size()) {
                    return;
                }
                index = next_++;
            }
            Item& item = items_[index];
            const bool packed =
                packItem(release_, previous_, options_, store_, patches_, index, item, say);
            std::lock_guard<std::mutex> lock(mutex_);
            if (!packed) {
                failed_ = true;
                return;
            }
            report(item);
        }
    }

    // Called with the mutex held.
    void report(const Item& item) {
        ++state_.filesDone;
        state_.bytesDone += item.size;
        state_.item = item.relative;
        if (progress_) {
            progress_(state_);
        } else if (state_.bytesTotal >= kProgressThreshold) {
            say_("[" + std::to_string(state_.bytesDone * 100 / state_.bytesTotal) + "%] " +
                 item.relative);
        }
    }

    const Release& release_;
    const PublishOptions& options_;
    ObjectStore& store_;
    PatchMaker& patches_;
    std::vector<Item>& items_;
    const PublishSay& say_;
    const PublishProgress& progress_;
    EntriesByName previous_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    bool failed_ = false;
    PublishProgressState state_;
};

// Puts every item's package and patches into the store (and with --release-copies its package
// into the release folder) and lists the items for the release's manifest.
bool packItems(const Release& release, const PublishOptions& options, ObjectStore& store,
               PatchMemo& memo, std::vector<Item>& items, ManifestList& list,
               PublishSummary& summary, const PublishSay& say, const PublishProgress& progress) {
    PatchMaker patches(store, memo, release.work);
    PackingRun run(release, options, store, patches, items, say, progress);
    unsigned threads = options.threads;
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    if (!run.run(threads)) {
        return false;
    }
    summary.objectsAdded = store.added();
    summary.objectBytesAdded = store.addedBytes();
    for (const Item& item : items) {
        list.push_back(item.entry);
    }
    return true;
}

// Moves the objects the release added into the store, before the release that names them.
bool commitObjects(const Release& release, ObjectStore& store, const PublishSay& say) {
    if (!store.commit()) {
        say("error: cannot move the new objects into " + release.channel + OBJECTS_FOLDER);
        return false;
    }
    return true;
}

// Counts the release's items by what became of them since the live release, and the live
// release's items that it no longer has.
void countItems(const Release& release, const std::vector<Item>& items, PublishSummary& summary) {
    std::set<std::string> names;
    std::map<std::string, const ManifestEntry*> previous;
    for (const ManifestEntry& entry : release.previous) {
        previous.emplace(entry.name, &entry);
    }
    for (const Item& item : items) {
        names.insert(item.entry.name);
        summary.bytesIn += item.size;
        summary.bytesOut += item.entry.size;
        summary.patchesMade += item.patchesMade;
        summary.patchesReused += item.patchesReused;
        summary.patchesTooLarge += item.patchesTooLarge;
        if (item.change == ITEM_UNCHANGED) {
            ++summary.unchanged;
            continue;
        }
        summary.downloadBytes += item.entry.size;
        // The patch from the content a player of the previous release installed, where the
        // release has one.
        std::uint64_t download = item.entry.size;
        const auto old = previous.find(item.entry.name);
        for (const ManifestPatch& patch : item.entry.patches) {
            if (old != previous.end() && patch.baseSha256 == old->second->targetSha256) {
                download = std::min(download, patch.size);
            }
        }
        summary.patchedDownloadBytes += download;
        if (item.change == ITEM_ADDED) {
            ++summary.added;
            summary.addedNames.push_back(item.relative);
        } else {
            ++summary.changed;
            summary.changedNames.push_back(item.relative +
                                           (item.why.empty() ? "" : " (" + item.why + ")"));
        }
    }
    for (const ManifestEntry& entry : release.previous) {
        if (names.count(entry.name) == 0) {
            ++summary.removed;
            summary.removedNames.push_back(gbkForDisplay(entry.name));
        }
    }
    ManifestList list;
    for (const Item& item : items) {
        list.push_back(item.entry);
    }
    const TargetNames now = targetNames(list);
    const TargetNames before = targetNames(release.previous);
    std::set<std::string> nowFolders;
    std::set<std::string> nowFiles;
    findFolderClashes(before, now, [&](const std::string& file, const std::string&) {
        nowFolders.insert(gbkForDisplay(file));
    });
    findFolderClashes(now, before, [&](const std::string& file, const std::string&) {
        nowFiles.insert(gbkForDisplay(file));
    });
    summary.nowFolders.assign(nowFolders.begin(), nowFolders.end());
    summary.nowFiles.assign(nowFiles.begin(), nowFiles.end());
    summary.items = static_cast<int>(items.size());
    summary.previousRelease = release.live;
}

// xdelta3 takes further options from the XDELTA environment variable, which would make other
// deltas than the ones clients decode.
bool checkEncoderEnvironment(const PublishOptions& options, const PublishSay& say) {
    if (options.patchReleases != 0 && std::getenv("XDELTA") != nullptr) {
        say("error: the XDELTA environment variable would change the patches xdelta3 makes: "
            "unset it, or publish without patches (--patch-releases 0)");
        return false;
    }
    return true;
}

// The key a release is signed with; `keyId` is empty when it is not signed.
struct Signer {
    platform::P256PrivateKey key;
    platform::P256PublicKey publicKey;
    std::string keyId;
};

// Reads the signing key, when there is one, before anything else is done.
bool readSigner(const PublishOptions& options, Signer& signer, const PublishSay& say) {
    if (options.signKey.empty()) {
        return true;
    }
    std::string error;
    if (!readPrivateKeyFile(options.signKey, signer.key, signer.publicKey, error)) {
        say("error: " + error);
        return false;
    }
    signer.keyId = signingKeyId(signer.publicKey);
    if (signer.keyId.empty()) {
        say("error: the system cannot hash the signing key");
        return false;
    }
    return true;
}

// The signed release's serial and expiry. Clients refuse a serial below one they accepted,
// so a serial is never given twice and only grows: above every serial the tree has published.
// An unsigned release over a signed tree, which clients built with keys refuse, only when the
// operator asks for it.
bool stampRelease(const PublishOptions& options, const Release& release, const Signer& signer,
                  ReleaseStamp& stamp, const PublishSay& say) {
    const TreeHistory& history = release.history;
    const std::string highest =
        history.hasSerial ? std::to_string(history.serial) + " (" + history.serialWhere + ")" : "";
    if (signer.keyId.empty()) {
        if (history.hasSerial && !options.allowUnsigned) {
            say("error: the tree's releases are signed, up to serial " + highest +
                ", and clients built with signing keys refuse an unsigned release: give "
                "--sign-key KEY.pem, or --unsigned to publish it unsigned all the same");
            return false;
        }
        if (history.hasSerial) {
            say("note: release " + release.version +
                " is not signed, though the tree's releases are, up to serial " + highest +
                "; clients built with signing keys refuse it");
        }
        return true;
    }
    if (history.hasSerial && options.serial != 0 && options.serial <= history.serial) {
        say("error: --serial " + std::to_string(options.serial) +
            " is not above the highest serial this tree has published, " + highest);
        return false;
    }
    if (history.hasSerial && options.serial == 0 && history.serial == UINT64_MAX) {
        say("error: no serial is left above the tree's highest, " + highest);
        return false;
    }
    stamp.hasSerial = true;
    stamp.serial = options.serial != 0 ? options.serial : history.serial + 1;
    if (options.expiresDays != 0) {
        stamp.hasExpires = true;
        stamp.expires = platform::clockNow().seconds +
                        static_cast<std::int64_t>(options.expiresDays) * 24 * 60 * 60;
    }
    return true;
}

// Completes the release folder with its manifest, the list the clients download, its
// compressed copy, and for a signed release the signature file over the manifest's exact
// bytes.
bool writeManifest(const Release& release, const ManifestList& list, const ReleaseStamp& stamp,
                   const Signer& signer, const PublishSay& say) {
    const std::string path = release.staging + LOCAL_MANIFEST_NAME;
    const std::string manifest = printManifest(list, MANIFEST_SERVER_FORM, &stamp);
    if (!writeWhole(path, manifest)) {
        say("error: cannot write " + path);
        return false;
    }
    std::string gz;
    if (!gzipManifest(manifest, gz) || !writeWhole(path + MANIFEST_GZIP_SUFFIX, gz)) {
        say("error: cannot write " + path + MANIFEST_GZIP_SUFFIX);
        return false;
    }
    if (signer.keyId.empty()) {
        return true;
    }
    const std::string signature =
        signManifest(manifest.data(), manifest.size(), signer.key, signer.publicKey);
    if (signature.empty()) {
        say("error: the system refused to sign " + path);
        return false;
    }
    const std::string signaturePath = path + SIGNATURE_FILE_SUFFIX;
    if (!writeWhole(signaturePath, signature)) {
        say("error: cannot write " + signaturePath);
        return false;
    }
    return true;
}

// Gives the complete folder the release's name in one step.
bool placeRelease(const Release& release, const PublishSay& say) {
    std::error_code error;
    fs::rename(fs::path(release.staging), fs::path(release.directory), error);
    if (error) {
        say("error: cannot rename " + release.staging + " to " + release.directory + ": " +
            error.message());
        return false;
    }
    return true;
}

// Adds the placed release to the tree's history and writes the history file, before config.xml
// names the release: a history ahead of the served release costs nothing, one behind it could
// give a version twice.
bool recordHistory(Release& release, const ManifestList& list, const ReleaseStamp& stamp,
                   const PublishSay& say) {
    release.history.add(list, stamp, "release " + release.version, release.directory);
    if (!writeTreeHistory(release.channel, release.history)) {
        say("error: cannot write " + release.channel + HISTORY_FILE_NAME);
        return false;
    }
    return true;
}

// Names the new release in config.xml, which makes it the one the clients update to.
bool switchLiveRelease(const Release& release, const PublishSay& say) {
    const std::string path = release.channel + kConfigName;
    if (!replaceWhole(path, configText(release.version))) {
        say("error: cannot write " + path);
        return false;
    }
    return true;
}

}  // namespace

bool globMatch(const std::string& pattern, const std::string& text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string::npos;
    std::size_t resume = 0;
    auto same = [](char a, char b) {
        return lowerAscii(std::string(1, a)) == lowerAscii(std::string(1, b));
    };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

const char* requestPathProblem(const std::string& file) {
    // Every other byte travels: the client escapes what a request path cannot hold raw. A
    // server resolves these before it looks for the package, elsewhere than the release.
    const std::string padded = "/" + file + "/";
    if (padded.find("//") != std::string::npos || padded.find("/./") != std::string::npos ||
        padded.find("/../") != std::string::npos) {
        return "'.', '..' and empty components do not stay in the release's folder";
    }
    return nullptr;
}

std::string installedAs(const ManifestEntry& entry) {
    std::string target = lowerAscii(installTarget("", entry));
    normalizePath(target);
    return target;
}

TargetNames targetNames(const ManifestList& list) {
    TargetNames targets;
    for (const ManifestEntry& entry : list) {
        targets.emplace(installedAs(entry), entry.name);
    }
    return targets;
}

void findFolderClashes(
    const TargetNames& files, const TargetNames& targets,
    const std::function<void(const std::string& file, const std::string& below)>& clash) {
    for (const auto& target : targets) {
        for (std::size_t slash = target.first.find('/'); slash != std::string::npos;
             slash = target.first.find('/', slash + 1)) {
            if (files.count(target.first.substr(0, slash)) != 0) {
                clash(target.first.substr(0, slash), target.first);
            }
        }
    }
}

std::string channelDirectory(const std::string& outDir) {
    std::string channel = outDir;
    if (!channel.empty() && channel.back() != '/' && channel.back() != '\\') {
        channel += '/';
    }
    return channel + kChannel;
}

bool parseVerifyArguments(int count, const char* const* args, VerifyOptions& options,
                          std::string& error) {
    for (int i = 0; i < count; i += 2) {
        const std::string flag = args[i];
        if (flag == "--max-file-size") {
            if (i + 1 >= count || !parseByteCount(args[i + 1], options.maxFileSize)) {
                error = "--max-file-size wants a number of bytes above 0";
                return false;
            }
        } else if (flag == "--key") {
            if (i + 1 >= count) {
                error = "--key wants a public key's PEM file";
                return false;
            }
            options.keyFiles.push_back(args[i + 1]);
        } else {
            error = "unknown option " + flag;
            return false;
        }
    }
    return true;
}

bool parsePublishArguments(int argc, const char* const* argv, PublishOptions& options,
                           std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--unsigned") {
            options.allowUnsigned = true;
            continue;
        }
        if (flag == "--release-copies") {
            options.releaseCopies = true;
            continue;
        }
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), flag) ==
            std::end(kValueOptions)) {
            error = "unknown option " + flag;
            return false;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + flag;
            return false;
        }
        const std::string value = argv[++i];
        if (flag == "--game") {
            options.gameDir = value;
        } else if (flag == "--out") {
            options.outDir = value;
        } else if (flag == "--version") {
            options.version = value;
        } else if (flag == "--init") {
            options.initGlobs.push_back(value);
        } else if (flag == "--client-platform") {
            if (!parseClientPlatform(value, options.clientPlatform)) {
                error = "--client-platform wants windows, windows-x64 or linux, got " + value;
                return false;
            }
        } else if (flag == "--max-file-size") {
            if (!parseByteCount(value, options.maxFileSize)) {
                error = "--max-file-size wants a number of bytes above 0, got " + value;
                return false;
            }
        } else if (flag == "-j" || flag == "--jobs") {
            std::uint64_t threads = 0;
            if (!parseByteCount(value, threads) || threads > 256) {
                error = flag + " wants a number of threads from 1 to 256, got " + value;
                return false;
            }
            options.threads = static_cast<unsigned>(threads);
        } else if (flag == "--path-map") {
            std::size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals == 0) {
                error = "--path-map wants GLOB=DIR, got " + value;
                return false;
            }
            options.pathMaps.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (flag == "--sign-key") {
            options.signKey = value;
        } else if (flag == "--serial") {
            if (!parseByteCount(value, options.serial) || options.serial > kMaxChosenSerial) {
                error = "--serial wants a number from 1 to " + std::to_string(kMaxChosenSerial) +
                        " (2^63 - 1, which leaves room for as many releases above it), got " +
                        value;
                return false;
            }
        } else if (flag == "--patch-releases") {
            std::uint64_t count = 0;
            if (!readUnsignedDecimal(value, count) || count > kMaxPatchReleases) {
                error = "--patch-releases wants a number from 0 to " +
                        std::to_string(kMaxPatchReleases) + ", got " + value;
                return false;
            }
            options.patchReleases = static_cast<unsigned>(count);
        } else if (flag == "--expires-days") {
            std::uint64_t days = 0;
            if (!parseByteCount(value, days) || days > kMaxExpiresDays) {
                error = "--expires-days wants a number of days from 1 to " +
                        std::to_string(kMaxExpiresDays) + ", got " + value;
                return false;
            }
            options.expiresDays = static_cast<unsigned>(days);
        }
    }
    if (options.gameDir.empty() || options.outDir.empty() || options.version.empty()) {
        error = "--game, --out and --version are required";
        return false;
    }
    if (options.signKey.empty() && (options.serial != 0 || options.expiresDays != 0)) {
        error = "--serial and --expires-days are for a signed release: give --sign-key too";
        return false;
    }
    if (!options.signKey.empty() && options.allowUnsigned) {
        error = "--unsigned and --sign-key exclude each other";
        return false;
    }
    return true;
}

bool publishRelease(const PublishOptions& options, PublishSummary& summary, const PublishSay& say,
                    const PublishProgress& progress) {
    summary = PublishSummary();
    Signer signer;
    Release release;
    ReleaseStamp stamp;
    std::vector<Item> items;
    ManifestList list;
    if (!readSigner(options, signer, say) || !checkEncoderEnvironment(options, say) ||
        !openRelease(options, release, say) ||
        !stampRelease(options, release, signer, stamp, say) || !listFiles(options, items, say) ||
        !prepareItems(options, items, say)) {
        return false;
    }
    // What a publish that was stopped half way left behind.
    removeDirectoryTree(release.staging);
    if (!removeDirectoryTree(release.work) || !makeDirectories(release.work)) {
        say("error: cannot make " + release.work);
        return false;
    }
    PatchMemo memo;
    if (options.patchReleases != 0 && !memo.read(release.channel)) {
        say("note: " + release.channel + PATCH_MEMO_NAME + " does not read; patches are made anew");
    }
    ObjectStore store(release.channel, release.work + "objects/");
    // The manifest and its signature complete the folder; its new objects go into the store,
    // and the folder then takes the release's name; config.xml then makes it the live one.
    if (!packItems(release, options, store, memo, items, list, summary, say, progress) ||
        !writeManifest(release, list, stamp, signer, say) || !commitObjects(release, store, say) ||
        !placeRelease(release, say)) {
        store.rollback();
        removeDirectoryTree(release.staging);
        removeDirectoryTree(release.work);
        return false;
    }
    if (!recordHistory(release, list, stamp, say) || !switchLiveRelease(release, say)) {
        removeDirectoryTree(release.directory);
        store.rollback();
        removeDirectoryTree(release.work);
        return false;
    }
    removeDirectoryTree(release.work);
    // Remembered for the next publish, which makes none of these patches again.
    if (!memo.empty() && !memo.write(release.channel)) {
        say("note: cannot write " + release.channel + PATCH_MEMO_NAME +
            "; the next publish makes its patches again");
    }
    countItems(release, items, summary);
    summary.keyId = signer.keyId;
    summary.serial = stamp.serial;
    summary.expires = stamp.hasExpires ? stamp.expires : 0;
    return true;
}
