// What a wake-up costs on this machine: two threads hand a token back and forth, once sleeping
// on a condition variable between turns and once spinning. Heads the receive tables, so that
// figures from two machines can be read side by side.
//
//   bench_wake [--rounds N]
#include <pthread.h>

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

// Microseconds for one hand from one thread to the other (half a round trip), the median of
// several batches.
template <class Body>
double Median(int rounds, Body body) {
    std::vector<double> batches;
    for (int batch = 0; batch < 7; ++batch) {
        const auto start = Clock::now();
        body(rounds);
        batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds / 2);
    }
    std::sort(batches.begin(), batches.end());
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

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2000;
    if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(10, std::stoi(argv[2]));
    const double sleeping = Median(rounds, Sleeping);
    const double spinning = Median(rounds * 10, Spinning);
    std::printf("wake-up (thread ping-pong, one way): sleeping %.1f us, spinning %.2f us\n", sleeping, spinning);
    return 0;
}
