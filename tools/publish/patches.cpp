#include "tools/publish/patches.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

#include "core/text.h"
#include "io/file.h"
#include "io/package.h"
#include "io/vcdiff.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/process.h"

namespace {

// The encoder's source window: a power of two that holds the whole base where it can, from
// xdelta3's smallest to 256 MiB. Its memory (about twice the window) and its time setting the
// window up follow the window, not the file.
const std::uint64_t kMinSourceWindow = 512u << 10;
const std::uint64_t kMaxSourceWindow = 256u << 20;

// Removes the temporary files of one patch, whatever became of it.
class WorkFiles {
public:
    WorkFiles(const std::string& work, unsigned id)
        : base(work + std::to_string(id) + ".base"),
          delta(work + std::to_string(id) + ".delta"),
          patch(work + std::to_string(id) + ".patch") {}
    ~WorkFiles() {
        for (const std::string* path : {&base, &delta, &patch}) {
            platform::deleteFile(*path);
        }
    }

    const std::string base;
    const std::string delta;
    const std::string patch;
};

}  // namespace

bool patchWorthKeeping(std::uint64_t patchSize, std::uint64_t packageSize) {
    // 5 * patchSize < 3 * packageSize, without overflow: below the ceiling of 3/5 of it.
    return patchSize < packageSize / 5 * 3 + (packageSize % 5 * 3 + 4) / 5;
}

std::vector<StoredContent> choosePatchBases(const std::vector<StoredContent>& versions,
                                            const ManifestEntry& entry, unsigned count) {
    std::vector<StoredContent> older;
    for (const StoredContent& content : versions) {
        if (content.version < entry.version && content.targetSize != 0 &&
            content.targetSha256 != entry.targetSha256) {
            older.push_back(content);
        }
    }
    std::stable_sort(
        older.begin(), older.end(),
        [](const StoredContent& a, const StoredContent& b) { return a.version > b.version; });
    std::vector<StoredContent> bases;
    std::set<std::string> seen;
    for (const StoredContent& content : older) {
        if (bases.size() < count && seen.insert(content.targetSha256).second) {
            bases.push_back(content);
        }
    }
    return bases;
}

std::vector<std::string> deltaEncoderArguments(const std::string& base, std::uint64_t baseSize,
                                               const std::string& target,
                                               const std::string& delta) {
    std::uint64_t window = kMinSourceWindow;
    while (window < baseSize && window < kMaxSourceWindow) {
        window *= 2;
    }
    std::vector<std::string> arguments = {"-e", "-f", "-q", "-9", "-N", "-A", "-S", "none", "-D"};
    const std::string windowsAndFiles[] = {
        "-W", std::to_string(DELTA_MAX_WINDOW), "-B", std::to_string(window), "-s", base, target,
        delta};
    arguments.insert(arguments.end(), std::begin(windowsAndFiles), std::end(windowsAndFiles));
    return arguments;
}

bool PatchMemo::read(const std::string& channel) {
    patches_.clear();
    const std::string path = channel + PATCH_MEMO_NAME;
    if (fileSize(path) < 0) {
        return true;
    }
    std::string text;
    if (!readFileText(path, INT64_MAX, text)) {
        return false;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::vector<std::string> fields;
        splitAll(fields, " ", text.substr(start, end - start) + " ");
        std::uint64_t size = 0;
        if (end == std::string::npos || fields.size() != 4 || fields[0].size() != 64 ||
            !isLowerHex(fields[0]) || fields[1].size() != 64 || !isLowerHex(fields[1]) ||
            !readUnsignedDecimal(fields[2], size) || fields[3].size() != 64 ||
            !isLowerHex(fields[3])) {
            patches_.clear();
            return false;
        }
        patches_[{fields[0], fields[1]}] = {size, fields[3]};
        start = end + 1;
    }
    return true;
}

bool PatchMemo::write(const std::string& channel) const {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& patch : patches_) {
            text += patch.first.first + " " + patch.first.second + " " +
                    std::to_string(patch.second.first) + " " + patch.second.second + "\n";
        }
    }
    const std::string path = channel + PATCH_MEMO_NAME;
    const std::string aside = path + ".new";
    std::FILE* file = platform::fileOpen(aside, "wb");
    if (file != nullptr && writeSyncedAndClose(file, text) &&
        platform::renameReplacing(aside, path)) {
        return true;
    }
    platform::deleteFile(aside);
    return false;
}

