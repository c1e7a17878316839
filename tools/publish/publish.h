// The publisher: turns a game directory into the update server's tree (config.xml naming the
// release, and per release the plain-XML "s3ver.dat" and one LZMA-Alone package per file),
// carrying versions over from the release that the tree's config.xml names. Single-threaded.
// Every message (notes, progress, refusals) goes through `say`; failures are results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "io/package.h"

struct PublishOptions {
    std::string gameDir;
    std::string outDir;
    std::string version;
    std::vector<std::string> initGlobs;                         // files to initialise as plug-ins
    std::vector<std::pair<std::string, std::string>> pathMaps;  // glob, install directory
    // Files of this size or more are refused: the limit of the clients the release is for.
    std::uint64_t maxFileSize = PACKAGE_MAX_SIZE;
};

struct PublishSummary {
    int items = 0;
    int unchanged = 0;
    int changed = 0;
    int added = 0;
    int removed = 0;
    std::uint64_t bytesIn = 0;   // content of every item
    std::uint64_t bytesOut = 0;  // packages of every item
};

typedef std::function<void(const std::string&)> PublishSay;

// Reads the command line (program name first); false with a message in `error`.
bool parsePublishArguments(int argc, const char* const* argv, PublishOptions& options,
                           std::string& error);

// Publishes one release. Checks every file first and writes nothing when any is refused; the
// tree's config.xml is switched to the new release only after the release is complete.
bool publishRelease(const PublishOptions& options, PublishSummary& summary, const PublishSay& say);

// '*' matches any run of bytes ('/' included), '?' one byte; ASCII letters match either case.
bool globMatch(const std::string& pattern, const std::string& text);

// The channel directory under the tree root, where config.xml and the releases live.
std::string channelDirectory(const std::string& outDir);
