#include "net/connection.h"

#include <algorithm>
#include <cstring>

#include "log/log.h"
#include "net/net_address.h"
#include "platform/socket.h"

namespace {

const std::uint16_t ADDRESS_FAMILY_INET = 2;  // AF_INET on both systems

}  // namespace

Connection::Connection(platform::SocketHandle socket)
    : sock(socket), addr{0, 0, 0}, receivedBytes(0), aheadAt_(0), aheadEnd_(0) {}

Connection::~Connection() {
    closeSocket();
}

void Connection::closeSocket() {
    if (sock != 0) {
        platform::socketClose(sock);
        sock = 0;
    }
    aheadAt_ = aheadEnd_ = 0;
}

bool Connection::waitReadable(std::int32_t timeoutMs) {
    return aheadAt_ < aheadEnd_ || platform::socketWaitReadable(sock, timeoutMs, true);
}

bool Connection::waitWritable(std::int32_t timeoutMs) {
    return platform::socketWaitWritable(sock, timeoutMs, true);
}

bool Connection::setBlocking(bool blocking) {
    if (!platform::socketSetNonBlocking(sock, !blocking)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Error setting Connection FIONBIO: %s",
                 platform::runtimeErrorText());
        return false;
    }
    return true;
}

std::int32_t Connection::sendAll(const void* data, std::int32_t length) {
    if (sock == 0) {
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    std::int32_t sent = 0;
    while (sent < length) {
        if (!waitWritable(-1)) {
            break;
        }
        int n = platform::socketSend(sock, bytes + sent, length - sent);
        if (n < 0) {
            if (sent == 0) {
                return -1;
            }
            break;
        }
        sent += n;
    }
    return sent;
}

std::int32_t Connection::fill(std::int32_t timeoutMs) {
    if (!platform::socketWaitReadable(sock, timeoutMs, true)) {
        return 0;
    }
    const int n = platform::socketRecv(sock, ahead_, static_cast<int>(sizeof ahead_));
    if (n > 0) {
        aheadAt_ = 0;
        aheadEnd_ = n;
        return n;
    }
    if (n == 0) {
        return -1;
    }
    const int error = platform::socketLastError();
    if (platform::socketIsWouldBlock(error)) {
        return 0;
    }
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "WSAGetLastError:%d", error);
    return -1;
}

std::int32_t Connection::takeAhead(char* buffer, std::int32_t length) {
    const std::int32_t count = std::min(length, aheadEnd_ - aheadAt_);
    std::memcpy(buffer, ahead_ + aheadAt_, static_cast<std::size_t>(count));
    aheadAt_ += count;
    receivedBytes += static_cast<std::uint64_t>(count);
    return count;
}

std::int32_t Connection::readLine(char* buffer, std::int32_t timeoutMs) {
    std::memset(buffer, 0, CONNECTION_LINE_BUFFER);
    std::int32_t pos = 0;
    for (;;) {
        if (sock == 0) {
            return -2;
        }
        if (aheadAt_ == aheadEnd_) {
            const std::int32_t got = fill(timeoutMs);
            if (got == 0) {
                LogPrint(LOG_CAT_MAIN, LOG_ERR, "read line err");
                buffer[pos] = 0;
                return -1;
            }
            if (got < 0) {
                return -2;
            }
        }
        // The line's bytes only: what follows its end stays in the read-ahead.
        while (aheadAt_ < aheadEnd_) {
            takeAhead(buffer + pos, 1);
            const std::int32_t length = lineEndsAt(buffer, pos);
            if (length >= 0) {
                return length;
            }
            ++pos;
        }
    }
}

std::int32_t Connection::readExact(void* buffer, std::int32_t length, std::int32_t timeoutMs) {
    char* bytes = static_cast<char*>(buffer);
    if (sock == 0) {
        return -1;
    }
    std::int32_t done = length > 0 ? takeAhead(bytes, length) : 0;
    while (done < length) {
        if (sock == 0) {
            return -1;
        }
        if (!waitReadable(timeoutMs)) {
            break;
        }
        int n = platform::socketRecv(sock, bytes + done, length - done);
        if (n == 0) {
            return -1;
        }
        if (n < 0) {
            int error = platform::socketLastError();
            if (platform::socketIsWouldBlock(error)) {
                break;
            }
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "WSAGetLastError:%d", error);
            return -1;
        }
        receivedBytes += static_cast<std::uint64_t>(n);
        done += n;
    }
    return done;
}

std::int32_t Connection::readSome(void* buffer, std::int32_t capacity, std::int32_t timeoutMs) {
    if (sock == 0) {
        return -1;
    }
    if (aheadAt_ < aheadEnd_) {
        return capacity > 0 ? takeAhead(static_cast<char*>(buffer), capacity) : 0;
    }
    if (!waitReadable(timeoutMs)) {
        return 0;
    }
    int n = platform::socketRecv(sock, buffer, capacity);
    if (n > 0) {
        receivedBytes += static_cast<std::uint64_t>(n);
        return n;
    }
    if (n == 0) {
        return -1;
    }
    int error = platform::socketLastError();
    if (platform::socketIsWouldBlock(error)) {
        return 0;
    }
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "WSAGetLastError:%d", error);
    return -1;
}

TcpClient::TcpClient() : port(65535), blocking(true), addressCached(false) {}

TcpClient::~TcpClient() {
    close();
}

void TcpClient::close() {
    if (conn) {
        conn->closeSocket();
        conn.reset();
    }
}

bool TcpClient::connect(std::int32_t timeoutMs) {
    platform::SocketHandle socket = platform::socketOpenTcp();
    if (socket == 0) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR,
                 "Failed to create socket when connect to fserver %s, reason %d", host.c_str(),
                 platform::socketLastError());
        return false;
    }
    PeerAddress cached = conn ? conn->addr : PeerAddress{0, 0, 0};
    conn = new Connection(socket);

    // The buffer sizes are left to the system: a fixed receive buffer turns off the receive
    // window's autotuning and caps a transfer at one buffer per round trip.
    platform::socketSetNoDelay(socket);

    if (addressCached && cached.family == ADDRESS_FAMILY_INET) {
        conn->addr = cached;
    } else {
        NetAddress address(host.c_str(), port);
        address.toDottedText();
        if (!address.resolved) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "addr err");
            return false;
        }
        conn->addr.family = ADDRESS_FAMILY_INET;
        conn->addr.ip = address.ip;
        conn->addr.port = platform::hostToNet16(address.port);
    }

    if (!platform::socketSetNonBlocking(socket, true)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Error setting Connection FIONBIO: %s",
                 platform::runtimeErrorText());
    }
    platform::socketConnect(socket, conn->addr.ip, conn->addr.port);
    if (!conn->waitWritable(timeoutMs)) {
        return false;
    }
    return conn->setBlocking(blocking);
}
