// Pure decode time of a set of packages: reads every package file into memory first, then
// times unpackPackage over all of them (best of the rounds), as the update run does after
// its downloads. Prints "decode_seconds <best> largest_content <bytes>".
//   decode_bench [--rounds N] package...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/file.h"
#include "io/package.h"

int main(int argc, char** argv) {
    int rounds = 3;
    std::vector<RefPtr<MemStream>> packages;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            continue;
        }
        int size = fileSize(argv[i]);
        VFile file;
        RefPtr<MemStream> data =
            size > 0 ? MemStream::create(static_cast<std::uint32_t>(size)) : nullptr;
        if (!data || !file.open(argv[i], VFILE_READ) || file.read(size, data->data()) != size) {
            std::fprintf(stderr, "decode_bench: cannot read %s\n", argv[i]);
            return 1;
        }
        data->seekWrite(static_cast<std::uint32_t>(size));
        packages.push_back(data);
    }
    double best = 0;
    std::uint32_t largest = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (RefPtr<MemStream>& package : packages) {
            RefPtr<MemStream> content = unpackPackage(package);
            if (!content) {
                std::fprintf(stderr, "decode_bench: a package does not unpack\n");
                return 1;
            }
            if (content->size() > largest) {
                largest = content->size();
            }
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r == 0 || seconds < best) {
            best = seconds;
        }
    }
    std::printf("decode_seconds %.3f largest_content %u\n", best, largest);
    return 0;
}
