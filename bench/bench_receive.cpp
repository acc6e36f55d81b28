// Receive benchmark: the real window, its server and its log, fed datagrams at fixed rates, side
// by side with two baselines fed the same datagrams at the same moments: a bare recvfrom loop
// and socat.
//
//   bench_receive [--seconds S] [--rates R1,R2,...] [--runs N] [--size BYTES] [--idle S]
//                 [--max-mb MB] [--only window|bare|socat] [--sender PATH] [--sender-cpus LIST]
//
// --size is the payload (100 by default, up to 65,507). --idle measures the window's CPU with its
// server running and nothing arriving, before the floods. --max-mb shortens a run so that the log
// gains at most that much text (it is never cleared). --only feeds that receiver alone, and adds
// a line per run for scripts ("@ receiver rate run sent got ms/1k p50us p99us key99 kdrops load").
// --sender sends from that program (bench_send) in a process of its own, pinned to the CPUs
// given (taskset), instead of from threads of this process.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_net.h"
#include "uFormMain.h"
#include "gui/Native.h"

namespace {

struct Options {
    double seconds = 10;
    std::vector<long> rates{1000, 20000, 50000, 100000};
    int runs = 1;
    int size = 100;
    double idle = 0;
    double maxMegabytes = 150;
    std::string only;  // empty: all three at once
    std::string sender, senderCpus;
};

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--seconds") options.seconds = std::stod(argv[i + 1]);
        else if (key == "--runs") options.runs = std::stoi(argv[i + 1]);
        else if (key == "--size") options.size = std::clamp(std::stoi(argv[i + 1]), 16, 65507);
        else if (key == "--idle") options.idle = std::stod(argv[i + 1]);
        else if (key == "--max-mb") options.maxMegabytes = std::stod(argv[i + 1]);
        else if (key == "--only") options.only = argv[i + 1];
        else if (key == "--sender") options.sender = argv[i + 1];
        else if (key == "--sender-cpus") options.senderCpus = argv[i + 1];
        else if (key == "--rates") {
            options.rates.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) options.rates.push_back(std::stol(item));
        }
    }
    return options;
}

double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Counts the log's paints and measures how late a 10 ms timer fires on the UI thread.
class UiProbe : public QObject {
public:
    explicit UiProbe(QWidget* log) {
        // The text is drawn on the viewport; the frame around it repaints on its own schedule.
        auto* viewport = log->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"));
        (viewport ? viewport : log)->installEventFilter(this);
        FTimer.setInterval(10);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            const qint64 elapsed = FClock.restart();
            FWorstLateMs = std::max<qint64>(FWorstLateMs, elapsed - 10);
        });
    }
    void Reset() {
        FPaints = 0;
        FWorstLateMs = 0;
        FClock.restart();
        FSince.start();
        FTimer.start();
    }
    void Stop() { FTimer.stop(); }
    double PaintsPerSecond() const { return FSince.isValid() ? FPaints * 1000.0 / std::max<qint64>(1, FSince.elapsed()) : 0; }
    qint64 WorstLateMs() const { return FWorstLateMs; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++FPaints;
        return false;
    }

private:
    QTimer FTimer;
    QElapsedTimer FClock, FSince;
    long FPaints = 0;
    qint64 FWorstLateMs = 0;
};

// Key to paint: another thread posts a key press to the message field, as the X connection's
// reader thread hands one over; the time runs until the field starts painting what it did.
class KeyProbe : public QObject {
public:
    explicit KeyProbe(QWidget* edit) : FEdit(edit) { edit->installEventFilter(this); }

    // From any thread: one key press, unless the last one has not been painted yet.
    void Press() {
        if (FPostedMs.load() != 0) return;
        const bool type = (FPresses++ % 2) == 0;
        FPostedMs = NowMs();
        QCoreApplication::postEvent(FEdit, new QKeyEvent(QEvent::KeyPress, type ? Qt::Key_A : Qt::Key_Backspace,
                                                         Qt::NoModifier, type ? QStringLiteral("a") : QString()));
    }
    // On the UI thread.
    std::vector<double> Take() { return std::move(FLatencies); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) FDelivered = true;
        if (event->type() == QEvent::Paint && FDelivered) {
            FLatencies.push_back(NowMs() - FPostedMs.load());
            FDelivered = false;
            FPostedMs = 0;
        }
        return false;
    }

