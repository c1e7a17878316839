// Test helper for autoupdate.exe under wine: starts it with an exact command line, finds its
// window and message boxes, reads and closes them, and posts the worker's notifications.
// Usage:
//   shell_probe launch EXE PARAMFILE   start "autoupdate.exe" + " " + PARAMFILE's bytes (no
//                                      blank and no parameter when the file is empty); print
//                                      "pid N" once the window shows, then "exit N" at its end
//   shell_probe post CODE ARG          post WM_USER + 1 to the window
//   shell_probe rect                   print "window L T R B client W H"
//   shell_probe close [syscommand]     ask the window to close (WM_CLOSE or SC_CLOSE)
//   shell_probe hittest DX DY          print "hit N", the window's WM_NCHITTEST answer at the
//                                      point DX, DY from its top left corner
//   shell_probe maximize               ask the window to maximise (the system menu's command,
//                                      then ShowWindow)
//   shell_probe click DX DY            move the mouse to the point DX, DY from the window's top
//                                      left corner and click the left button there
//   shell_probe second EXE             start a second copy; print the message box's caption
//                                      and text (UTF-8), press OK, print "exit N"
//   shell_probe mutex                  print "held" or "free"
//   shell_probe acp                    print the system's ANSI code page
// Exit status 0 on success, 2 when something expected did not appear in time.
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kClassName[] = "AUTOUPDATE";

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string utf8(const wchar_t* text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string out(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
    return out;
}

struct WindowSearch {
    DWORD pid;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM param) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[64];
    GetClassNameW(window, name, 64);
    if ((search->pid == 0 || pid == search->pid) && wcscmp(name, search->className) == 0 &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND waitForWindow(DWORD pid, const wchar_t* className, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        WindowSearch search = {pid, className, nullptr};
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            return search.found;
        }
        Sleep(50);
    }
    return nullptr;
}

std::string readFile(const char* path) {
    std::string data;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return data;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        data.append(buffer, n);
    }
    std::fclose(file);
    return data;
}

// Starts the program `exe` (a wide path: the folder's name may have no form in the system's
// code page) in its folder, with the command line's bytes as the system's ANSI text.
bool start(const std::wstring& exe, const std::string& commandLine, PROCESS_INFORMATION* process) {
    std::wstring directory = exe.substr(0, exe.find_last_of(L"\\/") + 1);
    std::vector<wchar_t> buffer(commandLine.size() + 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, commandLine.data(), static_cast<int>(commandLine.size()),
                        buffer.data(), static_cast<int>(buffer.size()));
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    // Wine on a loaded machine now and then fails a start with ERROR_INTERNAL_ERROR (1359);
    // tried again, it starts.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           directory.empty() ? nullptr : directory.c_str(), &startup,
                           process) != 0) {
            return true;
        }
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) {
            return false;
        }
        Sleep(200);
    }
}

// The command line's arguments as the system has them, wide.
std::wstring wideArgument(int index) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    return arguments != nullptr && index < count ? arguments[index] : std::wstring();
}

int waitExit(const PROCESS_INFORMATION& process, int timeoutMs) {
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        say("exit timeout");
        return 2;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    say("exit " + std::to_string(code));
    return 0;
}

int launch(const std::wstring& exe, const char* paramFile) {
    std::string parameter = readFile(paramFile);
    std::string commandLine = "autoupdate.exe";
    if (!parameter.empty()) {
        commandLine += " " + parameter;
    }
    PROCESS_INFORMATION process;
    if (!start(exe, commandLine, &process)) {
        say("start failed: error " + std::to_string(GetLastError()));
        return 2;
    }
    if (waitForWindow(process.dwProcessId, L"AUTOUPDATE", 30000) == nullptr) {
        say("no window");
        TerminateProcess(process.hProcess, 3);
        return 2;
    }
    say("pid " + std::to_string(process.dwProcessId));
    return waitExit(process, 600000);
}

HWND splash() {
    HWND window = FindWindowA(kClassName, nullptr);
    if (window == nullptr) {
        say("no window");
    }
    return window;
}

// Lets the window's thread take what was posted before returning.
void settle(HWND window) {
    for (int i = 0; i < 3; ++i) {
        DWORD_PTR result;
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &result);
        Sleep(50);
    }
}

