#include "io/package.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "LzmaDec.h"
#include "core/little_endian.h"
#include "io/file.h"
#include "io/lzma_heap.h"

namespace {

void* heapAlloc(void*, std::size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}
void heapFree(void*, void* address) {
    std::free(address);
}

const int kInputBufferSize = 65536;

struct Header {
    std::uint8_t bytes[PACKAGE_HEADER_SIZE];
    std::uint64_t stated;
    std::uint32_t dictionary;  // the SDK's minimum applied
};

// Inputs may hand out fewer bytes than asked for before their end.
int readUpTo(PackageInput& input, std::uint8_t* buffer, int size) {
    int done = 0;
    while (done < size) {
        const int got = input.read(buffer + done, size - done);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// The header is checked whole before anything is allocated or created for the content.
PackageResult readHeader(PackageInput& input, std::uint64_t maxSize, Header& header) {
    const int got = readUpTo(input, header.bytes, PACKAGE_HEADER_SIZE);
    if (got < 0) {
        return PACKAGE_UNREADABLE;
    }
    CLzmaProps properties;
    if (got != PACKAGE_HEADER_SIZE ||
        LzmaProps_Decode(&properties, header.bytes, LZMA_PROPS_SIZE) != SZ_OK) {
        return PACKAGE_DAMAGED;
    }
    header.stated = getLittleEndian(header.bytes + 5, 8);
    header.dictionary = properties.dicSize;
    return header.stated >= maxSize ? PACKAGE_DAMAGED : PACKAGE_UNPACKED;
}

class Decoder {
public:
    Decoder() { LzmaDec_Construct(&state_); }
    ~Decoder() { LzmaDec_FreeProbs(&state_, &g_lzmaHeap); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    PackageResult allocate(const Header& header) {
        const SRes result =
            LzmaDec_AllocateProbs(&state_, header.bytes, LZMA_PROPS_SIZE, &g_lzmaHeap);
        if (result == SZ_OK) {
            return PACKAGE_UNPACKED;
        }
        return result == SZ_ERROR_MEM ? PACKAGE_NO_MEMORY : PACKAGE_DAMAGED;
    }

    // The one decode loop. The window serves as the decoder's dictionary and wraps when it is
    // smaller than the content; each piece decoded into it goes to the sink before the window
    // comes round to it again. The last piece is decoded to end exactly at the stated size, so
    // that a stream longer than stated (without an end marker there) is refused.
    PackageResult run(PackageInput& input, std::uint64_t stated, std::uint8_t* window,
                      std::size_t windowSize, PackageSink& sink) {
        state_.dic = window;
        state_.dicBufSize = windowSize;
        LzmaDec_Init(&state_);
        std::vector<std::uint8_t> buffer(kInputBufferSize);
        std::size_t inputPos = 0;
        std::size_t inputSize = 0;
        std::uint64_t left = stated;
        for (;;) {
            if (inputPos == inputSize) {
                const int got = input.read(buffer.data(), kInputBufferSize);
                if (got < 0) {
                    return PACKAGE_UNREADABLE;
                }
                inputPos = 0;
                inputSize = static_cast<std::size_t>(got);
            }
            if (state_.dicPos == windowSize) {
                state_.dicPos = 0;
            }
            SizeT limit = windowSize;
            ELzmaFinishMode finish = LZMA_FINISH_ANY;
            if (left <= windowSize - state_.dicPos) {
                limit = state_.dicPos + static_cast<SizeT>(left);
                finish = LZMA_FINISH_END;
            }
            const SizeT start = state_.dicPos;
            SizeT consumed = inputSize - inputPos;
            ELzmaStatus status;
            const SRes result = LzmaDec_DecodeToDic(&state_, limit, buffer.data() + inputPos,
                                                    &consumed, finish, &status);
            inputPos += consumed;
            if (result != SZ_OK) {
                return PACKAGE_DAMAGED;
            }
            const SizeT produced = state_.dicPos - start;
            if (produced != 0 && !sink.write(window + start, produced)) {
                return PACKAGE_WRITE_FAILED;
            }
            left -= produced;
            if (left == 0) {
                return PACKAGE_UNPACKED;
            }
            if (consumed == 0 && produced == 0) {
                return PACKAGE_DAMAGED;
            }
        }
    }

private:
    CLzmaDec state_;
};

// Reads the stream from its readPos on; its content is never changed.
class StreamInput : public PackageInput {
public:
    explicit StreamInput(MemStream* stream) : stream_(stream) {}

    int read(std::uint8_t* buffer, int capacity) override {
        const std::uint32_t left = stream_->size() - stream_->readPos();
        const std::uint32_t count = std::min(left, static_cast<std::uint32_t>(capacity));
        if (count != 0) {
            stream_->read(count, buffer);
        }
        if (stream_->readPos() == stream_->size()) {
            stream_->state = STREAM_END;
        }
        return static_cast<int>(count);
    }

private:
    MemStream* stream_;
};

// For unpackPackage, whose window is the output itself: every piece is in place already.
class InPlace : public PackageSink {
public:
    bool begin(std::uint64_t) override { return true; }
    bool write(const std::uint8_t*, std::size_t) override { return true; }
};

class FileInput : public PackageInput {
public:
    bool open(const std::string& path) { return file_.open(path, VFILE_READ); }

    int read(std::uint8_t* buffer, int capacity) override {
        const std::int64_t got = file_.read(capacity, buffer);
        return file_.failed() ? -1 : static_cast<int>(got);
    }

private:
    VFile file_;
};

}  // namespace

ISzAlloc g_lzmaHeap = {heapAlloc, heapFree};

bool PackageFileSink::begin(std::uint64_t) {
    return file_.open(path_, VFILE_WRITE | VFILE_OWN);
}

bool PackageFileSink::write(const std::uint8_t* data, std::size_t size) {
    return file_.writeAll(data, static_cast<std::int64_t>(size));
}

// A full disk may show only when the runtime pushes out its buffer, at the sync or at the close.
bool PackageFileSink::finish() {
    const bool synced = file_.sync();
    return file_.close() && synced;
}

RefPtr<MemStream> unpackPackage(RefPtr<MemStream> input) {
    // The header is taken from the start, whatever readPos the caller left.
    if (!input || !input->seekRead(0)) {
        return RefPtr<MemStream>();
    }
    StreamInput reader(input.get());
    Header header;
    if (readHeader(reader, PACKAGE_MAX_SIZE, header) != PACKAGE_UNPACKED ||
        header.stated > UINT32_MAX) {
        return RefPtr<MemStream>();
    }
    const auto size = static_cast<std::uint32_t>(header.stated);
    RefPtr<MemStream> output = MemStream::create(size);
    Decoder decoder;
    InPlace inPlace;
    if (!output || decoder.allocate(header) != PACKAGE_UNPACKED ||
        decoder.run(reader, size, output->data(), size, inPlace) != PACKAGE_UNPACKED) {
        return RefPtr<MemStream>();
    }
    // The decoder wrote the content in place; move writePos to its end through the stream's
    // own interface (a one-byte write of the last byte, since seekWrite stops before size).
    if (size != 0) {
        std::uint8_t last = output->data()[size - 1];
        output->seekWrite(size - 1);
        output->write(1, &last);
    }
    return output;
}

PackageResult unpackPackageTo(PackageInput& input, PackageSink& sink, std::uint64_t maxSize) {
    Header header;
    PackageResult result = readHeader(input, maxSize, header);
    if (result != PACKAGE_UNPACKED) {
        return result;
    }
    // Distances are checked against the header's dictionary size, and no match reaches before
    // the content's start: a window of the smaller of the two holds every byte a match can
    // copy. One byte at least, so that an empty content has a window too.
    const auto windowSize = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(header.dictionary, header.stated)));
    std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[windowSize]);
    if (!window) {
        return PACKAGE_NO_MEMORY;
    }
    Decoder decoder;
    result = decoder.allocate(header);
    if (result != PACKAGE_UNPACKED) {
        return result;
    }
    if (!sink.begin(header.stated)) {
        return PACKAGE_TARGET_UNCREATABLE;
    }
    return decoder.run(input, header.stated, window.get(), windowSize, sink);
}

PackageResult unpackPackageFile(const std::string& packagePath, PackageSink& sink,
                                std::uint64_t maxSize) {
    FileInput input;
    if (!input.open(packagePath)) {
        return PACKAGE_UNREADABLE;
    }
    return unpackPackageTo(input, sink, maxSize);
}

PackageResult unpackPackageFile(const std::string& packagePath, const std::string& targetPath) {
    PackageFileSink sink(targetPath);
    const PackageResult result = unpackPackageFile(packagePath, sink);
    if (result == PACKAGE_UNPACKED && !sink.finish()) {
        return PACKAGE_WRITE_FAILED;
    }
    return result;
}
