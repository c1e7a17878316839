// The game's file names as the client reads them: code page 936 (GBK) bytes. The game folder's
// names are UTF-8 on POSIX systems and converted with iconv; on Windows they are taken as UTF-16
// from the file system and converted by the system.
#pragma once

#include <filesystem>
#include <string>

// The GBK bytes of a relative path; false when a character has no GBK form (or, on POSIX
// systems, the name is not UTF-8).
bool gbkName(const std::filesystem::path& relative, std::string& gbk);

// A path as the program's own file functions (io/, platform/) take it: on Windows its GBK bytes,
// or, where it has no GBK form, the system code page's as before; elsewhere the bytes as they
// are.
std::string programPath(const std::filesystem::path& path);

// Why the client would not keep a GBK name as it is, or null: it folds the bytes 'A' to 'Z' to
// lower case and takes '\' as a separator, also where they are the second byte of a character.
const char* gbkNameProblem(const std::string& gbk);

// A GBK text for a UTF-8 message; the bytes unchanged when they do not convert.
std::string gbkForDisplay(const std::string& gbk);
