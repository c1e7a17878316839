#include "platform/process.h"

#include <windows.h>

#include <cstdlib>

namespace platform {

namespace {

// One argument quoted so that the runtime's command-line parser gives it back unchanged.
void appendQuoted(std::string* line, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        *line += argument;
        return;
    }
    *line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line->append(backslashes * 2 + 1, '\\');
        } else {
            line->append(backslashes, '\\');
        }
        backslashes = 0;
        *line += c;
    }
    line->append(backslashes * 2, '\\');
    *line += '"';
}

}  // namespace

std::string processModulePath() {
    char path[2048] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

std::string processDirectory() {
    const std::string path = processModulePath();
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool processStart(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line;
    appendQuoted(&line, program);
    for (const std::string& argument : arguments) {
        line += ' ';
        appendQuoted(&line, argument);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

bool processRun(const std::string& program, const std::vector<std::string>& arguments,
                int& exitCode) {
    std::string line;
    appendQuoted(&line, program);
    for (const std::string& argument : arguments) {
        line += ' ';
        appendQuoted(&line, argument);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Without an application name the system looks the program up as a command line would.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    exitCode = ended ? static_cast<int>(code) : -1;
    return true;
}

void processExit(int code) {
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace platform
