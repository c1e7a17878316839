#include "tests/support/nginx_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/socket.h"
#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

bool NginxServer::start() {
    if (port_ != 0) {
        return true;
    }
    // The caller is about to connect; on Windows that needs Winsock started.
    platform::socketStartup();
    const char* given = std::getenv("AU_NGINX_DIR");
    if (given != nullptr && *given != 0) {
        dir_ = given;
        owned_ = false;
    } else {
        // Test programs run side by side, each with a server of its own.
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = (fs::temp_directory_path() / ("autoupdate-nginx-" + std::to_string(stamp) + "-" +
                                             std::to_string(std::random_device()())))
                   .string();
        owned_ = true;
        // A port that was free a moment ago; should another program take it first, nginx
        // fails and the next one is tried.
        bool started = false;
        std::string command;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            command = "sh '" AU_SOURCE_DIR "/tests/support/nginx-fixture' start '" + dir_ + "' '" +
                      dir_ + "/root' " + std::to_string(ScriptServer::refusedPort()) +
                      " >/dev/null";
            started = std::system(command.c_str()) == 0;
        }
        if (!started) {
            error_ = "could not start nginx with: " + command;
            return false;
        }
    }
    if (dir_.back() != '/' && dir_.back() != '\\') {
        dir_ += '/';
    }
    port_ = static_cast<std::uint16_t>(std::atoi(readFile(dir_ + "port").c_str()));
    if (port_ == 0) {
        error_ = "no port in " + dir_ + "port";
        return false;
    }
    return true;
}

void NginxServer::stop() {
    if (owned_ && !dir_.empty()) {
        std::string command =
            "sh '" AU_SOURCE_DIR "/tests/support/nginx-fixture' stop '" + dir_ + "'";
        std::system(command.c_str());
        std::error_code ignored;
        fs::remove_all(fs::path(dir_), ignored);
    }
    owned_ = false;
    port_ = 0;
    dir_.clear();
}

std::string NginxServer::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}
