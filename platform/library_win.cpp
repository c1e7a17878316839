#include "platform/library.h"

#include <windows.h>

namespace platform {

LibraryHandle libraryLoad(const std::string& path) {
    // LoadLibraryA wants backslashes; paths built with '/' are common in this program.
    std::string native = path;
    for (char& c : native) {
        if (c == '/') {
            c = '\\';
        }
    }
    return LibraryHandle::of(reinterpret_cast<std::uintptr_t>(LoadLibraryA(native.c_str())));
}

LibraryFunction librarySymbol(LibraryHandle library, const char* name) {
    if (library == 0) {
        return nullptr;
    }
    return reinterpret_cast<LibraryFunction>(
        GetProcAddress(reinterpret_cast<HMODULE>(library.value()), name));
}

void libraryUnload(LibraryHandle library) {
    if (library != 0) {
        FreeLibrary(reinterpret_cast<HMODULE>(library.value()));
    }
}

}  // namespace platform
