#include "io/package.h"

#include "LzmaEnc.h"
#include "core/little_endian.h"
#include "io/lzma_heap.h"

bool packPackage(const void* data, std::uint32_t size, std::string& out) {
    if (size >= PACKAGE_MAX_SIZE) {
        return false;
    }
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.reduceSize = size;
    props.numThreads = 1;
    LzmaEncProps_Normalize(&props);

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
