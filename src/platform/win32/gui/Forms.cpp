#include "gui/Forms.h"

#include <algorithm>
#include <vector>

#include "Win32.h"
#include "gui/Handover.h"

// The system spells the box call as a macro; here it is our member.
#undef MessageBox

using gui_detail::Widen;

namespace gui_detail {

const wchar_t kApplicationClass[] = L"UdpchatApplication";

struct ApplicationState {
    HWND window = nullptr;
};

namespace {

ApplicationState* gState = nullptr;

// The boxes open now, innermost last. A box is known from the moment its window is made.
std::vector<HWND>& OpenBoxes() {
    static auto* boxes = new std::vector<HWND>;
    return *boxes;
}

struct BoxRequest {
    bool englishButton = false;
    HHOOK hook = nullptr;
};
thread_local BoxRequest* tBoxRequest = nullptr;

// Sees the box's window being made and activated: records it, and gives the error box its fixed
// English button text, which the system would write in its own language.
LRESULT CALLBACK BoxHook(int code, WPARAM wParam, LPARAM lParam) {
    BoxRequest* request = tBoxRequest;
    if (request && code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (lstrcmpW(name, L"#32770") == 0 &&
            std::find(OpenBoxes().begin(), OpenBoxes().end(), window) == OpenBoxes().end()) {
            OpenBoxes().push_back(window);
            if (request->englishButton) SetDlgItemTextW(window, IDOK, L"OK");
            // The end was requested while the box was being made: it closes as soon as it opens.
            if (Application->Terminated()) PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(request ? request->hook : nullptr, code, wParam, lParam);
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
    if (IsWindowVisible(window) && IsWindowEnabled(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// The system's box, centred on the screen (it has no owner), with the program's other windows
// disabled while it is open, as a task-modal box has them. The icon is the system's error icon
// given as the box's own, so the box plays no sound.
int ShowBox(const std::string& caption, const std::string& text, bool englishButton) {
    if (Application->Terminated()) return IDOK;  // closes as soon as it would open
    std::vector<HWND> disabled;
    EnumThreadWindows(GetCurrentThreadId(), &CollectWindow, reinterpret_cast<LPARAM>(&disabled));
    for (HWND window : disabled) EnableWindow(window, FALSE);

    // The text may carry a system text that 1251 could not hold: the box shows the original.
    const std::wstring wideCaption = Widen(caption), wideText = gui_detail::WidenShown(text);
    MSGBOXPARAMSW params{};
    params.cbSize = sizeof params;
    params.hwndOwner = nullptr;
    params.hInstance = nullptr;
    params.lpszText = wideText.c_str();
    params.lpszCaption = wideCaption.c_str();
    params.dwStyle = MB_OK | MB_USERICON | MB_SETFOREGROUND;
    params.lpszIcon = MAKEINTRESOURCEW(32513);  // IDI_HAND

    BoxRequest request{englishButton, nullptr};
    BoxRequest* outer = tBoxRequest;
    tBoxRequest = &request;
    request.hook = SetWindowsHookExW(WH_CBT, &BoxHook, nullptr, GetCurrentThreadId());
    const std::size_t depth = OpenBoxes().size();
    MessageBoxIndirectW(&params);
    if (request.hook) UnhookWindowsHookEx(request.hook);
    tBoxRequest = outer;
    OpenBoxes().resize(std::min(OpenBoxes().size(), depth));

    for (HWND window : disabled)
        if (IsWindow(window)) EnableWindow(window, TRUE);
    return IDOK;
}

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        // The taskbar button's Close: the same as closing the main form.
        Application->Terminate();
        return 0;
    case WM_ACTIVATE:
        // The taskbar button activates this invisible window: pass that on to what shows.
        if (LOWORD(wParam) != WA_INACTIVE) {
            HWND target = !OpenBoxes().empty() ? OpenBoxes().back() : nullptr;
            if (!target)
                for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
                    if (GetWindow(w, GW_OWNER) == window && IsWindowVisible(w) && IsWindowEnabled(w)) {
                        target = w;
                        break;
                    }
            if (target) SetActiveWindow(target);
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND ApplicationWindow() { return gState ? gState->window : nullptr; }

void CloseOpenBoxes() {
    for (HWND box : OpenBoxes())
        if (IsWindow(box)) PostMessageW(box, WM_COMMAND, IDOK, 0);
}

}  // namespace gui_detail

static TApplication gApplication;
TApplication* Application = &gApplication;

TApplication::TApplication() : FState(std::make_unique<gui_detail::ApplicationState>()) {}

TApplication::~TApplication() {
    gui_detail::EndSync();
    // Forms that were not destroyed by Run go with the process.
    for (auto& form : FForms) (void)form.release();
}

void TApplication::Initialize() {
    using namespace gui_detail;
    gState = FState.get();
    gui_detail::SetHandlerRunner([](const std::function<void()>& handler) { Application->Dispatch(handler); });
    if (!FState->window) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &ApplicationProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, L"MAINICON");
        windowClass.lpszClassName = kApplicationClass;
        RegisterClassExW(&windowClass);
        // Zero-sized in the middle of the screen: shown, it is nothing but the taskbar button.
        const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
        FState->window = CreateWindowExW(0, kApplicationClass, Widen(FTitle).c_str(),
                                         WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y,
                                         0, 0, nullptr, nullptr, instance, nullptr);
        ShowWindow(FState->window, SW_SHOWNOACTIVATE);
    }
    RegisterWindowClasses();
    StartSync();
}

void TApplication::SetTitle(const std::string& title) {
    FTitle = title;
    if (FState->window) SetWindowTextW(FState->window, Widen(title).c_str());
}

void TApplication::Run() {
    HWND main = nullptr;
    if (!FForms.empty()) {
        FForms.front()->Show();
        main = HwndOf(FForms.front().get());
    }
    MSG message;
    if (FTerminated) {
        // The end was requested before the loop: one round of messages, then out.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    } else {
        // The end request is checked after every message, not left to WM_QUIT: the system hands
        // that out only once no posted message waits, and a flood's hand-over wake-ups may keep
        // one waiting for as long as the flood lasts.
        while (!FTerminated && GetMessageW(&message, nullptr, 0, 0) > 0) {
            // The dialog manager moves the focus with Tab and the arrow keys between controls.
            if (main && IsDialogMessageW(main, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    gui_detail::EndSync();
    // A receive thread may still be blocked in the system or in a hand-over that will never run.
    // Nothing waits for it: the process ends now, with its sockets and threads, before any
    // static object goes from under them.
    if (gui_detail::LiveThreads() > 0) ExitProcess(0);
    FForms.clear();
    if (FState->window) DestroyWindow(FState->window);
    FState->window = nullptr;
}

void TApplication::Terminate() {
    FTerminated = true;
    // No hand-over runs from now on: its wakes are posted messages, and the loop sees the quit
    // only once no posted message is left, which a flood would never let happen.
    gui_detail::HandoverClose();
    gui_detail::CloseOpenBoxes();
    PostQuitMessage(0);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int) {
    return gui_detail::ShowBox(caption, text, true);
}

void gui_detail::ShowErrorDisplay(const std::string& caption, const std::string& text) {
    ShowBox(caption, text, false);
}
