// Test helper: a fresh directory under the system's temporary directory, removed with its
// contents when the object goes. path() ends with a separator, as installation directories do.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() followed by `relative`.
    std::string file(const std::string& relative) const { return path_ + relative; }

private:
    std::string path_;
};

// Whole-file helpers for tests; readFile gives "" for a missing file.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Makes a symbolic link at `link` to `target` (a directory link when `directory`); false where
// the system or the account cannot make one (a test then skips).
bool makeSymlink(const std::string& target, const std::string& link, bool directory);
