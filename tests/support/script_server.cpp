#include "tests/support/script_server.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "platform/socket.h"

namespace {

const int POLL_MS = 20;

// The Content-Length of a request head, 0 without one.
std::size_t announcedLength(const std::string& head) {
    std::vector<std::string> lines;
    splitAll(lines, "\r\n", head);
    for (std::string line : lines) {
        std::string name;
        if (splitFirst(line, ":", name)) {
            trimSpaces(name);
            if (equalsNoCase(name, "Content-Length")) {
                return static_cast<std::size_t>(std::atol(line.c_str()));
            }
        }
    }
    return 0;
}

}  // namespace

std::uint32_t loopbackIp() {
    std::uint8_t bytes[4] = {127, 0, 0, 1};
    std::uint32_t ip;
    std::memcpy(&ip, bytes, 4);
    return ip;
}

bool sendAllBytes(platform::SocketHandle sock, const char* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        int n = platform::socketSend(sock, data + sent, static_cast<int>(length - sent));
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool readHttpRequest(platform::SocketHandle sock, std::string& out, int timeoutMs) {
    std::size_t start = out.size();
    std::size_t headEnd = std::string::npos;
    std::size_t need = 0;
    char buffer[4096];
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = out.find("\r\n\r\n", start);
            if (headEnd != std::string::npos) {
                headEnd += 4;
                need = headEnd + announcedLength(out.substr(start, headEnd - start));
            }
        }
        if (headEnd != std::string::npos && out.size() >= need) {
            return true;
        }
        if (!platform::socketWaitReadable(sock, timeoutMs, false)) {
            return false;
        }
        // Headers one byte at a time, so that nothing past the request is taken.
        int want = headEnd == std::string::npos ? 1 : static_cast<int>(need - out.size());
        if (want > static_cast<int>(sizeof buffer)) {
            want = sizeof buffer;
        }
        int n = platform::socketRecv(sock, buffer, want);
        if (n <= 0) {
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

platform::SocketHandle listenLoopback(std::uint16_t* port) {
    platform::socketStartup();
    platform::SocketHandle sock = platform::socketOpenTcp();
    if (sock == 0) {
        return 0;
    }
    if (platform::socketBind(sock, loopbackIp(), 0) != 0 || platform::socketListen(sock, 16) != 0) {
        platform::socketClose(sock);
        return 0;
    }
    *port = platform::socketLocalPort(sock);
    return sock;
}

ScriptServer::ScriptServer() : ScriptServer(std::vector<ScriptReply>()) {}

ScriptServer::ScriptServer(std::vector<ScriptReply> replies) : replies_(std::move(replies)) {
    listener_ = listenLoopback(&port_);
    if (listener_ != 0) {
        thread_ = std::thread(&ScriptServer::run, this);
    }
}

ScriptServer::~ScriptServer() {
    stop();
}

void ScriptServer::add(const ScriptReply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(reply);
}

void ScriptServer::replaceAll(const ScriptReply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.assign(1, reply);
    requests_.clear();
}

std::string ScriptServer::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ScriptServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int ScriptServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void ScriptServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    for (Worker& worker : workers_) {
        worker.thread.join();
    }
    workers_.clear();
    if (listener_ != 0) {
        platform::socketClose(listener_);
        listener_ = 0;
    }
}

platform::SocketHandle acceptUntilStopped(platform::SocketHandle listener,
                                          const std::atomic<bool>& stopping) {
    while (!stopping) {
        if (!platform::socketWaitReadable(listener, POLL_MS, false)) {
            continue;
        }
        platform::SocketHandle client = platform::socketAccept(listener);
        if (client != 0) {
            return client;
        }
    }
    return 0;
}

std::uint16_t ScriptServer::refusedPort() {
    std::uint16_t port = 0;
    platform::SocketHandle sock = listenLoopback(&port);
    platform::socketClose(sock);
    return port;
}

void ScriptServer::run() {
    for (;;) {
        platform::SocketHandle client = acceptUntilStopped(listener_, stopping_);
        if (client == 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
        }
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        workers_.emplace_back();
        Worker* worker = &workers_.back();
        worker->thread = std::thread(&ScriptServer::serve, this, client, worker);
    }
}

bool ScriptServer::nextRequest(platform::SocketHandle client, bool first, ScriptReply& reply) {
    std::string request;
    if (first) {
        {
            // Without any reply the connection is closed at once.
            std::lock_guard<std::mutex> lock(mutex_);
            if (replies_.empty()) {
                return false;
            }
        }
        // A client that never finishes its request still gets the scripted answer.
        readHttpRequest(client, request, 2000);
    } else {
        while (!platform::socketWaitReadable(client, POLL_MS, false)) {
            if (stopping_) {
                return false;
            }
        }
        if (!readHttpRequest(client, request, 2000)) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (replies_.empty()) {
        return false;
    }
    const std::size_t index = requests_.size();
    requests_.push_back(request);
    reply = replies_[index < replies_.size() ? index : replies_.size() - 1];
    return true;
}

void ScriptServer::serve(platform::SocketHandle client, Worker* worker) {
    ScriptReply reply;
    for (bool first = true; nextRequest(client, first, reply); first = false) {
        std::size_t length = reply.bytes.size();
        const bool cut = reply.cutAfter >= 0 && static_cast<std::size_t>(reply.cutAfter) < length;
        if (cut) {
            length = static_cast<std::size_t>(reply.cutAfter);
        }
        if (!sendAllBytes(client, reply.bytes.data(), length) || cut || !reply.keepAlive) {
            break;
        }
    }
    if (!reply.holdOpen) {
        platform::socketShutdownSend(client);
    }
    // Until the client closes: what it sends after the end is read and dropped.
    char buffer[4096];
    while (!stopping_) {
        if (platform::socketWaitReadable(client, POLL_MS, false) &&
            platform::socketRecv(client, buffer, sizeof buffer) <= 0) {
            break;
        }
    }
    platform::socketClose(client);
    worker->done = true;
}
