// Test helper: the path of a test plug-in copied beside the running test program
// (au_copy_plugins in CMake, which also defines AU_PLUGIN_SUFFIX).
#pragma once

#include <string>

#include "platform/process.h"

inline std::string testPluginPath(const std::string& name) {
    std::string self = platform::processModulePath();
    std::size_t slash = self.find_last_of("/\\");
    return self.substr(0, slash + 1) + name + AU_PLUGIN_SUFFIX;
}
