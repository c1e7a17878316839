#include "update/manifest.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "io/file.h"
#include "core/little_endian.h"
#include "core/text.h"
#include "io/release_signature.h"
#include "log/log.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "update/cipher.h"
#include "update/messages.h"

namespace {

bool hasNameNoCase(const XmlNode* node, const char* name) {
    return equalsNoCase(std::string(node->name(), node->name_size()), name);
}

std::string attributeValue(const XmlAttribute* attribute) {
    return std::string(attribute->value(), attribute->value_size());
}

// Why Windows would not store a file or directory of this name where it appears to, or null.
const char* componentProblem(const std::string& component) {
    if (component == "..") {
        return "parent directory component";
    }
    if (hasControlByte(component)) {
        return "control character";
    }
    for (char c : component) {
        if (std::strchr("<>:\"|?*", c) != nullptr) {
            return "reserved character";
        }
    }
    if (!component.empty() && component != "." &&
        (component.back() == '.' || component.back() == ' ')) {
        return "trailing dot or space";
    }
    std::string stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    std::string lower = lowerAscii(stem);
    for (const char* device : kDevices) {
        if (lower == device) {
            return "device name";
        }
    }
    if (lower.size() == 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
        lower[3] >= '0' && lower[3] <= '9') {
        return "device name";
    }
    return nullptr;
}

// The first component of `path` that names a directory ("" and "." name none), or `name`
// when it has none: what the target's place directly under the base directory is called.
std::string topComponent(const std::string& path, const std::string& name) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            return component;
        }
        start = end + 1;
    }
    return name;
}

// Reads a size and a sha256 attribute (`prefix` + "size", `prefix` + "sha256") into `size` and
// `sha256`; why they cannot be used, or null. Both or neither: one without the other can check
// nothing.
const char* readSizeAndDigest(const XmlNode* element, const std::string& prefix,
                              std::uint64_t& size, std::string& sha256) {
    const XmlAttribute* sizeAttribute = firstAttribute(element, (prefix + "size").c_str());
    const XmlAttribute* digestAttribute = firstAttribute(element, (prefix + "sha256").c_str());
    if (sizeAttribute == nullptr && digestAttribute == nullptr) {
        return nullptr;
    }
    if (sizeAttribute == nullptr || digestAttribute == nullptr) {
        return prefix.empty() ? "size and sha256 come together"
                              : "target-size and target-sha256 come together";
    }
    if (!readUnsignedDecimal(attributeValue(sizeAttribute), size)) {
        return prefix.empty() ? "size is not a byte count" : "target-size is not a byte count";
    }
    const std::string digest = attributeValue(digestAttribute);
    if (digest.size() != 64 || !isLowerHex(digest)) {
        return prefix.empty() ? "sha256 is not 64 lower-case hex digits"
                              : "target-sha256 is not 64 lower-case hex digits";
    }
    sha256 = digest;
    return nullptr;
}

// The package's digest and the content's.
const char* readDigest(const XmlNode* element, ManifestEntry& entry) {
    if (const char* problem = readSizeAndDigest(element, "", entry.size, entry.sha256)) {
        return problem;
    }
    return readSizeAndDigest(element, "target-", entry.targetSize, entry.targetSha256);
}

// Reads one "patch" element; why it cannot be used, or null.
const char* readPatch(const XmlNode* element, ManifestPatch& patch) {
    const XmlAttribute* base = firstAttribute(element, "base-sha256");
    const XmlAttribute* object = firstAttribute(element, "object");
    if (base == nullptr || object == nullptr || firstAttribute(element, "size") == nullptr) {
        return "a patch states base-sha256, object, size and sha256";
    }
    patch.baseSha256 = attributeValue(base);
    if (patch.baseSha256.size() != 64 || !isLowerHex(patch.baseSha256)) {
        return "base-sha256 is not 64 lower-case hex digits";
    }
    patch.object = attributeValue(object);
    if (const char* problem = objectNameProblem(patch.object)) {
        return problem;
    }
    return readSizeAndDigest(element, "", patch.size, patch.sha256);
}

