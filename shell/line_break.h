// Where a text that is too wide for one line of the window is broken in two. GDI+ breaks lines
// only at spaces on some systems, and the error texts have none. Pure; any thread.
#pragma once

#include <string>
#include <utility>

// The text as two lines: broken after the comma (full-width or not), enumeration comma or
// full-width semicolon nearest its middle, when one lies within a quarter of the text's length
// from it, else at the middle; at its line break if it has one. A text of fewer than two
// characters is the first line alone.
std::pair<std::wstring, std::wstring> brokenInTwo(const std::wstring& text);
