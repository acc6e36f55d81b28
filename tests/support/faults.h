// Fault injection for the C library's socket and thread calls, linked into every test with
// -Wl,--wrap. Nothing changes until a test arms a fault; the program itself has no switch.
#pragma once

#include <atomic>
#include <set>

namespace faults {

enum class Call { Socket, Bind, GetSockName, SendTo, RecvFrom, Close, PthreadCreate, Count };

// The next `times` calls of `call` (after `skip` calls that go through) fail with `error`
// (an errno value). RecvFrom fails only after the real call has taken a datagram, so a test
// arms it and then sends one datagram to make a blocked receive fail.
void Arm(Call call, int error, int times = 1, int skip = 0);
void Disarm(Call call);
void DisarmAll();

// How many calls of `call` the wrappers have seen, failed or not.
long Calls(Call call);

// Descriptors the process holds now (from /proc/self/fd) and its thread count.
int OpenDescriptors();
int ThreadCount();

// The process's live threads, by kernel id.
std::set<long> ThreadIds();

}  // namespace faults
