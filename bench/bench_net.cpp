#include "bench_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

extern "C" ssize_t __real_recvfrom(int, void*, size_t, int, sockaddr*, socklen_t*);

namespace benchnet {
namespace {

thread_local bool tIsBaseline = false;
thread_local double tLastReturn = 0;
std::atomic<bool> gRecording{false};
std::mutex gLatencyLock;
std::vector<double> gLatencies;

double NowMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

int BoundSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        std::exit(2);
    }
    return fd;
}

}  // namespace

std::uint16_t FreePort() {
    const int fd = BoundSocket(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

long KernelDrops(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // header
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0) continue;
        std::string column, last;
        while (fields >> column) last = column;
        return std::stol(last);  // drops is the last column
    }
    return -1;
}

BareLoop::BareLoop(std::uint16_t port) : FFd(BoundSocket(port)) {
    auto* thread = new pthread_t;
    pthread_create(
        thread, nullptr,
        [](void* self) -> void* {
            auto* loop = static_cast<BareLoop*>(self);
            tIsBaseline = true;
            char buffer[65507];
            while (!loop->FStop.load(std::memory_order_relaxed)) {
                if (__real_recvfrom(loop->FFd, buffer, sizeof buffer, 0, nullptr, nullptr) >= 0)
                    loop->FReceived.fetch_add(1, std::memory_order_relaxed);
            }
            return nullptr;
        },
        this);
    FThread = thread;
}

BareLoop::~BareLoop() {
    FStop = true;
    ::shutdown(FFd, SHUT_RDWR);
    auto* thread = static_cast<pthread_t*>(FThread);
    pthread_join(*thread, nullptr);
    delete thread;
    ::close(FFd);
}

long SendPaced(const std::vector<std::uint16_t>& ports, long rate, double seconds, int size) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<sockaddr_in> targets;
    for (std::uint16_t port : ports) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        targets.push_back(to);
    }
    std::string payload(std::size_t(size), 'x');
    const long total = long(rate * seconds);
    const double start = NowMicros();
    long sent = 0;
    while (sent < total) {
        // Send what is due, then sleep about 200 µs. A sender that was held up catches up at no
        // more than twice the rate, as a steady peer would, instead of in one burst.
        const double due = (NowMicros() - start) * rate / 1e6;
        const long burst = std::max(2L, 2 * rate / 5000);
        for (long n = 0; sent < total && sent < long(due) + 1 && n < burst; ++n) {
            std::snprintf(payload.data(), payload.size(), "%010ld", sent);
            for (const sockaddr_in& to : targets)
                ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ++sent;
        }
        timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
    }
    ::close(fd);
    return sent;
}

void StartLatencyRecording() {
    std::lock_guard<std::mutex> guard(gLatencyLock);
    gLatencies.clear();
    gLatencies.reserve(1 << 20);
    gRecording = true;
}

std::vector<double> TakeLatenciesMicros() {
    std::lock_guard<std::mutex> guard(gLatencyLock);
    gRecording = false;
    return std::move(gLatencies);
}

}  // namespace benchnet

extern "C" ssize_t __wrap_recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from,
                                   socklen_t* fromLength) {
    using namespace benchnet;
    if (!tIsBaseline && tLastReturn > 0 && gRecording.load(std::memory_order_relaxed)) {
        const double latency = NowMicros() - tLastReturn;
        std::lock_guard<std::mutex> guard(gLatencyLock);
        gLatencies.push_back(latency);
    }
    const ssize_t result = __real_recvfrom(fd, buffer, length, flags, from, fromLength);
    tLastReturn = result >= 0 ? NowMicros() : 0;
    return result;
}
