// The update packages: one file compressed with LZMA in the LZMA-Alone container (13-byte
// header: properties, dictionary size, 64-bit uncompressed size; then the stream). Unpacking
// runs one decoder for every destination: a stream in memory, a file, or any PackageSink.
// Re-entrant; inputs, sinks and files belong to the calling thread while a call runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ref.h"
#include "core/stream.h"
#include "io/file.h"

#ifndef AU_MAX_FILE_SIZE
#error \
    "AU_MAX_FILE_SIZE comes with au_io (io/CMakeLists.txt, from the MAX_FILE_SIZE cache variable)"
#endif

// Packages whose stated size is this or more are refused before anything is allocated; the
// build's MAX_FILE_SIZE (16,000,000 unless a release raises it).
const std::uint64_t PACKAGE_MAX_SIZE = AU_MAX_FILE_SIZE;
const int PACKAGE_HEADER_SIZE = 13;

// A new stream holding exactly the stated number of unpacked bytes (writePos at its end), or
// null when the header is short, the stated size is at or above PACKAGE_MAX_SIZE or beyond
// 32 bits, the properties are invalid, or the data is corrupt or ends early. Reads the input
// from its start and moves its readPos; its content is not changed. Bytes after the stated
// size are never read. Memory: the output, the decoder's probability tables and one 64 KiB
// input buffer; the header's dictionary size allocates nothing, since the output is the
// decoder's dictionary.
RefPtr<MemStream> unpackPackage(RefPtr<MemStream> input);

// What a streaming unpack came to.
enum PackageResult {
    PACKAGE_UNPACKED,            // the sink (the target) took exactly the stated content
    PACKAGE_DAMAGED,             // refused: short or invalid header, stated size at or above
                                 // the limit, corrupt data, or the package ends early
    PACKAGE_NO_MEMORY,           // the decoder's window or tables could not be allocated
    PACKAGE_UNREADABLE,          // the package cannot be opened, or a read of it fails
    PACKAGE_TARGET_UNCREATABLE,  // the target cannot be created (the sink refused to begin)
    PACKAGE_WRITE_FAILED         // a write, the flush or the close of the target failed (a full
                                 // disk), or the sink refused bytes
};

// Where a package's bytes come from, in order.
class PackageInput {
public:
    // Reads up to `capacity` bytes: the count, 0 at the end, negative on a read error.
    virtual int read(std::uint8_t* buffer, int capacity) = 0;

protected:
    ~PackageInput() = default;
};

// What PackageSink::begin is given by a producer whose format states no size in advance (the
// target of a delta, io/vcdiff.h).
const std::uint64_t PACKAGE_SIZE_UNKNOWN = UINT64_MAX;

// Where the unpacked content goes, in order and in pieces of at most the decoder's window.
class PackageSink {
public:
    // Called once the header is accepted and the decoder allocated, before any content, with
    // the stated size (or PACKAGE_SIZE_UNKNOWN); false ends the unpack with
    // PACKAGE_TARGET_UNCREATABLE.
    virtual bool begin(std::uint64_t size) = 0;
    // The next `size` bytes of content (valid during the call only); false ends the unpack with
    // PACKAGE_WRITE_FAILED.
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;

protected:
    ~PackageSink() = default;
};

// A sink into the file at `path`, a file of the program's own (VFILE_OWN: whatever is at the
// name is replaced, never written through) created by begin(); every write is checked. The owner
// calls finish() after the last byte, and removes the file after a failure.
class PackageFileSink : public PackageSink {
public:
    explicit PackageFileSink(const std::string& path) : path_(path) {}

    bool begin(std::uint64_t size) override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    // Syncs and closes the file; false when either fails (a full disk may show only there).
    bool finish();

private:
    std::string path_;
    VFile file_;
};

// Unpacks the package that `input` gives into `sink`, refusing stated sizes at or above
// `maxSize`. Memory: the decoder's window of the header's dictionary size, at most the stated
// size (the SDK's minimum of 4 KiB below that), its probability tables and one 64 KiB input
// buffer, whatever the content's size. Input after the stated size is never decoded.
PackageResult unpackPackageTo(PackageInput& input, PackageSink& sink,
                              std::uint64_t maxSize = PACKAGE_MAX_SIZE);

// The same with the package read from the file at `packagePath` (PACKAGE_UNREADABLE when it
// cannot be opened or read).
PackageResult unpackPackageFile(const std::string& packagePath, PackageSink& sink,
                                std::uint64_t maxSize = PACKAGE_MAX_SIZE);

// Unpacks the file at `packagePath` into the file at `targetPath`, a file of the caller's own
// (VFILE_OWN: a file or link at the name is replaced, never followed) created only once the
// header is accepted, and on the disk when the call returns; every write, the sync and the close
// are checked. After
// PACKAGE_DAMAGED, PACKAGE_UNREADABLE or PACKAGE_WRITE_FAILED the target may hold part of the
// content: the caller removes it. An empty content gives an empty target. Memory as
// unpackPackageTo's; limit PACKAGE_MAX_SIZE.
PackageResult unpackPackageFile(const std::string& packagePath, const std::string& targetPath);

// Packs `size` bytes into an LZMA-Alone package (level 5, dictionary fitted to the size, no end
// marker) that states its real size, replacing `out`. The same input always gives the same
// bytes. False when the encoder fails (memory) or the size is at or above PACKAGE_MAX_SIZE.
// Used by the publisher and the tests; the updater itself never packs.
bool packPackage(const void* data, std::uint32_t size, std::string& out);

// What a streaming pack came to.
enum PackResult {
    PACK_DONE,
    PACK_SOURCE_UNREADABLE,   // the source cannot be opened or read, or holds other than `size`
                              // bytes
    PACK_ENCODER_FAILED,      // the encoder failed (memory for its window and tables)
    PACK_TARGET_UNCREATABLE,  // the package file cannot be created
    PACK_WRITE_FAILED         // a write, the flush or the close of the package failed
};

// Packs the `size` bytes of the file at `sourcePath` into a package file at `packagePath`,
// byte for byte the package that packPackage gives for the same content, for any size (no
// limit; sizes beyond 32 bits get level 5's whole dictionary). After a failure the package
// file may exist, incomplete: the caller removes it. Memory: the encoder's window and match
// finder, fitted to the size as packPackage's and at most level 5's (about 200 MiB), and
// fixed buffers.
PackResult packPackageFile(const std::string& sourcePath, std::uint64_t size,
                           const std::string& packagePath);
