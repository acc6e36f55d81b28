// The synchronised call's hand-over, the same for every back end: the queue of waiting calls,
// the UI thread's serving of it, and the decisions of when either side spins and when it sleeps.
// Platform-internal.
//
// Those decisions come from what things cost on this machine, measured as the program runs: a
// wake-up (from a notify to the sleeper's running again), a pass of the UI loop, the time a call
// takes on the UI thread's side from being queued to its end, and the time a calling thread takes
// from one call's return to its next. None of them includes a caller's own sleep, so a caller
// that slept once is not taken for a slow one.
//
// A thread that alone keeps calling, with calls that leave the UI thread idle most of the time,
// runs beside it on its core: a hand between two threads on one core is a switch, where one
// across cores wakes the other core, which on some machines costs as much as spinning through the
// gap. Nobody spins then. Once calls keep the UI thread busy, the caller moves off again.
#pragma once

#include <chrono>
#include <functional>

namespace gui_detail {

// What a back end gives the hand-over; each defines these in its own Classes.cpp.
namespace handover_port {

// Asks the UI thread's event loop, whichever loop it is in (a box's too), to call HandoverServe
// soon. `resume` marks the end of a stretch that left calls queued: input and paints go first.
// Called on any thread, with no lock of the hand-over held. False when nothing could be posted.
bool PostWake(bool resume);
// Whether the calling thread is the UI thread.
bool OnUiThread();

// A thread's own way to sleep until another thread wakes it. Each Unpark is taken by exactly one
// Park, which returns only then. A waiter is never freed: an Unpark may still be on its way
// when its thread leaves.
struct Waiter;
Waiter* ThreadWaiter();
void Park(Waiter* waiter);
// The same, or false at `until`.
bool ParkUntil(Waiter* waiter, std::chrono::steady_clock::time_point until);
void Unpark(Waiter* waiter);

// On a calling thread: confines it and the UI thread to one core, the one the UI thread last
// took a wake on (beside), or lets both run where they could before (not), the caller first
// moved off that core where `leave` and it can run on another. False where the system cannot.
bool RunBesideUi(bool beside, bool leave);
// Has the UI thread call HandoverQuiet once every `every`, from now on until it returns false.
// Called on any thread, with no lock of the hand-over held.
void WatchQuiet(std::chrono::milliseconds every);
// On the UI thread: lets it run where it could before it was first moved beside a caller.
void LetUiGo();
// The CPU time so far of the calling thread, and of the UI thread; negative where the system
// does not count it finely.
std::chrono::nanoseconds ThreadCpuTime();
std::chrono::nanoseconds UiCpuTime();

}  // namespace handover_port

// Runs method on the UI thread and returns once it has run; see TThread::Synchronize.
void HandoverCall(const std::function<void()>& method);
// On the UI thread, when a wake posted by PostWake arrives.
void HandoverServe();
// On the UI thread, every so often once WatchQuiet was asked: lets the UI thread go where no
// call has come since the last time. Says whether to go on watching.
bool HandoverQuiet();
// Once the UI loop can take wakes: serves calls queued before.
void HandoverOpen();
// For good: calls queued never run, later ones never return.
void HandoverClose();

}  // namespace gui_detail
