// The compressed copy of a release's manifest, s3ver.dat.gz beside s3ver.dat, which servers
// send to clients that accept gzip (hosting/). Pure functions, any thread.
#pragma once

#include <string>

// The copy's name: the manifest's with this added.
const char MANIFEST_GZIP_SUFFIX[] = ".gz";

// `data` as one gzip member without a name or a time stamp and with the system "unknown", so
// the bytes depend on nothing but `data`. False only when zlib fails (no memory).
bool gzipManifest(const std::string& data, std::string& gz);

// Whether `gz` is one gzip member, and nothing after it, that decodes to exactly `data`; read
// with the client's own decoder.
bool gzipHolds(const std::string& gz, const std::string& data);
