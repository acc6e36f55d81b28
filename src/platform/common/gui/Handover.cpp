#include "gui/Handover.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gui/Classes.h"

namespace gui_detail {
namespace {

using namespace handover_port;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The UI thread serves calls for a stretch, then lets its loop handle input and paint: a key
// takes two or three stretches to reach the screen during a flood. A stretch lasts this many
// passes of the loop (measured: from the post at a stretch's end to the next stretch), so that
// the passes take a small share of the time, within these bounds.
constexpr int kStretchPasses = 8;
constexpr nanoseconds kStretchMin = microseconds(250);
constexpr nanoseconds kStretchMax = milliseconds(2);
// After a call the UI thread looks out for the next one while most calls come within most of a
// stretch of the caller's return: for a few of those gaps, leaving the loop a part of the
// stretch. It spins while a call is due sooner than two wake-ups would take, then sleeps, to be
// woken by the call itself.
constexpr int kLookGaps = 8;
// Below gaps of this many wake-ups (and above two), the two wake-ups that a call which finds the
// UI thread asleep costs (its own and its caller's) would be half the gap or more: the UI thread
// then sleeps only through the gap and spins when the next call is due.
constexpr int kAheadWakes = 4;
// Shares are in 1/256ths.
constexpr int kOne = 256;
// Beside the UI thread, one core does what two did. Whether it can is judged over windows of
// calls. Apart, by what beside would cost: the methods' time, the caller's own work between
// calls (its CPU time in a gap, read once a window) and two switches a call, as last seen
// beside. Beside, by the CPU time both threads took, against the window's span. A caller moves
// beside below the first share and off again above the second. Before a first time beside the
// switches are not known: the share must be below half the first, to leave room for them.
constexpr int kBesideBelow = kOne / 2;
constexpr int kApartAbove = kOne * 3 / 4;
constexpr int kWindowCalls = 64;
// A caller that moved off waits twice as many windows as the time before to move back,
// up to this many, so that a rate near the bounds does not move it to and fro.
constexpr int kBesideWindowsMax = 1024;
// A caller that stops calling while beside (its server waits for datagrams) would leave the UI
// thread on one core until its next call: a spell this long without a call lets the UI thread
// go. A bound on what the user may meet, not a cost of the machine's.
constexpr milliseconds kQuietSpell{500};

// Spinning only helps while the other thread runs meanwhile.
const bool kCanSpin = std::thread::hardware_concurrency() > 1;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits for done() until `until`: pausing for the first `pausing`, which is what the wait is
// expected to take, then yielding between looks, since a longer wait may be for a thread that
// has no core but this one. Says whether done() came true.
template <class Done>
bool SpinUntil(Clock::time_point until, nanoseconds pausing, Done done) {
    const Clock::time_point pauseUntil = std::min(until, Clock::now() + pausing);
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= until) return false;
        if (now < pauseUntil) CpuRelax();
        else std::this_thread::yield();
    }
    return true;
}

// The gate's lock. It is held for a few pointer moves only, and a thread that finds it taken
// spins a moment rather than sleep: a sleep and a wake-up for every brush between the two
// threads would cost more than the hand-over itself. A holder that lost its core is waited for
// by yielding.
class GateLock {
public:
    void lock() {
        for (int spins = 0; FTaken.exchange(true, std::memory_order_acquire); ++spins) {
            if (spins < 256) CpuRelax();
            else std::this_thread::yield();
        }
    }
    void unlock() { FTaken.store(false, std::memory_order_release); }

private:
    std::atomic<bool> FTaken{false};
};

// The caller may leave as soon as it reads kDone, taking the call with its stack frame.
enum CallState : int { kPending, kSleeping, kDone };

// Where the UI thread was when a call came: how long the call takes to run from then on differs.
enum Where : int { kInLoop, kLooking, kAsleep };

