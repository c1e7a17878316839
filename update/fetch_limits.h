// How long and how often the engine asks the update server: each read (and the connect) of an
// attempt waits at most the time-out, and a transient failure starts the next attempt at once.
#pragma once

#include <cstdint>

// The configuration document: the program has nothing to do without it, so it keeps asking.
const std::int32_t CONFIG_FETCH_TIMEOUT_MS = 10000;
const std::uint32_t CONFIG_FETCH_ATTEMPTS = 999;

// The server's version manifest.
const std::int32_t MANIFEST_FETCH_TIMEOUT_MS = 5000;
const std::uint32_t MANIFEST_FETCH_ATTEMPTS = 10;

// Each package; an interrupted transfer resumes where it stopped.
const std::int32_t PACKAGE_FETCH_TIMEOUT_MS = 10000;
const std::uint32_t PACKAGE_FETCH_ATTEMPTS = 999;
