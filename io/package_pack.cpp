#include "io/package.h"

#include "LzmaEnc.h"
#include "core/little_endian.h"
#include "io/file.h"
#include "io/lzma_heap.h"

namespace {

// The packages' settings, for both ways of packing: equal settings give equal packages.
CLzmaEncProps packageProperties(std::uint64_t size) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.reduceSize = size < UINT32_MAX ? static_cast<UInt32>(size) : UINT32_MAX;
    props.numThreads = 1;
    LzmaEncProps_Normalize(&props);
    return props;
}

// Hands the encoder exactly `left` bytes of the source, then makes sure that the source ends
// there: a file that grows or shrinks while it is packed would not match its stated size.
struct SourceReader {
    ISeqInStream vtable;
    VFile* file;
    std::uint64_t left;
    bool failed;
};

SRes readSource(void* object, void* buffer, std::size_t* size) {
    auto* reader = static_cast<SourceReader*>(object);
    if (reader->left == 0) {
        std::uint8_t extra;
        *size = 0;
        if (reader->file->read(1, &extra) != 0 || reader->file->failed()) {
            reader->failed = true;
            return SZ_ERROR_READ;
        }
        return SZ_OK;
    }
    const std::uint64_t want = *size < reader->left ? *size : reader->left;
    const std::int64_t got = reader->file->read(static_cast<std::int64_t>(want), buffer);
    if (got != static_cast<std::int64_t>(want)) {
        reader->failed = true;
        *size = 0;
        return SZ_ERROR_READ;
    }
    reader->left -= want;
    *size = static_cast<std::size_t>(want);
    return SZ_OK;
}

struct PackageWriter {
    ISeqOutStream vtable;
    VFile* file;
    bool failed;
};

std::size_t writePackage(void* object, const void* data, std::size_t size) {
    auto* writer = static_cast<PackageWriter*>(object);
    if (!writer->file->writeAll(data, static_cast<std::int64_t>(size))) {
        writer->failed = true;
        return 0;
    }
    return size;
}

struct EncoderGuard {
    CLzmaEncHandle encoder;
    ~EncoderGuard() {
        if (encoder != nullptr) {
            LzmaEnc_Destroy(encoder, &g_lzmaHeap, &g_lzmaHeap);
        }
    }
};

PackResult encode(VFile& source, std::uint64_t size, VFile& package) {
    EncoderGuard guard{LzmaEnc_Create(&g_lzmaHeap)};
    if (guard.encoder == nullptr) {
        return PACK_ENCODER_FAILED;
    }
    const CLzmaEncProps props = packageProperties(size);
    std::uint8_t header[PACKAGE_HEADER_SIZE];
    SizeT propsSize = LZMA_PROPS_SIZE;
    if (LzmaEnc_SetProps(guard.encoder, &props) != SZ_OK ||
        LzmaEnc_WriteProperties(guard.encoder, header, &propsSize) != SZ_OK ||
        propsSize != LZMA_PROPS_SIZE) {
        return PACK_ENCODER_FAILED;
    }
    putLittleEndian(header + 5, size, 8);
    if (!package.writeAll(header, PACKAGE_HEADER_SIZE)) {
        return PACK_WRITE_FAILED;
    }
    SourceReader reader = {{readSource}, &source, size, false};
    PackageWriter writer = {{writePackage}, &package, false};
    const SRes result = LzmaEnc_Encode(guard.encoder, &writer.vtable, &reader.vtable, nullptr,
                                       &g_lzmaHeap, &g_lzmaHeap);
    if (reader.failed) {
        return PACK_SOURCE_UNREADABLE;
    }
    if (writer.failed) {
        return PACK_WRITE_FAILED;
    }
    if (result != SZ_OK) {
        return PACK_ENCODER_FAILED;
    }
    // A full disk may show only when the runtime pushes out its buffer.
    const bool flushed = package.flush();
    return package.close() && flushed ? PACK_DONE : PACK_WRITE_FAILED;
}

}  // namespace

bool packPackage(const void* data, std::uint32_t size, std::string& out) {
    if (size >= PACKAGE_MAX_SIZE) {
        return false;
    }
    const CLzmaEncProps props = packageProperties(size);

    // Incompressible input grows by a few bytes per 64 KiB at most.
    SizeT capacity = static_cast<SizeT>(size) + size / 16 + 1024;
    out.assign(PACKAGE_HEADER_SIZE + capacity, '\0');
    auto* bytes = reinterpret_cast<Byte*>(&out[0]);
    SizeT propsSize = LZMA_PROPS_SIZE;
    SRes result = LzmaEncode(bytes + PACKAGE_HEADER_SIZE, &capacity, static_cast<const Byte*>(data),
                             size, &props, bytes, &propsSize, 0, nullptr, &g_lzmaHeap, &g_lzmaHeap);
    if (result != SZ_OK || propsSize != LZMA_PROPS_SIZE) {
        out.clear();
        return false;
    }
    putLittleEndian(bytes + 5, size, 8);
    out.resize(PACKAGE_HEADER_SIZE + capacity);
    return true;
}

PackResult packPackageFile(const std::string& sourcePath, std::uint64_t size,
                           const std::string& packagePath) {
    VFile source;
    if (!source.open(sourcePath, VFILE_READ)) {
        return PACK_SOURCE_UNREADABLE;
    }
    VFile package;
    if (!package.open(packagePath, VFILE_WRITE)) {
        return PACK_TARGET_UNCREATABLE;
    }
    return encode(source, size, package);
}
