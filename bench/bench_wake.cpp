// What a wake-up costs on this machine: two threads hand a token back and forth, once sleeping
// on a condition variable between turns and once spinning. Heads the receive tables, so that
// figures from two machines can be read side by side. Beside the time a sleeping hand takes it
// gives the CPU time both threads spent on it, and the same with both threads on one core: on a
// virtual machine most of a wake-up across cores is the sleeping core's way out of idle, which
// the process is charged for, and which a switch on one core does not pay.
//
//   bench_wake [--rounds N]
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct Hand {
    double micros;     // one hand from one thread to the other: half a round trip
    double cpuMicros;  // CPU time of both threads for one hand
};

// The median of several batches, by time; its CPU figure is the same batch's.
template <class Body>
Hand Median(int rounds, Body body) {
    std::vector<Hand> batches;
    for (int batch = 0; batch < 7; ++batch) {
        const double cpu = ProcessCpuMicros();
        const auto start = Clock::now();
        body(rounds);
        const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        batches.push_back({wall / rounds / 2, (ProcessCpuMicros() - cpu) / rounds / 2});
    }
    std::sort(batches.begin(), batches.end(), [](const Hand& a, const Hand& b) { return a.micros < b.micros; });
    return batches[batches.size() / 2];
}

void Sleeping(int rounds) {
    std::mutex lock;
    std::condition_variable turned;
    int turn = 0;
    std::thread other([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (int i = 0; i < rounds; ++i) {
            turned.wait(hold, [&] { return turn == 1; });
            turn = 0;
            turned.notify_one();
        }
    });
    std::unique_lock<std::mutex> hold(lock);
    for (int i = 0; i < rounds; ++i) {
        turn = 1;
        turned.notify_one();
        turned.wait(hold, [&] { return turn == 0; });
    }
    hold.unlock();
    other.join();
}

void Spinning(int rounds) {
    std::atomic<int> turn{0};
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            while (turn.load(std::memory_order_acquire) != 1) {}
            turn.store(0, std::memory_order_release);
        }
    });
    for (int i = 0; i < rounds; ++i) {
        turn.store(1, std::memory_order_release);
        while (turn.load(std::memory_order_acquire) != 0) {}
    }
    other.join();
}

// Keeps the calling thread, and the threads it starts, on the first core it may use.
bool OnOneCore() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0;
        }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2000;
    if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(10, std::stoi(argv[2]));
    const Hand sleeping = Median(rounds, Sleeping);
    const Hand spinning = Median(rounds * 10, Spinning);
    std::printf("wake-up (thread ping-pong, one way): sleeping %.1f us (CPU %.1f us), spinning %.2f us", sleeping.micros,
                sleeping.cpuMicros, spinning.micros);
    if (OnOneCore()) {
        const Hand shared = Median(rounds, Sleeping);
        std::printf("; sleeping on one core %.1f us (CPU %.1f us)", shared.micros, shared.cpuMicros);
    }
    std::printf("\n");
    return 0;
}
