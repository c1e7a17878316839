// autoupdate-logserver: prints the log records that updaters on this machine send as UDP
// datagrams, one line each, as they arrive.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/log.h"
#include "log/log_datagram.h"
#include "net/net_address.h"
#include "platform/socket.h"

namespace {

// On standard output when asked for, on standard error after a bad command line.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: autoupdate-logserver [--port N] [--count N]\n"
                 "  Listens on UDP 127.0.0.1:N (default 2323) and prints each record line.\n"
                 "  --count N   exit after N datagrams (good or bad)\n"
                 "  -h, --help  prints this and exits\n");
}

}  // namespace

int main(int argc, char** argv) {
    int port = 2323;
    long count = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--port" || arg == "--count") && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || (arg == "--port" && (value < 1 || value > 65535))) {
                std::fprintf(stderr, "autoupdate-logserver: bad value for %s: %s\n", arg.c_str(),
                             argv[i]);
                return 2;
            }
            if (arg == "--port") {
                port = static_cast<int>(value);
            } else {
                count = value;
            }
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }

    if (!platform::socketStartup()) {
        std::fprintf(stderr, "autoupdate-logserver: the socket layer did not start\n");
        return 1;
    }
    platform::SocketHandle sock = platform::socketOpenUdp();
    std::uint32_t loopback = 0;
    NetAddress::parseDottedQuad("127.0.0.1", &loopback);
    if (sock == 0 ||
        platform::socketBind(sock, loopback,
                             platform::hostToNet16(static_cast<std::uint16_t>(port))) != 0) {
        std::fprintf(stderr, "autoupdate-logserver: cannot listen on UDP 127.0.0.1:%d (error %d)\n",
                     port, platform::socketLastError());
        platform::socketClose(sock);
        return 1;
    }
    std::fprintf(stderr, "autoupdate-logserver: listening on UDP 127.0.0.1:%d\n", port);
    std::fflush(stderr);

    static unsigned char buffer[65536];
    for (long seen = 0; count < 0 || seen < count; ++seen) {
        int n = platform::socketRecvFrom(sock, buffer, sizeof buffer, nullptr, nullptr);
        if (n < 0) {
            std::fprintf(stderr, "autoupdate-logserver: receive failed (error %d)\n",
                         platform::socketLastError());
            continue;
        }
        LogDatagram record;
        std::string error;
        if (!decodeLogDatagram(buffer, n, &record, &error)) {
            std::fprintf(stderr, "autoupdate-logserver: bad datagram: %s\n", error.c_str());
            std::fflush(stderr);
            continue;
        }
        std::string line = record.line;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    platform::socketClose(sock);
    return 0;
}
