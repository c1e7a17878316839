// Internal to the Windows platform layer: the program's names, which are code page 936 (GBK)
// bytes whatever the system's code page, as the UTF-16 names that the system's wide functions
// take, and names from the system back as GBK.
#pragma once

#include <string>

namespace platform {

// `path` for the wide file functions: converted from code page 936, with '\' for '/', and,
// when it reaches the length at which the plain functions stop (MAX_PATH, less the room a
// folder needs for its 8.3 entries), made absolute and prefixed with "\\?\" ("\\?\UNC\" for a
// share). Empty, with the reason recorded (ERROR_NO_UNICODE_TRANSLATION when the bytes are not
// GBK, ERROR_PATH_NOT_FOUND for an empty path): the caller fails without calling the system.
std::wstring widePath(const std::string& path);

// Text in code page 936 as UTF-16; false when the bytes are not GBK.
bool wideFromGbk(const std::string& text, std::wstring& wide);

// A name from the system as GBK; false when one of its characters has no GBK form.
bool gbkFromWide(const std::wstring& wide, std::string& text);

// A name from the system as GBK, each character without a GBK form given as '?', which no
// file name holds on Windows: a name that can name nothing rather than another file.
std::string gbkOrMarked(const std::wstring& wide);

}  // namespace platform
