// Test helper: a scripted HTTP server on 127.0.0.1 that answers each accepted connection with
// the next scripted reply, byte for byte, and records the exact request bytes it received.
// It listens from construction to destruction (or stop()); one thread serves the connections
// one after another. Add replies before the client connects; all members are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/native_types.h"

// 127.0.0.1 in network byte order, as the socket functions take it.
std::uint32_t loopbackIp();

struct ScriptReply {
    std::string bytes;      // sent once the request (head and any counted body) has arrived
    int cutAfter = -1;      // send only this many bytes of `bytes`, then close (-1: all)
    bool holdOpen = false;  // after sending, keep the connection open until the client closes
                            // it or the server stops (a silent server when `bytes` is empty)
};

class ScriptServer {
public:
    ScriptServer();
    explicit ScriptServer(std::vector<ScriptReply> replies);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // Connection i gets reply i; connections past the list get the last reply again (or are
    // closed at once when the list is empty).
    void add(const ScriptReply& reply);
    void add(const std::string& bytes) { add(ScriptReply{bytes}); }
    // From the next connection on, every connection gets `reply`; the recorded requests are
    // dropped (for long runs such as fuzzing).
    void replaceAll(const ScriptReply& reply);

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>", the host text for the client.
    std::string host() const;
    // The bytes each connection sent, in order of acceptance.
    std::vector<std::string> requests() const;
    int connections() const;
    // Stops listening and joins the thread; open connections are closed.
    void stop();

    // A loopback port on which nothing listens (bound, then closed again).
    static std::uint16_t refusedPort();

private:
    void run();
    void serve(platform::SocketHandle client, const ScriptReply& reply, std::size_t index);

    mutable std::mutex mutex_;
    std::vector<ScriptReply> replies_;
    std::vector<std::string> requests_;
    std::atomic<bool> stopping_{false};
    platform::SocketHandle listener_ = 0;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Reads an HTTP request head (to the empty line) and, when the head announces a
// Content-Length, that many body bytes; appends everything to `out`. False when the peer
// closed or stayed silent for `timeoutMs` first.
bool readHttpRequest(platform::SocketHandle sock, std::string& out, int timeoutMs);
// Sends all bytes; false on failure.
bool sendAllBytes(platform::SocketHandle sock, const char* data, std::size_t length);
// A listening socket on 127.0.0.1 with a free port; 0 on failure.
platform::SocketHandle listenLoopback(std::uint16_t* port);
// The next connection on `listener`, polling so that a set `stopping` is seen within a few
// milliseconds; 0 once `stopping` is set.
platform::SocketHandle acceptUntilStopped(platform::SocketHandle listener,
                                          const std::atomic<bool>& stopping);
