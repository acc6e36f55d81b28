#include "faults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
int __real_socket(int domain, int type, int protocol);
int __real_bind(int fd, const sockaddr* address, socklen_t length);
int __real_getsockname(int fd, sockaddr* address, socklen_t* length);
ssize_t __real_sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength);
ssize_t __real_recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* fromLength);
int __real_close(int fd);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);
}

namespace faults {
namespace {

constexpr int kCalls = static_cast<int>(Call::Count);

struct Plan {
    int error = 0;
    int times = 0;
    int skip = 0;
};

// The unarmed path is one relaxed increment and one load, so wrapping every test's socket and
// thread calls costs nothing measurable; the mutex is taken only while a fault is armed.
std::atomic<long> gCalls[kCalls];
std::atomic<bool> gArmed[kCalls];
Plan gPlans[kCalls];
std::mutex gPlanMutex;

int Index(Call call) {
    return static_cast<int>(call);
}

// Counts the call and says whether this one is to fail, and with which errno.
bool Seen(Call call, bool count, int& error) {
    const int i = Index(call);
    if (count) gCalls[i].fetch_add(1, std::memory_order_relaxed);
    if (!gArmed[i].load(std::memory_order_acquire)) return false;
    std::lock_guard lock(gPlanMutex);
    Plan& plan = gPlans[i];
    if (plan.times <= 0) return false;
    if (plan.skip > 0) {
        --plan.skip;
        return false;
    }
    error = plan.error;
    if (--plan.times == 0) gArmed[i].store(false, std::memory_order_release);
    return true;
}

bool ShouldFail(Call call, int& error) {
    return Seen(call, true, error);
}

}  // namespace

void Arm(Call call, int error, int times, int skip) {
    std::lock_guard lock(gPlanMutex);
    gPlans[Index(call)] = Plan{error, times, skip};
    gArmed[Index(call)].store(times > 0, std::memory_order_release);
}

void Disarm(Call call) {
    std::lock_guard lock(gPlanMutex);
    gPlans[Index(call)] = Plan{};
    gArmed[Index(call)].store(false, std::memory_order_release);
}

void DisarmAll() {
    for (int i = 0; i < kCalls; ++i) Disarm(static_cast<Call>(i));
}

long Calls(Call call) {
    return gCalls[Index(call)].load(std::memory_order_relaxed);
}

int OpenDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) return -1;
    int count = 0;
    while (const dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.') ++count;
    closedir(directory);
    return count - 1;  // the directory stream's own descriptor
}

std::set<long> ThreadIds() {
    std::set<long> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return ids;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0') ids.insert(id);
    }
    closedir(tasks);
    return ids;
}

int ThreadCount() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    int threads = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
    std::fclose(status);
    return threads;
}

}  // namespace faults

using faults::Call;

extern "C" {

int __wrap_socket(int domain, int type, int protocol) {
    int error = 0;
    if (faults::ShouldFail(Call::Socket, error)) {
        errno = error;
        return -1;
    }
    return __real_socket(domain, type, protocol);
}

int __wrap_bind(int fd, const sockaddr* address, socklen_t length) {
    int error = 0;
    if (faults::ShouldFail(Call::Bind, error)) {
        errno = error;
        return -1;
    }
    return __real_bind(fd, address, length);
}

int __wrap_getsockname(int fd, sockaddr* address, socklen_t* length) {
    int error = 0;
    if (faults::ShouldFail(Call::GetSockName, error)) {
        errno = error;
        return -1;
    }
    return __real_getsockname(fd, address, length);
}

ssize_t __wrap_sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength) {
    int error = 0;
    if (faults::ShouldFail(Call::SendTo, error)) {
        errno = error;
        return -1;
    }
    return __real_sendto(fd, data, length, flags, to, toLength);
}

// A receive fails only once the real call has taken a datagram, so a blocked receive can be made
// to fail on cue by sending it one.
ssize_t __wrap_recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
    faults::gCalls[faults::Index(Call::RecvFrom)].fetch_add(1, std::memory_order_relaxed);
    const ssize_t received = __real_recvfrom(fd, buffer, length, flags, from, fromLength);
    if (received < 0) return received;
    int error = 0;
    if (faults::Seen(Call::RecvFrom, false, error)) {
        errno = error;
        return -1;
    }
    return received;
}

// An injected failure leaves the descriptor open, so the test still owns it afterwards.
int __wrap_close(int fd) {
    int error = 0;
    if (faults::ShouldFail(Call::Close, error)) {
        errno = error;
        return -1;
    }
    return __real_close(fd);
}

// pthread_create reports its failure as the return value, not through errno.
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    int error = 0;
    if (faults::ShouldFail(Call::PthreadCreate, error)) return error;
    return __real_pthread_create(thread, attr, start, arg);
}

}  // extern "C"
