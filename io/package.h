// Unpacking of the update packages: one file compressed with LZMA in the LZMA-Alone container
// (13-byte header: properties, dictionary size, 64-bit uncompressed size; then the stream).
// Re-entrant; the input stream belongs to the calling thread while it runs.
#pragma once

#include <cstdint>
#include <string>

#include "core/ref.h"
#include "core/stream.h"

// Packages whose stated size is this or more are refused before anything is allocated.
const std::uint32_t PACKAGE_MAX_SIZE = 16000000;
const int PACKAGE_HEADER_SIZE = 13;

// A new stream holding exactly the stated number of unpacked bytes (writePos at its end), or
// null when the header is short, the stated size is at or above PACKAGE_MAX_SIZE or beyond
// 32 bits, the properties are invalid, or the data is corrupt or ends early. Reads the input
// from its start and moves its readPos; its content is not changed. Bytes after the stated
// size are never read. Memory: the output, the decoder's probability tables and one 64 KiB
// input buffer; the header's dictionary size allocates nothing, since the output is the
// decoder's dictionary.
RefPtr<MemStream> unpackPackage(RefPtr<MemStream> input);

// Packs `size` bytes into an LZMA-Alone package (level 5, dictionary fitted to the size, no end
// marker) that states its real size, replacing `out`. The same input always gives the same
// bytes. False when the encoder fails (memory) or the size is at or above PACKAGE_MAX_SIZE.
// Used by the publisher and the tests; the updater itself never packs.
bool packPackage(const void* data, std::uint32_t size, std::string& out);
