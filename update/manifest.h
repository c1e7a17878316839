// The version manifest: the list of installable items, read from the server's XML and from the
// enciphered local file "s3ver.dat", compared, merged and written back. Free functions without
// shared state; a list belongs to the thread that uses it. Reading never fails loudly: a
// missing or damaged local file gives an empty list. Entries whose path or file would land
// outside the base directory, or on a name Windows treats specially, are skipped with a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/xml.h"

struct ManifestEntry {
    ManifestEntry() : version(0), init(false), size(0), targetSize(0) {}

    std::int32_t version;
    std::string name;  // identity, compared byte for byte
    std::string file;  // package location under the server's base path, lower case
    std::string path;  // directory under the base directory, lower case; empty for the base
    bool init;         // the installed file is a plug-in to initialise
    // The package's length and SHA-256 (64 lower-case hex digits) when the server's manifest
    // states them; sha256 is empty when it does not. For an installed item, those of the
    // package it was installed from, kept in the installed digests file (the local manifest
    // file never holds them); empty when that is not known.
    std::uint64_t size;
    std::string sha256;
    // The length and SHA-256 of the content the package unpacks to, the installed file's bytes,
    // when the server's manifest states them ("target-size", "target-sha256"); empty when not.
    std::uint64_t targetSize;
    std::string targetSha256;

    bool hasDigest() const { return !sha256.empty(); }
    bool hasTargetDigest() const { return !targetSha256.empty(); }
};

// What the root element of a signed release carries: `serial`, a number that grows with every
// release of the channel, and `expires`, the time after which the release is refused.
struct ReleaseStamp {
    ReleaseStamp() : hasSerial(false), serial(0), hasExpires(false), expires(0) {}

    bool hasSerial;
    std::uint64_t serial;
    bool hasExpires;
    std::int64_t expires;  // seconds since 1970-01-01 00:00 UTC
};

typedef std::vector<ManifestEntry> ManifestList;

const char LOCAL_MANIFEST_NAME[] = "s3ver.dat";
// The update's own folder under the installation directory (update/staging.h); no item may
// install into it.
const char STAGING_FOLDER_NAME[] = "autoupdate.staging";
// The file under the installation directory that holds the highest release serial the
// installation has accepted (update/signing.h); no item may install over it.
const char ACCEPTED_SERIAL_NAME[] = "autoupdate.serial";
// The file under the installation directory whose lock every update of the installation holds
// (platform/file_lock.h); no item may install over it.
const char UPDATE_LOCK_NAME[] = "autoupdate.lock";
// The file beside the local manifest that keeps the last release manifest taken
// (update/kept_release.h); no item may install over it.
const char KEPT_RELEASE_NAME[] = "autoupdate.release";
// The file beside the local manifest that holds the size and SHA-256 of the package each item
// was installed from (readInstalledDigests); no item may install over it.
const char INSTALLED_DIGESTS_NAME[] = "autoupdate.digests";
const std::uint16_t MANIFEST_MAGIC = 0x0915;
const int MANIFEST_HEADER_SIZE = 74;

// The largest payload read or written: far above any real installation's (100,000 items take
// a few MiB), a bound only against a damaged header.
const std::uint32_t MANIFEST_MAX_PAYLOAD = 256u << 20;

// Appends the entries of a parsed manifest ("s3ver" / "programe" / "file" elements). An entry
// with only one of size and sha256 (or of target-size and target-sha256), or an unreadable one,
// is skipped with a log line.
void parseManifest(const XmlDocument& document, ManifestList& list);

// Parses a manifest text in place and appends its entries; false (list unchanged, error
// logged) when the text is not well-formed XML, or when `stamp` is given and the root's serial
// or expires is present but unreadable. `stamp`, when given, receives the root's attributes.
bool parseManifestText(char* text, std::size_t length, ManifestList& list,
                       ReleaseStamp* stamp = nullptr);

