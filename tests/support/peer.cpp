#include "peer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Opens a UDP socket bound to 127.0.0.1:port and reports the port it got, or -1.
int BindLoopback(std::uint16_t port, std::uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return -1;
    sockaddr_in address = Loopback(port);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        ::close(fd);
        return -1;
    }
    bound = ntohs(address.sin_port);
    return fd;
}

bool TableHasPort(const char* path, std::uint16_t port) {
    std::FILE* table = std::fopen(path, "r");
    if (!table) return false;
    char line[512];
    bool found = false;
    std::fgets(line, sizeof line, table);  // the column titles
    while (!found && std::fgets(line, sizeof line, table)) {
        // "  sl  local_address ...": the local address is hex address, ':', hex port.
        char local[128];
        unsigned localPort = 0;
        if (std::sscanf(line, " %*d: %127[0-9A-Fa-f]:%x", local, &localPort) == 2 && localPort == port) found = true;
    }
    std::fclose(table);
    return found;
}

}  // namespace

UdpPeer::UdpPeer(std::uint16_t port) {
    FFd = BindLoopback(port, FPort);
    if (FFd < 0) FPort = 0;
}

UdpPeer::~UdpPeer() {
    if (FFd >= 0) ::close(FFd);
}

int UdpPeer::sendTo(std::uint16_t port, const std::string& payload, const char* address) {
    if (FFd < 0) return EBADF;
    sockaddr_in to = Loopback(port);
    if (::inet_pton(AF_INET, address, &to.sin_addr) != 1) return EINVAL;
    if (::sendto(FFd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return errno;
    return 0;
}

std::optional<Datagram> UdpPeer::receive(int timeoutMs) {
    if (FFd < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{FFd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, left.count() > 0 ? int(left.count()) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        std::string buffer(65536, '\0');
        sockaddr_in from;
        socklen_t length = sizeof from;
        const ssize_t received =
            ::recvfrom(FFd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(received));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return Datagram{std::move(buffer), text, ntohs(from.sin_port)};
    }
}

std::uint16_t FreePort() {
    std::uint16_t port = 0;
    const int fd = BindLoopback(0, port);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

bool PortInUse(std::uint16_t port) {
    // The kernel's own answer first: /proc/net/udp is read a page at a time, and a table that
    // other tests change between two reads can skip the very row we look for.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd >= 0) {
        sockaddr_in any = Loopback(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        const int error = errno;
        ::close(fd);
        if (bound == 0) return false;
        if (error == EADDRINUSE) return true;
    }
    return TableHasPort("/proc/net/udp", port) || TableHasPort("/proc/net/udp6", port);
}

}  // namespace peer
