// Patches of an item: VCDIFF deltas from its older contents in the tree to its content, made by
// Debian's xdelta3 (run as a program) the way io/vcdiff.h decodes them, packed as packages and
// kept in the object store when they are well below the whole package. A patch is checked with
// this project's decoder before it is kept. Every patch made, kept or not, is remembered in the
// channel folder (PatchMemo), so that none is made twice. Failures are results, said as notes:
// an item without its patches is still served whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/publish/publish.h"
#include "tools/publish/store.h"
#include "update/manifest.h"

// The memo's name in the channel folder. Names beginning with '.' are never releases.
const char PATCH_MEMO_NAME[] = ".publish-patches";
// The program that encodes the deltas, looked up in the PATH.
const char DELTA_ENCODER[] = "xdelta3";

// Whether a patch of `patchSize` bytes is worth publishing beside a whole package of
// `packageSize` bytes: below 60% of it.
bool patchWorthKeeping(std::uint64_t patchSize, std::uint64_t packageSize);

// The older contents of `entry`'s name to make its patches from, out of `versions` (the name's
// contents in the tree): up to `count` contents of the highest versions below the entry's own,
// newest first, each content once (players of those versions have one of them installed),
// leaving out the entry's own content and empty ones (nothing to copy from). Contents of one
// version come in the order of `versions`.
std::vector<StoredContent> choosePatchBases(const std::vector<StoredContent>& versions,
                                            const ManifestEntry& entry, unsigned count);

// The arguments of xdelta3 that encode `target` against `base` (of `baseSize` bytes) into
// `delta`: its best matching (-9) without its own compression of short strings (-N: the
// patch's LZMA packing does better with those bytes as they are), no application header, no
// secondary compressor, no external decompression of the inputs, its Adler-32 checksum on,
// target windows of DELTA_MAX_WINDOW (one window is what a client holds), a source window as
// large as the base (512 KiB to 256 MiB; memory of the encoder only: the decoder reads the
// source where each copy points).
std::vector<std::string> deltaEncoderArguments(const std::string& base, std::uint64_t baseSize,
                                               const std::string& target, const std::string& delta);

// The patches made for a channel, by base and target content: the patch's size and SHA-256.
// The file holds one line per patch, "base-sha256 target-sha256 size sha256", in byte order.
// Thread-safe.
class PatchMemo {
public:
    // Reads the memo of `channel`; a missing file is an empty memo. False when the file does
    // not read (the memo is then empty).
    bool read(const std::string& channel);
    // Writes the memo aside, puts it on the disk and renames it over the old one. False when it
    // cannot be written.
    bool write(const std::string& channel) const;

    bool empty() const;
    bool find(const std::string& base, const std::string& target, StoredObject& patch) const;
    void add(const std::string& base, const std::string& target, const StoredObject& patch);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::string>> patches_;
};

// What became of one patch.
enum PatchOutcome {
    PATCH_MADE,       // made now and kept in the store
    PATCH_REUSED,     // made before (the memo) and in the store
    PATCH_TOO_LARGE,  // not worth keeping (now or before)
    PATCH_NONE        // not made: the encoder is missing or failed, or the patch did not check
};

// Makes patches into one store; the temporary files go into `work` (a folder of the caller's,
// ending with a separator). May be shared by threads.
class PatchMaker {
public:
    PatchMaker(ObjectStore& store, PatchMemo& memo, const std::string& work)
        : store_(store), memo_(memo), work_(work) {}

    // The patch that rebuilds `entry`'s content (the file at `target`, as its target-size and
    // target-sha256 state) from `base`, beside a whole package of `entry.size` bytes; `patch`
    // is filled for PATCH_MADE and PATCH_REUSED. A missing encoder is said once.
    PatchOutcome make(const StoredContent& base, const std::string& target,
                      const ManifestEntry& entry, ManifestPatch& patch, const PublishSay& say);

private:
    PatchOutcome encode(const StoredContent& base, const std::string& target,
                        const ManifestEntry& entry, StoredObject& made, const PublishSay& say);

    ObjectStore& store_;
    PatchMemo& memo_;
    std::string work_;
    std::atomic<unsigned> next_{0};
    std::atomic<bool> missing_{false};
    std::once_flag saidMissing_;
};