private:
    QWidget* FEdit;
    std::atomic<double> FPostedMs{0};
    unsigned FPresses = 0;
    bool FDelivered = false;
    std::vector<double> FLatencies;
};

template <class F>
auto OnUi(F&& f) {
    decltype(f()) result{};
    QMetaObject::invokeMethod(qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

long LogLines() {
    return OnUi([] { return long(ChatForm->MemoMessages->Lines->Count()); });
}

// One sender process for one port; its outcome, or nothing sent when it failed.
benchnet::SendOutcome SendFromProcess(const Options& options, std::uint16_t port, long rate, double seconds) {
    benchnet::SendOutcome outcome;
    int output[2];
    if (pipe(output) != 0) return outcome;
    const std::string portText = std::to_string(port), rateText = std::to_string(rate),
                      secondsText = std::to_string(seconds), sizeText = std::to_string(options.size);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        const char* program = options.sender.c_str();
        if (options.senderCpus.empty())
            execl(program, program, "--port", portText.c_str(), "--rate", rateText.c_str(), "--seconds",
                  secondsText.c_str(), "--size", sizeText.c_str(), static_cast<char*>(nullptr));
        else
            execlp("taskset", "taskset", "-c", options.senderCpus.c_str(), program, "--port", portText.c_str(),
                   "--rate", rateText.c_str(), "--seconds", secondsText.c_str(), "--size", sizeText.c_str(),
                   static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    close(output[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    std::sscanf(text.c_str(), "%ld %lf %lf", &outcome.sent, &outcome.seconds, &outcome.worstBehindMs);
    return outcome;
}

// CPU milliseconds per 1,000 datagrams.
double PerThousand(long long nanos, long datagrams) {
    return datagrams > 0 ? double(nanos) / 1e6 * 1000.0 / double(datagrams) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    Application->Initialize();
    Application->SetTitle("udpchat bench");
    Application->CreateForm(ChatForm);
    ChatForm->Show();

    const std::uint16_t serverPort = benchnet::FreePort();
    ChatForm->EditServerPort->SetText(std::to_string(serverPort));
    ChatForm->BtnStartServer->Click();
    if (ChatForm->BtnStartServer->Enabled()) {
        std::fprintf(stderr, "the server did not start on port %u\n", serverPort);
        return 2;
    }
    const bool all = options.only.empty();
    const std::uint16_t barePort = benchnet::FreePort();
    benchnet::BareLoop bare(barePort);
    const std::uint16_t socatPort = benchnet::FreePort();
    std::unique_ptr<benchnet::Socat> socatOwned;
    if (all || options.only == "socat") socatOwned = std::make_unique<benchnet::Socat>(socatPort);
    else socatOwned = std::make_unique<benchnet::Socat>();
    benchnet::Socat& socat = *socatOwned;
    if ((all || options.only == "socat") && !socat.Running())
        std::fprintf(stderr, "socat did not start; its columns stay empty\n");
    UiProbe probe(WidgetOf(ChatForm->MemoMessages));
    KeyProbe keys(WidgetOf(ChatForm->EditMessage));

    std::thread controller([&] {
        benchnet::MarkBenchThread();
        std::printf("%s; payload %d bytes\n", benchnet::LoadLine().c_str(), options.size);
        if (options.idle > 0) {
            // Idle: the server waits in its receive call, nothing arrives, no probe timer runs.
            // First the seconds after the last input, while the focused edit's caret blinks
            // (desktops stop it after 10 s), then the window left alone from then on.
            const auto cpuPercent = [](double seconds) {
                const long long cpu0 = benchnet::ProgramCpuNanos();
                const double t0 = NowMs();
                std::this_thread::sleep_for(std::chrono::milliseconds(long(seconds * 1000)));
                return double(benchnet::ProgramCpuNanos() - cpu0) / 1e6 / (NowMs() - t0) * 100.0;
            };
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const double blinking = cpuPercent(10.5);
            std::printf("blinking, the first 10 s after the last input: window %.3f%% of a core\n", blinking);
            const double percent = cpuPercent(options.idle);
            std::printf("idle, server running, %.0f s: window %.3f%% of a core (goal 0.1%%, ratio %.2f)\n\n",
                        options.idle, percent, percent / 0.1);
        }
        std::printf("%-7s %-3s %5s %8s %7s %5s | %8s %6s %6s %6s %5s %5s | %6s %6s %6s | %6s %6s | %6s %7s %6s | %5s %6s %5s "
                    "| %5s %5s\n",
                    "rate/s", "run", "secs", "sent", "got/s", "behnd", "logged", "lost", "kdrops", "ms/1k", "rx", "ui", "lost",
                    "kdrops", "ms/1k", "kdrops", "ms/1k", "p50us", "p99us", "stall", "key50", "key99", "paint",
                    "busy", "load");
        std::printf("%-39s | %-46s | %-20s | %-13s | %-22s | %-18s |\n", "  sender (per socket)", "  window",
                    "  bare recvfrom loop", "  socat", "  hand-over, UI stall ms", "  key->paint ms, /s");
        long best = 0, bestBare = 0, bestSocat = 0;
        bool anyShort = false;
        for (long rate : options.rates) {
            bool allClean = true, allCleanBare = true, allCleanSocat = socat.Running();
            const double volume = double(rate) * double(options.size + 40);
            const double seconds = std::min(options.seconds, options.maxMegabytes * 1e6 / volume);
            for (int run = 1; run <= options.runs; ++run) {
                const long lines0 = LogLines();
                const long bare0 = bare.Received();
                const auto k0 = benchnet::KernelCounters(serverPort), kb0 = benchnet::KernelCounters(barePort),
                           ks0 = benchnet::KernelCounters(socatPort);
                const pid_t receiveTid = benchnet::ReceiveThreadTid(), uiTid = getpid();
                const long long receiveCpu0 = benchnet::ThreadCpuNanos(receiveTid), uiCpu0 = benchnet::ThreadCpuNanos(uiTid);
                const long long cpu0 = benchnet::ProgramCpuNanos(), bareCpu0 = bare.CpuNanos(),
                                socatCpu0 = socat.Running() ? socat.CpuNanos() : 0;
                const auto machine0 = benchnet::SampleMachine();
                OnUi([&] { probe.Reset(); keys.Take(); return 0; });
                benchnet::StartLatencyRecording();

                std::atomic<bool> sending{true};
                std::thread presser([&] {
                    benchnet::MarkBenchThread();
                    while (sending.load()) {
                        keys.Press();
                        std::this_thread::sleep_for(std::chrono::milliseconds(25));
                    }
                });
                std::vector<std::uint16_t> ports;
                if (all || options.only == "window") ports.push_back(serverPort);
                if (all || options.only == "bare") ports.push_back(barePort);
                if (socat.Running()) ports.push_back(socatPort);
                std::vector<benchnet::SendOutcome> outcomes;
                if (options.sender.empty()) {
                    outcomes = benchnet::SendPaced(ports, rate, seconds, options.size);
                } else {
                    for (std::uint16_t port : ports) outcomes.push_back(SendFromProcess(options, port, rate, seconds));
                }
                sending = false;
                presser.join();
                const auto machine1 = benchnet::SampleMachine();

                // Let all three drain: done when no count moves for 300 ms and no queue holds data.
                long lines = -1, bareCount = -1, socatDrops = -1;
                for (int round = 0; round < 100; ++round) {
                    const long l = LogLines(), b = bare.Received();
                    const auto ks = benchnet::KernelCounters(socatPort);
                    const bool queuesEmpty = benchnet::KernelCounters(serverPort).queued == 0 &&
                                             benchnet::KernelCounters(barePort).queued == 0 && ks.queued <= 0;
                    if (l == lines && b == bareCount && ks.drops == socatDrops && queuesEmpty) break;
                    lines = l;
                    bareCount = b;
                    socatDrops = ks.drops;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                const long long receiveCpu = benchnet::ThreadCpuNanos(receiveTid) - receiveCpu0,
                                uiCpu = benchnet::ThreadCpuNanos(uiTid) - uiCpu0;
                const long long cpu = benchnet::ProgramCpuNanos() - cpu0, bareCpu = bare.CpuNanos() - bareCpu0,
                                socatCpu = socat.Running() ? socat.CpuNanos() - socatCpu0 : 0;
                const auto latencies = benchnet::TakeLatenciesMicros();
                const double paintRate = OnUi([&] { return probe.PaintsPerSecond(); });
                const long stall = OnUi([&] { return long(probe.WorstLateMs()); });
                const auto keyLatencies = OnUi([&] { return keys.Take(); });
                OnUi([&] { probe.Stop(); return 0; });

                const long sent = outcomes[0].sent;
                double achieved = outcomes[0].Achieved(), behind = 0;
                for (const auto& outcome : outcomes) {
                    achieved = std::min(achieved, outcome.Achieved());
                    behind = std::max(behind, outcome.worstBehindMs);
                }
                const bool shortfall = achieved < 0.98 * double(rate);
                anyShort = anyShort || shortfall;
                const long logged = lines - lines0, bareGot = bareCount - bare0;
                const long drops = benchnet::KernelCounters(serverPort).drops - k0.drops;
                const long bareDrops = benchnet::KernelCounters(barePort).drops - kb0.drops;
                const long socatLost = socat.Running() ? benchnet::KernelCounters(socatPort).drops - ks0.drops : -1;
                std::printf("%-7ld %-3d %5.2f %8ld %7.0f %5.1f | %8ld %6ld %6ld %6.1f %5.1f %5.1f | %6ld %6ld %6.1f | %6ld %6.1f | "
                            "%6.1f %7.1f %6ld | %5.2f %6.2f %5.0f | %5.1f %5.1f%s\n",
                            rate, run, seconds, sent, achieved, behind, logged, sent - logged, drops,
                            PerThousand(cpu, logged), PerThousand(receiveCpu, logged),
                            PerThousand(uiCpu, logged), sent - bareGot, bareDrops, PerThousand(bareCpu, bareGot),
                            socatLost, PerThousand(socatCpu, sent - socatLost), Percentile(latencies, 0.5),
                            Percentile(latencies, 0.99), stall, Percentile(keyLatencies, 0.5),
                            Percentile(keyLatencies, 0.99), paintRate, benchnet::BusyCores(machine0, machine1),
                            machine1.load1, shortfall ? "  SENDER SHORT" : "");
                if (!all) {
                    const bool window = options.only == "window", bareOnly = options.only == "bare";
                    const long got = window ? logged : bareOnly ? bareGot : sent - socatLost;
                    const long long took = window ? cpu : bareOnly ? bareCpu : socatCpu;
                    std::printf("@ %s %ld %d %ld %ld %.1f %.1f %.1f %.2f %ld %.1f %s\n", options.only.c_str(), rate, run,
                                sent, got, PerThousand(took, got), window ? Percentile(latencies, 0.5) : 0.0,
                                window ? Percentile(latencies, 0.99) : 0.0, window ? Percentile(keyLatencies, 0.99) : 0.0,
                                window ? drops : bareOnly ? bareDrops : socatLost, machine1.load1,
                                shortfall ? "short" : "ontime");
                }
                std::fflush(stdout);
                allClean = allClean && !shortfall && logged == sent;
                allCleanBare = allCleanBare && !shortfall && bareGot == sent;
                allCleanSocat = allCleanSocat && !shortfall && socatLost == 0;
            }
            if (allClean) best = std::max(best, rate);
            if (allCleanBare) bestBare = std::max(bestBare, rate);
            if (allCleanSocat) bestSocat = std::max(bestSocat, rate);
        }
        std::printf("\nhighest loss-free rate (all runs, sender on time): window %ld/s, bare recvfrom loop %ld/s, "
                    "socat %ld/s; window / bare loop %.2f\n",
                    best, bestBare, bestSocat, bestBare ? double(best) / double(bestBare) : 0.0);
        if (anyShort)
            std::printf("a sender fell short of its rate (SENDER SHORT): those runs count as not loss-free\n");
        std::printf("%s\n", benchnet::LoadLine().c_str());
        socat.Stop();
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    controller.join();
    // The receive thread is still blocked in its receive call; it ends with the process.
    std::fflush(stdout);
    std::_Exit(0);
}
