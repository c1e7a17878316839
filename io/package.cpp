#include "io/package.h"

#include <cstdlib>
#include <vector>

#include "LzmaDec.h"
#include "core/little_endian.h"
#include "io/lzma_heap.h"

namespace {

void* heapAlloc(void*, std::size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}
void heapFree(void*, void* address) {
    std::free(address);
}

const std::size_t kInputBufferSize = 65536;

// Input adapter: reads the package stream from its readPos, never failing; 0 bytes at the end.
struct PackageReader {
    ISeqInStream vtable;
    MemStream* stream;
};

SRes readPackage(void* object, void* buffer, std::size_t* size) {
    MemStream* stream = static_cast<PackageReader*>(object)->stream;
    std::size_t left = stream->size() - stream->readPos();
    std::size_t count = *size < left ? *size : left;
    if (count != 0) {
        stream->read(static_cast<std::uint32_t>(count), buffer);
    }
    if (stream->readPos() == stream->size()) {
        stream->state = STREAM_END;
    }
    *size = count;
    return SZ_OK;
}

struct ProbsGuard {
    CLzmaDec* decoder;
    ~ProbsGuard() { LzmaDec_FreeProbs(decoder, &g_lzmaHeap); }
};

// Decodes the stream into `output`, whose buffer serves as the decoder's dictionary: the
// whole content is held anyway, so no second window of the header's dictionary size is
// needed, and every match distance is checked against the bytes already produced.
bool decode(PackageReader& reader, MemStream* output) {
    std::uint8_t header[PACKAGE_HEADER_SIZE];
    std::size_t got = sizeof header;
    readPackage(&reader, header, &got);
    if (got != sizeof header) {
        return false;
    }
    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    if (LzmaDec_AllocateProbs(&decoder, header, LZMA_PROPS_SIZE, &g_lzmaHeap) != SZ_OK) {
        return false;
    }
    ProbsGuard guard{&decoder};
    const SizeT size = output->size();
    decoder.dic = output->data();
    decoder.dicBufSize = size;
    LzmaDec_Init(&decoder);

    std::vector<std::uint8_t> input(kInputBufferSize);
    std::size_t inputPos = 0;
    std::size_t inputSize = 0;
    for (;;) {
        if (inputPos == inputSize) {
            inputSize = input.size();
            readPackage(&reader, input.data(), &inputSize);
            inputPos = 0;
        }
        SizeT consumed = inputSize - inputPos;
        const SizeT before = decoder.dicPos;
        ELzmaStatus status;
        SRes result = LzmaDec_DecodeToDic(&decoder, size, input.data() + inputPos, &consumed,
                                          LZMA_FINISH_END, &status);
        inputPos += consumed;
        if (result != SZ_OK) {
            return false;
        }
        if (decoder.dicPos == size) {
            return true;
        }
        if (consumed == 0 && decoder.dicPos == before) {
            return false;
        }
    }
}

}  // namespace

ISzAlloc g_lzmaHeap = {heapAlloc, heapFree};

RefPtr<MemStream> unpackPackage(RefPtr<MemStream> input) {
    // The header is taken from the start, where the decoder reads it too, whatever readPos
    // the caller left.
    std::uint8_t header[PACKAGE_HEADER_SIZE];
    if (!input || !input->seekRead(0) || !input->read(PACKAGE_HEADER_SIZE, header)) {
        return RefPtr<MemStream>();
    }
    const std::uint64_t stated = getLittleEndian(header + 5, 8);
    if (stated >= PACKAGE_MAX_SIZE) {
        return RefPtr<MemStream>();
    }
    const auto low = static_cast<std::uint32_t>(stated);
    input->seekRead(0);
    RefPtr<MemStream> output = MemStream::create(low);
    if (!output) {
        return RefPtr<MemStream>();
    }
    PackageReader reader = {{readPackage}, input.get()};
    if (!decode(reader, output.get())) {
        return RefPtr<MemStream>();
    }
    // The decoder wrote the content in place; move writePos to its end through the stream's
    // own interface (a one-byte write of the last byte, since seekWrite stops before size).
    if (low != 0) {
        std::uint8_t last = output->data()[low - 1];
        output->seekWrite(low - 1);
        output->write(1, &last);
    }
    return output;
}