// One waiting call. It lives on the caller's stack; the queue only links it.
struct Call {
    const std::function<void()>* method = nullptr;
    Waiter* waiter = nullptr;
    Call* next = nullptr;
    Clock::time_point queuedAt;
    Clock::time_point ranAt;  // written before the state says done
    std::atomic<int> state{kPending};
};

// Follows the value that one sample in `every` exceeds: a sample above it moves it up by
// every - 1 steps, one below moves it down by one, a step being a 32nd of the value. A sample far
// out (a wake-up that waited for a busy core) moves it no further than a near one does. One that
// starts at zero knows nothing yet and takes its first sample as it comes.
class Quantile {
public:
    Quantile(nanoseconds start, int every) : FValue(start.count()), FEvery(every) {}
    nanoseconds Value() const { return nanoseconds(FValue); }
    void Add(nanoseconds sample) {
        if (FValue == 0) {
            FValue = std::max<std::int64_t>(sample.count(), kFloor);
            return;
        }
        const std::int64_t step = std::max<std::int64_t>(FValue / 32, 1);
        if (sample.count() > FValue) FValue += step * (FEvery - 1);
        else if (sample.count() < FValue) FValue = std::max<std::int64_t>(FValue - step, kFloor);
    }

private:
    static constexpr std::int64_t kFloor = 50;
    std::int64_t FValue;
    int FEvery;
};

template <class Duration>
Duration Smoothed(Duration average, Duration sample) {
    return average + (sample - average) / 8;
}

// Never destroyed: a thread may still be waiting at it while the process exits.
struct Gate {
    GateLock lock;
    Call* head = nullptr;
    Call* tail = nullptr;
    std::atomic<std::uint64_t> arrivals{0};  // calls ever queued: what a look spins on
    bool ended = false;
    bool wakePosted = false;  // a wake is on its way through the loop
    bool looking = false;     // the UI thread is between calls and finds a new one itself
    bool asleep = false;      // ... sleeping while it looks: the caller wakes it
    Waiter* uiWaiter = nullptr;
    Clock::time_point due;  // when the last caller's next call is expected
    // What things cost here, under the lock. A wake-up: from a notify to the sleeper running
    // again, the wait for a free core included (the median). A caller's gap: from its return to
    // its next call, which holds no wait of the hand-over's; how often it is within lookMax of
    // late, and those gaps smoothed. How long calls took from being queued to their end, by
    // where the UI thread was: what a caller may spin for.
    Quantile wake{microseconds(20), 2};
    int nearShare = 0;
    nanoseconds gap = kStretchMin;
    // A pass of the loop, and the stretch it makes, with the longest and shortest look in it.
    Quantile pass{microseconds(20), 2};
    nanoseconds stretch = kStretchMin, lookMin = kStretchMin * 2 / 5, lookMax = kStretchMin * 4 / 5;
    bool resumed = false;  // the wake on its way is a stretch's end's
    Clock::time_point resumedAt;
    nanoseconds service[3] = {};
    // Running a caller beside the UI thread. `caller` is the last calling thread (its
    // tLastReturn's address). The methods' time so far, taken by the UI thread. A window: its
    // calls, its start, the methods' time and (beside) both threads' CPU time then. The caller's
    // own work in a gap, smoothed (zero until seen). The share of the core it comes to,
    // smoothed. Wake-ups beside are a switch on one core, kept apart from the others (zero until
    // one is seen). `besideAfter` windows in a row below the share move the caller beside.
    const void* caller = nullptr;
    bool beside = false;
    nanoseconds methods{0};
    int windowCalls = 0;
    Clock::time_point windowStart;
    nanoseconds windowMethods{0}, windowUiCpu{0}, windowCallerCpu{0}, own{0};
    int load = kOne;
    Quantile switchWake{nanoseconds(0), 2};
    int besideVotes = 0;
    int besideAfter = 1;
    std::uint64_t quietSeen = 0;  // the arrivals at the last look for a quiet spell
    // A woken thread's wake-up time, left for the UI thread to take in: the caller does not
    // take the lock again on its way out.
    std::atomic<std::int64_t> wokeNanos{-1};
};

