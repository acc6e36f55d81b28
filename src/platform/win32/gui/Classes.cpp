#include "gui/Classes.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "Win32.h"
#include "gui/Handover.h"

namespace gui_detail {
namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kWakeTimer = 1;
const wchar_t kSyncClass[] = L"UdpchatSync";

// Never destroyed: a thread may still post while the process exits.
struct Loop {
    std::mutex lock;
    HWND window = nullptr;
    std::atomic<DWORD> uiThread{0};
};

Loop& TheLoop() {
    static Loop* loop = new Loop;
    return *loop;
}

std::atomic<int> gLiveThreads{0};

LRESULT CALLBACK SyncProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kWakeMessage || (message == WM_TIMER && wParam == kWakeTimer)) {
        if (message == WM_TIMER) KillTimer(window, kWakeTimer);
        HandoverServe();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

namespace handover_port {

// At the end of a stretch, on the UI thread: a posted message comes before paints and keys, so
// the paints due are done first, and a key waiting makes the wake a timer, which comes after it.
bool PostWake(bool resume) {
    bool keyWaiting = false;
    if (resume) {
        MSG message;
        for (int i = 0; i < 16 && PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
            DispatchMessageW(&message);
        keyWaiting = HIWORD(GetQueueStatus(QS_INPUT)) != 0;
    }
    Loop& loop = TheLoop();
    std::lock_guard<std::mutex> guard(loop.lock);
    if (!loop.window) return false;
    if (keyWaiting) return SetTimer(loop.window, kWakeTimer, USER_TIMER_MINIMUM, nullptr) != 0;
    return PostMessageW(loop.window, kWakeMessage, 0, 0) != 0;
}

bool OnUiThread() {
    const DWORD ui = TheLoop().uiThread.load();
    return ui == 0 || ui == GetCurrentThreadId();
}

// Under Wine setting an event and waiting on one are each a round trip to its server, so a
// waiter is told through its state alone while it has not yet slept, and the system is asked to
// wake it only while it sleeps there.
enum WaiterState : LONG { kIdle, kWoken, kInSystem };

// A sleep on the state's own address (Windows 8 and later; under Wine a futex, with no round
// trip to its server), or else on an event of the waiter's own.
struct AddressWaits {
    using Wait = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
    using Wake = VOID(WINAPI*)(PVOID);
    Wait wait = nullptr;
    Wake wake = nullptr;
};

const AddressWaits& TheAddressWaits() {
    static const AddressWaits waits = [] {
        AddressWaits found;
        const auto look = [base = GetModuleHandleW(L"kernelbase.dll")](const char* name) {
            return base ? reinterpret_cast<void*>(GetProcAddress(base, name)) : nullptr;
        };
        found.wait = reinterpret_cast<AddressWaits::Wait>(look("WaitOnAddress"));
        found.wake = reinterpret_cast<AddressWaits::Wake>(look("WakeByAddressSingle"));
        if (!found.wait || !found.wake) found = {};
        return found;
    }();
    return waits;
}

struct Waiter {
    HANDLE event;  // only where the state's address cannot be waited on
    std::atomic<LONG> state{kIdle};
};
static_assert(sizeof(std::atomic<LONG>) == sizeof(LONG) && std::atomic<LONG>::is_always_lock_free);

Waiter* ThreadWaiter() {
    // Never freed or closed: they go with the process.
    thread_local Waiter* waiter =
        new Waiter{TheAddressWaits().wait ? nullptr : CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    return waiter;
}

void Park(Waiter* waiter) {
    if (waiter->state.exchange(kInSystem, std::memory_order_acq_rel) != kWoken) {
        if (const AddressWaits& waits = TheAddressWaits(); waits.wait) {
            // A wait may also end for no reason: the state says whether the wake came.
            LONG asleep = kInSystem;
            while (waiter->state.load(std::memory_order_acquire) == kInSystem)
                waits.wait(reinterpret_cast<volatile LONG*>(&waiter->state), &asleep, sizeof asleep, INFINITE);
        } else {
            // Without an event of its own the thread cannot be woken, so it waits for the end instead.
            while (WaitForSingleObject(waiter->event, INFINITE) != WAIT_OBJECT_0) Sleep(INFINITE);
        }
    }
    waiter->state.store(kIdle, std::memory_order_release);
}

bool ParkUntil(Waiter* waiter, std::chrono::steady_clock::time_point until) {
    // The system's timed waits count in milliseconds, far longer than a look: this one yields.
    do {
        LONG woken = kWoken;
        if (waiter->state.compare_exchange_strong(woken, kIdle, std::memory_order_acq_rel)) return true;
        SwitchToThread();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void Unpark(Waiter* waiter) {
    if (waiter->state.exchange(kWoken, std::memory_order_acq_rel) != kInSystem) return;
    if (const AddressWaits& waits = TheAddressWaits(); waits.wake) waits.wake(reinterpret_cast<void*>(&waiter->state));
    else SetEvent(waiter->event);
}

// The timed waits above yield rather than sleep, so a caller on the UI thread's core would only
// take turns with it: callers stay where the system puts them.
bool RunBesideUi(bool, bool) { return false; }
// Never beside, so never anything to let go.
void WatchQuiet(std::chrono::milliseconds) {}
void LetUiGo() {}
// The system counts a thread's time in scheduler ticks, far longer than a gap.
std::chrono::nanoseconds ThreadCpuTime() { return std::chrono::nanoseconds(-1); }
std::chrono::nanoseconds UiCpuTime() { return std::chrono::nanoseconds(-1); }

}  // namespace handover_port

void StartSync() {
    Loop& loop = TheLoop();
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        if (loop.window) return;
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &SyncProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kSyncClass;
        RegisterClassW(&windowClass);
        // A message-only window: never shown, and served by every loop of this thread, a box's too.
        loop.window = CreateWindowExW(0, kSyncClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        loop.uiThread = GetCurrentThreadId();
    }
    HandoverOpen();
}

void EndSync() {
    HandoverClose();
    Loop& loop = TheLoop();
    std::lock_guard<std::mutex> guard(loop.lock);
    if (loop.window) DestroyWindow(loop.window);
    loop.window = nullptr;
}

bool OnUiThread() { return handover_port::OnUiThread(); }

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

void TThread::Synchronize(const std::function<void()>& method) { gui_detail::HandoverCall(method); }
