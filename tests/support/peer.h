// A plain UDP peer on loopback, over POSIX, for tests that need the other end of the wire.
// Kept apart from the program's headers, whose socket names would meet the POSIX ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace peer {

struct Datagram {
    std::string payload;
    std::string address;  // dotted decimal
    std::uint16_t port = 0;
};

class UdpPeer {
public:
    // Binds to 127.0.0.1 on `port` (0: one the system picks).
    explicit UdpPeer(std::uint16_t port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool ok() const { return FFd >= 0; }
    std::uint16_t port() const { return FPort; }
    // Returns the errno of a failed send, 0 on success.
    int sendTo(std::uint16_t port, const std::string& payload, const char* address = "127.0.0.1");
    // Waits up to timeoutMs for one datagram.
    std::optional<Datagram> receive(int timeoutMs);

private:
    int FFd = -1;
    std::uint16_t FPort = 0;
};

// A port on 127.0.0.1 that nothing is bound to at the moment of the call.
std::uint16_t FreePort();

// Whether a UDP socket is bound to `port` in this network namespace: a probe bind without
// SO_REUSEADDR, or /proc/net/udp where the probe cannot tell (no descriptor left).
bool PortInUse(std::uint16_t port);

}  // namespace peer
