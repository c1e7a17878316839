// libFuzzer target: unpackPackage on arbitrary package bytes. A result must hold exactly the
// stated size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/package.h"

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
    return 0;
}
