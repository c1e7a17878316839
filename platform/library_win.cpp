#include "platform/library.h"

#include <windows.h>

#include "platform/file_error_record.h"
#include "platform/path_win.h"

namespace platform {

LibraryHandle libraryLoad(const std::string& path) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return LibraryHandle();
    }
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr) {
        recordWindowsError(GetLastError());
    }
    return LibraryHandle::of(reinterpret_cast<std::uintptr_t>(module));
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
