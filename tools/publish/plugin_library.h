// Whether a file is a plug-in that the client of a platform can load and call: a DLL of the
// client's machine (PE) exporting plugin_init for Windows clients, an ELF shared object with
// plugin_init among its dynamic symbols for Linux clients. Reads only the headers and tables it
// needs, every read checked against the file's size, every count bounded: a damaged or hostile
// file gives a reason, never a crash or a long run. Pure functions of the bytes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The clients a release is for, as far as their plug-ins go.
enum ClientPlatform {
    CLIENT_WINDOWS,      // the released program: 32-bit x86 Windows, loads x86 DLLs
    CLIENT_WINDOWS_X64,  // the x86-64 Windows build (tests), loads x86-64 DLLs
    CLIENT_LINUX         // the native Linux front end, loads ELF shared objects of any machine
};

// The entry point that the client calls in a plug-in.
const char PLUGIN_ENTRY_POINT[] = "plugin_init";

// Reads `size` bytes of the file from `offset` into `out`; false when they cannot be read. Only
// called for ranges inside the file's stated size.
typedef std::function<bool(std::uint64_t offset, void* out, std::size_t size)> ReadAt;

// Why the file of `fileSize` bytes, read through `readAt`, is not a plug-in library that
// `platform`'s client loads and finds PLUGIN_ENTRY_POINT in; null when it is.
const char* pluginLibraryProblem(ClientPlatform platform, std::uint64_t fileSize,
                                 const ReadAt& readAt);

// "windows", "windows-x64" or "linux"; false for anything else.
bool parseClientPlatform(const std::string& text, ClientPlatform& platform);
const char* clientPlatformName(ClientPlatform platform);
