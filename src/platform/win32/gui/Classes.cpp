#include "gui/Classes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "Win32.h"

namespace gui_detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kWakeTimer = 1;
const wchar_t kSyncClass[] = L"UdpchatSync";

// Under Wine every post, wake-up and event is a round trip to its server, and a message per call
// also let a paint of the log in between any two calls. So callers queue here, and the UI thread,
// once woken, serves the queue itself: after each call it looks for the next one for a while,
// which a flood's next line comes within, and a caller waits a moment for its call before it
// sleeps. A stretch of serving ends after a couple of milliseconds, so paints and keys go on.
constexpr auto kLookGap = std::chrono::microseconds(300);
constexpr auto kStretch = std::chrono::milliseconds(2);
constexpr auto kCallerSpin = std::chrono::microseconds(200);

enum CallState : int { kPending, kSleeping, kDone };

// One pending call. It lives on the waiting thread's stack; the queue only points to it.
struct PendingCall {
    const std::function<void()>* method = nullptr;
    HANDLE finished = nullptr;
    std::atomic<int> state{kPending};
};

// Never destroyed: a thread may still be waiting on it while the process exits.
struct Gate {
    std::mutex lock;
    std::deque<PendingCall*> queue;
    std::atomic<int> queued{0};  // the queue's length, for looking without the lock
    HWND window = nullptr;
    std::atomic<DWORD> uiThread{0};
    bool ended = false;
    bool looking = false;      // the UI thread is between calls of a stretch: no wake needed
    bool wakePending = false;  // a wake message or timer is on its way
};

Gate& TheGate() {
    static Gate* gate = new Gate;
    return *gate;
}

std::atomic<int> gLiveThreads{0};

// Spinning only helps where the other thread runs meanwhile.
bool SeveralCores() {
    static const bool several = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwNumberOfProcessors > 1;
    }();
    return several;
}

