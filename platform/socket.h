// Socket basics over Winsock 2.2 or BSD sockets. Addresses are IPv4 in network byte order.
// Results follow the system's calls: negative on error, with the code from socketLastError().
// Each socket is used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/native_types.h"

namespace platform {

// Winsock 2.2 start-up on Windows (counted by the system); elsewhere it only makes broken
// connections report errors instead of signals. True on success.
bool socketStartup();

// New sockets; 0 on failure.
SocketHandle socketOpenTcp();
SocketHandle socketOpenUdp();

// Closes the socket (0 is ignored).
void socketClose(SocketHandle sock);

// The error code of the calling thread's last failed socket call (WSAGetLastError or errno).
int socketLastError();
// True when `error` means "would block" (WSAEWOULDBLOCK, EWOULDBLOCK/EAGAIN/EINPROGRESS).
bool socketIsWouldBlock(int error);
// The runtime library's text for its current errno (strerror).
const char* runtimeErrorText();

// Options; results are the system's (0 on success).
int socketSetNoDelay(SocketHandle sock);
// FIONBIO: true on success.
bool socketSetNonBlocking(SocketHandle sock, bool nonBlocking);
// Lets a listening socket reuse a port that is in TIME_WAIT.
int socketSetReuseAddress(SocketHandle sock);

// Ends the sending direction: the peer reads the end of the stream after the bytes sent.
int socketShutdownSend(SocketHandle sock);

int socketConnect(SocketHandle sock, std::uint32_t ip, std::uint16_t port);
int socketBind(SocketHandle sock, std::uint32_t ip, std::uint16_t port);
int socketListen(SocketHandle sock, int backlog);
// Accepts one connection; 0 on failure.
SocketHandle socketAccept(SocketHandle sock);
// The port (host order) that a bound socket has, 0 on failure.
std::uint16_t socketLocalPort(SocketHandle sock);

// select() on the socket alone: ready only when select reports more than 0 and the socket is
// in the read (or write) set. With `withExceptionSet` the socket also goes into the exception
// set, so a failed connect ends the wait without making the socket ready.
// A negative time-out waits without limit.
bool socketWaitReadable(SocketHandle sock, int timeoutMs, bool withExceptionSet);
bool socketWaitWritable(SocketHandle sock, int timeoutMs, bool withExceptionSet);

int socketSend(SocketHandle sock, const void* data, int length);
int socketRecv(SocketHandle sock, void* buffer, int length);
// For datagram sockets: the sender's address goes to *ip and *port when given.
int socketRecvFrom(SocketHandle sock, void* buffer, int length, std::uint32_t* ip,
                   std::uint16_t* port);
int socketSendTo(SocketHandle sock, const void* data, int length, std::uint32_t ip,
                 std::uint16_t port);

// One look-up of a host name by the system resolver (gethostbyname); true when an IPv4
// address was found.
bool resolveHostOnce(const char* name, std::uint32_t* ip);

std::uint16_t hostToNet16(std::uint16_t value);
std::uint16_t netToHost16(std::uint16_t value);

}  // namespace platform
