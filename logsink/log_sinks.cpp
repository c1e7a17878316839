#include "logsink/log_sinks.h"

#include <cstring>
#include <ctime>

#include "core/text.h"
#include "log/log_datagram.h"
#include "net/net_address.h"
#include "platform/clock.h"
#include "platform/socket.h"

VFile g_logFile;
bool logFileReady = false;
UdpStack g_logServer;
bool logServerReady = false;
UdpStack g_reportServer;
bool reportServerReady = false;

UdpStack::~UdpStack() {
    platform::socketClose(sock);
}

bool UdpStack::open(const char* host) {
    mode = 3;
    sock = platform::socketOpenUdp();
    remoteIp = 0;
    remotePort = 0;
    if (host != nullptr && host[0] != '\0') {
        connectTo(host);
    }
    return true;
}

bool UdpStack::connectTo(const char* host) {
    NetAddress address(host, LOG_SERVER_PORT);
    address.resolve();
    remoteIp = address.ip;
    remotePort = platform::hostToNet16(address.port);
    if (platform::socketConnect(sock, remoteIp, remotePort) != 0) {
        LogPrint(LOG_CAT_NETWORK, LOG_ERR, "UdpStack during socket connect %s",
                 platform::runtimeErrorText());
        return false;
    }
    return true;
}

int UdpStack::send(const void* data, int length) {
    if (mode == 0) {
        return 0;
    }
    if (sock == 0 || !platform::socketWaitWritable(sock, -1, false)) {
        return 0;
    }
    int sent = platform::socketSend(sock, data, length);
    return sent < 0 ? -1 : sent;
}

void LogOpenFile(const char* path) {
    std::string name = makeString(path);
    if (!makeParentDirectories(name)) {
        return;
    }
    const std::int64_t size = fileSize(name);
    int mode = size < 0 || size > 1000000 ? VFILE_WRITE : VFILE_APPEND;
    // The program's own file: a link planted at its name is not written through.
    if (g_logFile.open(name, mode | VFILE_OWN)) {
        logFileReady = true;
    }
}

void LogInit(const char* path) {
    if (!platform::socketStartup()) {
        return;
    }
    g_logHook = &LogDispatch;
    if (path != nullptr) {
        LogOpenFile(path);
    }
    logServerReady = g_logServer.open("127.0.0.1");
}

void LogDispatch(int category, int level, const char* text) {
    if (category < 0 || category >= LOG_CATEGORY_COUNT) {
        return;
    }
    zu::CLogOut* out = g_logOutputs[category].get();
    if (out != nullptr) {
        LogWriteRecord(out, category, level, text);
    }
}

std::string LogFormatRecord(const TimeVal& time, int category, int level, const char* text) {
    char stamp[256] = {};
    std::tm local{};
    if (platform::clockLocalTime(time.seconds, &local)) {
        std::strftime(stamp, sizeof stamp, "[%H:%M:%S ", &local);
    }
    std::int64_t millis =
        (static_cast<std::int64_t>(time.seconds) * 1000 + time.microseconds / 1000) % 1000;
    std::string line = stamp;
    line += std::to_string(static_cast<int>(millis));
    line += "] ";
    line += LogCategoryName(category);
    line += "(";
    line += LogLevelName(level);
    line += "): ";
    line += text;
    line += "\r\n";
    return line;
}

void LogWriteRecord(zu::CLogOut* out, int category, int level, const char* text) {
    if (level < 0 || level >= LOG_LEVEL_COUNT || LogCategoryName(category) == nullptr) {
        return;
    }
    platform::WallClock now = platform::clockNow();
    TimeVal time;
    time.seconds = static_cast<std::int32_t>(now.seconds);
    time.microseconds = now.milliseconds * 1000;
    if (level < out->threshold) {
        return;
    }
    std::string line = LogFormatRecord(time, category, level, text);
    std::int32_t mask = out->masks[level];

    if ((mask & LOG_OUT_FILE) && logFileReady) {
        // Pushed out at once: after a crash or a kill the file must hold every record.
        g_logFile.writeAll(line.data(), static_cast<int>(line.size()));
        g_logFile.flush();
    }

    bool toLogServer = (mask & LOG_OUT_LOGSERVER) && logServerReady;
    bool toReportServer = (mask & LOG_OUT_REPORTSERVER) && reportServerReady;
    if (toLogServer || toReportServer) {
        // Lines that do not fit the datagram are cut; the length field counts what is carried.
        unsigned char datagram[LOG_DATAGRAM_SIZE];
        int size = encodeLogDatagram(datagram, LOG_DATAGRAM_LINE_MAX, category, level, line);
        if (toLogServer) {
            g_logServer.send(datagram, size);
        }
        if (toReportServer) {
            g_reportServer.send(datagram, size);
        }
    }
}

void LogFlush() {
    if (logFileReady) {
        g_logFile.flush();
    }
}