// The entry's patches; the unusable ones are left out, each with a log line.
void readPatches(const XmlNode* element, ManifestEntry& entry) {
    for (const XmlNode* child = firstChildNoCase(element, "patch"); child != nullptr;
         child = nextSiblingNoCase(child, "patch")) {
        ManifestPatch patch;
        const char* problem = entry.hasTargetDigest()
                                  ? readPatch(child, patch)
                                  : "the entry states no target-sha256 to check its result with";
        if (problem != nullptr) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Manifest patch element of name=\"%s\" left out: %s",
                     entry.name.c_str(), problem);
            continue;
        }
        entry.patches.push_back(patch);
    }
}

// Reads the root's serial and expires; false when one is present but unreadable.
bool readStamp(const XmlNode* root, ReleaseStamp& stamp) {
    if (const XmlAttribute* serial = firstAttribute(root, "serial")) {
        if (!readUnsignedDecimal(attributeValue(serial), stamp.serial)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Manifest serial \"%s\" is not a number",
                     attributeValue(serial).c_str());
            return false;
        }
        stamp.hasSerial = true;
    }
    if (const XmlAttribute* expires = firstAttribute(root, "expires")) {
        if (!parseUtcTime(attributeValue(expires), stamp.expires)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Manifest expires \"%s\" is not a UTC time",
                     attributeValue(expires).c_str());
            return false;
        }
        stamp.hasExpires = true;
    }
    return true;
}

// Whether Windows may give one of the updater's own names ("autoupdate.*") this short (8.3)
// name: "AUTOUP~1.STA", "AUTOUP~12", or the hashed form "AU3F2A~1.SER" it uses once a few
// such names share their first letters. Any 8.3 name whose stem ends in '~' and digits and
// begins with "au" qualifies, whatever its extension.
bool mayBeUpdaterShortName(const std::string& component) {
    const std::size_t dot = component.find('.');
    const std::string stem = lowerAscii(component.substr(0, dot));
    const std::size_t tilde = stem.rfind('~');
    if (stem.size() > 8 || stem.compare(0, 2, "au") != 0 || tilde == std::string::npos ||
        tilde + 1 == stem.size()) {
        return false;
    }
    if (dot != std::string::npos &&
        (component.size() - dot - 1 > 3 || component.find('.', dot + 1) != std::string::npos)) {
        return false;
    }
    for (std::size_t i = tilde + 1; i < stem.size(); ++i) {
        if (stem[i] < '0' || stem[i] > '9') {
            return false;
        }
    }
    return true;
}

bool isManifestRoot(const XmlNode* root) {
    return root != nullptr && root->name_size() == 5 && std::memcmp(root->name(), "s3ver", 5) == 0;
}

}  // namespace

bool readVersion(const char* text, std::int32_t* version) {
    std::int64_t value = readDecimal(text);
    if (value > INT32_MAX || value < INT32_MIN) {
        return false;
    }
    *version = static_cast<std::int32_t>(value);
    return true;
}

const char* entryProblem(const ManifestEntry& entry) {
    if (hasControlByte(entry.name)) {
        return "control character in name";
    }
    return entryPathProblem(entry.file, entry.path);
}

const char* entryPathProblem(const std::string& file, const std::string& path) {
    if (hasControlByte(file)) {
        return "control character in file";
    }
    const std::string name = baseName(file);
    if (name.empty() || name == "." || name == "..") {
        return "file has no name";
    }
    if (name.find('/') != std::string::npos) {
        return "file name holds a separator";
    }
    if (const char* problem = componentProblem(name)) {
        return problem;
    }
    const std::string top = topComponent(path, name);
    if (equalsNoCase(top, STAGING_FOLDER_NAME)) {
        return "the updater's staging folder";
    }
    if (equalsNoCase(top, ACCEPTED_SERIAL_NAME)) {
        return "the updater's accepted serial";
    }
    if (equalsNoCase(top, UPDATE_LOCK_NAME)) {
        return "the updater's lock";
    }
    if (equalsNoCase(top, INSTALLED_DIGESTS_NAME)) {
        return "the updater's installed digests";
    }
    if (equalsNoCase(top, KEPT_RELEASE_NAME)) {
        return "the updater's kept release";
    }
    if (mayBeUpdaterShortName(top)) {
        return "a short name the updater's own files may have";
    }
    if (path.empty()) {
        return nullptr;
    }
    if (path[0] == '/' || path[0] == '\\') {
        return "absolute path";
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (const char* problem = componentProblem(path.substr(start, end - start))) {
            return problem;
        }
        start = end + 1;
    }
    return nullptr;
}

