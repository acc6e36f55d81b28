// Closing the window ends the message loop while a flood keeps the hand-over busy. The system
// hands out WM_QUIT only once no posted message waits, and under a flood the hand-over's wake-ups
// can keep one waiting for as long as the flood lasts; how often they do depends on timing, so a
// window of the test's own that posts to itself again each time stands in for them and keeps one
// waiting always. The real TChatForm runs its own loop here, so the process ends the way the
// program's does: exit code 0 once the loop has ended, 1 from the hang guard when it has not
// 10 s after the close.
#include <atomic>
#include <cstdio>
#include <string>

#include "window_support.h"

namespace {

std::atomic<bool> gFlooding{true};

DWORD WINAPI Flood(LPVOID port) {
    win::Peer sender;
    const std::string payload(100, 'x');
    while (gFlooding) sender.SendTo(u_short(reinterpret_cast<UINT_PTR>(port)), payload);
    return 0;
}

DWORD WINAPI HangGuard(LPVOID) {
    Sleep(10000);
    std::fprintf(stderr, "the message loop still runs 10 s after the window was closed during a flood\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
    return 0;
}

constexpr UINT kAgain = WM_APP + 7;

LRESULT CALLBACK PostsAgain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAgain) {
        PostMessageW(window, kAgain, 0, 0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int Fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

}  // namespace

int main() {
    win::CreateMainWindow();
    const u_short port = win::FreePort();
    ChatForm->EditServerPort->SetText(std::to_string(port));
    ChatForm->BtnStartServer->Click();
    if (ChatForm->BtnStartServer->Enabled()) return Fail("the server did not start");
    CreateThread(nullptr, 0, &Flood, reinterpret_cast<LPVOID>(UINT_PTR(port)), 0, nullptr);
    if (!win::PumpUntil([] { return ChatForm->MemoMessages->Lines->Count() > 2000; }))
        return Fail("the flood never reached the log");
    std::printf("%lld lines logged; closing the window\n", static_cast<long long>(ChatForm->MemoMessages->Lines->Count()));
    std::fflush(stdout);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &PostsAgain;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PostsAgain";
    RegisterClassW(&windowClass);
    HWND again = CreateWindowExW(0, L"PostsAgain", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    if (!again) return Fail("the window that posts again was not made");
    CreateThread(nullptr, 0, &HangGuard, nullptr, 0, nullptr);
    PostMessageW(again, kAgain, 0, 0);
    PostMessageW(HwndOf(ChatForm), WM_CLOSE, 0, 0);
    // Ends the process itself while the receive thread lives, with exit code 0.
    Application->Run();
    return 0;
}
