#include "platform/library.h"

#include <dlfcn.h>

#include "platform/path_posix.h"

namespace platform {

LibraryHandle libraryLoad(const std::string& path) {
    return LibraryHandle::of(
        reinterpret_cast<std::uintptr_t>(dlopen(posixPath(path).c_str(), RTLD_NOW | RTLD_LOCAL)));
}

LibraryFunction librarySymbol(LibraryHandle library, const char* name) {
    if (library == 0) {
        return nullptr;
    }
    return reinterpret_cast<LibraryFunction>(dlsym(reinterpret_cast<void*>(library.value()), name));
}

void libraryUnload(LibraryHandle library) {
    if (library != 0) {
        dlclose(reinterpret_cast<void*>(library.value()));
    }
}

}  // namespace platform