const char* objectNameProblem(const std::string& object) {
    if (object.empty()) {
        return "empty object name";
    }
    if (object[0] == '/') {
        return "absolute object name";
    }
    if (object.find('\\') != std::string::npos) {
        return "'\\' in an object name";
    }
    if (hasControlByte(object)) {
        return "control character in an object name";
    }
    const std::string padded = "/" + object + "/";
    if (padded.find("//") != std::string::npos || padded.find("/./") != std::string::npos ||
        padded.find("/../") != std::string::npos) {
        return "empty, '.' or '..' component in an object name";
    }
    return nullptr;
}

void parseManifest(const XmlDocument& document, ManifestList& list) {
    const XmlNode* root = document.first_node();
    if (!isManifestRoot(root)) {
        return;
    }
    const XmlNode* programe = root->first_node();
    if (programe == nullptr || !hasNameNoCase(programe, "programe")) {
        return;
    }
    for (const XmlNode* element = firstChildNoCase(programe, "file"); element != nullptr;
         element = nextSiblingNoCase(element, "file")) {
        const XmlAttribute* name = firstAttribute(element, "name");
        const XmlAttribute* ver = firstAttribute(element, "ver");
        const XmlAttribute* file = firstAttribute(element, "file");
        if (name == nullptr || ver == nullptr || file == nullptr) {
            continue;
        }
        ManifestEntry entry;
        entry.name = attributeValue(name);
        entry.file = lowerAscii(attributeValue(file));
        entry.init = firstAttribute(element, "init") != nullptr;
        if (const XmlAttribute* path = firstAttribute(element, "path")) {
            entry.path = lowerAscii(attributeValue(path));
        }
        if (hasControlByte(entry.name)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR,
                     "Manifest file element file=\"%s\" skipped: control character in name",
                     entry.file.c_str());
            continue;
        }
        if (!readVersion(ver->value(), &entry.version)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR,
                     "Manifest file element name=\"%s\" skipped: ver \"%s\" out of range",
                     entry.name.c_str(), ver->value());
            continue;
        }
        if (const char* problem = entryPathProblem(entry.file, entry.path)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR,
                     "Manifest file element name=\"%s\" file=\"%s\" path=\"%s\" skipped: %s",
                     entry.name.c_str(), entry.file.c_str(), entry.path.c_str(), problem);
            continue;
        }
        if (const char* problem = readDigest(element, entry)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Manifest file element name=\"%s\" skipped: %s",
                     entry.name.c_str(), problem);
            continue;
        }
        if (const XmlAttribute* object = firstAttribute(element, "object")) {
            entry.object = attributeValue(object);
            if (const char* problem = objectNameProblem(entry.object)) {
                LogPrint(LOG_CAT_MAIN, LOG_ERR,
                         "Manifest file element name=\"%s\" skipped: object: %s",
                         entry.name.c_str(), problem);
                continue;
            }
        }
        readPatches(element, entry);
        list.push_back(entry);
    }
}

bool parseManifestText(char* text, std::size_t length, ManifestList& list, ReleaseStamp* stamp) {
    XmlDocument document;
    if (!parseDocument(document, text, length, "s3ver.dat")) {
        return false;
    }
    if (stamp != nullptr && isManifestRoot(document.first_node()) &&
        !readStamp(document.first_node(), *stamp)) {
        return false;
    }
    parseManifest(document, list);
    return true;
}

