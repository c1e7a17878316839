// Fetches files from an HTTP server on loopback and prints the throughput of each way of
// reading the body, so that the client's design (1,500-byte pieces, a select() before each
// receive, one copy into the body stream) can be weighed against plainer loops.
//   http_bench HOST PATH... [--rounds N]
// Output: one line per way, "<name> <bytes> <seconds> <MB/s>", best of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/vhttp.h"
#include "core/text.h"
#include "net/connection.h"
#include "platform/socket.h"

namespace {

// The client as the updater uses it.
long long fetchWithClient(const std::string& host, const std::string& path) {
    VHttp http;
    RefPtr<MemStream> result;
    http.request(result, host, path, 10000, 1, 0, -1);
    return result ? static_cast<long long>(result->size()) : -1;
}

// The same exchange with the body read in pieces of `piece` bytes straight into one buffer,
// with or without a select() before each receive.
long long fetchRaw(const std::string& host, const std::string& path, int piece, bool select) {
    TcpClient client;
    client.host = host;
    client.port = 80;
    if (!client.connect(10000)) {
        return -1;
    }
    Connection& conn = *client.conn;
    std::string head = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                       "\r\nAccept: */*\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                       "Connection: close\r\n\r\n";
    if (conn.sendAll(head.data(), static_cast<int>(head.size())) != static_cast<int>(head.size())) {
        return -1;
    }
    char line[CONNECTION_LINE_BUFFER];
    long long length = -1;
    int n;
    while ((n = conn.readLine(line, 10000)) > 0) {
        std::string value(line, static_cast<std::size_t>(n));
        std::string name;
        if (splitFirst(value, ":", name) && equalsNoCase(name, "Content-Length")) {
            length = std::atoll(value.c_str());
        }
    }
    if (length <= 0) {
        return -1;
    }
    std::vector<char> body(static_cast<std::size_t>(length));
    // The body's first bytes may have come with the head: the connection holds them.
    long long got = conn.readSome(body.data(), static_cast<int>(std::min(length, 1LL << 30)), 0);
    if (got < 0) {
        return -1;
    }
    while (got < length) {
        int want = static_cast<int>(length - got < piece ? length - got : piece);
        int r = select ? conn.readSome(body.data() + got, want, 10000)
                       : platform::socketRecv(conn.sock, body.data() + got, want);
        if (r <= 0) {
            return -1;
        }
        got += r;
    }
    return got;
}

struct Way {
    const char* name;
    int piece;  // 0: the client itself
    bool select;
};

}  // namespace

int main(int argc, char** argv) {
    std::string host;
    std::vector<std::string> paths;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (host.empty()) {
            host = argv[i];
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (host.empty() || paths.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: http_bench HOST PATH... [--rounds N]\n");
        return 2;
    }
    platform::socketStartup();

    const Way ways[] = {
        {"vhttp", 0, true},         {"select-1500", 1500, true},  {"select-65536", 65536, true},
        {"recv-1500", 1500, false}, {"recv-65536", 65536, false},
    };
    for (const Way& way : ways) {
        double best = 0;
        long long bytes = 0;
        for (int round = 0; round < rounds; ++round) {
            bytes = 0;
            auto begin = std::chrono::steady_clock::now();
            for (const std::string& path : paths) {
                long long n = way.piece == 0 ? fetchWithClient(host, path)
                                             : fetchRaw(host, path, way.piece, way.select);
                if (n < 0) {
                    std::fprintf(stderr, "%s: fetching %s failed\n", way.name, path.c_str());
                    return 1;
                }
                bytes += n;
            }
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
            if (round == 0 || took.count() < best) {
                best = took.count();
            }
        }
        std::printf("%s %lld %.3f %.1f\n", way.name, bytes, best, bytes / best / 1e6);
    }
    return 0;
}
