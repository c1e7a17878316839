// The launcher shell of autoupdate.exe: process-wide state, the splash window and the hand-off.
// Everything here belongs to the main thread. The state is written during start-up, before the
// configuration thread exists, and only read by other threads afterwards.
#pragma once

#include <windows.h>
#include <string>

#include "shell/startup.h"
#include "update/notify_codes.h"

extern HINSTANCE appInstance;
extern Startup startup;  // its instance guard is given up by LaunchMainProgram
// The command-line parameter, possibly empty: as the system gave it, and as GBK for the log.
extern std::wstring launchParameterWide;
extern std::string launchParameter;
extern char windowTitle[100];
extern char windowClassName[100];
extern HWND mainWindow;

// The splash window's size, which it keeps: its picture is made for it.
const int SPLASH_WIDTH = 520;
const int SPLASH_HEIGHT = 380;

// Registers the splash window's class; the result is not needed.
ATOM RegisterSplashClass(HINSTANCE instance);

// Creates and shows the splash window, then starts the configuration thread. False when the
// window could not be created (no thread is started then).
bool CreateSplashWindow(HINSTANCE instance, int showCommand);

LRESULT CALLBACK SplashWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Composes the picture for what the window knows of the run (the bars once there are any, the
// status or the error text below them) and pushes it to the screen.
void DrawProgress(HWND window);

// Gives up the single-instance guard, starts LAUNCHER_NAME with the launch parameter and
// destroys the window. False (logged, the guard taken again, the window left as it is) when the
// launcher cannot be started.
bool LaunchMainProgram();

// The program's texts and names are GBK whatever the system's code page: as UTF-16 for the
// system's wide calls, and back (a character without a GBK form as '?').
std::wstring WideFromGbk(const std::string& text);
std::string GbkFromWide(const std::wstring& text);

// What the runtime gives WinMain as its command line, from the whole command line: the text
// after the program's name (quotes taken into account) and the blanks after it.
std::wstring ParameterOf(const wchar_t* commandLine);
