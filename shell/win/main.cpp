// Start-up of autoupdate.exe: the front ends' start-up sequence around Winsock, the splash
// window and the message loop.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "shell/startup.h"
#include "shell/win/shell.h"
#include "update/update_thread.h"

HINSTANCE appInstance;
Startup startup;
std::wstring launchParameterWide;
std::string launchParameter;
char windowTitle[100];
char windowClassName[100];
HWND mainWindow;

namespace {

const UINT kStringTitle = 103;
const UINT kStringSecondCopy = 107;
const UINT kStringClassName = 109;
const WORD kIconId = 107;

}  // namespace

std::wstring WideFromGbk(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(936, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(936, 0, text.data(), size, &wide[0], length);
    return wide;
}

std::string GbkFromWide(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(936, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return std::string();
    }
    std::string gbk(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(936, 0, text.data(), size, &gbk[0], length, nullptr, nullptr);
    return gbk;
}

std::wstring ParameterOf(const wchar_t* commandLine) {
    const wchar_t* at = commandLine;
    bool quoted = false;
    while (*at > L' ' || (*at != L'\0' && quoted)) {
        if (*at == L'"') {
            quoted = !quoted;
        }
        ++at;
    }
    while (*at != L'\0' && *at <= L' ') {
        ++at;
    }
    return at;
}

ATOM RegisterSplashClass(HINSTANCE instance) {
    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = SplashWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconId));
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = windowClassName;
    wc.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(kIconId));
    return RegisterClassExA(&wc);
}

bool CreateSplashWindow(HINSTANCE instance, int showCommand) {
    RECT workArea;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
    // Centred on a rectangle of the work area's size at the screen origin.
    int x = (workArea.right - workArea.left - SPLASH_WIDTH) / 2;
    int y = (workArea.bottom - workArea.top - SPLASH_HEIGHT) / 2;
    mainWindow =
        CreateWindowExA(0, windowClassName, windowTitle, WS_POPUP | WS_SYSMENU | WS_THICKFRAME, x,
                        y, SPLASH_WIDTH, SPLASH_HEIGHT, nullptr, nullptr, instance, nullptr);
    if (mainWindow == nullptr) {
        return false;
    }
    ShowWindow(mainWindow, showCommand);
    UpdateWindow(mainWindow);
    startup.startConfiguration(
        platform::NotifyTarget::of(reinterpret_cast<std::uintptr_t>(mainWindow)));
    return true;
}

// --help and --version: printed to the console the program was started from, or shown in a
// message box when there is none.
static void tellCommandLineAsk(CommandLineAsk ask) {
    const std::string text = ask == CommandLineAsk::Help ? usageText() : versionText();
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                  &written, nullptr);
        return;
    }
    MessageBoxA(nullptr, text.c_str(), "autoupdate", MB_ICONINFORMATION | MB_OK);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
    const CommandLineAsk ask = commandLineAsk(commandLine);
    if (ask != CommandLineAsk::Update) {
        tellCommandLineAsk(ask);
        return 0;
    }
    if (!startup.claimInstance()) {
        // Wide, so that the text shows on a system of any code page.
        wchar_t text[1024];
        std::memset(text, 0, sizeof(text));
        LoadStringW(instance, kStringSecondCopy, text, 1024);
        MessageBoxW(nullptr, text, L"ERROR", MB_ICONERROR | MB_OK);
        return 0;
    }

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        return 0;
    }
    appInstance = instance;

    if (!startup.findProgramDirectory()) {
        return 0;
    }
    // The parameter goes on to the launcher as the system gave it; the log has it in GBK.
    launchParameterWide = ParameterOf(GetCommandLineW());
    launchParameter = GbkFromWide(launchParameterWide);
    startup.startLogging(launchParameter);

    LoadStringA(instance, kStringTitle, windowTitle, sizeof(windowTitle));
    LoadStringA(instance, kStringClassName, windowClassName, sizeof(windowClassName));
    RegisterSplashClass(instance);
    if (!CreateSplashWindow(instance, showCommand)) {
        return 0;
    }

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // The worker or the configuration thread may still run (the window closed during a
    // download): end the process without destroying the objects they use.
    endUpdateProcess(static_cast<int>(msg.wParam));
}
