// Test helper: sets an environment variable of the test process, which libraries it loads
// and programs it starts see. Not thread-safe against other readers of the environment.
#pragma once

#include <string>

bool setTestEnvironment(const std::string& name, const std::string& value);
