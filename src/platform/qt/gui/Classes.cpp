#include "gui/Classes.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Sync.h"
#include "Text.h"
#include "gui/Handover.h"

namespace gui_detail {
namespace {

const QEvent::Type kWakeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
// Starts the look for a quiet spell, at the interval it carries.
class QuietEvent : public QEvent {
public:
    static inline const Type kType = static_cast<Type>(registerEventType());
    explicit QuietEvent(std::chrono::milliseconds every) : QEvent(kType), Every(every) {}
    const std::chrono::milliseconds Every;
};

// Never destroyed: a thread may still post while the process exits.
struct Loop {
    // Taken around posting a wake and reading one: that orders the event's making on the caller
    // before its reading on the UI thread for race detectors, which cannot see Qt's queue lock.
    std::mutex lock;
    SyncReceiver* receiver = nullptr;
    bool ended = false;
    // The UI thread, known from StartSync on: a caller tells whether it is that thread without
    // asking Qt, which may be half gone while the process ends.
    std::atomic<std::thread::id> uiThread{};
    std::atomic<pid_t> uiTid{0};
    std::atomic<clockid_t> uiClock{};
    std::atomic<int> uiCore{-1};
};

Loop& TheLoop() {
    static Loop* loop = new Loop;
    return *loop;
}

std::optional<cpu_set_t> Affinity(pid_t thread) {
    cpu_set_t set;
    if (sched_getaffinity(thread, sizeof set, &set) != 0) return std::nullopt;
    return set;
}

// Where the UI thread could run before it was first moved: the user's own confinement stands.
// First asked by a caller's first move, before anything moved the UI thread.
const std::optional<cpu_set_t>& UiBefore(pid_t uiTid) {
    static const std::optional<cpu_set_t> before = Affinity(uiTid);
    return before;
}

}  // namespace

namespace handover_port {

bool PostWake(bool) {
    Loop& loop = TheLoop();
    std::lock_guard<std::mutex> guard(loop.lock);
    if (!loop.receiver || loop.ended) return false;
    // Low priority, as Qt's own paint requests are: a wake posted at the end of a stretch then
    // comes after the paint that the input handled in between has asked for.
    QCoreApplication::postEvent(loop.receiver, new QEvent(kWakeEventType), Qt::LowEventPriority);
    return true;
}

bool OnUiThread() {
    const std::thread::id uiThread = TheLoop().uiThread.load(std::memory_order_acquire);
    if (uiThread != std::thread::id()) return uiThread == std::this_thread::get_id();
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

struct Waiter {
    std::mutex lock;
    std::condition_variable woken;
    bool signalled = false;
};

namespace {

// Waiters are never freed: a thread's goes back here when the thread ends, since the thread that
// woke it may still be notifying it. A late notify only makes its next owner look again.
struct WaiterPool {
    std::mutex lock;
    std::vector<Waiter*> free;
};

WaiterPool& ThePool() {
    static WaiterPool* pool = new WaiterPool;
    return *pool;
}

struct ThreadsWaiter {
    Waiter* waiter;
    ThreadsWaiter() {
        WaiterPool& pool = ThePool();
        std::lock_guard<std::mutex> guard(pool.lock);
        if (pool.free.empty()) {
            waiter = new Waiter;
        } else {
            waiter = pool.free.back();
            pool.free.pop_back();
        }
    }
    ~ThreadsWaiter() {
        WaiterPool& pool = ThePool();
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.free.push_back(waiter);
    }
};

}  // namespace

Waiter* ThreadWaiter() {
    thread_local ThreadsWaiter mine;
    return mine.waiter;
}

void Park(Waiter* waiter) {
    std::unique_lock<std::mutex> hold(waiter->lock);
    waiter->woken.wait(hold, [waiter] { return waiter->signalled; });
    waiter->signalled = false;
}

bool ParkUntil(Waiter* waiter, std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> hold(waiter->lock);
    if (!waiter->woken.wait_until(hold, until, [waiter] { return waiter->signalled; })) return false;
    waiter->signalled = false;
    return true;
}

void Unpark(Waiter* waiter) {
    {
        std::lock_guard<std::mutex> hold(waiter->lock);
        waiter->signalled = true;
    }
    // Outside the lock, or the sleeper would wake only to wait for it.
    waiter->woken.notify_one();
}

bool RunBesideUi(bool beside, bool leave) {
    Loop& loop = TheLoop();
    const pid_t uiTid = loop.uiTid.load(std::memory_order_relaxed);
    const int core = loop.uiCore.load(std::memory_order_relaxed);
    if (uiTid <= 0) return false;
    const std::optional<cpu_set_t>& uiBefore = UiBefore(uiTid);
    thread_local const std::optional<cpu_set_t> callerBefore = Affinity(0);
    if (!uiBefore || !callerBefore) return false;
    if (!beside) {
        // Left to the scheduler, the two could share the core for milliseconds, the one
        // spinning while the other waits to run. Only where calls come that fast: the other
        // cores may be busier still.
        if (leave) {
            cpu_set_t others = *callerBefore;
            if (core >= 0 && core < CPU_SETSIZE && CPU_COUNT(&others) > 1) CPU_CLR(core, &others);
            sched_setaffinity(0, sizeof others, &others);
        }
        const bool caller = sched_setaffinity(0, sizeof *callerBefore, &*callerBefore) == 0;
        return sched_setaffinity(uiTid, sizeof *uiBefore, &*uiBefore) == 0 && caller;
    }
    if (core < 0 || core >= CPU_SETSIZE || !CPU_ISSET(core, &*uiBefore) || !CPU_ISSET(core, &*callerBefore))
        return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
    if (sched_setaffinity(uiTid, sizeof one, &one) == 0) return true;
    sched_setaffinity(0, sizeof *callerBefore, &*callerBefore);
    return false;
}

void WatchQuiet(std::chrono::milliseconds every) {
    Loop& loop = TheLoop();
    std::lock_guard<std::mutex> guard(loop.lock);
    if (loop.receiver && !loop.ended) QCoreApplication::postEvent(loop.receiver, new QuietEvent(every));
}

void LetUiGo() {
    const pid_t uiTid = TheLoop().uiTid.load(std::memory_order_relaxed);
    if (const std::optional<cpu_set_t>& before = UiBefore(uiTid)) sched_setaffinity(0, sizeof *before, &*before);
}

namespace {

std::chrono::nanoseconds CpuTime(clockid_t clock) {
    timespec now;
    if (clock_gettime(clock, &now) != 0) return std::chrono::nanoseconds(-1);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds ThreadCpuTime() { return CpuTime(CLOCK_THREAD_CPUTIME_ID); }

std::chrono::nanoseconds UiCpuTime() {
    // Zero, the wall clock, is never a thread's: the UI thread's is not known yet.
    const clockid_t clock = TheLoop().uiClock.load(std::memory_order_relaxed);
    return clock == clockid_t{} ? std::chrono::nanoseconds(-1) : CpuTime(clock);
}

}  // namespace handover_port

SyncReceiver::SyncReceiver() {
    FQuiet.setTimerType(Qt::CoarseTimer);
    connect(&FQuiet, &QTimer::timeout, this, [this] {
        if (!HandoverQuiet()) FQuiet.stop();
    });
}

bool SyncReceiver::event(QEvent* event) {
    bool wake, quiet;
    {
        std::lock_guard<std::mutex> guard(TheLoop().lock);
        wake = event->type() == kWakeEventType;
        quiet = event->type() == QuietEvent::kType;
    }
    if (quiet) {
        if (!FQuiet.isActive()) FQuiet.start(static_cast<QuietEvent*>(event)->Every);
        return true;
    }
    if (!wake) return QObject::event(event);
    const int core = sched_getcpu();
    if (core >= 0) TheLoop().uiCore.store(core, std::memory_order_relaxed);
    HandoverServe();
    return true;
}

void StartSync() {
    Loop& loop = TheLoop();
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        if (loop.receiver || loop.ended) return;
        loop.uiThread.store(std::this_thread::get_id(), std::memory_order_release);
        loop.uiTid.store(gettid(), std::memory_order_relaxed);
        if (clockid_t clock; pthread_getcpuclockid(pthread_self(), &clock) == 0)
            loop.uiClock.store(clock, std::memory_order_relaxed);
        // The hand-over sleeps the UI thread through gaps of tens of microseconds between calls,
        // to be running when the next is due; the default slack of 50 us would make it late.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        loop.receiver = new SyncReceiver;
    }
    HandoverOpen();
}

void CloseSync() {
    HandoverClose();
    Loop& loop = TheLoop();
    std::lock_guard<std::mutex> guard(loop.lock);
    loop.ended = true;
}

void EndSync() {
    CloseSync();
    Loop& loop = TheLoop();
    std::lock_guard<std::mutex> guard(loop.lock);
    // Deleting the receiver drops a wake event still on its way.
    delete loop.receiver;
    loop.receiver = nullptr;
}

}  // namespace gui_detail

void TThread::Start() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    const int error = pthread_create(&handle, &attributes, &TThread::Run, this);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        throw EThread("Thread creation error: " +
                      gui_detail::FromQt(QString::fromLocal8Bit(std::strerror(error))));
    }
}

void* TThread::Run(void* self) {
    auto* thread = static_cast<TThread*>(self);
    thread->Execute();
    delete thread;
    return nullptr;
}

void TThread::Synchronize(const std::function<void()>& method) { gui_detail::HandoverCall(method); }
