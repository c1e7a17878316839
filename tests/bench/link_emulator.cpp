// A network link between two network namespaces, emulated in user space (Linux, root): it
// attaches to one TUN device in each namespace and forwards the IP packets between them, each
// direction through a bottleneck of its own:
//   - random loss on arrival (seeded, so a run's losses repeat),
//   - a drop-tail queue of --queue-bytes in front of the bottleneck (the packets waiting to be
//     serialised, the one being serialised included),
//   - serialisation at --rate-mbit (the IP packet's bytes; no link-layer framing),
//   - then a fixed one-way delay of half of --rtt-ms.
//   link_emulator --client NETNS:TUN --server NETNS:TUN --rate-mbit R --rtt-ms T
//                 [--loss P] [--queue-bytes B] [--seed S]
// The TUN devices must exist (persistent, IFF_TUN without packet information). Prints "ready"
// once attached; SIGUSR1 prints one line of counters for each direction, SIGTERM and SIGINT
// print them and end the program.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSlotBytes = 2048;  // above the devices' MTU of 1,500

volatile sig_atomic_t gReport = 0;
volatile sig_atomic_t gStop = 0;

void onSignal(int signal) {
    if (signal == SIGUSR1) {
        gReport = 1;
    } else {
        gStop = 1;
    }
}

std::int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Opens the TUN device `name` of the namespace behind /var/run/netns/`netns`; the descriptor
// stays bound to that device whatever namespace the program is in afterwards. -1 on failure.
int attachTun(const std::string& netns, const std::string& name) {
    int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "link_emulator: cannot enter namespace %s: %s\n", netns.c_str(),
                     std::strerror(errno));
        return -1;
    }
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ifreq request;
    std::memset(&request, 0, sizeof request);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (fd < 0 || ioctl(fd, TUNSETIFF, &request) != 0) {
        std::fprintf(stderr, "link_emulator: cannot attach to %s in %s: %s\n", name.c_str(),
                     netns.c_str(), std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
    if (setns(home, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "link_emulator: cannot return to the first namespace\n");
        fd = -1;
    }
    close(home);
    close(target);
    return fd;
}

struct Packet {
    std::int64_t deliverAt;
    std::unique_ptr<char[]> data;
    std::size_t length;
};

// One direction of the link: packets read from `in` are written to `out`.
class Direction {
public:
    Direction(const char* name, int in, int out, double rateBitsPerSecond, std::int64_t delayNs,
              double loss, std::int64_t queueBytes, std::uint64_t seed)
        : name_(name),
          in_(in),
          out_(out),
          nsPerByte_(8e9 / rateBitsPerSecond),
          delayNs_(delayNs),
          loss_(loss),
          queueBytes_(queueBytes),
          random_(seed) {}

    // Reads what the device holds (at most a batch, so that deliveries stay on time).
    // False on a read error other than "nothing more".
    bool receive() {
        for (int i = 0; i < 64; ++i) {
            std::unique_ptr<char[]> slot = takeSlot();
            ssize_t n = read(in_, slot.get(), kSlotBytes);
            if (n < 0) {
                giveSlot(std::move(slot));
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            }
            accept(std::move(slot), static_cast<std::size_t>(n), nowNs());
        }
        return true;
    }

    // Writes every packet whose time has come; returns when the next one is due (or -1).
    std::int64_t deliver(std::int64_t now) {
        while (!line_.empty() && line_.front().deliverAt <= now) {
            Packet& packet = line_.front();
            if (write(out_, packet.data.get(), packet.length) < 0) {
                ++writeErrors_;
            } else {
                ++delivered_;
            }
            giveSlot(std::move(packet.data));
            line_.pop_front();
        }
        return line_.empty() ? -1 : line_.front().deliverAt;
    }

    void report() const {
        std::printf(
            "%s packets %llu bytes %llu lost %llu queue-drops %llu delivered %llu "
            "write-errors %llu max-queue-bytes %lld\n",
            name_, static_cast<unsigned long long>(packets_),
            static_cast<unsigned long long>(bytes_), static_cast<unsigned long long>(lost_),
            static_cast<unsigned long long>(queueDrops_),
            static_cast<unsigned long long>(delivered_),
            static_cast<unsigned long long>(writeErrors_), static_cast<long long>(maxQueue_));
    }

private:
    void accept(std::unique_ptr<char[]> slot, std::size_t length, std::int64_t now) {
        ++packets_;
        bytes_ += length;
        if (loss_ > 0 && std::generate_canonical<double, 53>(random_) < loss_) {
            ++lost_;
            giveSlot(std::move(slot));
            return;
        }
        // The link is busy until busyUntil_: what it has still to send is the queue.
        std::int64_t queued =
            busyUntil_ > now ? static_cast<std::int64_t>((busyUntil_ - now) / nsPerByte_) : 0;
        if (queued + static_cast<std::int64_t>(length) > queueBytes_) {
            ++queueDrops_;
            giveSlot(std::move(slot));
            return;
        }
        if (queued + static_cast<std::int64_t>(length) > maxQueue_) {
            maxQueue_ = queued + static_cast<std::int64_t>(length);
        }
        std::int64_t start = busyUntil_ > now ? busyUntil_ : now;
        busyUntil_ = start + static_cast<std::int64_t>(static_cast<double>(length) * nsPerByte_);
        line_.push_back(Packet{busyUntil_ + delayNs_, std::move(slot), length});
    }

    std::unique_ptr<char[]> takeSlot() {
        if (free_.empty()) {
            return std::unique_ptr<char[]>(new char[kSlotBytes]);
        }
        std::unique_ptr<char[]> slot = std::move(free_.back());
        free_.pop_back();
        return slot;
    }

    void giveSlot(std::unique_ptr<char[]> slot) { free_.push_back(std::move(slot)); }

    const char* name_;
    int in_;
    int out_;
    double nsPerByte_;
    std::int64_t delayNs_;
    double loss_;
    std::int64_t queueBytes_;
    std::mt19937_64 random_;
    std::int64_t busyUntil_ = 0;
    std::deque<Packet> line_;  // in order of delivery: the delay is the same for every packet
    std::vector<std::unique_ptr<char[]>> free_;
    std::uint64_t packets_ = 0, bytes_ = 0, lost_ = 0, queueDrops_ = 0, delivered_ = 0;
    std::uint64_t writeErrors_ = 0;
    std::int64_t maxQueue_ = 0;
};

bool splitEndpoint(const std::string& text, std::string& netns, std::string& tun) {
    std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    netns = text.substr(0, colon);
    tun = text.substr(colon + 1);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: link_emulator --client NETNS:TUN --server NETNS:TUN --rate-mbit R "
                 "--rtt-ms T [--loss P] [--queue-bytes B] [--seed S]\n");
    return 2;
}