// Fills `list` from the local manifest file at `path`; leaves it empty when the file is
// missing, short, foreign, unfinished (writing = 1) or states a payload above
// MANIFEST_MAX_PAYLOAD. Memory follows the bytes actually present, not the stated length.
void readLocalManifest(const std::string& path, ManifestList& list);

// Puts the installed digests kept in the file at `path` into the entries of `local` by name.
// A missing file gives none; a file with a line that does not read as digestFields TAB name (a
// name an entry may have) gives none either, with a log line.
void readInstalledDigests(const std::string& path, ManifestList& local);
// The digests of an entry as the installed digests file and the journal keep them: size TAB
// sha256 TAB target size TAB target sha256, the last two empty when not known.
std::string digestFields(const ManifestEntry& entry);
// Reads a size and a sha256 as digestFields writes them; `optional` takes both empty (nothing
// known). False when they do not read.
bool readDigestFields(const std::string& sizeText, const std::string& digestText,
                      std::uint64_t& size, std::string& sha256, bool optional);
// Writes the digests of the entries of `list` that have them as the installed digests file at
// `path`, on the disk in one step when it returns (replaceOwnFile). False when it cannot be
// written.
bool writeInstalledDigests(const std::string& path, const ManifestList& list);

// Which manifest printManifest writes: the server's carries init, size and sha256, the local
// file never does.
enum ManifestForm { MANIFEST_LOCAL_FORM, MANIFEST_SERVER_FORM };

// The manifest as XML text, one "file" element per entry with the attributes ver, name, file,
// then path when it is not empty, and in the server's form init="1" when set, size and sha256
// and target-size and target-sha256 when known. A `stamp` puts serial and expires (when set) on the
// root element.
std::string printManifest(const ManifestList& list, ManifestForm form,
                          const ReleaseStamp* stamp = nullptr);

// Writes `list` as the local manifest file (printManifest without init). Every write, the
// flush and the close are checked: on failure (a full disk included) returns false with the
// GBK error text in `errorText`; a manifest above MANIFEST_MAX_PAYLOAD fails before the file is
// touched.
bool writeLocalManifest(const std::string& path, const ManifestList& list, std::string& errorText);

// Copies of the remote entries to download: new names, missing installed files, higher
// versions, and packages of other bytes than the one the item was installed from (both digests
// known), whatever the versions say. `baseDir` ends with a separator. Whether a file is
// installed is told by what is at its place (platform::pathKind), without opening it. Time:
// O(n log n) in the entries.
ManifestList selectUpdates(const std::string& baseDir, const ManifestList& local,
                           const ManifestList& remote);

// Where `entry` is installed under `baseDir` (which ends with a separator).
std::string installTarget(const std::string& baseDir, const ManifestEntry& entry);

// Folds installed entries into the local list, in order: each replaces the first entry of the
// same name, or is appended. One pass with an index by name.
void mergeEntries(ManifestList& local, const ManifestList& entries);
// Removes from `local` every entry whose name one of `dropped` has.
void dropEntries(ManifestList& local, const ManifestList& dropped);

// The version as a manifest's "ver" reads (as atoi reads it); false when it does not fit 32
// signed bits.
bool readVersion(const char* text, std::int32_t* version);
// Why the client refuses an entry whatever its origin: a control byte in its name, or the
// problem of its file and path (entryPathProblem); null when it is safe to take.
const char* entryProblem(const ManifestEntry& entry);

// The text after the last '\' (or, without any, after the last '/'); the whole text when it
// has neither.
std::string baseName(const std::string& text);

// Turns every '\' into '/' and collapses "//" until none is left, except that a path that
// begins with two separators (a UNC path) keeps "//" at its start.
void normalizePath(std::string& text);

// Why the client refuses an entry with these `file` and `path` values (already lower case),
// or null when they are safe to install. The updater's own names directly under the
// installation directory are refused, and so are the short (8.3) names Windows may give them.
const char* entryPathProblem(const std::string& file, const std::string& path);
