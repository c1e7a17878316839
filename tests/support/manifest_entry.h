// Test helper: a manifest entry written in one line.
#pragma once

#include <string>

#include "update/manifest.h"

inline ManifestEntry entry(const std::string& name, int version, const std::string& file,
                           const std::string& path = "") {
    ManifestEntry e;
    e.name = name;
    e.version = version;
    e.file = file;
    e.path = path;
    return e;
}
