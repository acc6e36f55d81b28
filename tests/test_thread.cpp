// ctest-label: thread
// The synchronised call of TThread: first in, first out across calling threads, served in a
// box's own loop, run at once when the UI thread itself calls, and never again after the end.
//
// A call is known to be queued when its thread sleeps in it: the UI thread is busy in the test
// function then, so the call cannot have run. Waiting for that is a poll with a hang guard.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boxes.h"
#include "gui/Classes.h"
#include "gui/Forms.h"
#include "gui/Sync.h"

namespace {

constexpr int kHangGuardMs = 20000;

pid_t CurrentTid() { return pid_t(syscall(SYS_gettid)); }

// The scheduler's state of a thread of this process: 'S' while it sleeps in a wait, 'R' while it
// runs, '?' once it is gone.
char ThreadState(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return '?';
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// What a caller thread has done so far; outlives the thread object, which deletes itself.
struct Progress {
    std::atomic<pid_t> tid{0};
    std::atomic<int> calling{0};   // the number of the call it is in (1-based) or was last in
    std::atomic<int> returned{0};  // calls that have returned
};

// Makes `calls` synchronised calls, one after another; call i runs method(i) on the UI thread.
class TCaller : public TThread {
public:
    TCaller(std::shared_ptr<Progress> progress, int calls, std::function<void(int)> method)
        : FProgress(std::move(progress)), FCalls(calls), FMethod(std::move(method)) {
        Start();
    }

protected:
    void Execute() override {
        FProgress->tid = CurrentTid();
        for (int i = 0; i < FCalls; ++i) {
            FProgress->calling = i + 1;
            Synchronize([this, i] { FMethod(i); });
            FProgress->returned = i + 1;
        }
    }

private:
    std::shared_ptr<Progress> FProgress;
    int FCalls;
    std::function<void(int)> FMethod;
};

// Plain fields handed back and forth through the call alone, as the receive thread hands its
// line over.
struct Exchange {
    Progress progress;
    int written = -1;                    // by the caller, before its call
    int answered = -1;                   // by the method, for the caller to read after the call
    int methodMismatches = 0;            // on the UI thread
    std::vector<int> order;              // on the UI thread
    std::atomic<int> callerMismatches{0};
};

class TExchanger : public TThread {
public:
    TExchanger(Exchange& exchange, int calls) : FExchange(exchange), FCalls(calls) { Start(); }

protected:
    void Execute() override {
        for (int i = 0; i < FCalls; ++i) {
            FExchange.written = i;
            Synchronize([this, i] {
                if (FExchange.written != i) ++FExchange.methodMismatches;
                FExchange.order.push_back(i);
                FExchange.answered = i;
            });
            if (FExchange.answered != i) ++FExchange.callerMismatches;
            FExchange.progress.returned = i + 1;
        }
    }

private:
    Exchange& FExchange;
    int FCalls;
};

// A thread object that is never started: its Synchronize is called on the UI thread.
class TUiCaller : public TThread {
public:
    void Call(const std::function<void()>& method) { Synchronize(method); }

protected:
    void Execute() override {}
};

cpu_set_t OwnCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    return cores;
}

bool SameCores(const cpu_set_t& a, const cpu_set_t& b) { return CPU_EQUAL(&a, &b); }

// Calls as the receive thread would, and notes where it and the UI thread may run: first with a
// gap after each call and methods that take no time, until it runs on one core alone; then with
// methods that keep the UI thread busy, until it may run where it could at the start; then idly
// again until it is on one core once more, and ends there.
struct Moves {
    cpu_set_t before{}, beside{}, uiBeside{}, apart{}, uiApart{}, afterPause{};
    std::atomic<bool> reachedBeside{false}, reachedApart{false}, besideAgain{false}, paused{false}, resume{false},
        besideAtEnd{false}, done{false};
    std::atomic<pid_t> tid{0};
};

class TMover : public TThread {
public:
    explicit TMover(Moves& moves) : FMoves(moves) { Start(); }

protected:
    void Execute() override {
        constexpr int kMostCalls = 20000;
        FMoves.before = OwnCores();
        FMoves.reachedBeside = Idly(kMostCalls);
        FMoves.beside = OwnCores();
        Synchronize([this] { FMoves.uiBeside = OwnCores(); });
        for (int i = 0; i < kMostCalls && !SameCores(FMoves.apart, FMoves.before); ++i) {
            Synchronize([] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
                while (std::chrono::steady_clock::now() < until) {
                }
            });
            FMoves.apart = OwnCores();
        }
        FMoves.reachedApart = SameCores(FMoves.apart, FMoves.before);
        Synchronize([this] { FMoves.uiApart = OwnCores(); });
        FMoves.besideAgain = Idly(kMostCalls);
        // A server waiting for datagrams: no call for a while, the thread alive. Longer than the
        // test waits for the UI thread to be let go, so that only the hand-over can let it go.
        FMoves.paused = true;
        const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kHangGuardMs);
        while (!FMoves.resume && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Synchronize([] {});
        FMoves.afterPause = OwnCores();
        FMoves.besideAtEnd = Idly(kMostCalls);
        FMoves.tid = CurrentTid();
        FMoves.done = true;
    }

private:
    bool Idly(int calls) {
        for (int i = 0; i < calls; ++i) {
            Synchronize([] {});
            const cpu_set_t now = OwnCores();
            if (CPU_COUNT(&now) == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    Moves& FMoves;
};

// Starts a thread making one call and returns once that call is queued: the thread sleeps in
// it. The UI thread must not handle events meanwhile.
std::shared_ptr<Progress> QueueOneCall(std::function<void(int)> method) {
    auto progress = std::make_shared<Progress>();
    new TCaller(progress, 1, std::move(method));
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (std::chrono::steady_clock::now() < guard) {
        const pid_t tid = progress->tid.load();
        if (tid != 0 && progress->calling.load() == 1 && progress->returned.load() == 0 && ThreadState(tid) == 'S')
            return progress;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

}  // namespace

class TestThread : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Application->Initialize(); }

    // The calls run in the order they were queued, whichever threads queued them.
    void firstInFirstOutAcrossThreads_data() {
        QTest::addColumn<QList<int>>("queueOrder");
        QTest::newRow("threads in the order they started") << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("the last started queues first") << QList<int>{5, 4, 3, 2, 1, 0};
        QTest::newRow("mixed") << QList<int>{3, 0, 5, 1, 4, 2};
    }

    void firstInFirstOutAcrossThreads() {
        QFETCH(QList<int>, queueOrder);
        QList<int> ran;
        std::vector<std::shared_ptr<Progress>> callers;
        for (int label : queueOrder) {
            callers.push_back(QueueOneCall([&ran, label](int) { ran.append(label); }));
            QVERIFY2(callers.back(), "a caller never got to wait in its call");
        }
        QVERIFY2(ran.isEmpty(), "a call ran while the UI thread handled no events");
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), queueOrder.size(), kHangGuardMs);
        QCOMPARE(ran, queueOrder);
        for (const auto& caller : callers) QTRY_COMPARE_WITH_TIMEOUT(caller->returned.load(), 1, kHangGuardMs);
    }

