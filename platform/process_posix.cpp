#include "platform/process.h"

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/path_posix.h"

extern char** environ;

namespace platform {

namespace {

// posix_spawn's argv: the program's name, the arguments, a null; it points into its inputs.
std::vector<char*> argumentVector(const std::string& file,
                                  const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

std::string processModulePath() {
    char path[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    return length <= 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

std::string processDirectory() {
    const std::string path = processModulePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool processStart(const std::string& program, const std::vector<std::string>& arguments) {
    std::string file = posixPath(program);
    std::vector<char*> argv = argumentVector(file, arguments);
    pid_t pid = 0;
    return posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

bool processRun(const std::string& program, const std::vector<std::string>& arguments,
                int& exitCode) {
    std::string file = posixPath(program);
    std::vector<char*> argv = argumentVector(file, arguments);
    pid_t pid = 0;
    if (posix_spawnp(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

void processExit(int code) {
    _exit(code);
}

}  // namespace platform
