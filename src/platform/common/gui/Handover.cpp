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
using std::chrono::nanoseconds;

// The UI thread serves for this many wake-ups' worth of time at a stretch, then lets its loop
// handle input and paint, so that the loop's extra pass costs a small share of the stretch. A
// key waits two or three stretches to reach the screen, which bounds them.
constexpr int kSliceWakes = 8;
constexpr nanoseconds kSliceMin = microseconds(250);
constexpr nanoseconds kSliceMax = microseconds(500);
// Shares are in 1/256ths.
constexpr int kOne = 256;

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

// One waiting call. It lives on the caller's stack; the queue only links it.
struct Call {
    const std::function<void()>* method = nullptr;
    Waiter* waiter = nullptr;
    Call* next = nullptr;
    Clock::time_point finishedAt;  // written before the state says done
    std::atomic<int> state{kPending};
};

// Follows the value that one sample in `every` exceeds: a sample above it moves it up by
// every - 1 steps, one below moves it down by one, a step being a 32nd of the value. A sample far
// out (a wake-up that waited for a busy core, a call that opened a box) moves it no further than
// a near one does.
class Quantile {
public:
    Quantile(nanoseconds start, int every) : FValue(start.count()), FEvery(every) {}
    nanoseconds Value() const { return nanoseconds(FValue); }
    void Add(nanoseconds sample) {
        const std::int64_t step = std::max<std::int64_t>(FValue / 32, 1);
        if (sample.count() > FValue) FValue += step * (FEvery - 1);
        else if (sample.count() < FValue) FValue = std::max<std::int64_t>(FValue - step, kFloor);
    }

private:
    static constexpr std::int64_t kFloor = 50;
    std::int64_t FValue;
    int FEvery;
};

// Never destroyed: a thread may still be waiting at it while the process exits.
struct Gate {
    GateLock lock;
    Call* head = nullptr;
    Call* tail = nullptr;
    int waiting = 0;
    std::atomic<std::uint64_t> arrivals{0};  // calls ever queued: what a look spins on
    bool ended = false;
    bool wakePosted = false;  // a wake is on its way through the loop
    bool looking = false;     // the UI thread spins for the next call and needs no wake
    bool unparking = false;   // the UI thread is waking a caller, and then looks
    bool serverParked = false;  // the UI thread sleeps while it looks: a caller wakes it
    Waiter* serverWaiter = nullptr;
    // Under the lock, from here on.
    // What things cost here. A wake-up: from a notify to the sleeper running again, the wait
    // for a free core included; its median and the time that one in ten exceeds. The notify
    // itself, on the UI thread. A call: its method's run alone. A caller's gap: from its return
    // to its next call, when that is shorter than a wake-up (one in ten of those is longer than
    // shortGap); and how often it is, of late.
    Quantile wake{microseconds(20), 2};
    Quantile wakeLate{microseconds(40), 10};
    Quantile unpark{microseconds(5), 2};
    Quantile service{microseconds(5), 2};
    Quantile shortGap{microseconds(2), 10};
    int shortShare = 0;
    // The same for gaps shorter than a stretch.
    Quantile nearGap{microseconds(100), 10};
    int nearShare = 0;
    // A woken caller's wake-up time, left for the UI thread to take in: the caller does not
    // take the lock again on its way out.
    std::atomic<std::int64_t> wokeNanos{-1};
};

Gate& TheGate() {
    static Gate* gate = new Gate;
    return *gate;
}

// Each calling thread's last return from a call, for the gap to its next one.
thread_local Clock::time_point tLastReturn{};

// Under the gate's lock.
nanoseconds Slice(const Gate& gate) { return std::clamp(gate.wake.Value() * kSliceWakes, kSliceMin, kSliceMax); }

// Under the gate's lock.
void NoteGap(Gate& gate, nanoseconds gap) {
    const bool isShort = gap < gate.wake.Value(), isNear = gap < Slice(gate);
    gate.shortShare += ((isShort ? kOne : 0) - gate.shortShare) / 16;
    gate.nearShare += ((isNear ? kOne : 0) - gate.nearShare) / 16;
    if (isShort) gate.shortGap.Add(gap);
    if (isNear) gate.nearGap.Add(gap);
}

// Outside the gate's lock; `posting` was set under it.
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
    Clock::time_point queuedAt;
    nanoseconds spin(0), pausing(0);
    bool post = false;
    Waiter* wakeServer = nullptr;
    {
        std::unique_lock<GateLock> guard(gate.lock);
        if (gate.ended) {
            guard.unlock();
            WaitForTheEnd(call.waiter);
        }
        queuedAt = Clock::now();
        if (tLastReturn != Clock::time_point{}) NoteGap(gate, queuedAt - tLastReturn);
        (gate.tail ? gate.tail->next : gate.head) = &call;
        gate.tail = &call;
        ++gate.waiting;
        gate.arrivals.fetch_add(1, std::memory_order_relaxed);
        if (gate.looking) {
            // Served as soon as the UI thread is awake and has woken the caller before, if it is
            // doing either: spin for it when that takes less than sleeping would, which costs a
            // wake-up here, a notify there, and the UI thread's looking out for this thread's
            // next call a wake-up longer.
            nanoseconds expected = gate.service.Value() * gate.waiting * 2 + microseconds(1) +
                                   (gate.unparking ? gate.unpark.Value() : nanoseconds(0));
            if (gate.serverParked) {
                // One notify is enough, whoever comes next.
                gate.serverParked = false;
                wakeServer = gate.serverWaiter;
                expected += gate.wake.Value();
            }
            const nanoseconds sleepCost = gate.wake.Value() * 2 + gate.unpark.Value();
            if (kCanSpin && expected < sleepCost) {
                spin = std::min(expected * 2, sleepCost);
                pausing = expected;
            }
        } else if (!gate.wakePosted) {
            // Posted even while a call runs: it may open a box, whose loop must serve this one.
            // How soon a loop answers depends on what it is busy with, so the caller sleeps.
            gate.wakePosted = post = true;
        }
    }
    if (post) Post(gate, false);
    if (wakeServer) Unpark(wakeServer);
    if (spin > nanoseconds(0)) {
        const Clock::time_point until = queuedAt + spin;
        SpinUntil(until, pausing, [&call] { return call.state.load(std::memory_order_acquire) == kDone; });
    }
    int pending = kPending;
    if (call.state.compare_exchange_strong(pending, kSleeping, std::memory_order_acq_rel)) {
        // Woken once, after the call has run; a call that never runs never wakes its caller.
        do Park(call.waiter);
        while (call.state.load(std::memory_order_acquire) != kDone);
        gate.wokeNanos.store((Clock::now() - call.finishedAt).count(), std::memory_order_relaxed);
    }
    tLastReturn = Clock::now();
}