Gate& TheGate() {
    static Gate* gate = new Gate;
    return *gate;
}

// Each calling thread's last return from a call, for the gap to its next one; its calls, and its
// CPU time at that return when the gap is one to read its own work in.
thread_local Clock::time_point tLastReturn{};
thread_local unsigned tCalls = 0;
thread_local nanoseconds tCpuAtReturn(-1);
// Whether this calling thread runs beside the UI thread. One that ends there lets the UI
// thread go.
struct Beside {
    bool on = false;
    ~Beside();
};
thread_local Beside tBeside;

// kMoveOff: apart, and off the UI thread's core at once, since calls came as fast as one core
// could take them and the UI thread spins for them apart.
enum Move { kStay, kMoveBeside, kMoveApart, kMoveOff };

// Under the gate's lock.
Move MoveApart(Gate& gate, Move move) {
    gate.beside = false;
    gate.load = kOne;
    gate.besideAfter = std::min(gate.besideAfter * 2, kBesideWindowsMax);
    return move;
}

// Under the gate's lock.
void StartWindow(Gate& gate, Clock::time_point now) {
    gate.windowCalls = 0;
    gate.windowStart = now;
    gate.windowMethods = gate.methods;
    // Read only where they are judged by: each read is a system call.
    if (gate.beside) {
        gate.windowUiCpu = UiCpuTime();
        gate.windowCallerCpu = ThreadCpuTime();
    }
}

// Under the gate's lock, after a call of this thread's, in whose gap before it worked `own`
// (negative: not read).
Move DecideMove(Gate& gate, nanoseconds own) {
    const void* me = &tLastReturn;
    if (gate.caller != me) {
        // Two threads calling: beside the UI thread, each would wait for the other's turn too.
        // The UI thread is let go at once, the other caller at its next call.
        const bool wasBeside = gate.beside;
        gate.caller = me;
        gate.beside = false;
        gate.besideVotes = 0;
        gate.load = kOne;
        StartWindow(gate, Clock::now());
        if (wasBeside) return kMoveApart;
    }
    if (tBeside.on != gate.beside) {
        // Let go meanwhile, after a quiet spell: judged afresh from this call on.
        if (!gate.beside) StartWindow(gate, Clock::now());
        return gate.beside ? kMoveBeside : kMoveApart;
    }
    if (own >= nanoseconds(0)) gate.own = gate.own > nanoseconds(0) ? Smoothed(gate.own, own) : own;
    if (++gate.windowCalls < kWindowCalls) return kStay;
    const Clock::time_point now = Clock::now();
    const nanoseconds span = now - gate.windowStart;
    nanoseconds busy;
    if (gate.beside) {
        const nanoseconds uiCpu = UiCpuTime(), callerCpu = ThreadCpuTime();
        busy = (uiCpu - gate.windowUiCpu) + (callerCpu - gate.windowCallerCpu);
        // Where the system does not count the threads' time, there is nothing to judge by.
        if (uiCpu < nanoseconds(0) || callerCpu < nanoseconds(0)) busy = span;
    } else {
        busy = gate.methods - gate.windowMethods + (gate.own + gate.switchWake.Value() * 2) * kWindowCalls;
    }
    const std::int64_t share = busy.count() * kOne / std::max<std::int64_t>(span.count(), 1);
    gate.load += int(std::min<std::int64_t>(share, kOne * 2) - gate.load) / 4;
    Move move = kStay;
    if (gate.beside) {
        // A window that kept the core busy throughout is falling behind: off at once.
        if (share >= kOne) move = MoveApart(gate, kMoveOff);
        else if (gate.load > kApartAbove) move = MoveApart(gate, kMoveApart);
    } else if (gate.own <= nanoseconds(0) ||
               gate.load >= (gate.switchWake.Value() > nanoseconds(0) ? kBesideBelow : kBesideBelow / 2)) {
        gate.besideVotes = 0;
    } else if (++gate.besideVotes >= gate.besideAfter) {
        gate.besideVotes = 0;
        gate.beside = true;
        move = kMoveBeside;
    }
    StartWindow(gate, now);
    return move;
}

