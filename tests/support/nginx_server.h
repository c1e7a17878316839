// Test helper: an nginx on a loopback port serving a directory, configured from
// tests/support/nginx.conf.in. When the environment names a running one (AU_NGINX_DIR, the
// directory given to "nginx-fixture start", as the CTest fixture of the Windows tests sets
// it), that one is used; otherwise start() runs tests/support/nginx-fixture itself in a fresh
// temporary directory and stop() ends it. Use from one thread.
#pragma once

#include <cstdint>
#include <string>

class NginxServer {
public:
    NginxServer() = default;
    ~NginxServer() { stop(); }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // True when a server is listening; why not goes to error() otherwise.
    bool start();
    // Ends a server that start() started (not one named by the environment).
    void stop();

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>".
    std::string host() const;
    // The directory served, ending with a separator; tests write their files here.
    std::string root() const { return dir_ + "root/"; }
    const std::string& error() const { return error_; }

private:
    std::string dir_;
    std::uint16_t port_ = 0;
    bool owned_ = false;
    std::string error_;
};