void readLocalManifest(const std::string& path, ManifestList& list) {
    VFile file;
    if (!file.open(path, VFILE_READ)) {
        return;
    }
    std::uint8_t header[MANIFEST_HEADER_SIZE];
    if (file.read(MANIFEST_HEADER_SIZE, header) < MANIFEST_HEADER_SIZE) {
        return;
    }
    const std::uint64_t magic = getLittleEndian(header, 2);
    const auto length = static_cast<std::uint32_t>(getLittleEndian(header + 4, 4));
    const std::uint64_t writing = getLittleEndian(header + 8, 2);
    if (magic != MANIFEST_MAGIC || writing != 0) {
        return;
    }
    if (length > MANIFEST_MAX_PAYLOAD) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Local manifest %s: payload of %u bytes is too large",
                 path.c_str(), static_cast<unsigned>(length));
        return;
    }
    // Grown piece by piece, so that a damaged length never allocates more than the file holds.
    const std::size_t kPiece = 65536;
    std::vector<char> buffer;
    while (buffer.size() < length) {
        const std::size_t at = buffer.size();
        const std::size_t piece = std::min<std::size_t>(kPiece, length - at);
        buffer.resize(at + piece);
        if (file.read(static_cast<int>(piece), &buffer[at]) < static_cast<int>(piece)) {
            return;
        }
    }
    file.close();
    buffer.push_back(0);
    CEncryptClient cipher;
    cipher.decrypt(reinterpret_cast<std::uint8_t*>(buffer.data()),
                   static_cast<std::int32_t>(length));
    parseManifestText(buffer.data(), length, list);
}

std::string printManifest(const ManifestList& list, ManifestForm form, const ReleaseStamp* stamp) {
    XmlDocument document;
    XmlNode* root = document.allocate_node(rapidxml::node_element, "s3ver");
    XmlNode* programe = document.allocate_node(rapidxml::node_element, "programe");
    document.append_node(root);
    root->append_node(programe);
    auto addAttribute = [&document](XmlNode* node, const char* name, const std::string& value) {
        const char* copy = document.allocate_string(value.c_str(), value.size() + 1);
        node->append_attribute(
            document.allocate_attribute(name, copy, std::strlen(name), value.size()));
    };
    if (stamp != nullptr && stamp->hasSerial) {
        addAttribute(root, "serial", std::to_string(stamp->serial));
    }
    if (stamp != nullptr && stamp->hasExpires) {
        addAttribute(root, "expires", formatUtcTime(stamp->expires));
    }
    for (const ManifestEntry& entry : list) {
        XmlNode* element = document.allocate_node(rapidxml::node_element, "file");
        addAttribute(element, "ver", formatString("%d", entry.version));
        addAttribute(element, "name", entry.name);
        addAttribute(element, "file", entry.file);
        if (!entry.path.empty()) {
            addAttribute(element, "path", entry.path);
        }
        if (form == MANIFEST_SERVER_FORM && entry.init) {
            addAttribute(element, "init", "1");
        }
        if (form == MANIFEST_SERVER_FORM && entry.hasDigest()) {
            addAttribute(element, "size", std::to_string(entry.size));
            addAttribute(element, "sha256", entry.sha256);
        }
        if (form == MANIFEST_SERVER_FORM && entry.hasTargetDigest()) {
            addAttribute(element, "target-size", std::to_string(entry.targetSize));
            addAttribute(element, "target-sha256", entry.targetSha256);
        }
        if (form == MANIFEST_SERVER_FORM && !entry.object.empty()) {
            addAttribute(element, "object", entry.object);
        }
        for (std::size_t i = 0; form == MANIFEST_SERVER_FORM && i < entry.patches.size(); ++i) {
            const ManifestPatch& patch = entry.patches[i];
            XmlNode* child = document.allocate_node(rapidxml::node_element, "patch");
            addAttribute(child, "base-sha256", patch.baseSha256);
            addAttribute(child, "object", patch.object);
            addAttribute(child, "size", std::to_string(patch.size));
            addAttribute(child, "sha256", patch.sha256);
            element->append_node(child);
        }
        programe->append_node(element);
    }
    std::string text;
    document.print(text);
    return text;
}

