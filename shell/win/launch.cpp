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

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;

    std::string commandLine = LAUNCHER_NAME;
    if (!launchParameter.empty()) {
        commandLine += " " + launchParameter;
    }
    LogPrintErr(LOG_CAT_MAIN, "New Param: %s", launchParameter.c_str());

    // CreateProcessA may write into the command line.
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof(process));
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &process)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Start %s err: %lu", LAUNCHER_NAME,
                 static_cast<unsigned long>(GetLastError()));
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DestroyWindow(mainWindow);
    return true;
}
