// The Windows build's benchmark, run under Wine by scripts/windows --bench: the real TChatForm
// in-process.
//
//   bench_windows [--seconds S] [--rates R1,R2,...] [--log-only | --receive-only | --long-lines-only]
//   bench_windows --send PORT RATE SECONDS      (the sender, as a process of its own)
//
// The log: UI time per line of AddMessage at 1,000 and at 1,000,000 lines, paints included,
// as bench_log measures the Linux log (80-byte lines shaped like received ones, one paint per
// 333 lines, median of 7 rounds of 3,000 lines).
// Receiving: 100-byte datagrams at fixed rates for S seconds, from a sender process of its own,
// to a bare recvfrom loop alone, then to the window's server alone; what each took against what
// was sent. The highest rate each took without a loss, and their ratio, are printed last.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogWindow.h"
#include "Win32.h"
#include "gui/Forms.h"
#include "rtl/Cp1251.h"
#include "sockets/winsock.h"
#include "uFormMain.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void PumpFor(Clock::duration span) {
    const auto until = Clock::now() + span;
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    } while (Clock::now() < until);
}

// ---- the log

std::vector<std::string> SampleLines() {
    std::vector<std::string> lines;
    const std::string head = "Сообщение с адреса 192.168.100.200:54321: "_ansi;
    const std::string words = "Привет, как дела? Всё хорошо, спасибо. "_ansi;
    for (int i = 0; i < 1024; ++i) {
        std::string line = head + std::to_string(i) + " ";
        while (line.size() < 80) line += words[(line.size() + std::size_t(i)) % words.size()];
        line.resize(80);
        lines.push_back(line);
    }
    return lines;
}