    // Several threads calling as fast as they can: every call runs once, each thread's calls in
    // its own order, and what a caller wrote before its call is what the method sees, and the
    // other way round, with nothing but the call to order them.
    void manyThreadsCallingAtOnce() {
        constexpr int kThreads = 4, kCalls = 3000;
        std::vector<std::unique_ptr<Exchange>> exchanges;
        for (int t = 0; t < kThreads; ++t) {
            exchanges.push_back(std::make_unique<Exchange>());
            new TExchanger(*exchanges.back(), kCalls);
        }
        for (const auto& exchange : exchanges)
            QTRY_COMPARE_WITH_TIMEOUT(exchange->progress.returned.load(), kCalls, 60000);
        for (const auto& exchange : exchanges) {
            QCOMPARE(exchange->callerMismatches.load(), 0);
            QCOMPARE(exchange->methodMismatches, 0);
            QCOMPARE(int(exchange->order.size()), kCalls);
            for (int i = 0; i < kCalls; ++i) QCOMPARE(exchange->order[std::size_t(i)], i);
        }
    }

    // A call made on the UI thread runs before Synchronize returns, ahead of calls that other
    // threads have queued, and also from inside a call the UI thread is running for a thread.
    void callFromTheUiThreadRunsAtOnce() {
        QStringList ran;
        const auto queued = QueueOneCall([&ran](int) {
            ran << "thread: begin";
            TUiCaller nested;
            nested.Call([&ran] { ran << "nested on the UI thread"; });
            ran << "thread: end";
        });
        QVERIFY2(queued, "the caller never got to wait in its call");
        TUiCaller own;
        own.Call([&ran] { ran << "UI thread"; });
        QCOMPARE(ran, QStringList{"UI thread"});
        QTRY_COMPARE_WITH_TIMEOUT(queued->returned.load(), 1, kHangGuardMs);
        QCOMPARE(ran, (QStringList{"UI thread", "thread: begin", "nested on the UI thread", "thread: end"}));
    }

