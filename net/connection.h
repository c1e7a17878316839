// TCP connections with time-outs. TcpClient opens a connection within a time limit; Connection
// wraps the connected socket with blocking reads and writes that wait with select() first.
// Both are used by one thread at a time. Failures are logged (level ERR, category MAIN) and
// reported by results; time-outs never close the connection.
#pragma once

#include <cstdint>
#include <string>

#include "core/byte_source.h"
#include "core/ref.h"
#include "platform/native_types.h"

// Size of the caller's line buffer for Connection::readLine.
const int CONNECTION_LINE_BUFFER = BYTE_SOURCE_LINE_BUFFER;

// The peer of a connection, as an IPv4 socket address holds it.
struct PeerAddress {
    std::uint16_t family;  // AF_INET once filled, 0 before
    std::uint16_t port;    // network byte order
    std::uint32_t ip;      // network byte order
};

// A connected socket, always held through a RefPtr, and the byte source of its received bytes.
// Destruction closes the socket.
class Connection : public CReferenced, public ByteSource {
public:
    explicit Connection(platform::SocketHandle socket = 0);
    ~Connection() override;

    // Sends the whole buffer: the count sent (length on success, 0 for length <= 0), or -1
    // when the connection is closed or the first send fails.
    std::int32_t sendAll(const void* data, std::int32_t length);
    // Reads one line into a CONNECTION_LINE_BUFFER-byte buffer; bytes received past the
    // terminator stay for the next read. The length without "\n" or "\r\n" (the buffer holds
    // the text and a NUL), 1,499 for a longer line (the rest stays for the next call),
    // -1 when nothing arrived within the time-out, -2 when closed or on a socket error.
    std::int32_t readLine(char* buffer, std::int32_t timeoutMs) override;
    // Reads up to `length` bytes: the count read (fewer when a wait ran out), -1 when closed or
    // on a socket error, 0 for length <= 0.
    std::int32_t readExact(void* buffer, std::int32_t length, std::int32_t timeoutMs) override;
    // One receive of at most `capacity` bytes: the count (> 0), 0 when nothing arrived within
    // the time-out, -1 when closed or on a socket error.
    std::int32_t readSome(void* buffer, std::int32_t capacity, std::int32_t timeoutMs) override;
    // Closes the socket; every later call reports a closed connection.
    void closeSocket();
    // As a byte source: closeSocket().
    void close() override { closeSocket(); }

    // True when bytes received are waiting to be read, or the socket is ready within the
    // time-out (negative: no limit).
    bool waitReadable(std::int32_t timeoutMs);
    bool waitWritable(std::int32_t timeoutMs);
    bool setBlocking(bool blocking);

    platform::SocketHandle sock;  // 0 when closed
    PeerAddress addr;
    std::uint64_t receivedBytes;  // every byte the reads have taken so far

private:
    // One receive of what the socket has into the empty read-ahead: the count (> 0), 0 when
    // nothing arrived within the time-out, -1 when closed or on a socket error (logged).
    std::int32_t fill(std::int32_t timeoutMs);
    // Moves up to `length` bytes of the read-ahead to `buffer`: the count.
    std::int32_t takeAhead(char* buffer, std::int32_t length);

    // Bytes received and not yet read, from aheadAt_ to aheadEnd_: an answer's head costs a
    // receive or two instead of one a byte.
    char ahead_[16384];
    std::int32_t aheadAt_;
    std::int32_t aheadEnd_;
};

// The connecting endpoint: one Connection at a time, replaced at each connect.
class TcpClient {
public:
    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Resolves `host` (with `port` as the default port) and connects within the time-out.
    // True when connected; conn then holds the new Connection (also after a failure).
    bool connect(std::int32_t timeoutMs);
    // Closes the current connection's socket and drops the connection.
    void close();

    RefPtr<Connection> conn;
    std::string host;
    std::uint16_t port;
    bool blocking;
    bool addressCached;
};
