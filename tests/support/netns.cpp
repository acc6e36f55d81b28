#include "netns.h"

#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

std::string Failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Brings the namespace's loopback up, and adds the route when asked; returns why not.
std::string SetUp(bool defaultRoute) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return Failed("socket");
    std::string failure;
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(s, SIOCGIFFLAGS, &lo) != 0) {
        failure = Failed("SIOCGIFFLAGS lo");
    } else {
        lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
        if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) failure = Failed("SIOCSIFFLAGS lo up");
    }
    if (failure.empty() && defaultRoute) {
        rtentry route{};
        for (sockaddr* any : {&route.rt_dst, &route.rt_genmask}) {
            sockaddr_in everywhere{};
            everywhere.sin_family = AF_INET;
            std::memcpy(any, &everywhere, sizeof everywhere);
        }
        route.rt_flags = RTF_UP;
        char device[] = "lo";
        route.rt_dev = device;
        if (::ioctl(s, SIOCADDRT, &route) != 0) failure = Failed("SIOCADDRT default dev lo");
    }
    ::close(s);
    return failure;
}

}  // namespace

std::string netns::RunIsolated(bool defaultRoute, const std::function<void()>& what) {
    std::string failure;
    std::thread([&] {
        // A network namespace belongs to the thread that made it; it goes when the thread
        // has ended and its sockets are closed.
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = Failed("unshare(CLONE_NEWNET)");
            return;
        }
        failure = SetUp(defaultRoute);
        if (failure.empty()) what();
    }).join();
    return failure;
}