bool writeLocalManifest(const std::string& path, const ManifestList& list, std::string& errorText) {
    std::string text = printManifest(list, MANIFEST_LOCAL_FORM);
    if (text.size() > MANIFEST_MAX_PAYLOAD) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Local manifest of %u bytes exceeds the buffer",
                 static_cast<unsigned>(text.size()));
        errorText = MSG_MANIFEST_WRITE_ERROR;
        platform::setLastFileError({platform::FILE_ERROR_OTHER, 0});
        return false;
    }
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    CEncryptClient cipher;
    cipher.encrypt(reinterpret_cast<std::uint8_t*>(&text[0]), &length);

    std::uint8_t header[MANIFEST_HEADER_SIZE] = {};
    putLittleEndian(header, MANIFEST_MAGIC, 2);
    putLittleEndian(header + 4, static_cast<std::uint32_t>(length), 4);
    header[8] = 1;

    VFile file;
    if (!file.open(path, VFILE_WRITE | VFILE_OWN)) {
        errorText = MSG_MANIFEST_CREATE_ERROR;
        return false;
    }
    // The finished flag goes in only once the payload is on the disk.
    bool written = file.writeAll(header, MANIFEST_HEADER_SIZE) &&
                   file.writeAll(text.data(), length) && file.flush();
    if (written) {
        header[8] = 0;
        file.rewind();
        written = file.writeAll(header, MANIFEST_HEADER_SIZE) && file.flush();
    }
    if (!file.close() || !written) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Write local manifest %s err", path.c_str());
        errorText = MSG_MANIFEST_WRITE_ERROR;
        return false;
    }
    return true;
}

namespace {

// Each name's first entry in `list`, by name.
std::unordered_map<std::string, std::size_t> indexByName(const ManifestList& list) {
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        index.emplace(list[i].name, i);
    }
    return index;
}

// Whether something the program may have installed is at the target: a file, or a link a
// player put there. A directory or nothing is no installed file.
bool isInstalled(const std::string& target) {
    const platform::PathKind kind = platform::pathKind(target);
    return kind == platform::PATH_FILE || kind == platform::PATH_LINK;
}

}  // namespace

ManifestList selectUpdates(const std::string& baseDir, const ManifestList& local,
                           const ManifestList& remote) {
    const std::unordered_map<std::string, std::size_t> known = indexByName(local);
    ManifestList selected;
    for (const ManifestEntry& entry : remote) {
        const auto found = known.find(entry.name);
        if (found == known.end() || !isInstalled(installTarget(baseDir, entry))) {
            selected.push_back(entry);
            continue;
        }
        const ManifestEntry& installed = local[found->second];
        // Other bytes under a version a player already has: the item is changed all the same.
        const bool otherBytes = installed.hasDigest() && entry.hasDigest() &&
                                (installed.sha256 != entry.sha256 || installed.size != entry.size);
        if (entry.version > installed.version || otherBytes) {
            selected.push_back(entry);
        }
    }
    return selected;
}

void readInstalledDigests(const std::string& path, ManifestList& local) {
    std::string text;
    if (platform::pathKind(path) != platform::PATH_FILE ||
        !readFileText(path, MANIFEST_MAX_PAYLOAD, text)) {
        return;
    }
    std::unordered_map<std::string, std::size_t> index = indexByName(local);
    std::vector<std::pair<std::size_t, ManifestEntry>> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            break;  // cut by a kill while it was written aside: never renamed into place
        }
        std::vector<std::string> fields;
        splitAll(fields, "\t", text.substr(start, end - start) + "\t");
        ManifestEntry digest;
        if (fields.size() != 5 ||
            !readDigestFields(fields[0], fields[1], digest.size, digest.sha256, false) ||
            !readDigestFields(fields[2], fields[3], digest.targetSize, digest.targetSha256, true) ||
            hasControlByte(fields[4])) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Installed digests %s do not read, not used",
                     path.c_str());
            return;
        }
        const auto entry = index.find(fields[4]);
        if (entry != index.end()) {
            found.emplace_back(entry->second, digest);
        }
        start = end + 1;
    }
    for (const auto& item : found) {
        ManifestEntry& entry = local[item.first];
        entry.size = item.second.size;
        entry.sha256 = item.second.sha256;
        entry.targetSize = item.second.targetSize;
        entry.targetSha256 = item.second.targetSha256;
    }
}

