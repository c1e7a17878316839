#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int fd(SocketHandle sock) {
    return static_cast<int>(sock.value());
}

SocketHandle handle(int descriptor) {
    return descriptor < 0 ? SocketHandle()
                          : SocketHandle::of(static_cast<std::uintptr_t>(descriptor));
}

sockaddr_in makeAddress(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = port;
    return addr;
}

// poll() stands in for select(): it has no FD_SETSIZE limit on descriptor numbers.
bool waitFor(SocketHandle sock, short events, int timeoutMs, bool withExceptionSet) {
    pollfd p{fd(sock), events, 0};
    int n;
    do {
        n = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || (p.revents & events) == 0) {
        return false;
    }
    if (withExceptionSet && events == POLLOUT) {
        // Winsock reports a failed connect in the exception set only; here it shows as a
        // writable socket with an error pending.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd(sock), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            errno = error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool socketStartup() {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

SocketHandle socketOpenTcp() {
    return handle(socket(AF_INET, SOCK_STREAM, 0));
}

SocketHandle socketOpenUdp() {
    return handle(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

void socketClose(SocketHandle sock) {
    if (sock != 0) {
        close(fd(sock));
    }
}

int socketLastError() {
    return errno;
}

bool socketIsWouldBlock(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

const char* runtimeErrorText() {
    return std::strerror(errno);
}

int socketSetNoDelay(SocketHandle sock) {
    int on = 1;
    return setsockopt(fd(sock), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool socketSetNonBlocking(SocketHandle sock, bool nonBlocking) {
    int flags = fcntl(fd(sock), F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd(sock), F_SETFL, flags) == 0;
}

int socketSetReuseAddress(SocketHandle sock) {
    int on = 1;
    return setsockopt(fd(sock), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int socketShutdownSend(SocketHandle sock) {
    return shutdown(fd(sock), SHUT_WR);
}

int socketConnect(SocketHandle sock, std::uint32_t ip, std::uint16_t port) {
    sockaddr_in addr = makeAddress(ip, port);
    return connect(fd(sock), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

int socketBind(SocketHandle sock, std::uint32_t ip, std::uint16_t port) {
    sockaddr_in addr = makeAddress(ip, port);
    return bind(fd(sock), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

int socketListen(SocketHandle sock, int backlog) {
    return listen(fd(sock), backlog);
}

SocketHandle socketAccept(SocketHandle sock) {
    int c;
    do {
        c = accept(fd(sock), nullptr, nullptr);
    } while (c < 0 && errno == EINTR);
    return handle(c);
}

std::uint16_t socketLocalPort(SocketHandle sock) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd(sock), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

bool socketWaitReadable(SocketHandle sock, int timeoutMs, bool withExceptionSet) {
    return waitFor(sock, POLLIN, timeoutMs, withExceptionSet);
}

bool socketWaitWritable(SocketHandle sock, int timeoutMs, bool withExceptionSet) {
    return waitFor(sock, POLLOUT, timeoutMs, withExceptionSet);
}

int socketSend(SocketHandle sock, const void* data, int length) {
    ssize_t n;
    do {
        n = send(fd(sock), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int socketRecv(SocketHandle sock, void* buffer, int length) {
    ssize_t n;
    do {
        n = recv(fd(sock), buffer, static_cast<size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int socketRecvFrom(SocketHandle sock, void* buffer, int length, std::uint32_t* ip,
                   std::uint16_t* port) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n;
    do {
        n = recvfrom(fd(sock), buffer, static_cast<size_t>(length), 0,
                     reinterpret_cast<sockaddr*>(&from), &len);
    } while (n < 0 && errno == EINTR);
    if (ip != nullptr) {
        *ip = from.sin_addr.s_addr;
    }
    if (port != nullptr) {
        *port = ntohs(from.sin_port);
    }
    return static_cast<int>(n);
}

int socketSendTo(SocketHandle sock, const void* data, int length, std::uint32_t ip,
                 std::uint16_t port) {
    sockaddr_in addr = makeAddress(ip, port);
    return static_cast<int>(sendto(fd(sock), data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<sockaddr*>(&addr), sizeof addr));
}

bool resolveHostOnce(const char* name, std::uint32_t* ip) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    *ip = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
}

std::uint16_t hostToNet16(std::uint16_t value) {
    return htons(value);
}

std::uint16_t netToHost16(std::uint16_t value) {
    return ntohs(value);
}

}  // namespace platform
