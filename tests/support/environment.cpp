#include "tests/support/environment.h"

#include <cstdlib>

bool setTestEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // The runtime keeps its own copy of the environment, which getenv reads; _putenv updates
    // both it and the process's block that started programs inherit.
    return _putenv((name + "=" + value).c_str()) == 0;
#else
    return setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}