std::string digestFields(const ManifestEntry& entry) {
    return std::to_string(entry.size) + "\t" + entry.sha256 + "\t" +
           (entry.hasTargetDigest() ? std::to_string(entry.targetSize) : "") + "\t" +
           entry.targetSha256;
}

bool readDigestFields(const std::string& sizeText, const std::string& digestText,
                      std::uint64_t& size, std::string& sha256, bool optional) {
    if (optional && sizeText.empty() && digestText.empty()) {
        return true;
    }
    if (!readUnsignedDecimal(sizeText, size) || digestText.size() != 64 ||
        !isLowerHex(digestText)) {
        return false;
    }
    sha256 = digestText;
    return true;
}

bool writeInstalledDigests(const std::string& path, const ManifestList& list) {
    std::string text;
    for (const ManifestEntry& entry : list) {
        if (entry.hasDigest()) {
            text += digestFields(entry) + "\t" + entry.name + "\n";
        }
    }
    return replaceOwnFile(path, text);
}

const ManifestPatch* choosePatch(const ManifestEntry& remote, const ManifestEntry& installed) {
    const ManifestPatch* chosen = nullptr;
    if (!installed.hasTargetDigest() || !remote.hasDigest()) {
        return chosen;
    }
    for (const ManifestPatch& patch : remote.patches) {
        if (patch.baseSha256 == installed.targetSha256 && patch.size < remote.size &&
            (chosen == nullptr || patch.size < chosen->size)) {
            chosen = &patch;
        }
    }
    return chosen;
}

std::string installTarget(const std::string& baseDir, const ManifestEntry& entry) {
    if (entry.path.empty()) {
        return baseDir + baseName(entry.file);
    }
    std::string target = baseDir + entry.path;
    if (entry.path.back() != '/' && entry.path.back() != '\\') {
        target += '/';
    }
    return target + baseName(entry.file);
}

void dropEntries(ManifestList& local, const ManifestList& dropped) {
    if (dropped.empty()) {
        return;
    }
    const std::unordered_map<std::string, std::size_t> names = indexByName(dropped);
    ManifestList kept;
    kept.reserve(local.size());
    for (ManifestEntry& entry : local) {
        if (names.count(entry.name) == 0) {
            kept.push_back(std::move(entry));
        }
    }
    local.swap(kept);
}

void mergeEntries(ManifestList& local, const ManifestList& entries) {
    std::unordered_map<std::string, std::size_t> index = indexByName(local);
    for (const ManifestEntry& entry : entries) {
        const auto placed = index.emplace(entry.name, local.size());
        if (placed.second) {
            local.push_back(entry);
        } else {
            local[placed.first->second] = entry;
        }
    }
}

std::string baseName(const std::string& text) {
    std::size_t separator = text.rfind('\\');
    if (separator == std::string::npos) {
        separator = text.rfind('/');
    }
    if (separator == std::string::npos) {
        return text;
    }
    return text.substr(separator + 1);
}

void normalizePath(std::string& text) {
    // A UNC path keeps its leading pair: "\\server\share" names a share, "/server" does not.
    const bool unc = text.size() >= 2 && (text[0] == '/' || text[0] == '\\') &&
                     (text[1] == '/' || text[1] == '\\');
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::size_t found;
    while ((found = text.find("//")) != std::string::npos) {
        text.erase(found, 1);
    }
    if (unc) {
        text.insert(0, "/");
    }
}
