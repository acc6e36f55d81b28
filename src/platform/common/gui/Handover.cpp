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

// Follows the middle of what it is fed, an eighth of its value a step: a sample far out (a paint
// in the way of a wake-up, a call that opened a box) moves it no further than a near one does.
class Median {
public:
    explicit Median(nanoseconds start) : FValue(start.count()) {}
    nanoseconds Value() const { return nanoseconds(FValue); }
    void Add(nanoseconds sample) {
        const std::int64_t s = std::max<std::int64_t>(sample.count(), kFloor);
        const std::int64_t step = std::max<std::int64_t>(FValue / 8, 1);
        if (s > FValue) FValue = std::min(FValue + step, s);
        else if (s < FValue) FValue = std::max(FValue - step, s);
    }

private:
    static constexpr std::int64_t kFloor = 50;
    std::int64_t FValue;
};

// Never destroyed: a thread may still be waiting at it while the process exits.
struct Gate {
    std::mutex lock;
    Call* head = nullptr;
    Call* tail = nullptr;
    int waiting = 0;
    std::atomic<std::uint64_t> arrivals{0};  // calls ever queued: what a look spins on
    bool ended = false;
    bool wakePosted = false;  // a wake is on its way through the loop
    bool looking = false;     // the UI thread spins for the next call and needs no wake
    // What things cost here. A wake-up: from a notify to the sleeper running again, the wait
    // for a free core included. A call: its method's run alone. A caller's gap: from its return
    // to its next call, when that is shorter than a wake-up; and how often it is, of late.
    Median wake{microseconds(20)};
    Median service{microseconds(5)};
    Median shortGap{microseconds(2)};
    int shortShare = 0;
};

Gate& TheGate() {
    static Gate* gate = new Gate;
    return *gate;
}

// Each calling thread's last return from a call, for the gap to its next one.
thread_local Clock::time_point tLastReturn{};

// Under the gate's lock.
void NoteGap(Gate& gate, nanoseconds gap) {
    const bool isShort = gap < gate.wake.Value();
    gate.shortShare += ((isShort ? kOne : 0) - gate.shortShare) / 16;
    if (isShort) gate.shortGap.Add(gap);
}

// Under the gate's lock.
nanoseconds Slice(const Gate& gate) { return std::clamp(gate.wake.Value() * kSliceWakes, kSliceMin, kSliceMax); }

// Outside the gate's lock; `posting` was set under it.
void Post(Gate& gate, bool resume) {
    if (PostWake(resume)) return;
    std::lock_guard<std::mutex> guard(gate.lock);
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
    nanoseconds spin(0);
    bool post = false;
    {
        std::unique_lock<std::mutex> guard(gate.lock);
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
            // Served at once: spin for it when that takes less than a wake-up would.
            const nanoseconds expected = gate.service.Value() * gate.waiting * 2 + microseconds(1);
            if (kCanSpin && expected < gate.wake.Value()) spin = expected;
        } else if (!gate.wakePosted) {
            // Posted even while a call runs: it may open a box, whose loop must serve this one.
            // How soon a loop answers depends on what it is busy with, so the caller sleeps.
            gate.wakePosted = post = true;
        }
    }
    if (post) Post(gate, false);
    if (spin > nanoseconds(0)) {
        const Clock::time_point until = queuedAt + spin;
        while (call.state.load(std::memory_order_acquire) != kDone && Clock::now() < until) CpuRelax();
    }
    int pending = kPending;
    if (call.state.compare_exchange_strong(pending, kSleeping, std::memory_order_acq_rel)) {
        // Woken once, after the call has run; a call that never runs never wakes its caller.
        do Park(call.waiter);
        while (call.state.load(std::memory_order_acquire) != kDone);
        const nanoseconds woke = Clock::now() - call.finishedAt;
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.wake.Add(woke);
    }
    tLastReturn = Clock::now();
}

// Runs calls until none comes soon enough or the stretch is used up. Runs on the UI thread, in
// the loop that delivered the wake; a call that opens a box nests another one.
void HandoverServe() {
    Gate& gate = TheGate();
    std::unique_lock<std::mutex> hold(gate.lock);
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
            call->finishedAt = end;
            Waiter* waiter = call->waiter;
            callerSlept = call->state.exchange(kDone, std::memory_order_acq_rel) == kSleeping;
            if (callerSlept) {
                hold.unlock();
                Unpark(waiter);
                hold.lock();
            }
            continue;
        }
        if (looked || !served || !kCanSpin) break;
        // Look for the next call only while the wake-up it would save, as often as calls come that
        // soon, outweighs the spinning. A caller that slept is that wake-up's time later.
        const nanoseconds gap = gate.shortGap.Value() + (callerSlept ? gate.wake.Value() : nanoseconds(0));
        const nanoseconds look = gap * 2 + microseconds(1);
        now = Clock::now();
        if (gate.wake.Value() * gate.shortShare <= look * (kOne - gate.shortShare) || now >= stretchEnd) break;
        looked = true;
        gate.looking = true;
        const std::uint64_t seen = gate.arrivals.load(std::memory_order_relaxed);
        hold.unlock();
        const Clock::time_point until = std::min(now + look, stretchEnd);
        while (gate.arrivals.load(std::memory_order_relaxed) == seen && Clock::now() < until) CpuRelax();
        hold.lock();
        gate.looking = false;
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
        std::lock_guard<std::mutex> guard(gate.lock);
        if (gate.ended || !gate.head) return;
        // Whatever a caller posted before the loop could take it may have been lost.
        gate.wakePosted = true;
    }
    Post(gate, false);
}

void HandoverClose() {
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.ended = true;
    gate.head = gate.tail = nullptr;
    gate.waiting = 0;
}

}  // namespace gui_detail
