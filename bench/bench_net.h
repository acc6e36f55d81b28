// The POSIX side of the receive benchmark: a paced sender, the two baselines (a bare recvfrom
// loop and socat), the kernel's counters for a socket, CPU clocks of threads and processes, the
// machine's load, and timestamps of the program's receive calls.
// Kept apart from the program's headers, whose socket names would meet the POSIX ones.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace benchnet {

std::uint16_t FreePort();

// The kernel's view of the UDP socket bound to `port` (/proc/net/udp); -1 when there is none.
struct SocketCounters {
    long drops = -1;    // datagrams the kernel dropped because the receive buffer was full
    long queued = -1;   // bytes waiting in the receive buffer
};
SocketCounters KernelCounters(std::uint16_t port);

// CPU time in nanoseconds (/proc/.../schedstat): of one thread of this process, of a process.
long long ThreadCpuNanos(pid_t tid);
long long ProcessCpuNanos(pid_t pid);
pid_t CurrentTid();

// The threads the bench itself runs; everything else in this process is the program's.
void MarkBenchThread();
long long ProgramCpuNanos();

// The 1-minute load average, and how many cores were busy machine-wide between two samples.
struct MachineSample {
    double load1 = 0;
    unsigned long long busy = 0, total = 0;
};
MachineSample SampleMachine();
double BusyCores(const MachineSample& from, const MachineSample& to);
std::string LoadLine();

// A plain receive loop on its own thread: what the machine manages without any window.
class BareLoop {
public:
    explicit BareLoop(std::uint16_t port);
    ~BareLoop();
    long Received() const { return FReceived.load(); }
    long long CpuNanos() const { return ThreadCpuNanos(FTid.load()); }

private:
    int FFd = -1;
    std::atomic<long> FReceived{0};
    std::atomic<bool> FStop{false};
    std::atomic<pid_t> FTid{0};
    void* FThread = nullptr;
};

// socat receiving on a port and writing every datagram to /dev/null: a general tool that does
// one poll, one receive and one write per datagram. Ended by its PID.
class Socat {
public:
    Socat() = default;  // none: its columns stay empty
    explicit Socat(std::uint16_t port);
    ~Socat() { Stop(); }
    void Stop();
    bool Running() const { return FPid > 0; }
    long long CpuNanos() const { return ProcessCpuNanos(FPid); }

private:
    pid_t FPid = -1;
};

// Senders for each port, all on the same schedule: `rate` datagrams of `size` bytes a second for
// `seconds`, sent with sendmmsg in batches due at absolute deadlines (about every 100 µs at high
// rates), by as many threads per port as the rate needs. A sender that was held up catches up
// at no more than twice the rate.
struct SendOutcome {
    long sent = 0;
    double seconds = 0;       // from the first deadline to the last datagram sent
    double worstBehindMs = 0; // the furthest it ever fell behind its schedule
    double Achieved() const { return seconds > 0 ? sent / seconds : 0; }
};
std::vector<SendOutcome> SendPaced(const std::vector<std::uint16_t>& ports, long rate, double seconds, int size);

// Hand-over latency: the time from one receive call returning a datagram to the next receive
// call of the same thread, for every thread but the bare loop's.
void StartLatencyRecording();
std::vector<double> TakeLatenciesMicros();
// The thread id of the program's receive thread (the last one that called recvfrom), or 0.
pid_t ReceiveThreadTid();

}  // namespace benchnet
