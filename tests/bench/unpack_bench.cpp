// scripts/bench: unpacks each package given on the command line `--rounds` times (default 5)
// and prints one line per package: "<path> <package bytes> <content bytes> <best seconds>",
// then "peak <kB at start> <kB at the end>": the process's peak resident size where the system
// reports it (/proc/self/status), else "peak ? ?". Exits 1 when a package cannot be used.
// With `--to DIR` (scripts/bench-package-file) each package stays a file and is unpacked with
// unpackPackageFile into a file in DIR, removed after each round.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/file.h"
#include "io/package.h"
#include "platform/dir.h"

namespace {

// Reads the file straight into the stream, so that the package is held once.
RefPtr<MemStream> load(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return RefPtr<MemStream>();
    }
    RefPtr<MemStream> stream;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long size = std::ftell(file);
        std::rewind(file);
        if (size >= 0) {
            stream = MemStream::create(static_cast<std::uint32_t>(size));
        }
        if (stream && std::fread(stream->data(), 1, stream->size(), file) != stream->size()) {
            stream.reset();
        }
    }
    std::fclose(file);
    return stream;
}

std::string peakKilobytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return "?";
    }
    char line[256];
    std::string value = "?";
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            value = std::to_string(std::atol(line + 6));
        }
    }
    std::fclose(status);
    return value;
}

// One unpack: the content's size, or -1 when the package does not unpack.
std::int64_t unpackOnce(const char* path, const RefPtr<MemStream>& package,
                        const std::string& target) {
    if (target.empty()) {
        RefPtr<MemStream> out = unpackPackage(package);
        return out ? static_cast<std::int64_t>(out->size()) : -1;
    }
    if (unpackPackageFile(path, target) != PACKAGE_UNPACKED) {
        return -1;
    }
    const std::int64_t size = fileSize(target);
    platform::deleteFile(target);
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string startPeak = peakKilobytes();
    int rounds = 5;
    std::string targetDir;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
            targetDir = argv[++i];
        } else {
            paths.push_back(argv[i]);
        }
    }
    const std::string target = targetDir.empty() ? "" : targetDir + "/unpack_bench.out";
    for (const char* path : paths) {
        // Unpacking from the file, the package is never held in memory.
        RefPtr<MemStream> package = target.empty() ? load(path) : RefPtr<MemStream>();
        const std::int64_t packageSize = fileSize(path);
        if (packageSize < 0 || (target.empty() && !package)) {
            std::fprintf(stderr, "unpack_bench: cannot read %s\n", path);
            return 1;
        }
        double best = 0;
        std::int64_t content = 0;
        for (int round = 0; round < rounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            content = unpackOnce(path, package, target);
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (content < 0) {
                std::fprintf(stderr, "unpack_bench: %s does not unpack\n", path);
                return 1;
            }
            if (round == 0 || took.count() < best) {
                best = took.count();
            }
        }
        std::printf("%s %lld %lld %.6f\n", path, static_cast<long long>(packageSize),
                    static_cast<long long>(content), best);
    }
    std::printf("peak %s %s\n", startPeak.c_str(), peakKilobytes().c_str());
    return 0;
}
