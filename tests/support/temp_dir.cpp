#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path dir = fs::temp_directory_path() / ("autoupdate-test-" + std::to_string(stamp) + "-" +
                                                std::to_string(counter.fetch_add(1)));
    fs::create_directories(dir);
    path_ = dir.string();
    if (path_.back() != '/' && path_.back() != '\\') {
        path_ += fs::path::preferred_separator == '\\' ? '\\' : '/';
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(fs::path(path_), ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    return fs::exists(fs::path(path));
}

bool makeSymlink(const std::string& target, const std::string& link, bool directory) {
    std::error_code failed;
    if (directory) {
        fs::create_directory_symlink(fs::path(target), fs::path(link), failed);
    } else {
        fs::create_symlink(fs::path(target), fs::path(link), failed);
    }
    return !failed && fs::is_symlink(fs::symlink_status(fs::path(link)));
}