// UI time per line over one round of 3,000 appends, with a paint every 333.
double RoundMicrosPerLine(const std::vector<std::string>& lines, std::size_t& next) {
    HWND log = HwndOf(ChatForm->MemoMessages);
    constexpr int kRound = 3000, kPaintEvery = 333;
    const auto start = Clock::now();
    for (int i = 0; i < kRound; ++i) {
        ChatForm->AddMessage(lines[next++ % lines.size()]);
        if ((i + 1) % kPaintEvery == 0) RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    return Micros(Clock::now() - start) / kRound;
}

double MedianMicrosPerLine(const std::vector<std::string>& lines, std::size_t& next) {
    std::vector<double> rounds;
    for (int r = 0; r < 7; ++r) rounds.push_back(RoundMicrosPerLine(lines, next));
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

void BenchLog() {
    const std::vector<std::string> lines = SampleLines();
    std::size_t next = 0;
    while (ChatForm->MemoMessages->Lines->Count() < 1000) ChatForm->AddMessage(lines[next++ % lines.size()]);
    const double at1k = MedianMicrosPerLine(lines, next);
    const auto fillStart = Clock::now();
    while (ChatForm->MemoMessages->Lines->Count() < 1000000) ChatForm->AddMessage(lines[next++ % lines.size()]);
    const double fillMicros = Micros(Clock::now() - fillStart) / double(1000000 - 1000 - 21000);
    const double at1M = MedianMicrosPerLine(lines, next);
    auto* store = gui_detail::LogWindow::Of(HwndOf(ChatForm->MemoMessages));
    std::printf("%-44s %10s\n", "log (80-byte lines, a paint per 333)", "figure");
    std::printf("%-44s %8.2f us\n", "UI time per line at 1k lines", at1k);
    std::printf("%-44s %8.2f us   (ratio to 1k: %.2f)\n", "UI time per line at 1M lines", at1M, at1M / at1k);
    std::printf("%-44s %8.2f us\n", "append+caret alone, filling to 1M", fillMicros);
    std::printf("%-44s %8.1f B\n", "stored bytes per line at 1M",
                double(store->Editor().StoredBytes()) / double(ChatForm->MemoMessages->Lines->Count()));

    // A screen reader's question for the log's value at 1M lines (what get_accValue answers,
    // without COM), against the whole text byte for byte through WM_GETTEXT.
    HWND window = HwndOf(ChatForm->MemoMessages);
    std::wstring text(std::size_t(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    const auto textStart = Clock::now();
    SendMessageW(window, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
    const double textMs = Micros(Clock::now() - textStart) / 1000;
    BSTR value = nullptr;
    const auto valueStart = Clock::now();
    const HRESULT read = store->ReadText(&value);
    const double valueMs = Micros(Clock::now() - valueStart) / 1000;
    std::printf("%-44s %8.1f ms   (%.1f MB; WM_GETTEXT of the text %.1f ms, ratio %.2f)%s\n",
                "the log's value as read, at 1M lines", valueMs, double(SysStringLen(value)) * 2 / 1e6, textMs,
                valueMs / textMs, SUCCEEDED(read) ? "" : "  FAILED");
    SysFreeString(value);
}

// ---- the hand-over

// Calls an empty method on the UI thread through the synchronised call, as the receive thread
// hands over each line, and times the round trips.
class TPingThread : public TThread {
public:
    TPingThread(int calls, bool log) : FCalls(calls), FLog(log) { Start(); }
    static std::atomic<double> MicrosPerCall;
    static std::atomic<bool> Done;

protected:
    void Execute() override {
        const auto start = Clock::now();
        const std::string line = "Сообщение с адреса 127.0.0.1:54321: "_ansi + std::string(100, 'x');
        for (int i = 0; i < FCalls; ++i) {
            if (FLog) Synchronize([&] { ChatForm->AddMessage(line); });
            else Synchronize([] {});
        }
        MicrosPerCall = Micros(Clock::now() - start) / FCalls;
        Done = true;
    }

private:
    int FCalls;
    bool FLog;
};
std::atomic<double> TPingThread::MicrosPerCall{0};
std::atomic<bool> TPingThread::Done{false};

void BenchHandOver() {
    for (bool log : {false, true}) {
        TPingThread::Done = false;
        new TPingThread(5000, log);
        while (!TPingThread::Done) PumpFor(std::chrono::milliseconds(10));
        std::printf("%-44s %8.2f us\n", log ? "synchronised call of AddMessage" : "synchronised call of an empty method",
                    TPingThread::MicrosPerCall.load());
    }
}

// ---- receiving

SOCKET BoundSocket(u_short port) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return s;
}

u_short PortOf(SOCKET s) {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The sender process: `rate` datagrams a second for `seconds` to the port; exits with the count.
int Send(u_short port, long rate, double seconds) {
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    SOCKET s = BoundSocket(0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    to.sin_port = htons(port);
    const std::string payload(100, 'x');
    const long total = long(double(rate) * seconds);
    long sent = 0;
    const auto start = Clock::now();
    while (sent < total) {
        // As many as are due by now: pacing by the clock, not by sleeps that Wine rounds up.
        const long due = std::min<long>(total, long(Micros(Clock::now() - start) * double(rate) / 1e6) + 1);
        for (; sent < due; ++sent)
            sendto(s, payload.data(), int(payload.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::yield();
    }
    closesocket(s);
    return int(sent);
}

// Runs this program as the sender and returns what it sent, the UI loop running meanwhile.
long SendFromProcess(u_short port, long rate, double seconds) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --send " + std::to_wstring(port) + L" " +
                           std::to_wstring(rate) + L" " + std::to_wstring(seconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0;
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return long(code);
}

struct RateResult {
    long rate;
    long sent, logged, bareSent, bare;
};

RateResult RunRate(long rate, double seconds, u_short serverPort) {
    RateResult result{rate, 0, 0, 0, 0};
    // The bare loop alone first.
    SOCKET bare = BoundSocket(0);
    const u_short barePort = PortOf(bare);
    std::atomic<long> bareCount{0};
    std::thread bareLoop([&] {
        char buffer[65536];
        while (recv(bare, buffer, sizeof buffer, 0) >= 0) ++bareCount;
    });
    result.bareSent = SendFromProcess(barePort, rate, seconds);
    for (long seen = -1; bareCount.load() != seen;) {
        seen = bareCount.load();
        PumpFor(std::chrono::milliseconds(300));
    }
    closesocket(bare);
    bareLoop.join();
    result.bare = bareCount.load();

    // Then the window alone. Drained when no line has come for half a second.
    const std::int64_t before = ChatForm->MemoMessages->Lines->Count();
    result.sent = SendFromProcess(serverPort, rate, seconds);
    std::int64_t seen = -1;
    while (ChatForm->MemoMessages->Lines->Count() != seen) {
        seen = ChatForm->MemoMessages->Lines->Count();
        PumpFor(std::chrono::milliseconds(500));
    }
    result.logged = long(ChatForm->MemoMessages->Lines->Count() - before);
    return result;
}

void BenchReceive(double seconds, const std::vector<long>& rates) {
    SOCKET probe = BoundSocket(0);
    const u_short port = PortOf(probe);
    closesocket(probe);
    ChatForm->EditServerPort->SetText(std::to_string(port));
    ChatForm->BtnStartServer->Click();
    std::printf("\nreceiving 100-byte datagrams for %.0f s a rate, each receiver alone with a sender process\n",
                seconds);
    std::printf("%10s %10s %10s %8s %10s %12s %8s\n", "rate/s", "sent", "logged", "loss %", "sent", "bare recv'd",
                "loss %");
    long best = 0, bestBare = 0;
    for (long rate : rates) {
        const RateResult r = RunRate(rate, seconds, port);
        const auto loss = [](long sent, long got) { return sent > 0 ? 100.0 * double(sent - got) / double(sent) : 100.0; };
        std::printf("%10ld %10ld %10ld %8.2f %10ld %12ld %8.2f\n", r.rate, r.sent, r.logged, loss(r.sent, r.logged),
                    r.bareSent, r.bare, loss(r.bareSent, r.bare));
        std::fflush(stdout);
        // A sender that fell short of its rate (by 2 %) makes no rate loss-free.
        const long due = long(double(rate) * seconds * 0.98);
        if (r.sent >= due && r.logged == r.sent) best = std::max(best, rate);
        if (r.bareSent >= due && r.bare == r.bareSent) bestBare = std::max(bestBare, rate);
    }
    std::printf("highest loss-free rate of those tried: window %ld/s, bare loop %ld/s; window / bare loop %.2f\n", best,
                bestBare, bestBare ? double(best) / double(bestBare) : 0.0);
}

double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Through the window and its messages only, so the same code measures any build of the log.
void BenchLongLines() {
    HWND memo = HwndOf(ChatForm->MemoMessages);
    RECT designed;
    GetWindowRect(memo, &designed);
    const std::string line = "Сообщение с адреса 127.0.0.1:5000: "_ansi + std::string(65507, 'x');
    for (int i = 0; i < 3; ++i) ChatForm->AddMessage(line);
    PumpFor(std::chrono::milliseconds(50));
    std::printf("%-44s %10s %10s\n", "long lines (3 x 65,507 bytes, unbroken)", "memo", "40 px");
    double figures[4][2];
    const int widths[2] = {int(designed.right - designed.left), 40};
    for (int w = 0; w < 2; ++w) {
        SetWindowPos(memo, nullptr, 0, 0, widths[w], int(designed.bottom - designed.top), SWP_NOMOVE | SWP_NOZORDER);
        const auto timed = [&](auto&& step) {
            const auto start = Clock::now();
            step();
            UpdateWindow(memo);
            return Micros(Clock::now() - start) / 1000;
        };
        figures[0][w] = timed([&] { InvalidateRect(memo, nullptr, FALSE); });
        std::vector<double> again, key, arrival;
        for (int r = 0; r < 9; ++r) {
            again.push_back(timed([&] { InvalidateRect(memo, nullptr, FALSE); }));
            key.push_back(timed([&] { SendMessageW(memo, WM_KEYDOWN, r % 2 ? VK_NEXT : VK_PRIOR, 0); }));
        }
        for (int r = 0; r < 5; ++r) {
            PumpFor(std::chrono::milliseconds(20));  // the last frame is past
            arrival.push_back(timed([&] { ChatForm->AddMessage(line); }));
        }
        figures[1][w] = MedianOf(again);
        figures[2][w] = MedianOf(key);
        figures[3][w] = MedianOf(arrival);
    }
    SetWindowPos(memo, nullptr, 0, 0, int(designed.right - designed.left), int(designed.bottom - designed.top),
                 SWP_NOMOVE | SWP_NOZORDER);
    const char* names[4] = {"first frame at the width", "the same frame again", "Page Up/Down to its paint",
                            "a line's arrival to its paint"};
    for (int f = 0; f < 4; ++f) std::printf("%-44s %7.2f ms %7.2f ms\n", names[f], figures[f][0], figures[f][1]);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--send")
        return Send(u_short(std::stoi(argv[2])), std::stol(argv[3]), std::stod(argv[4]));
    double seconds = 3;
    std::vector<long> rates{1000, 2000, 5000, 10000, 20000, 30000};
    bool log = true, receive = true, longLines = true;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--seconds" && i + 1 < argc) seconds = std::stod(argv[++i]);
        else if (key == "--rates" && i + 1 < argc) {
            rates.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) rates.push_back(std::stol(item));
        } else if (key == "--log-only") receive = longLines = false;
        else if (key == "--receive-only") log = longLines = false;
        else if (key == "--long-lines-only") log = receive = false;
    }
    Application->Initialize();
    Application->SetTitle("DEMO by Tervik - Простейший UPD-чат"_ansi);
    Application->CreateForm(ChatForm);
    ChatForm->Show();
    PumpFor(std::chrono::milliseconds(200));
    // Receiving first, while the log is short; the log bench then fills it to a million lines.
    BenchHandOver();
    if (receive) BenchReceive(seconds, rates);
    if (longLines) BenchLongLines();
    if (log) BenchLog();
    std::fflush(stdout);
    ExitProcess(0);  // the receive thread is still blocked in its receive
}
