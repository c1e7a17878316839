// Log sinks: the record line, the log file and the UDP log-server datagrams.
// LogInit runs once on the main thread before other threads start; afterwards any thread may
// log. A record is written to the file in one call and pushed to the system at once, so records
// of different threads never mix within a line and a killed process loses none; each datagram
// carries one record.
#pragma once

#include <cstdint>
#include <string>

#include "io/file.h"
#include "log/log.h"
#include "platform/native_types.h"

const std::uint16_t LOG_SERVER_PORT = 2323;
// The datagram buffer: 12 bytes of header, then at most this many bytes of the line.
const int LOG_DATAGRAM_SIZE = 2048;
const int LOG_DATAGRAM_LINE_MAX = LOG_DATAGRAM_SIZE - 12;

struct TimeVal {
    virtual ~TimeVal() {}
    std::int32_t seconds = 0;  // since 1970-01-01 00:00 UTC
    std::int32_t microseconds = 0;
};

// A UDP sender to one server. Owns its socket and closes it when destroyed.
class UdpStack {
public:
    UdpStack() : mode(0), remoteIp(0), remotePort(0), sock() {}
    virtual ~UdpStack();
    UdpStack(const UdpStack&) = delete;
    UdpStack& operator=(const UdpStack&) = delete;

    // Creates the socket and, when `host` is not empty, connects it to host[:port] (default
    // port LOG_SERVER_PORT). Always true, as a missing server only loses datagrams.
    bool open(const char* host);
    // One datagram: the bytes sent, 0 when never opened or not writable, -1 on a send error.
    int send(const void* data, int length);

    std::int32_t mode;         // 0 never opened, 3 opened
    std::uint32_t remoteIp;    // network byte order
    std::uint16_t remotePort;  // network byte order
    platform::SocketHandle sock;

private:
    bool connectTo(const char* host);
};

extern VFile g_logFile;
extern bool logFileReady;
extern UdpStack g_logServer;
extern bool logServerReady;
extern UdpStack g_reportServer;
extern bool reportServerReady;

// Starts Winsock, installs LogDispatch as the hook, opens the log file (when `path` is not
// null) and the log-server sender to 127.0.0.1. A Winsock failure leaves logging off.
void LogInit(const char* path);

// Opens the log file: its directories are created; a file above 1,000,000 bytes (or a missing
// one) is started afresh, a smaller one is appended to. Sets logFileReady.
void LogOpenFile(const char* path);

// The hook: hands the text to LogWriteRecord with the category's output configuration.
void LogDispatch(int category, int level, const char* text);

// Builds "[HH:MM:SS ms] CATEGORY(LEVEL): text\r\n" and sends it to each configured sink.
void LogWriteRecord(zu::CLogOut* out, int category, int level, const char* text);

// The record line for a given time; the milliseconds carry no leading zeros.
std::string LogFormatRecord(const TimeVal& time, int category, int level, const char* text);

// Pushes the log file's buffered bytes to the system (for a process that ends without running
// its static destructors).
void LogFlush();
