// The Windows suite's hands on the real TChatForm, in-process under Wine: reading a window's
// text, pumping messages until something comes, answering the program's boxes from within their
// own loops, and a plain socket on loopback as the peer.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Win32.h"
#include "gui/Forms.h"
#include "rtl/Cp1251.h"
#include "rtl/SysUtils.h"
#include "sockets/winsock.h"
#include "uFormMain.h"

namespace win {

inline constexpr auto kHangGuard = std::chrono::seconds(10);

inline std::wstring TextOf(HWND window) {
    std::wstring text(std::size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

// Handles messages until the condition holds; false after the hang guard.
inline bool PumpUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

struct SeenBox {
    HWND window = nullptr;
    std::wstring caption, text, button;
    bool ownerDisabled = false;
    RECT rect{};
};

inline BOOL CALLBACK FindBox(HWND window, LPARAM out) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (lstrcmpW(name, L"#32770") == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
    }
    return TRUE;
}

inline HWND OpenBox() {
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &FindBox, reinterpret_cast<LPARAM>(&box));
    return box;
}

// Answers the next box from within its own message loop: reads it, lets whileOpen run until it
// returns true, then presses OK. A box that never comes is not waited for past the guard.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::function<bool(const SeenBox&)> whileOpen = nullptr) : FWhileOpen(std::move(whileOpen)) {
        Current() = this;
        FStarted = std::chrono::steady_clock::now();
        FTimer = SetTimer(nullptr, 0, 20, &Tick);
    }
    ~BoxAnswerer() {
        KillTimer(nullptr, FTimer);
        Current() = nullptr;
    }
    std::vector<SeenBox> seen;
    bool timedOut = false;

private:
    static BoxAnswerer*& Current() {
        static BoxAnswerer* current = nullptr;
        return current;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        BoxAnswerer* self = Current();
        if (!self) return;
        HWND box = OpenBox();
        if (!box) {
            if (std::chrono::steady_clock::now() - self->FStarted > kHangGuard) self->timedOut = true;
            return;
        }
        if (self->seen.empty() || self->seen.back().window != box) {
            SeenBox seen;
            seen.window = box;
            seen.caption = TextOf(box);
            wchar_t text[4096] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 4096);
            seen.text = text;
            wchar_t button[64] = {};
            GetDlgItemTextW(box, IDOK, button, 64);
            seen.button = button;
            seen.ownerDisabled = !IsWindowEnabled(HwndOf(ChatForm));
            GetWindowRect(box, &seen.rect);
            self->seen.push_back(seen);
        }
        const bool done = !self->FWhileOpen || self->FWhileOpen(self->seen.back()) ||
                          std::chrono::steady_clock::now() - self->FStarted > kHangGuard;
        if (done) PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    std::function<bool(const SeenBox&)> FWhileOpen;
    std::chrono::steady_clock::time_point FStarted;
    UINT_PTR FTimer = 0;
};

// A plain socket on loopback, the test's peer.
struct Peer {
    SOCKET socket = INVALID_SOCKET;
    u_short port = 0;
    Peer() {
        socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        u_long nonBlocking = 1;
        ioctlsocket(socket, FIONBIO, &nonBlocking);
    }
    ~Peer() { closesocket(socket); }
    void SendTo(u_short to, const std::string& payload) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to);
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        sendto(socket, payload.data(), int(payload.size()), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    bool Receive(std::string& payload, u_short& from) const {
        char buffer[65536];
        sockaddr_in sender{};
        int length = sizeof sender;
        const int n = recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0) return false;
        payload.assign(buffer, std::size_t(n));
        from = ntohs(sender.sin_port);
        return true;
    }
};

inline u_short FreePort() {
    Peer probe;
    return probe.port;  // closed again when the probe goes
}

inline int SendPort() {
    const std::string caption = ChatForm->LabelSendPort->Caption();
    const std::string prefix = "Порт отправки: "_ansi;
    if (caption.rfind(prefix, 0) != 0) return -1;
    return StrToInt(caption.substr(prefix.size()));
}

// The window as the entry point makes it, once per executable.
inline void CreateMainWindow() {
    if (ChatForm) return;
    Application->Initialize();
    Application->SetTitle("DEMO by Tervik - Простейший UPD-чат"_ansi);
    Application->CreateForm(ChatForm);
    ChatForm->Show();
}

}  // namespace win