int post(const char* code, const char* argument) {
    HWND window = splash();
    if (window == nullptr) {
        return 2;
    }
    PostMessageA(window, WM_USER + 1, std::strtoul(code, nullptr, 0),
                 static_cast<LPARAM>(std::strtoul(argument, nullptr, 0)));
    settle(window);
    return 0;
}

int rect() {
    HWND window = splash();
    if (window == nullptr) {
        return 2;
    }
    RECT outer;
    RECT client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    char line[160];
    std::snprintf(line, sizeof(line), "window %ld %ld %ld %ld client %ld %ld", outer.left,
                  outer.top, outer.right, outer.bottom, client.right - client.left,
                  client.bottom - client.top);
    say(line);
    return 0;
}

int closeWindow(bool viaSystemMenu) {
    HWND window = splash();
    if (window == nullptr) {
        return 2;
    }
    if (viaSystemMenu) {
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    return 0;
}

int hitTest(const char* dx, const char* dy) {
    HWND window = splash();
    if (window == nullptr) {
        return 2;
    }
    RECT outer;
    GetWindowRect(window, &outer);
    LONG x = outer.left + std::strtol(dx, nullptr, 0);
    LONG y = outer.top + std::strtol(dy, nullptr, 0);
    DWORD_PTR hit = 0;
    SendMessageTimeoutA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_BLOCK, 5000, &hit);
    say("hit " + std::to_string(static_cast<long>(hit)));
    return 0;
}

int maximize() {
    HWND window = splash();
    if (window == nullptr) {
        return 2;
    }
    PostMessageA(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    settle(window);
    ShowWindow(window, SW_MAXIMIZE);
    settle(window);
    return 0;
}

int click(const char* dx, const char* dy) {
    HWND window = splash();
    if (window == nullptr) {
        return 2;
    }
    RECT outer;
    GetWindowRect(window, &outer);
    SetCursorPos(outer.left + std::strtol(dx, nullptr, 0), outer.top + std::strtol(dy, nullptr, 0));
    settle(window);
    INPUT inputs[2];
    std::memset(inputs, 0, sizeof(inputs));
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, inputs, sizeof(INPUT));
    settle(window);
    return 0;
}

BOOL CALLBACK collectText(HWND child, LPARAM param) {
    wchar_t name[32];
    GetClassNameW(child, name, 32);
    wchar_t text[1024];
    if (_wcsicmp(name, L"Static") == 0 && GetWindowTextW(child, text, 1024) > 0) {
        *reinterpret_cast<std::string*>(param) = utf8(text);
        return FALSE;
    }
    return TRUE;
}

int second(const std::wstring& exe) {
    PROCESS_INFORMATION process;
    if (!start(exe, "autoupdate.exe", &process)) {
        say("start failed");
        return 2;
    }
    HWND box = waitForWindow(process.dwProcessId, L"#32770", 30000);
    if (box == nullptr) {
        say("no message box");
        TerminateProcess(process.hProcess, 3);
        return 2;
    }
    wchar_t caption[256];
    GetWindowTextW(box, caption, 256);
    std::string text;
    EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(&text));
    say("caption " + utf8(caption));
    say("text " + text);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return waitExit(process, 30000);
}

int mutex() {
    HANDLE handle = OpenMutexA(SYNCHRONIZE, FALSE, "TALLOWMERE_AUTOUPDATE_QZ");
    say(handle != nullptr ? "held" : "free");
    if (handle != nullptr) {
        CloseHandle(handle);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "launch" && argc == 4) {
        return launch(wideArgument(2), argv[3]);
    }
    if (command == "post" && argc == 4) {
        return post(argv[2], argv[3]);
    }
    if (command == "rect") {
        return rect();
    }
    if (command == "close") {
        return closeWindow(argc > 2 && std::strcmp(argv[2], "syscommand") == 0);
    }
    if (command == "hittest" && argc == 4) {
        return hitTest(argv[2], argv[3]);
    }
    if (command == "maximize") {
        return maximize();
    }
    if (command == "click" && argc == 4) {
        return click(argv[2], argv[3]);
    }
    if (command == "second" && argc == 3) {
        return second(wideArgument(2));
    }
    if (command == "mutex") {
        return mutex();
    }
    if (command == "acp") {
        say(std::to_string(GetACP()));
        return 0;
    }
    std::fprintf(stderr, "shell_probe: unknown command\n");
    return 1;
}