// Runs calls until none comes soon enough or the stretch is used up. Runs on the UI thread, in
// the loop that delivered the wake; a call that opens a box nests another one.
void HandoverServe() {
    Gate& gate = TheGate();
    std::unique_lock<GateLock> hold(gate.lock);
    Clock::time_point now = Clock::now();
    gate.wakePosted = false;
    const Clock::time_point stretchEnd = now + Slice(gate);
    bool served = false, looked = false, callerSlept = false, resume = false;
    while (!gate.ended) {
        if (Call* call = gate.head) {
            if (served && Clock::now() >= stretchEnd) {
                resume = true;
                break;
            }
            gate.head = call->next;
            if (!gate.head) gate.tail = nullptr;
            --gate.waiting;
            served = true;
            looked = false;
            // Nobody looks while the method runs: a box it opens must be woken through its loop.
            gate.looking = false;
            // The caller queued the call under the gate's lock, and this thread took it to find
            // the call, so what the caller wrote before it is ordered before the method.
            hold.unlock();
            const Clock::time_point start = Clock::now();
            RunHandler(*call->method);
            const Clock::time_point end = Clock::now();
            hold.lock();
            // Once the application is ending, the caller never returns.
            if (gate.ended) break;
            gate.service.Add(end - start);
            if (const std::int64_t woke = gate.wokeNanos.exchange(-1, std::memory_order_relaxed); woke >= 0) {
                gate.wake.Add(nanoseconds(woke));
                gate.wakeLate.Add(nanoseconds(woke));
            }
            call->finishedAt = end;
            Waiter* waiter = call->waiter;
            callerSlept = call->state.exchange(kDone, std::memory_order_acq_rel) == kSleeping;
            // From here until it leaves, this thread looks at the queue before it goes: a caller
            // that comes meanwhile, even while its wake-up is on its way, needs no wake.
            gate.looking = true;
            if (callerSlept) {
                gate.unparking = true;
                hold.unlock();
                const Clock::time_point notifying = Clock::now();
                Unpark(waiter);
                const Clock::time_point notified = Clock::now();
                hold.lock();
                gate.unparking = false;
                gate.unpark.Add(notified - notifying);
            }
            continue;
        }
        if (looked || !served) break;
        now = Clock::now();
        if (now >= stretchEnd) break;
        // A caller that slept comes back a late wake-up's time later.
        const nanoseconds late = callerSlept ? gate.wakeLate.Value() : nanoseconds(0);
        // Spin while the wake-up it would save, as often as calls come that soon, outweighs the
        // spinning.
        const nanoseconds spinning = gate.shortGap.Value() + late + microseconds(1);
        const bool spin = kCanSpin && gate.wake.Value() * gate.shortShare > spinning * (kOne - gate.shortShare);
        // Then sleep while most calls come within a stretch: the next one wakes this thread
        // directly, and can spin for its run, instead of waking the loop and sleeping itself.
        const bool park = gate.nearShare >= kOne / 2;
        if (!spin && !park) break;
        looked = true;
        const std::uint64_t seen = gate.arrivals.load(std::memory_order_relaxed);
        const auto came = [&gate, seen] { return gate.arrivals.load(std::memory_order_relaxed) != seen; };
        hold.unlock();
        const bool arrived = spin && SpinUntil(std::min(stretchEnd, now + spinning), spinning, came);
        hold.lock();
        const Clock::time_point parkEnd = std::min(stretchEnd, now + gate.nearGap.Value() + late + microseconds(1));
        if (park && !arrived && !gate.head && !gate.ended && Clock::now() < parkEnd) {
            if (!gate.serverWaiter) gate.serverWaiter = ThreadWaiter();
            Waiter* waiter = gate.serverWaiter;
            gate.serverParked = true;
            hold.unlock();
            ParkUntil(waiter, parkEnd);
            hold.lock();
            gate.serverParked = false;
        }
    }
    gate.looking = false;
    // Calls left over: let the loop handle input and paint, then come back for them.
    const bool post = resume && !gate.ended && !gate.wakePosted;
    if (post) gate.wakePosted = true;
    hold.unlock();
    if (post) Post(gate, true);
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
    gate.waiting = 0;
}

}  // namespace gui_detail