    // An open box runs the calls in its own loop, first in, first out: one queued before it
    // opened, and those made while it is open. The box closes only once they all have run.
    void servedWhileABoxIsOpen() {
        constexpr int kLater = 3, kCallsEach = 20;
        struct Run {
            int label;
            bool underBox;
        };
        QList<Run> ran;
        auto record = [&ran](int label) {
            ran.append({label, boxes::Shown() != nullptr});
        };
        const auto early = QueueOneCall([&](int) { record(-1); });
        QVERIFY2(early, "the caller never got to wait in its call");

        std::vector<std::shared_ptr<Progress>> later;
        bool timedOut = false;
        QTimer driver;
        driver.setInterval(2);
        QElapsedTimer sinceOpen;
        connect(&driver, &QTimer::timeout, [&] {
            QMessageBox* box = boxes::Shown();
            if (!box) return;
            if (!sinceOpen.isValid()) {
                sinceOpen.start();
                for (int t = 0; t < kLater; ++t) {
                    later.push_back(std::make_shared<Progress>());
                    new TCaller(later.back(), kCallsEach, [&record, t](int i) { record(t * 1000 + i); });
                }
            }
            bool allBack = true;
            for (const auto& caller : later) allBack = allBack && caller->returned.load() == kCallsEach;
            timedOut = sinceOpen.elapsed() > kHangGuardMs;
            if (allBack || timedOut) box->done(QMessageBox::Ok);
        });
        driver.start();
        Application->MessageBox("calls keep running", "Error", MB_OK);
        driver.stop();
        QVERIFY2(!timedOut, "the calls never ran while the box was open");

        QCOMPARE(ran.size(), 1 + kLater * kCallsEach);
        QCOMPARE(ran.front().label, -1);
        std::vector<int> next(kLater, 0);
        for (const Run& run : ran) {
            QVERIFY2(run.underBox, qPrintable(QStringLiteral("call %1 ran with no box open").arg(run.label)));
            if (run.label < 0) continue;
            const int t = run.label / 1000;
            QCOMPARE(run.label % 1000, next[std::size_t(t)]++);
        }
        QTRY_COMPARE_WITH_TIMEOUT(early->returned.load(), 1, kHangGuardMs);
    }

    // A thread that alone makes calls which leave the UI thread idle comes to run beside it, the
    // two on one core; calls that keep the UI thread busy move it off again, and both may run
    // where they could before. A spell without calls lets the UI thread go, and the caller goes
    // at its next call. A thread that ends beside the UI thread lets it go.
    void runsBesideTheUiThreadWhileCallsLeaveItIdle() {
        const cpu_set_t uiBefore = OwnCores();
        if (CPU_COUNT(&uiBefore) < 2) QSKIP("the process may run on one core only");
        Moves moves;
        new TMover(moves);
        QTRY_VERIFY_WITH_TIMEOUT(moves.paused.load(), 600000);
        QVERIFY2(moves.reachedBeside, "idle calls never brought the caller onto one core");
        QCOMPARE(CPU_COUNT(&moves.beside), 1);
        QVERIFY2(SameCores(moves.uiBeside, moves.beside), "the UI thread was not on the caller's core");
        QVERIFY2(moves.reachedApart, "busy calls never let the caller run where it could before");
        QVERIFY2(SameCores(moves.uiApart, uiBefore), "the UI thread was not let go with the caller");
        QVERIFY2(moves.besideAgain, "idle calls after busy ones never brought the caller back");
        QTRY_VERIFY2_WITH_TIMEOUT(SameCores(OwnCores(), uiBefore),
                                  "the UI thread stayed on one core while no call came", kHangGuardMs);
        moves.resume = true;
        QTRY_VERIFY_WITH_TIMEOUT(moves.done.load(), 600000);
        QVERIFY2(SameCores(moves.afterPause, moves.before),
                 "the caller stayed on one core at its first call after the UI thread was let go");
        QVERIFY2(moves.besideAtEnd, "idle calls after a pause never brought the caller back");
        // Handling no events meanwhile, so that only the caller's end can let the UI thread go,
        // not a look for a quiet spell.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
        while (ThreadState(moves.tid) != '?' && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY2(SameCores(OwnCores(), uiBefore), "the UI thread stayed on one core after the caller ended");
    }

    // Kept last: the end is for good. A call pending at the end never runs and never returns,
    // nor does one made after it, however many events the UI thread handles afterwards.
    void noCallRunsOrReturnsAfterTheEnd() {
        bool pendingRan = false, laterRan = false;
        const auto pending = QueueOneCall([&](int) { pendingRan = true; });
        QVERIFY2(pending, "the caller never got to wait in its call");

        gui_detail::EndSync();  // what the application does once its loop has returned

        const auto later = QueueOneCall([&](int) { laterRan = true; });
        QVERIFY2(later, "a call after the end did not wait");
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        QVERIFY2(!pendingRan, "a call pending at the end ran");
        QVERIFY2(!laterRan, "a call made after the end ran");
        // Anything that released them would have made them runnable by now: they still sleep.
        QCOMPARE(ThreadState(pending->tid.load()), 'S');
        QCOMPARE(ThreadState(later->tid.load()), 'S');
        QCOMPARE(pending->returned.load(), 0);
        QCOMPARE(later->returned.load(), 0);
    }
};

QTEST_MAIN(TestThread)
#include "test_thread.moc"
