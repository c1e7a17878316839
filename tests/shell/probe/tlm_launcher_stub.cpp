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
    // Wide: the folder's name may have no form in the system's code page.
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring record(path, length);
    record = record.substr(0, record.find_last_of(L'\\') + 1) + L"TlmLauncher.record";
    std::FILE* file = _wfopen(record.c_str(), L"wb");
    if (file == nullptr) {
        return 1;
    }
    const char* commandLine = GetCommandLineA();
    std::fprintf(file, "cmdline:%s\nmutex:%s\n", commandLine, state);
    std::fclose(file);
    return 0;
}
