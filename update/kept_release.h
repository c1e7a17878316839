// The last release manifest the installation took, kept beside the local manifest
// (KEPT_RELEASE_NAME) with the validators of the answer that brought it and its signature file,
// so that a start with nothing new only asks the server whether it changed (If-None-Match,
// If-Modified-Since) and takes the kept bytes, checked as before, on 304. A file of the
// program's own, replaced in one step. Free functions; failures are results.
#pragma once

#include <string>

#include "http/vhttp.h"

struct KeptRelease {
    std::string url;           // host + path of the manifest it was fetched from
    std::string etag;          // the answer's ETag, "" when it had none
    std::string lastModified;  // the answer's Last-Modified, "" when it had none
    std::string manifest;      // the exact bytes taken
    std::string signature;     // the signature file's bytes; "" for a release taken unsigned
};

// False (and `kept` left as it was) when the file is missing, larger than a manifest and a
// signature file can be, or damaged: its bytes are kept with their SHA-256, so that a copy the
// disk spoiled is never taken on the server's word that nothing changed.
bool readKeptRelease(const std::string& path, KeptRelease& kept);
// False when it cannot be written, or when a validator holds a control byte (nothing is kept
// then that a request could not carry).
bool writeKeptRelease(const std::string& path, const KeptRelease& kept);
// How a manifest is asked for: gzip where the server offers it, and conditional on `kept`'s
// validators when it is the kept release's url that is asked (null: no kept release there).
HttpFetchOptions manifestFetchOptions(const KeptRelease* kept);
