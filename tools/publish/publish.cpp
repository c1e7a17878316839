#include "tools/publish/publish.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "core/text.h"
#include "io/file.h"
#include "io/package.h"
#include "io/xml.h"
#include "update/config_thread.h"
#include "update/manifest.h"

namespace fs = std::filesystem;

namespace {

const char kChannel[] = "tlm/channels/qzqzClient/";
const char kConfigName[] = "config.xml";
// Inputs at least this large get a progress line per file.
const std::uint64_t kProgressThreshold = 8u << 20;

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

// The flush tells a full disk from a written file before the release is declared complete.
bool writeWhole(const std::string& path, const std::string& bytes) {
    VFile file;
    return makeParentDirectories(path) && file.open(path, VFILE_WRITE) &&
           file.writeAll(bytes.data(), static_cast<int>(bytes.size())) && file.flush();
}

// Writes through a temporary name and renames, so that a reader sees the old file or the
// whole new one.
bool replaceWhole(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    if (!writeWhole(temporary, bytes)) {
        return false;
    }
    std::error_code error;
    fs::rename(fs::path(temporary), fs::path(path), error);
    return !error;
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

bool validReleaseId(const std::string& id) {
    if (id.empty() || id == "." || id == "..") {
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

struct Item {
    std::string relative;  // as found, '/' separated: the item's name
    std::string source;    // path on disk
    std::uint64_t size = 0;
    ManifestEntry entry;
};

std::string withoutTrailingSeparators(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
        text.pop_back();
    }
    return text == "." ? std::string() : text;
}

// Lists the game directory's files in byte order of their relative paths, skipping `skip`
// (the output tree when it lies inside the game directory).
bool listFiles(const std::string& gameDir, const fs::path& skip, std::vector<Item>& items,
               const PublishSay& say) {
    std::error_code error;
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
        item.source = it->path().string();
        item.relative = it->path().lexically_relative(fs::path(gameDir)).generic_string();
        item.size = it->file_size(ignored);
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.relative < b.relative; });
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

std::string channelDirectory(const std::string& outDir) {
    std::string channel = outDir;
    if (!channel.empty() && channel.back() != '/' && channel.back() != '\\') {
        channel += '/';
    }
    return channel + kChannel;
}

bool parsePublishArguments(int argc, const char* const* argv, PublishOptions& options,
                           std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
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
        } else if (flag == "--path-map") {
            std::size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals == 0) {
                error = "--path-map wants GLOB=DIR, got " + value;
                return false;
            }
            options.pathMaps.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            error = "unknown option " + flag;
            return false;
        }
    }
    if (options.gameDir.empty() || options.outDir.empty() || options.version.empty()) {
        error = "--game, --out and --version are required";
        return false;
    }
    return true;
}

