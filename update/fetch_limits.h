// How long and how often the engine asks the update server: each read (and the connect) of an
// attempt waits at most the time-out, so a transfer silent that long fails its attempt. After
// a transient failure the next attempt follows a pause that grows (VHttp's RetrySchedule: from
// 0.25-0.5 s, doubling, to 15-30 s), and a call ends at whichever comes first: its attempts
// used up, or a pause that would end more than 5 minutes after the call began or last received
// bytes of a body. So the configuration, asked up to 999 times, is given up after 5 minutes
// (some 25 attempts against a server that refuses connections); the manifest after its 10
// attempts, about 1.5 minutes of pauses; a package after 5 minutes without a byte.
#pragma once

#include <cstdint>

#include "io/package.h"

// The configuration document: the program has nothing to do without it, so it keeps asking.
const std::int32_t CONFIG_FETCH_TIMEOUT_MS = 10000;
const std::uint32_t CONFIG_FETCH_ATTEMPTS = 999;

// The server's version manifest.
const std::int32_t MANIFEST_FETCH_TIMEOUT_MS = 5000;
const std::uint32_t MANIFEST_FETCH_ATTEMPTS = 10;

// Package transfers at once, each on a connection of its own (the UPDATE_PARALLEL_TRANSFERS
// build setting).
const unsigned UPDATE_PARALLEL_TRANSFERS = AU_PARALLEL_TRANSFERS;

// Each package; an interrupted transfer resumes where it stopped.
const std::int32_t PACKAGE_FETCH_TIMEOUT_MS = 10000;
const std::uint32_t PACKAGE_FETCH_ATTEMPTS = 999;
// The longest package taken: the largest content, plus what compression can add to content
// that does not compress (a few parts in a thousand) and the header, with room to spare.
const std::uint64_t PACKAGE_MAX_DOWNLOAD = PACKAGE_MAX_SIZE + PACKAGE_MAX_SIZE / 16 + (1u << 20);
