// Test helper: a scripted HTTP server on 127.0.0.1 that answers each request with the next
// scripted reply, byte for byte, and records the exact request bytes it received. It listens
// from construction to destruction (or stop()); each connection is served on a thread of its
// own. A reply ends its connection unless it says to keep it: the server then half-closes
// (the client reads the end of the stream) and reads whatever the client still sends until
// the client closes, so a request sent on a connection the server has ended meets the end of
// the stream, never a reset. Add replies before the client connects; all members are
// thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/native_types.h"

// 127.0.0.1 in network byte order, as the socket functions take it.
std::uint32_t loopbackIp();

struct ScriptReply {
    std::string bytes;       // sent once the request (head and any counted body) has arrived
    int cutAfter = -1;       // send only this many bytes of `bytes`, then close (-1: all)
    bool holdOpen = false;   // after sending, keep the connection open until the client closes
                             // it or the server stops (a silent server when `bytes` is empty)
    bool keepAlive = false;  // after sending all of it, the same connection takes the next
                             // request, which gets the next reply
};

class ScriptServer {
public:
    ScriptServer();
    explicit ScriptServer(std::vector<ScriptReply> replies);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // Request i gets reply i; requests past the list get the last reply again (or their
    // connections are closed at once when the list is empty).
    void add(const ScriptReply& reply);
    void add(const std::string& bytes) { add(ScriptReply{bytes}); }
    // From the next request on, every request gets `reply`; the recorded requests are dropped
    // (for long runs such as fuzzing).
    void replaceAll(const ScriptReply& reply);

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>", the host text for the client.
    std::string host() const;
    // The bytes of each request, in order of arrival.
    std::vector<std::string> requests() const;
    // The connections accepted so far.
    int connections() const;
    // Stops listening and joins the thread; open connections are closed.
    void stop();

    // A loopback port on which nothing listens (bound, then closed again).
    static std::uint16_t refusedPort();

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void run();
    void serve(platform::SocketHandle client, Worker* worker);
    // Reads the connection's next request, records it and picks its reply; false when the
    // client closed or went silent first, or there is no reply at all.
    bool nextRequest(platform::SocketHandle client, bool first, ScriptReply& reply);

    mutable std::mutex mutex_;
    std::vector<ScriptReply> replies_;
    std::vector<std::string> requests_;
    int connections_ = 0;
    std::atomic<bool> stopping_{false};
    platform::SocketHandle listener_ = 0;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::list<Worker> workers_;  // used by the accepting thread only, until stop() joins it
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
