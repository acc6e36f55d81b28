// The paced sender of the receive benchmark in a process of its own, so that a receiver under
// test shares neither its process nor its cores with what feeds it.
//
//   bench_send --port P --rate R --seconds S [--size BYTES]
//
// Prints one line: datagrams sent, seconds from the first deadline to the last datagram, and the
// furthest it fell behind its schedule in milliseconds.
#include <cstdio>
#include <string>

#include "bench_net.h"

int main(int argc, char** argv) {
    long port = 0, rate = 1000;
    double seconds = 1;
    int size = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--port") port = std::stol(argv[i + 1]);
        else if (key == "--rate") rate = std::stol(argv[i + 1]);
        else if (key == "--seconds") seconds = std::stod(argv[i + 1]);
        else if (key == "--size") size = std::stoi(argv[i + 1]);
    }
    if (port <= 0 || port > 65535 || rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_send --port P --rate R --seconds S [--size BYTES]\n");
        return 2;
    }
    const auto outcome = benchnet::SendPaced({std::uint16_t(port)}, rate, seconds, size).front();
    std::printf("%ld %.6f %.3f\n", outcome.sent, outcome.seconds, outcome.worstBehindMs);
    return 0;
}
