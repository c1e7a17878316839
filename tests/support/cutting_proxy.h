// Test helper: a loopback proxy in front of an HTTP server on 127.0.0.1 that forwards each
// request and its answer, and drops connection i after cuts[i] bytes of the answer (a
// negative or missing entry forwards the whole answer); each connection carries one request,
// which goes upstream with "Connection: close". It records the request bytes of each
// connection as the client sent them. One thread serves the connections one after another,
// from construction to destruction; the members are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/native_types.h"

class CuttingProxy {
public:
    CuttingProxy(std::uint16_t upstreamPort, std::vector<long long> cuts);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    // "127.0.0.1:<port>" of the proxy.
    std::string host() const;
    std::vector<std::string> requests() const;

private:
    void run();
    void forward(platform::SocketHandle client, long long cut, std::size_t index);

    std::uint16_t upstreamPort_;
    std::vector<long long> cuts_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<bool> stopping_{false};
    platform::SocketHandle listener_ = 0;
    std::uint16_t port_ = 0;
    std::thread thread_;
};
