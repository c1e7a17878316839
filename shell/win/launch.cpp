// The hand-off to the game's main launcher.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/log.h"
#include "shell/win/shell.h"

bool LaunchMainProgram() {
    // From here on a new copy of the program may start.
    startup.releaseInstance();

    STARTUPINFOW info;
    std::memset(&info, 0, sizeof(info));
    info.cb = sizeof(info);
    info.dwFlags = STARTF_USESHOWWINDOW;
    info.wShowWindow = SW_SHOWNORMAL;

    std::wstring commandLine = WideFromGbk(LAUNCHER_NAME);
    if (!launchParameterWide.empty()) {
        commandLine += L" " + launchParameterWide;
    }
    LogPrintErr(LOG_CAT_MAIN, "New Param: %s", launchParameter.c_str());

    // CreateProcessW may write into the command line.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof(process));
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &info, &process)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Start %s err: %lu", LAUNCHER_NAME,
                 static_cast<unsigned long>(GetLastError()));
        // The window stays: no other copy may start meanwhile.
        startup.claimInstance();
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DestroyWindow(mainWindow);
    return true;
}
