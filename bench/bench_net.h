// The POSIX side of the receive benchmark: a paced sender, a bare recvfrom loop as the
// baseline, the kernel's drop counters, and timestamps of the program's receive calls.
// Kept apart from the program's headers, whose socket names would meet the POSIX ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace benchnet {

std::uint16_t FreePort();

// The kernel's drop count for the UDP socket bound to `port` (/proc/net/udp), or -1.
long KernelDrops(std::uint16_t port);

// A plain receive loop on its own thread: what the machine manages without any window.
class BareLoop {
public:
    explicit BareLoop(std::uint16_t port);
    ~BareLoop();
    long Received() const { return FReceived.load(); }

private:
    int FFd = -1;
    std::atomic<long> FReceived{0};
    std::atomic<bool> FStop{false};
    void* FThread = nullptr;
};

// Sends rate x seconds datagrams of `size` bytes to each port, paced to absolute deadlines;
// when held up it catches up at no more than twice the rate. Returns how many went to each.
long SendPaced(const std::vector<std::uint16_t>& ports, long rate, double seconds, int size);

// Hand-over latency: the time from one receive call returning a datagram to the next receive
// call of the same thread, for every thread but the bare loop's.
void StartLatencyRecording();
std::vector<double> TakeLatenciesMicros();

}  // namespace benchnet
