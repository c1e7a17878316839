// How long and how often the engine asks the update server: each read (and the connect) of an
// attempt waits at most the time-out, and a transient failure starts the next attempt at once.
#pragma once

#include <cstdint>

#include "io/package.h"

// The configuration document: the program has nothing to do without it, so it keeps asking.
const std::int32_t CONFIG_FETCH_TIMEOUT_MS = 10000;
const std::uint32_t CONFIG_FETCH_ATTEMPTS = 999;

// The server's version manifest.
const std::int32_t MANIFEST_FETCH_TIMEOUT_MS = 5000;
const std::uint32_t MANIFEST_FETCH_ATTEMPTS = 10;

// Each package; an interrupted transfer resumes where it stopped.
const std::int32_t PACKAGE_FETCH_TIMEOUT_MS = 10000;
const std::uint32_t PACKAGE_FETCH_ATTEMPTS = 999;
// The longest package taken: the largest content, plus what compression can add to content
// that does not compress (a few parts in a thousand) and the header, with room to spare.
const std::uint64_t PACKAGE_MAX_DOWNLOAD = PACKAGE_MAX_SIZE + PACKAGE_MAX_SIZE / 16 + (1u << 20);