// Outside the gate's lock.
void CarryOut(Gate& gate, Move move) {
    if (move == kStay) return;
    if (RunBesideUi(move == kMoveBeside, move == kMoveOff)) {
        tBeside.on = move == kMoveBeside;
        if (tBeside.on) WatchQuiet(kQuietSpell);
    } else {
        std::lock_guard<GateLock> guard(gate.lock);
        gate.beside = tBeside.on;
        gate.besideAfter = kBesideWindowsMax;
    }
}

Beside::~Beside() {
    if (!on) return;
    Gate& gate = TheGate();
    {
        std::lock_guard<GateLock> guard(gate.lock);
        if (gate.caller == &tLastReturn) {
            gate.caller = nullptr;
            gate.beside = false;
        }
    }
    RunBesideUi(false, false);
}

// Under the gate's lock.
void NoteGap(Gate& gate, nanoseconds gap) {
    const bool near = gap <= gate.lookMax;
    gate.nearShare += ((near ? kOne : 0) - gate.nearShare) / 8;
    if (near) gate.gap = Smoothed(gate.gap, gap);
}

// Under the gate's lock.
void TakeWake(Gate& gate) {
    const std::int64_t woke = gate.wokeNanos.exchange(-1, std::memory_order_relaxed);
    if (woke < 0) return;
    (gate.beside ? gate.switchWake : gate.wake).Add(nanoseconds(woke));
}

// Outside the gate's lock; `wakePosted` was set under it.
void Post(Gate& gate, bool resume) {
    if (PostWake(resume)) return;
    std::lock_guard<GateLock> guard(gate.lock);
    gate.wakePosted = false;
}

[[noreturn]] void WaitForTheEnd(Waiter* waiter) {
    // Nothing ever wakes it: the thread waits for the process to end.
    for (;;) Park(waiter);
}

}  // namespace

void HandoverCall(const std::function<void()>& method) {
    if (OnUiThread()) {
        RunHandler(method);
        return;
    }
    Gate& gate = TheGate();
    Call call;
    call.method = &method;
    call.waiter = ThreadWaiter();
    Where where = kInLoop;
    Waiter* wakeUi = nullptr;
    bool post = false, beside = false;
    nanoseconds expected(0), wake(0), own(-1);
    if (tCpuAtReturn >= nanoseconds(0)) {
        if (const nanoseconds cpu = ThreadCpuTime(); cpu >= tCpuAtReturn) own = cpu - tCpuAtReturn;
    }
    {
        std::unique_lock<GateLock> guard(gate.lock);
        if (gate.ended) {
            guard.unlock();
            WaitForTheEnd(call.waiter);
        }
        call.queuedAt = Clock::now();
        if (tLastReturn != Clock::time_point{}) NoteGap(gate, call.queuedAt - tLastReturn);
        (gate.tail ? gate.tail->next : gate.head) = &call;
        gate.tail = &call;
        gate.arrivals.fetch_add(1, std::memory_order_relaxed);
        if (gate.looking) {
            where = gate.asleep ? kAsleep : kLooking;
            if (gate.asleep) {
                // One notify is enough, whoever comes next.
                gate.asleep = false;
                wakeUi = gate.uiWaiter;
            }
        } else if (!gate.wakePosted) {
            // Posted even while a call runs: it may open a box, whose loop must serve this one.
            gate.wakePosted = post = true;
        }
        expected = gate.service[where];
        wake = gate.wake.Value();
        beside = gate.beside;
    }
    if (post) Post(gate, false);
    if (wakeUi) Unpark(wakeUi);
    // Spin only where calls have lately run sooner than a sleep and a wake-up would take, and
    // for as long as those would: a call that runs a little late then costs no more than the
    // sleep would have, where a sleep for it costs a wake-up on top, which on some machines now
    // and then takes ten times its median.
    if (kCanSpin && !beside && expected < wake) {
        SpinUntil(call.queuedAt + std::max(expected * 3 / 2, wake), expected,
                  [&call] { return call.state.load(std::memory_order_acquire) == kDone; });
    }
    int pending = kPending;
    if (call.state.compare_exchange_strong(pending, kSleeping, std::memory_order_acq_rel)) {
        // Woken once, after the call has run; a call that never runs never wakes its caller.
        do Park(call.waiter);
        while (call.state.load(std::memory_order_acquire) != kDone);
        gate.wokeNanos.store((Clock::now() - call.ranAt).count(), std::memory_order_relaxed);
    }
    // The UI thread's time, not this thread's: a caller's own wake-up is no part of it.
    const nanoseconds took = call.ranAt - call.queuedAt;
    Move move;
    {
        std::lock_guard<GateLock> guard(gate.lock);
        gate.service[where] = Smoothed(gate.service[where], took);
        move = DecideMove(gate, own);
    }
    CarryOut(gate, move);
    tCpuAtReturn = ++tCalls % kWindowCalls == 0 ? ThreadCpuTime() : nanoseconds(-1);
    tLastReturn = Clock::now();
}