void report(const Direction& down, const Direction& up) {
    down.report();
    up.report();
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cpu user %.3f system %.3f\n", usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string client, server;
    double rateMbit = 0, rttMs = -1, loss = 0;
    long long queueBytes = -1;
    unsigned long long seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--client") {
            client = value;
        } else if (option == "--server") {
            server = value;
        } else if (option == "--rate-mbit") {
            rateMbit = std::atof(value);
        } else if (option == "--rtt-ms") {
            rttMs = std::atof(value);
        } else if (option == "--loss") {
            loss = std::atof(value);
        } else if (option == "--queue-bytes") {
            queueBytes = std::atoll(value);
        } else if (option == "--seed") {
            seed = std::strtoull(value, nullptr, 10);
        } else {
            return usage();
        }
    }
    std::string clientNetns, clientTun, serverNetns, serverTun;
    if (argc % 2 == 0 || !splitEndpoint(client, clientNetns, clientTun) ||
        !splitEndpoint(server, serverNetns, serverTun) || rateMbit <= 0 || rttMs < 0 || loss < 0 ||
        loss >= 1) {
        return usage();
    }
    double rate = rateMbit * 1e6;
    // One bandwidth-delay product, and never less than 16 full packets.
    if (queueBytes < 0) {
        queueBytes = static_cast<long long>(rate / 8 * rttMs / 1000);
        if (queueBytes < 16 * 1500) {
            queueBytes = 16 * 1500;
        }
    }

    int clientFd = attachTun(clientNetns, clientTun);
    int serverFd = attachTun(serverNetns, serverTun);
    if (clientFd < 0 || serverFd < 0) {
        return 1;
    }
    // Wake-ups on time to the microsecond rather than the default 50 µs of slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    std::int64_t delayNs = static_cast<std::int64_t>(rttMs * 1e6 / 2);
    Direction down("down", serverFd, clientFd, rate, delayNs, loss, queueBytes, seed);
    Direction up("up", clientFd, serverFd, rate, delayNs, loss, queueBytes, seed + 1);

    // The signals arrive only inside ppoll, so none is lost between a check and the wait.
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::printf("ready rate-mbit %g rtt-ms %g loss %g queue-bytes %lld seed %llu\n", rateMbit,
                rttMs, loss, queueBytes, seed);
    std::fflush(stdout);

    pollfd fds[2] = {{serverFd, POLLIN, 0}, {clientFd, POLLIN, 0}};
    while (!gStop) {
        std::int64_t now = nowNs();
        std::int64_t nextDown = down.deliver(now);
        std::int64_t nextUp = up.deliver(now);
        std::int64_t next =
            nextDown < 0 ? nextUp : (nextUp < 0 ? nextDown : std::min(nextDown, nextUp));
        timespec timeout{};
        timespec* wait = nullptr;
        if (next >= 0) {
            std::int64_t left = next - nowNs();
            if (left < 0) {
                left = 0;
            }
            timeout.tv_sec = left / 1000000000;
            timeout.tv_nsec = left % 1000000000;
            wait = &timeout;
        }
        int ready = ppoll(fds, 2, wait, &waiting);
        if (ready < 0 && errno != EINTR) {
            std::perror("link_emulator: ppoll");
            return 1;
        }
        if (gReport) {
            gReport = 0;
            report(down, up);
        }
        if (ready > 0) {
            if ((fds[0].revents & POLLIN) != 0 && !down.receive()) {
                std::perror("link_emulator: read");
                return 1;
            }
            if ((fds[1].revents & POLLIN) != 0 && !up.receive()) {
                std::perror("link_emulator: read");
                return 1;
            }
        }
    }
    report(down, up);
    return 0;
}
