// Stand-in for the game's main launcher in tests: writes "TlmLauncher.record" beside itself
// with its command line, byte for byte, and whether the updater's single-instance mutex is
// still held, then exits.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "TALLOWMERE_AUTOUPDATE_QZ");
    const char* state = mutex != nullptr ? "held" : "free";
    if (mutex != nullptr) {
        CloseHandle(mutex);
    }
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string record(path, length);
    record = record.substr(0, record.find_last_of('\\') + 1) + "TlmLauncher.record";
    std::FILE* file = std::fopen(record.c_str(), "wb");
    if (file == nullptr) {
        return 1;
    }
    const char* commandLine = GetCommandLineA();
    std::fprintf(file, "cmdline:%s\nmutex:%s\n", commandLine, state);
    std::fclose(file);
    return 0;
}
