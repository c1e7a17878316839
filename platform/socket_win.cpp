#include "platform/socket.h"

#include <cerrno>
#include <cstring>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

namespace {

SOCKET sk(SocketHandle sock) {
    return static_cast<SOCKET>(sock.value());
}

SocketHandle handle(SOCKET s) {
    return s == INVALID_SOCKET ? SocketHandle() : SocketHandle::of(static_cast<std::uintptr_t>(s));
}

sockaddr_in makeAddress(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = port;
    return addr;
}

bool waitFor(SocketHandle sock, bool forWrite, int timeoutMs, bool withExceptionSet) {
    fd_set set;
    fd_set except;
    FD_ZERO(&set);
    FD_ZERO(&except);
    FD_SET(sk(sock), &set);
    FD_SET(sk(sock), &except);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr,
                   withExceptionSet ? &except : nullptr, timeoutMs < 0 ? nullptr : &tv);
    return n > 0 && FD_ISSET(sk(sock), &set);
}

}  // namespace

bool socketStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketHandle socketOpenTcp() {
    return handle(socket(AF_INET, SOCK_STREAM, 0));
}

SocketHandle socketOpenUdp() {
    return handle(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

void socketClose(SocketHandle sock) {
    if (sock != 0) {
        closesocket(sk(sock));
    }
}

int socketLastError() {
    return WSAGetLastError();
}

bool socketIsWouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}

const char* runtimeErrorText() {
    return std::strerror(errno);
}

int socketSetNoDelay(SocketHandle sock) {
    char on = 1;
    return setsockopt(sk(sock), IPPROTO_TCP, TCP_NODELAY, &on, 1);
}

bool socketSetNonBlocking(SocketHandle sock, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ioctlsocket(sk(sock), FIONBIO, &mode) == 0;
}

int socketSetReuseAddress(SocketHandle sock) {
    BOOL on = TRUE;
    return setsockopt(sk(sock), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&on), sizeof on);
}

int socketShutdownSend(SocketHandle sock) {
    return shutdown(sk(sock), SD_SEND);
}

int socketConnect(SocketHandle sock, std::uint32_t ip, std::uint16_t port) {
    sockaddr_in addr = makeAddress(ip, port);
    return connect(sk(sock), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

int socketBind(SocketHandle sock, std::uint32_t ip, std::uint16_t port) {
    sockaddr_in addr = makeAddress(ip, port);
    return bind(sk(sock), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

int socketListen(SocketHandle sock, int backlog) {
    return listen(sk(sock), backlog);
}

SocketHandle socketAccept(SocketHandle sock) {
    return handle(accept(sk(sock), nullptr, nullptr));
}

std::uint16_t socketLocalPort(SocketHandle sock) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(sk(sock), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

bool socketWaitReadable(SocketHandle sock, int timeoutMs, bool withExceptionSet) {
    return waitFor(sock, false, timeoutMs, withExceptionSet);
}

bool socketWaitWritable(SocketHandle sock, int timeoutMs, bool withExceptionSet) {
    return waitFor(sock, true, timeoutMs, withExceptionSet);
}

int socketSend(SocketHandle sock, const void* data, int length) {
    return send(sk(sock), static_cast<const char*>(data), length, 0);
}

int socketRecv(SocketHandle sock, void* buffer, int length) {
    return recv(sk(sock), static_cast<char*>(buffer), length, 0);
}

int socketRecvFrom(SocketHandle sock, void* buffer, int length, std::uint32_t* ip,
                   std::uint16_t* port) {
    sockaddr_in from{};
    int len = sizeof from;
    int n = recvfrom(sk(sock), static_cast<char*>(buffer), length, 0,
                     reinterpret_cast<sockaddr*>(&from), &len);
    if (ip != nullptr) {
        *ip = from.sin_addr.s_addr;
    }
    if (port != nullptr) {
        *port = ntohs(from.sin_port);
    }
    return n;
}

int socketSendTo(SocketHandle sock, const void* data, int length, std::uint32_t ip,
                 std::uint16_t port) {
    sockaddr_in addr = makeAddress(ip, port);
    return sendto(sk(sock), static_cast<const char*>(data), length, 0,
                  reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

bool resolveHostOnce(const char* name, std::uint32_t* ip) {
    hostent* entry = gethostbyname(name);
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr ||
        entry->h_length != 4) {
        return false;
    }
    std::memcpy(ip, entry->h_addr_list[0], 4);
    return true;
}

std::uint16_t hostToNet16(std::uint16_t value) {
    return htons(value);
}

std::uint16_t netToHost16(std::uint16_t value) {
    return ntohs(value);
}

}  // namespace platform