bool PatchMemo::empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return patches_.empty();
}

bool PatchMemo::find(const std::string& base, const std::string& target,
                     StoredObject& patch) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = patches_.find({base, target});
    if (found == patches_.end()) {
        return false;
    }
    patch.size = found->second.first;
    patch.sha256 = found->second.second;
    patch.name = objectName(patch.sha256);
    return true;
}

void PatchMemo::add(const std::string& base, const std::string& target, const StoredObject& patch) {
    std::lock_guard<std::mutex> lock(mutex_);
    patches_[{base, target}] = {patch.size, patch.sha256};
}

PatchOutcome PatchMaker::make(const StoredContent& base, const std::string& target,
                              const ManifestEntry& entry, ManifestPatch& patch,
                              const PublishSay& say) {
    StoredObject made;
    PatchOutcome outcome = PATCH_REUSED;
    const bool known = memo_.find(base.targetSha256, entry.targetSha256, made);
    if (known && !patchWorthKeeping(made.size, entry.size)) {
        return PATCH_TOO_LARGE;
    }
    if (!known || !store_.has(made.name, made.size)) {
        outcome = encode(base, target, entry, made, say);
        if (outcome != PATCH_MADE) {
            return outcome;
        }
    }
    patch.baseSha256 = base.targetSha256;
    patch.object = made.name;
    patch.size = made.size;
    patch.sha256 = made.sha256;
    return outcome;
}

PatchOutcome PatchMaker::encode(const StoredContent& base, const std::string& target,
                                const ManifestEntry& entry, StoredObject& made,
                                const PublishSay& say) {
    if (missing_) {
        return PATCH_NONE;
    }
    const std::string what = entry.name + " from its content " + base.targetSha256.substr(0, 12);
    WorkFiles files(work_, next_++);
    PackageFileSink unpacked(files.base);
    if (unpackPackageFile(base.package, unpacked, UINT64_MAX) != PACKAGE_UNPACKED ||
        !unpacked.finish()) {
        say("note: no patch of " + what + ": " + base.package + " does not unpack");
        return PATCH_NONE;
    }
    int code = 0;
    if (!platform::processRun(
            DELTA_ENCODER, deltaEncoderArguments(files.base, base.targetSize, target, files.delta),
            code)) {
        missing_ = true;
        std::call_once(saidMissing_, [&] {
            say(std::string("note: ") + DELTA_ENCODER +
                " cannot be started (Debian's package xdelta3): the items are served without "
                "patches");
        });
        return PATCH_NONE;
    }
    const std::int64_t deltaSize = fileSize(files.delta);
    if (code != 0 || deltaSize < 0) {
        say("note: no patch of " + what + ": " + DELTA_ENCODER + " failed (exit code " +
            std::to_string(code) + ")");
        return PATCH_NONE;
    }
    if (packPackageFile(files.delta, static_cast<std::uint64_t>(deltaSize), files.patch) !=
        PACK_DONE) {
        say("note: no patch of " + what + ": its delta cannot be packed");
        return PATCH_NONE;
    }
    // What a client will do with it: rebuild the content from the base, window by window.
    DigestSink rebuilt;
    const DeltaStatus status =
        applyPatchFile(files.patch, files.base, rebuilt, entry.targetSize + 1);
    if (status.result != DELTA_APPLIED || rebuilt.written != entry.targetSize ||
        rebuilt.finish() != entry.targetSha256) {
        say("note: no patch of " + what + ": it does not rebuild the content" +
            (status.result != DELTA_APPLIED ? std::string(" (") + status.reason + ")" : ""));
        return PATCH_NONE;
    }
    if (!fileDigest(files.patch, made.size, made.sha256)) {
        say("note: no patch of " + what + ": it cannot be read back");
        return PATCH_NONE;
    }
    made.name = objectName(made.sha256);
    memo_.add(base.targetSha256, entry.targetSha256, made);
    if (!patchWorthKeeping(made.size, entry.size)) {
        return PATCH_TOO_LARGE;
    }
    if (!store_.put(files.patch, true, made)) {
        say("note: no patch of " + what + ": it cannot be placed in the store");
        return PATCH_NONE;
    }
    return PATCH_MADE;
}