bool publishRelease(const PublishOptions& options, PublishSummary& summary, const PublishSay& say) {
    summary = PublishSummary();
    if (!validReleaseId(options.version)) {
        say("error: release id \"" + options.version +
            "\" must be letters, digits, '.', '_' or '-' (it becomes a folder and a URL part)");
        return false;
    }
    const std::string channel = channelDirectory(options.outDir);
    const std::string releaseDir = channel + options.version + "/";
    std::string live;
    if (!readLiveRelease(channel, live, say)) {
        return false;
    }
    std::error_code error;
    if (live == options.version || fs::exists(fs::path(releaseDir + LOCAL_MANIFEST_NAME), error)) {
        say("error: release " + options.version + " already exists in " + channel);
        return false;
    }
    ManifestList previous;
    if (!live.empty()) {
        std::string text;
        if (!readWhole(channel + live + "/" + LOCAL_MANIFEST_NAME, text) ||
            !parseManifestText(&text[0], text.size(), previous)) {
            say("error: the live release " + live + " has no readable " + LOCAL_MANIFEST_NAME);
            return false;
        }
    }

    fs::path skip;
    if (fs::exists(fs::path(options.outDir), error)) {
        skip = fs::path(options.outDir);
    }
    std::vector<Item> items;
    if (!listFiles(options.gameDir, skip, items, say)) {
        return false;
    }

    // Every refusal is reported before anything is written.
    bool refused = false;
    auto refuse = [&](const std::string& text) {
        say("error: " + text);
        refused = true;
    };
    std::map<std::string, std::string> byLowerPath;
    std::map<std::string, std::string> byTarget;
    std::uint64_t total = 0;
    for (Item& item : items) {
        const std::string lower = lowerAscii(item.relative);
        ManifestEntry& entry = item.entry;
        entry.name = item.relative;
        entry.file = lower;
        std::size_t slash = lower.rfind('/');
        entry.path = slash == std::string::npos ? std::string() : lower.substr(0, slash);
        for (const auto& map : options.pathMaps) {
            if (globMatch(map.first, item.relative)) {
                entry.path = lowerAscii(withoutTrailingSeparators(map.second));
                break;
            }
        }
        for (const std::string& glob : options.initGlobs) {
            if (globMatch(glob, item.relative)) {
                entry.init = true;
            }
        }
        if (lower != item.relative) {
            say("note: " + item.relative + " has capitals; it is served and installed as " +
                installTarget("", entry));
        }
        auto seen = byLowerPath.emplace(lower, item.relative);
        if (!seen.second) {
            refuse(item.relative + " and " + seen.first->second +
                   " differ only in letter case; the client cannot tell them apart");
        }
        auto target = byTarget.emplace(installTarget("", entry), item.relative);
        if (!target.second) {
            refuse(item.relative + " and " + target.first->second + " would both install as " +
                   target.first->first);
        }
        const std::string manifestName = LOCAL_MANIFEST_NAME;
        if (entry.file == manifestName || entry.file == manifestName + ".tmp" ||
            target.first->first == manifestName) {
            refuse(item.relative + ": " + manifestName +
                   " is the manifest's own name, on the server and in the installation");
        }
        if (const char* problem = entryPathProblem(entry.file, entry.path)) {
            refuse(item.relative + ": the client refuses this name (" + problem + ")");
        } else if (entry.file.find_first_of(" %#") != std::string::npos) {
            refuse(item.relative + ": space, '%' and '#' cannot travel in the request path");
        }
        if (item.size >= PACKAGE_MAX_SIZE) {
            refuse(item.relative + ": " + std::to_string(item.size) +
                   " bytes; the client unpacks files of at most " +
                   std::to_string(PACKAGE_MAX_SIZE - 1) + " bytes");
        }
        total += item.size;
    }
    if (refused) {
        say("nothing was written");
        return false;
    }

    std::map<std::string, const ManifestEntry*> previousByName;
    for (const ManifestEntry& entry : previous) {
        previousByName.emplace(entry.name, &entry);
    }
    ManifestList list;
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        std::string content;
        if (!readWhole(item.source, content) || content.size() >= PACKAGE_MAX_SIZE) {
            say("error: cannot read " + item.source);
            return false;
        }
        std::string package;
        auto known = previousByName.find(item.relative);
        if (known == previousByName.end()) {
            item.entry.version = 1;
            ++summary.added;
        } else {
            const ManifestEntry& old = *known->second;
            std::string oldPackage;
            bool same = false;
            if (readWhole(channel + live + "/" + old.file, oldPackage)) {
                RefPtr<MemStream> stream =
                    MemStream::create(static_cast<std::uint32_t>(oldPackage.size()));
                if (stream && stream->write(static_cast<std::uint32_t>(oldPackage.size()),
                                            oldPackage.data())) {
                    RefPtr<MemStream> unpacked = unpackPackage(stream);
                    same = unpacked && unpacked->size() == content.size() &&
                           std::memcmp(unpacked->data(), content.data(), content.size()) == 0;
                }
            } else {
                say("note: the package of " + item.relative + " in release " + live +
                    " is missing; packing it anew");
            }
            if (same) {
                item.entry.version = old.version;
                package.swap(oldPackage);
                ++summary.unchanged;
            } else {
                if (old.version == INT32_MAX) {
                    say("error: " + item.relative + " has reached the highest version");
                    return false;
                }
                item.entry.version = old.version + 1;
                ++summary.changed;
            }
        }
        if (package.empty() &&
            !packPackage(content.data(), static_cast<std::uint32_t>(content.size()), package)) {
            say("error: compressing " + item.relative + " failed");
            return false;
        }
        if (!writeWhole(releaseDir + item.entry.file, package)) {
            say("error: cannot write " + releaseDir + item.entry.file);
            return false;
        }
        summary.bytesIn += content.size();
        summary.bytesOut += package.size();
        done += content.size();
        if (total >= kProgressThreshold) {
            say("[" + std::to_string(total ? done * 100 / total : 100) + "%] " + item.relative);
        }
        list.push_back(item.entry);
    }
    std::set<std::string> names;
    for (const ManifestEntry& entry : list) {
        names.insert(entry.name);
    }
    for (const ManifestEntry& entry : previous) {
        summary.removed += names.count(entry.name) == 0 ? 1 : 0;
    }
    summary.items = static_cast<int>(list.size());

    // The manifest completes the release folder; config.xml then makes it the live one.
    if (!replaceWhole(releaseDir + LOCAL_MANIFEST_NAME, printManifest(list, MANIFEST_WRITE_INIT))) {
        say("error: cannot write " + releaseDir + LOCAL_MANIFEST_NAME);
        return false;
    }
    if (!replaceWhole(channel + kConfigName, configText(options.version))) {
        say("error: cannot write " + channel + kConfigName);
        return false;
    }
    return true;
}
