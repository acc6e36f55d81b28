// Reads a window of the Windows build from outside, as a screen reader does: each control's
// window text through WM_GETTEXT, in UTF-8, one control a line ("class<TAB>text"), or only the
// log's whole text, byte for byte. For the end-to-end scripts, which see a Wine window only as an
// X window, and run this in the same Wine prefix, so it sees the same windows.
//
//   windriver controls XWINDOW    the top-level window's controls, in stacking order
//   windriver log XWINDOW         the text of its log (the one control of the log's class)
//   windriver clipboard           the clipboard's text as Windows programs paste it: Wine's
//                                  bridge to the X clipboard turns each CR LF into LF
//   windriver loglength XWINDOW   the length of the log's text, in characters
//   windriver boxes XWINDOW       the message boxes of the window's process that are on screen,
//                                  "caption<TAB>text" a line
//   windriver settext XWINDOW N TEXT   puts TEXT into the window's Nth edit (from 1, stacking
//                                  order), as a screen reader's typing does
//   windriver press XWINDOW CAPTION    presses the button of that caption, without waiting for
//                                  what the press does (a box may open)
//   windriver close XWINDOW       posts WM_CLOSE to the window, as the taskbar's Close does
//
// XWINDOW is the X window id that xdotool gives, in decimal; Wine records it on the top-level
// window as the property "__wine_x11_whole_window".
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Found {
    HANDLE xwindow;
    HWND window = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    if (GetPropA(window, "__wine_x11_whole_window") == found->xwindow) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

struct Boxes {
    DWORD process;
    std::vector<HWND> found;
};

BOOL CALLBACK MatchBox(HWND window, LPARAM param) {
    auto* boxes = reinterpret_cast<Boxes*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (process == boxes->process && IsWindowVisible(window) && lstrcmpW(name, L"#32770") == 0)
        boxes->found.push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window) {
    // SendMessage, not GetWindowText: that one does not ask windows of another process.
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(std::size_t(length) + 1, L'\0');
    text.resize(std::size_t(SendMessageW(window, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()))));
    return text;
}

void WriteTo(DWORD stream, const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(stream), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

void Write(const std::wstring& text) { WriteTo(STD_OUTPUT_HANDLE, text); }

// As bytes, like the output: a test's stderr is a file or a pipe, where a console write shows
// nothing.
int Fail(const wchar_t* why) {
    WriteTo(STD_ERROR_HANDLE, std::wstring(L"windriver: ") + why + L"\n");
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"clipboard") {
        if (!OpenClipboard(nullptr)) return Fail(L"the clipboard cannot be opened");
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        const std::wstring text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : L"";
        if (data) GlobalUnlock(data);
        CloseClipboard();
        Write(text);
        return 0;
    }
    if (argc < 3) return Fail(L"usage: windriver controls|log|loglength|boxes|close XWINDOW, settext XWINDOW N TEXT, press XWINDOW CAPTION, or windriver clipboard");
    const std::wstring mode = argv[1];
    Found found{reinterpret_cast<HANDLE>(std::wcstoull(argv[2], nullptr, 10))};
    EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&found));
    if (!found.window) return Fail(L"no window of this process's desktop has that X window");
    std::vector<HWND> children;
    EnumChildWindows(found.window, &CollectChild, reinterpret_cast<LPARAM>(&children));
    if (mode == L"controls") {
        std::wstring out;
        for (HWND child : children) out += ClassOf(child) + L"\t" + TextOf(child) + L"\n";
        Write(out);
        return 0;
    }
    if (mode == L"log" || mode == L"loglength") {
        for (HWND child : children)
            if (ClassOf(child) == L"UdpchatLog") {
                if (mode == L"log") Write(TextOf(child));
                else Write(std::to_wstring(SendMessageW(child, WM_GETTEXTLENGTH, 0, 0)) + L"\n");
                return 0;
            }
        return Fail(L"the window has no log");
    }
    if (mode == L"boxes") {
        Boxes boxes{};
        GetWindowThreadProcessId(found.window, &boxes.process);
        EnumWindows(&MatchBox, reinterpret_cast<LPARAM>(&boxes));
        std::wstring out;
        for (HWND box : boxes.found) {
            HWND text = GetDlgItem(box, 0xFFFF);
            out += TextOf(box) + L"\t" + (text ? TextOf(text) : L"") + L"\n";
        }
        Write(out);
        return 0;
    }
    if (mode == L"close") {
        PostMessageW(found.window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (mode == L"settext" && argc == 5) {
        int n = std::wcstol(argv[3], nullptr, 10);
        for (HWND child : children)
            if (ClassOf(child) == L"Edit" && --n == 0) {
                SendMessageW(child, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
                return 0;
            }
        return Fail(L"the window has no such edit");
    }
    if (mode == L"press" && argc == 4) {
        for (HWND child : children)
            if (ClassOf(child) == L"Button" && TextOf(child) == argv[3]) {
                // Posted: the press runs the handler, which may stay in a box's loop.
                PostMessageW(child, BM_CLICK, 0, 0);
                return 0;
            }
        return Fail(L"the window has no button of that caption");
    }
    return Fail(L"unknown mode");
}
