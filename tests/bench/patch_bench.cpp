// scripts/bench-patch: the two steps around a patch file.
//   patch_bench pack DELTA PATCH            packs the delta file as a package (packPackageFile)
//   patch_bench apply PATCH SOURCE TARGET   applyPatchFile; prints "<target bytes> <seconds>"
// Exits 1, with the reason on standard error, when a step fails. Its peak memory is measured
// from outside (GNU time).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/file.h"
#include "io/package.h"
#include "io/vcdiff.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "pack") == 0) {
        const std::int64_t size = fileSize(argv[2]);
        if (size < 0 ||
            packPackageFile(argv[2], static_cast<std::uint64_t>(size), argv[3]) != PACK_DONE) {
            std::fprintf(stderr, "patch_bench: cannot pack %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "apply") == 0) {
        const auto start = std::chrono::steady_clock::now();
        const DeltaStatus status = applyPatchFile(argv[2], argv[3], argv[4]);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (status.result != DELTA_APPLIED) {
            std::fprintf(stderr, "patch_bench: %s\n", status.reason);
            return 1;
        }
        std::printf("%lld %.3f\n", static_cast<long long>(fileSize(argv[4])), took.count());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: patch_bench pack DELTA PATCH | patch_bench apply PATCH SOURCE TARGET\n");
    return 2;
}
