// The running process and the start of other programs. Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Full path of the running program's file; empty when the system cannot tell. On Windows as
// GBK: a folder (or the file) whose name has no GBK form comes by its short (8.3) name, and the
// path is empty when that has none either.
std::string processModulePath();

// The directory of the running program's file, with its final separator; empty when the
// system cannot tell.
std::string processDirectory();

// Starts `program` (a path) with exactly these arguments, each handed over byte for byte,
// without a shell, and does not wait for it. True when the program was started.
// On Windows this builds a command line by the runtime's quoting rules, in GBK, and starts the
// program through the wide call (a failure is recorded, file_error.h).
bool processStart(const std::string& program, const std::vector<std::string>& arguments);

// Runs `program` (a path, or a name looked up in the PATH when it holds no separator) with
// exactly these arguments, as processStart does, and waits for its end. False when it could not
// be started; otherwise `exitCode` is its exit code, or -1 when a signal ended it.
bool processRun(const std::string& program, const std::vector<std::string>& arguments,
                int& exitCode);

// Ends the process at once with `code`: other threads stop where they are and no static
// destructor runs. Open files are closed by the system; buffered data must be flushed before.
[[noreturn]] void processExit(int code);

}  // namespace platform
