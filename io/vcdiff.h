// Deltas in the VCDIFF format (RFC 3284): a target file rebuilt from a source file and a delta,
// as `xdelta3 -e -A -S none` writes them (with or without -n). Decodes the default code table
// only; windows copy from the source (VCD_SOURCE) or from their own target. The Adler-32
// checksum that xdelta3 adds to a window (bit 0x04 of its indicator) is verified, and an
// application header (bit 0x04 of the header's indicator) is skipped. A patch file is a delta
// packed as a package (io/package.h). Re-entrant: a decoder, its source and its sink belong to
// the calling thread while it runs. Results are DeltaStatus values, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/package.h"

// The longest target window taken (xdelta3's -W is at most this); a decoder holds one window.
const std::uint32_t DELTA_MAX_WINDOW = 16u << 20;
// The most bytes a window's three sections (data, instructions, addresses) may hold together;
// they are held whole while the window is rebuilt.
const std::uint32_t DELTA_MAX_SECTIONS = 24u << 20;
// The longest application header skipped.
const std::uint32_t DELTA_MAX_APP_HEADER = 65536;

enum DeltaResult {
    DELTA_APPLIED,             // the sink took the whole target
    DELTA_DAMAGED,             // not a delta, or malformed: cut short, unknown indicator bits, an
                               // address, a size or a count out of range, instructions that do not
                               // fill their window exactly; a target at or above the size limit; a
                               // patch file whose compression is damaged
    DELTA_UNSUPPORTED,         // a delta this decoder refuses: a secondary compressor, its own
                               // code table, VCD_TARGET windows, a window above DELTA_MAX_WINDOW or
                               // sections above DELTA_MAX_SECTIONS
    DELTA_WRONG_SOURCE,        // the source is shorter than a window's source segment, or a window
                               // rebuilt from the source fails its Adler-32: not the delta's source
    DELTA_SOURCE_UNREADABLE,   // the source cannot be opened or read
    DELTA_UNREADABLE,          // the patch file cannot be opened or read
    DELTA_NO_MEMORY,           // a window, its sections or the patch's decoder cannot be allocated
    DELTA_TARGET_UNCREATABLE,  // the sink refused to begin (the target file cannot be created)
    DELTA_WRITE_FAILED         // the sink refused bytes, or the target's flush or close failed
};

struct DeltaStatus {
    DeltaResult result;
    const char* reason;  // a static English text for the log; "" when applied
};

// The source of a delta, read at any offset; the decoder never holds more than one COPY's bytes.
class DeltaSource {
public:
    virtual std::uint64_t size() = 0;
    // Reads exactly `count` bytes at `offset` (within size()); false on a read error.
    virtual bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) = 0;

protected:
    ~DeltaSource() = default;
};

// A push decoder: it is the sink of the delta's bytes (the package decoder of a patch file feeds
// it as it decompresses), takes them in pieces of any size, and hands each rebuilt window to
// `target` in order. `target` is begun with PACKAGE_SIZE_UNKNOWN once the delta's header is
// accepted. A target that would reach `maxTargetSize` bytes is refused. Memory: one target window
// and its sections, as large as the delta states and within the bounds above, and fixed buffers.
class VcdiffDecoder : public PackageSink {
public:
    VcdiffDecoder(DeltaSource& source, PackageSink& target,
                  std::uint64_t maxTargetSize = PACKAGE_MAX_SIZE);

    // The delta stream's own size is not needed: always true.
    bool begin(std::uint64_t) override { return true; }
    // The next bytes of the delta; false once the delta has been refused (finish() tells why).
    bool write(const std::uint8_t* data, std::size_t size) override;
    // After the last byte: DELTA_APPLIED when the delta held a header and at least one window
    // and ended where a window ends; otherwise the first failure. The target was written by then.
    DeltaStatus finish();

private:
    enum Stage { FILE_HEADER, APP_HEADER, WINDOW_HEADER, SECTIONS, FAILED };
    enum Parse { PARSED, NEED_MORE, REFUSED };

    Parse parseFileHeader();
    Parse parseWindowHeader();
    bool rebuildWindow();
    bool copy(std::uint64_t address, std::uint32_t size, std::uint32_t at);
    bool fail(DeltaResult result, const char* reason);

    DeltaSource& source_;
    PackageSink& target_;
    std::uint64_t maxTargetSize_;
    Stage stage_ = FILE_HEADER;
    DeltaStatus failure_ = {DELTA_APPLIED, ""};
    // A header in the making: the file header up to the application header's length, or a
    // window's fields before its sections (at most 76 bytes with 10-byte integers).
    std::uint8_t head_[80];
    std::size_t headSize_ = 0;
    std::uint32_t skip_ = 0;  // application header bytes still to skip
    std::uint64_t written_ = 0;
    bool anyWindow_ = false;

    // The window being read.
    bool fromSource_ = false;
    bool checked_ = false;
    std::uint64_t segmentSize_ = 0;
    std::uint64_t segmentPosition_ = 0;
    std::uint32_t windowSize_ = 0;
    std::uint32_t dataSize_ = 0;
    std::uint32_t instructionsSize_ = 0;
    std::uint32_t addressesSize_ = 0;
    std::uint32_t checksum_ = 0;
    std::uint32_t sectionsHave_ = 0;

    std::unique_ptr<std::uint8_t[]> window_;
    std::uint32_t windowCapacity_ = 0;
    std::unique_ptr<std::uint8_t[]> sections_;
    std::uint32_t sectionsCapacity_ = 0;
};

// Rebuilds the target from `delta` (VCDIFF bytes, not packed) and a source in memory into
// `target` (replaced). For tests and fuzzing; limit as the decoder's.
DeltaStatus applyDelta(const std::uint8_t* delta, std::size_t deltaSize, const std::uint8_t* source,
                       std::size_t sourceSize, std::string& target,
                       std::uint64_t maxTargetSize = PACKAGE_MAX_SIZE);

// Rebuilds the file at `targetPath` (another file than the source) from the source file and the
// patch file (a delta packed as a package), through the package unpacker's file sink: the target
// is created or truncated once the delta's header is accepted, every write, the flush and the
// close are checked; the caller syncs it and removes it after a failure. The delta and the target
// are each limited as packages are (PACKAGE_MAX_SIZE). Memory: the package decoder's window (at
// most the patch's dictionary), one target window and its sections, and fixed buffers, whatever
// the files' sizes: under 64 MiB for patches whose dictionary is at most 16 MiB.
DeltaStatus applyPatchFile(const std::string& patchPath, const std::string& sourcePath,
                           const std::string& targetPath);
// The same into any sink, begun with PACKAGE_SIZE_UNKNOWN once the delta's header is accepted (the
// caller finishes it); a target that would reach `maxTargetSize` bytes is refused.
DeltaStatus applyPatchFile(const std::string& patchPath, const std::string& sourcePath,
                           PackageSink& target, std::uint64_t maxTargetSize);
