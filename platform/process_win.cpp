#include "platform/process.h"

#include <windows.h>

#include <cstdlib>

#include "platform/file_error_record.h"
#include "platform/path_win.h"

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

// The running program's file as the system names it; empty when it cannot tell.
std::wstring moduleFileName() {
    // Up to the longest path there is.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], size);
        if (length == 0) {
            return std::wstring();
        }
        if (length < size) {
            path.resize(length);
            return path;
        }
    }
    return std::wstring();
}

// A name from the system as GBK; where it has no GBK form, its short (8.3) name when that has
// one. False when neither has.
bool gbkOrShortName(const std::wstring& path, std::string& gbk) {
    if (gbkFromWide(path, gbk)) {
        return true;
    }
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) {
        return false;
    }
    std::wstring shortPath(size, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), &shortPath[0], size);
    if (length == 0 || length >= size) {
        return false;
    }
    shortPath.resize(length);
    return gbkFromWide(shortPath, gbk);
}

}  // namespace

std::string processModulePath() {
    // The directory and the file name each as GBK, each by its short name where its long one
    // has no GBK form; the file keeps its long name where it can, so that the program still
    // knows its own file among the installation's.
    const std::wstring path = moduleFileName();
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return std::string();
    }
    std::string directory;
    std::string name;
    if (!gbkOrShortName(path.substr(0, slash + 1), directory)) {
        return std::string();
    }
    if (!gbkFromWide(path.substr(slash + 1), name)) {
        std::string shortPath;
        if (!gbkOrShortName(path, shortPath)) {
            return std::string();
        }
        name = shortPath.substr(shortPath.find_last_of("\\/") + 1);
    }
    return directory + name;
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
    const std::wstring application = widePath(program);
    std::wstring wideLine;
    if (application.empty()) {
        return false;
    }
    if (!wideFromGbk(line, wideLine)) {
        recordWindowsError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    wideLine.push_back(L'\0');  // CreateProcessW may write into the command line
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), &wideLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        recordWindowsError(GetLastError());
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