// Runs calls until none comes soon enough or the stretch is used up. Runs on the UI thread, in
// the loop that delivered the wake; a call that opens a box nests another one.
void HandoverServe() {
    Gate& gate = TheGate();
    std::unique_lock<GateLock> hold(gate.lock);
    const Clock::time_point start = Clock::now();
    if (gate.resumed) {
        gate.pass.Add(start - gate.resumedAt);
        gate.stretch = std::clamp(gate.pass.Value() * kStretchPasses, kStretchMin, kStretchMax);
        gate.lookMin = gate.stretch * 2 / 5;
        gate.lookMax = gate.stretch * 4 / 5;
        gate.resumed = false;
    }
    const Clock::time_point stretchEnd = start + gate.stretch;
    // Asleep while looking: a caller that comes meanwhile wakes this thread.
    const auto SleepUntil = [&gate, &hold](Clock::time_point until) {
        if (!gate.uiWaiter) gate.uiWaiter = ThreadWaiter();
        Waiter* waiter = gate.uiWaiter;
        gate.asleep = true;
        hold.unlock();
        ParkUntil(waiter, until);
        hold.lock();
        gate.asleep = false;
    };
    gate.wakePosted = false;
    bool served = false, cutShort = false;
    while (!gate.ended) {
        if (Call* call = gate.head) {
            if (served && Clock::now() >= stretchEnd) {
                cutShort = true;
                break;
            }
            gate.head = call->next;
            if (!gate.head) gate.tail = nullptr;
            served = true;
            // Nobody looks while the method runs: a box it opens must be woken through its loop.
            gate.looking = false;
            // The caller queued the call under the gate's lock, and this thread took it to find
            // the call, so what the caller wrote before it is ordered before the method.
            hold.unlock();
            const Clock::time_point methodStart = Clock::now();
            RunHandler(*call->method);
            hold.lock();
            // Once the application is ending, the caller never returns.
            if (gate.ended) break;
            TakeWake(gate);
            call->ranAt = Clock::now();
            gate.methods += call->ranAt - methodStart;
            Waiter* waiter = call->waiter;
            // When the caller is likely to call next: after its gap, from its return, which
            // comes a wake-up later if it sleeps.
            const bool callerSleeps = call->state.exchange(kDone, std::memory_order_acq_rel) == kSleeping;
            gate.due = Clock::now() + gate.gap + (callerSleeps ? gate.wake.Value() : nanoseconds(0));
            if (callerSleeps) {
                hold.unlock();
                Unpark(waiter);
                hold.lock();
            }
            continue;
        }
        if (gate.nearShare < kOne / 2) break;
        const Clock::time_point now = Clock::now();
        if (now + std::min(gate.gap, gate.lookMax) >= stretchEnd) {
            // Too little of the stretch is left to expect a call in it: let the loop run first.
            cutShort = served;
            break;
        }
        const Clock::time_point lookUntil = std::min(now + std::clamp(gate.gap * kLookGaps, gate.lookMin, gate.lookMax), stretchEnd);
        gate.looking = true;
        const nanoseconds wake = gate.wake.Value();
        // Beside a caller on one core, a spin would only keep it from running.
        const bool spin = kCanSpin && !gate.beside;
        const std::uint64_t seen = gate.arrivals.load(std::memory_order_relaxed);
        const auto arrived = [&gate, seen] { return gate.arrivals.load(std::memory_order_relaxed) != seen; };
        if (spin && gate.gap < wake * 2) {
            // Calls come sooner than the two wake-ups that one finding this thread asleep would
            // cost, its own and then its caller's: spin for as long as those would take, or a
            // couple of gaps. Spinning longer than what a sleep costs never pays.
            const nanoseconds spinning = std::max(gate.gap * 2 + microseconds(2), wake * 2);
            hold.unlock();
            SpinUntil(std::min(now + spinning, lookUntil), spinning, arrived);
            hold.lock();
        } else if (spin && gate.gap < wake * kAheadWakes && gate.due > now) {
            // Calls come at gaps of a few wake-ups: a call that finds this thread asleep waits
            // for its wake-up, and then its caller for its own, which would take most of the
            // gap. Sleep through the gap instead and be spinning when the next call is due.
            const Clock::time_point wakeAt = std::min(gate.due - wake * 3 / 2, lookUntil);
            if (wakeAt - now > wake) SleepUntil(wakeAt);
            if (!gate.head && !gate.ended) {
                const Clock::time_point from = Clock::now();
                const Clock::time_point spinUntil = std::min(std::max(gate.due, from) + wake, lookUntil);
                hold.unlock();
                SpinUntil(spinUntil, spinUntil - from, arrived);
                hold.lock();
            }
        }
        while (!gate.head && !gate.ended && Clock::now() < lookUntil) SleepUntil(lookUntil);
        if (!gate.head) {
            // Nothing came in time: back to the loop, which is woken when a call does. Only a
            // stretch that served calls and ended while looking comes back by itself.
            cutShort = served && lookUntil == stretchEnd;
            break;
        }
    }
    gate.looking = false;
    gate.asleep = false;
    // Calls left over: let the loop handle input and paint, then come back for them.
    const bool post = cutShort && !gate.ended && !gate.wakePosted;
    if (post) {
        gate.wakePosted = gate.resumed = true;
        gate.resumedAt = Clock::now();
    }
    hold.unlock();
    if (post) Post(gate, true);
}

bool HandoverQuiet() {
    Gate& gate = TheGate();
    std::lock_guard<GateLock> guard(gate.lock);
    if (!gate.beside) return false;
    const std::uint64_t arrivals = gate.arrivals.load(std::memory_order_relaxed);
    if (arrivals != gate.quietSeen || gate.head) {
        gate.quietSeen = arrivals;
        return true;
    }
    // The caller finds itself apart at its next call and goes back to its own cores. Let go
    // under the lock: a caller deciding meanwhile to move beside again would be undone.
    gate.beside = false;
    LetUiGo();
    return false;
}

void HandoverOpen() {
    Gate& gate = TheGate();
    {
        std::lock_guard<GateLock> guard(gate.lock);
        if (gate.ended || !gate.head) return;
        // Whatever a caller posted before the loop could take it may have been lost.
        gate.wakePosted = true;
    }
    Post(gate, false);
}

void HandoverClose() {
    Gate& gate = TheGate();
    std::lock_guard<GateLock> guard(gate.lock);
    gate.ended = true;
    gate.head = gate.tail = nullptr;
}

}  // namespace gui_detail
