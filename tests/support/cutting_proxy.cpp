#include "tests/support/cutting_proxy.h"

#include "platform/socket.h"
#include "tests/support/script_server.h"

namespace {

const int IDLE_MS = 5000;

// The request with "Connection: close" as its last header line.
std::string withConnectionClose(const std::string& request) {
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) {
        return request;
    }
    return request.substr(0, end) + "\r\nConnection: close" + request.substr(end);
}

}  // namespace

CuttingProxy::CuttingProxy(std::uint16_t upstreamPort, std::vector<long long> cuts)
    : upstreamPort_(upstreamPort), cuts_(std::move(cuts)) {
    listener_ = listenLoopback(&port_);
    if (listener_ != 0) {
        thread_ = std::thread(&CuttingProxy::run, this);
    }
}

CuttingProxy::~CuttingProxy() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    platform::socketClose(listener_);
}

std::string CuttingProxy::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> CuttingProxy::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void CuttingProxy::run() {
    for (;;) {
        platform::SocketHandle client = acceptUntilStopped(listener_, stopping_);
        if (client == 0) {
            return;
        }
        std::size_t index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index = requests_.size();
            requests_.emplace_back();
        }
        forward(client, index < cuts_.size() ? cuts_[index] : -1, index);
        platform::socketClose(client);
    }
}

void CuttingProxy::forward(platform::SocketHandle client, long long cut, std::size_t index) {
    std::string request;
    if (!readHttpRequest(client, request, IDLE_MS)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_[index] = request;
    }
    platform::SocketHandle upstream = platform::socketOpenTcp();
    if (upstream == 0) {
        return;
    }
    // The server ends its answer with the end of the stream, which tells the proxy it is whole;
    // the client then finds its kept connection closed, as a server may close it at any time.
    const std::string forwarded = withConnectionClose(request);
    if (platform::socketConnect(upstream, loopbackIp(), platform::hostToNet16(upstreamPort_)) ==
            0 &&
        sendAllBytes(upstream, forwarded.data(), forwarded.size())) {
        std::vector<char> buffer(65536);
        long long sent = 0;
        while (!stopping_ && (cut < 0 || sent < cut)) {
            if (!platform::socketWaitReadable(upstream, IDLE_MS, false)) {
                break;
            }
            long long want = static_cast<long long>(buffer.size());
            if (cut >= 0 && cut - sent < want) {
                want = cut - sent;
            }
            int n = platform::socketRecv(upstream, buffer.data(), static_cast<int>(want));
            if (n <= 0 || !sendAllBytes(client, buffer.data(), static_cast<std::size_t>(n))) {
                break;
            }
            sent += n;
        }
    }
    platform::socketClose(upstream);
}
