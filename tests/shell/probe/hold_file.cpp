// Test helper: holds a file open without sharing it, as a running game holds its files, so that
// no other program may replace, rename or delete it meanwhile; or holds the lock of a lock file,
// as another update of the installation does.
// Usage:
//   hold_file PATH [MARK]          open PATH (it must exist) with share mode 0 and print "held";
//                                  then keep it until the file MARK exists (without MARK: until
//                                  killed), close it and print "released"
//   hold_file --lock PATH [MARK]   open PATH (made when missing) sharing everything and lock its
//                                  first byte, as the update lock is taken; the rest as above
// Exit status 2 when PATH cannot be opened or locked.
// Paths are taken from the wide command line, so that names of any script work.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool lock = argv != nullptr && argc > 1 && wcscmp(argv[1], L"--lock") == 0;
    const int count = argc - (lock ? 2 : 1);
    if (argv == nullptr || count < 1) {
        std::fprintf(stderr, "usage: hold_file [--lock] PATH [MARK]\n");
        return 1;
    }
    wchar_t** args = argv + (lock ? 2 : 1);
    HANDLE held = lock ? CreateFileW(args[0], GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                       : CreateFileW(args[0], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED first = {};
    if (held == INVALID_HANDLE_VALUE ||
        (lock && !LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first))) {
        std::printf("cannot hold: error %lu\n", GetLastError());
        return 2;
    }
    say("held");
    while (count < 2 || GetFileAttributesW(args[1]) == INVALID_FILE_ATTRIBUTES) {
        Sleep(50);
    }
    CloseHandle(held);
    say("released");
    return 0;
}