// Each calling thread sleeps on an event of its own, made once.
HANDLE ThreadEvent() {
    thread_local HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

void Finish(PendingCall* call) {
    // The caller's frame, the call included, may go as soon as the state says done.
    HANDLE finished = call->finished;
    if (call->state.exchange(kDone, std::memory_order_acq_rel) == kSleeping) SetEvent(finished);
}

// At the end of a stretch that left calls queued. A posted message comes before paints and keys,
// so the paints due are done first, and a key waiting makes the wake a timer, which comes after it.
void WakeAgain(Gate& gate) {
    MSG message;
    for (int i = 0; i < 16 && PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
        DispatchMessageW(&message);
    const bool keyWaiting = HIWORD(GetQueueStatus(QS_INPUT)) != 0;
    std::lock_guard<std::mutex> guard(gate.lock);
    if (gate.wakePending || gate.ended || gate.looking) return;
    if (keyWaiting)
        gate.wakePending = SetTimer(gate.window, kWakeTimer, USER_TIMER_MINIMUM, nullptr) != 0;
    else
        gate.wakePending = PostMessageW(gate.window, kWakeMessage, 0, 0) != 0;
}

void Serve() {
    Gate& gate = TheGate();
    const bool look = SeveralCores();
    const Clock::time_point stretchEnd = Clock::now() + kStretch;
    Clock::time_point lookUntil = Clock::now() + kLookGap;
    for (;;) {
        PendingCall* call = nullptr;
        {
            std::unique_lock<std::mutex> guard(gate.lock);
            if (gate.ended) return;
            const Clock::time_point now = Clock::now();
            if (!gate.queue.empty() && now >= stretchEnd) {
                gate.looking = false;
                const bool wake = !gate.wakePending;
                guard.unlock();
                if (wake) WakeAgain(gate);
                return;
            }
            if (!gate.queue.empty()) {
                call = gate.queue.front();
                gate.queue.pop_front();
                --gate.queued;
                // A method may open a box, whose loop must be woken for the calls that come meanwhile.
                gate.looking = false;
            } else if (!look || now >= lookUntil || now >= stretchEnd) {
                gate.looking = false;
                return;
            } else {
                gate.looking = true;
            }
        }
        if (call) {
            RunHandler(*call->method);
            Finish(call);
            lookUntil = Clock::now() + kLookGap;
            continue;
        }
        const Clock::time_point until = std::min(lookUntil, stretchEnd);
        while (gate.queued.load(std::memory_order_acquire) == 0 && Clock::now() < until) YieldProcessor();
    }
}

LRESULT CALLBACK SyncProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kWakeMessage || (message == WM_TIMER && wParam == kWakeTimer)) {
        if (message == WM_TIMER) KillTimer(window, kWakeTimer);
        {
            Gate& gate = TheGate();
            std::lock_guard<std::mutex> guard(gate.lock);
            gate.wakePending = false;
        }
        Serve();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

[[noreturn]] void WaitForTheEnd() {
    for (;;) Sleep(INFINITE);
}

}  // namespace

void StartSync() {
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> guard(gate.lock);
    if (gate.window || gate.ended) return;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &SyncProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kSyncClass;
    RegisterClassW(&windowClass);
    // A message-only window: never shown, and served by every loop of this thread, a box's too.
    gate.window = CreateWindowExW(0, kSyncClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    gate.uiThread = GetCurrentThreadId();
}

void EndSync() {
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.ended = true;
    // The calls still queued never run, so their callers keep waiting.
    if (gate.window) DestroyWindow(gate.window);
    gate.window = nullptr;
}

bool OnUiThread() {
    const DWORD ui = TheGate().uiThread.load();
    return ui == 0 || ui == GetCurrentThreadId();
}

int LiveThreads() { return gLiveThreads.load(); }

}  // namespace gui_detail

void TThread::Start() {
    // A lambda of a member may call the private body runner; Windows x64 has one calling
    // convention, so it converts to a thread routine.
    LPTHREAD_START_ROUTINE routine = [](LPVOID self) -> DWORD {
        Run(self);
        return 0;
    };
    ++gui_detail::gLiveThreads;
    HANDLE handle = CreateThread(nullptr, 0, routine, this, 0, nullptr);
    if (!handle) {
        const DWORD code = GetLastError();
        --gui_detail::gLiveThreads;
        // The system's reason in its language, as the box will show it, whatever its code page.
        wchar_t reason[512] = {};
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reason, 512, nullptr);
        const std::string text = length ? gui_detail::NarrowSystemText(std::wstring_view(reason, length))
                                        : std::to_string(code);
        throw EThread("Thread creation error: " + text);
    }
    CloseHandle(handle);
}

void* TThread::Run(void* self) {
    auto* thread = static_cast<TThread*>(self);
    thread->Execute();
    delete thread;
    --gui_detail::gLiveThreads;
    return nullptr;
}

void TThread::Synchronize(const std::function<void()>& method) {
    using namespace gui_detail;
    if (OnUiThread()) {
        RunHandler(method);
        return;
    }
    PendingCall call;
    call.method = &method;
    call.finished = ThreadEvent();
    Gate& gate = TheGate();
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        if (!gate.window || gate.ended) WaitForTheEnd();
        gate.queue.push_back(&call);
        ++gate.queued;
        if (!gate.looking && !gate.wakePending)
            gate.wakePending = PostMessageW(gate.window, kWakeMessage, 0, 0) != 0;
    }
    if (SeveralCores()) {
        const Clock::time_point until = Clock::now() + kCallerSpin;
        while (call.state.load(std::memory_order_acquire) != kDone && Clock::now() < until) YieldProcessor();
    }
    int expected = kPending;
    if (!call.state.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) return;
    // Once the gate has closed the call will never run: wake now and then to find that out.
    while (WaitForSingleObject(call.finished, 200) == WAIT_TIMEOUT) {
        std::lock_guard<std::mutex> guard(gate.lock);
        if (gate.ended) WaitForTheEnd();
    }
}
