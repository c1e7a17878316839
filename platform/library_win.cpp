#include "platform/library.h"

#include <windows.h>

namespace platform {

LibraryHandle libraryLoad(const std::string& path) {
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(path.c_str()));
}

LibraryFunction librarySymbol(LibraryHandle library, const char* name) {
    if (library == 0) {
        return nullptr;
    }
    return reinterpret_cast<LibraryFunction>(
        GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void libraryUnload(LibraryHandle library) {
    if (library != 0) {
        FreeLibrary(reinterpret_cast<HMODULE>(library));
    }
}

}  // namespace platform
