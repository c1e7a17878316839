// libFuzzer target: unpackPackage on arbitrary package bytes, and the streaming unpack
// (unpackPackageTo, whose window wraps when the header's dictionary is smaller than the
// content) on the same bytes. A result must hold exactly the stated size, and both ways must
// accept the same packages with the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/package.h"
#include "tests/support/recording_sink.h"

namespace {

// The bytes in pieces of an odd size, so that reads end anywhere in the stream.
class BytesInput : public PackageInput {
public:
    BytesInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    int read(std::uint8_t* buffer, int capacity) override {
        std::size_t count = left_ < 4093 ? left_ : 4093;
        if (count > static_cast<std::size_t>(capacity)) {
            count = static_cast<std::size_t>(capacity);
        }
        std::memcpy(buffer, data_, count);
        data_ += count;
        left_ -= count;
        return static_cast<int>(count);
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RefPtr<MemStream> input = MemStream::create(static_cast<std::uint32_t>(size));
    if (!input || !input->write(static_cast<std::uint32_t>(size), data)) {
        return 0;
    }
    RefPtr<MemStream> output = unpackPackage(input);
    if (output) {
        std::uint32_t stated = 0;
        for (int i = 0; i < 4; ++i) {
            stated |= static_cast<std::uint32_t>(data[5 + i]) << (8 * i);
        }
        if (output->size() != stated || output->writePos() != stated) {
            std::abort();
        }
    }
    BytesInput bytes(data, size);
    RecordingSink sink;
    const PackageResult result = unpackPackageTo(bytes, sink);
    if ((result == PACKAGE_UNPACKED) != static_cast<bool>(output)) {
        std::abort();
    }
    if (output && (sink.content.size() != output->size() ||
                   std::memcmp(sink.content.data(), output->data(), output->size()) != 0)) {
        std::abort();
    }
    return 0;
}
