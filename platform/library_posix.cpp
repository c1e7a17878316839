#include "platform/library.h"

#include <dlfcn.h>

#include "platform/path_posix.h"

namespace platform {

LibraryHandle libraryLoad(const std::string& path) {
    return reinterpret_cast<LibraryHandle>(dlopen(posixPath(path).c_str(), RTLD_NOW | RTLD_LOCAL));
}

LibraryFunction librarySymbol(LibraryHandle library, const char* name) {
    if (library == 0) {
        return nullptr;
    }
    return reinterpret_cast<LibraryFunction>(dlsym(reinterpret_cast<void*>(library), name));
}

void libraryUnload(LibraryHandle library) {
    if (library != 0) {
        dlclose(reinterpret_cast<void*>(library));
    }
}

}  // namespace platform
