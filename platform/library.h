// Dynamic libraries: load by path, look up an exported name, unload. Thread-safe.
#pragma once

#include <string>

#include "platform/native_types.h"

namespace platform {

// The type that exported functions are handed out as; callers cast to the real signature.
typedef void (*LibraryFunction)();

// Loads the library at `path` (LoadLibraryW of its wide name, as platform/dir.h makes it /
// dlopen with the full path). 0 on failure, recorded on Windows (file_error.h).
LibraryHandle libraryLoad(const std::string& path);

// The exported function `name`, or null when the library has no such export.
LibraryFunction librarySymbol(LibraryHandle library, const char* name);

// Unloads the library; its functions must not be called afterwards.
void libraryUnload(LibraryHandle library);

}  // namespace platform
