#include "LogWindow.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "rtl/Cp1251.h"

namespace gui_detail {

const wchar_t kLogClass[] = L"UdpchatLog";

namespace {

constexpr UINT_PTR kFrameTimer = 1, kDragTimer = 2;
constexpr UINT kCopyCommand = 1, kSelectAllCommand = 2;

// The log's share of memory: a quarter of what the process may use, which is the machine's
// memory or the address space, whichever is less.
std::size_t DefaultBudget() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return SIZE_MAX;
    const DWORDLONG limit = std::min(status.ullTotalPhys, status.ullTotalVirtual);
    return std::size_t(std::min<DWORDLONG>(limit / 4, SIZE_MAX));
}

wchar_t* DecodeRun(const char* p, std::size_t n, wchar_t* out) {
    for (std::size_t i = 0; i < n; ++i) *out++ = wchar_t(cp1251::ToUnicode(static_cast<unsigned char>(p[i])));
    return out;
}

// Straight from the bytes into out, which has room for to - from characters.
void DecodeInto(const LogStore& store, std::int64_t from, std::int64_t to, wchar_t* out) {
    store.Read(from, to, [&](const char* p, std::size_t n) { out = DecodeRun(p, n, out); });
}

std::optional<TLogKey> LogKeyOf(WPARAM key) {
    switch (key) {
    case VK_LEFT: return TLogKey::Left;
    case VK_RIGHT: return TLogKey::Right;
    case VK_UP: return TLogKey::Up;
    case VK_DOWN: return TLogKey::Down;
    case VK_PRIOR: return TLogKey::PageUp;
    case VK_NEXT: return TLogKey::PageDown;
    case VK_HOME: return TLogKey::Home;
    case VK_END: return TLogKey::End;
    case VK_INSERT: return TLogKey::Insert;
    case 'A': return TLogKey::A;
    case 'C': return TLogKey::C;
    default: return std::nullopt;
    }
}

unsigned HeldModifiers() {
    return (GetKeyState(VK_SHIFT) < 0 ? kLogShift : 0u) | (GetKeyState(VK_CONTROL) < 0 ? kLogCtrl : 0u) |
           (GetKeyState(VK_MENU) < 0 ? kLogAlt : 0u);
}

int Round(float x) { return int(std::lround(x)); }

}  // namespace

struct LogWindow::Surface final : LogSurface {
    HWND window;
    HDC measure;  // a memory DC with the font selected, for layout away from painting
    HFONT font = nullptr;
    HDC dc = nullptr;  // while painting
    int rowHeight = 13;
    bool invalid = false;  // an InvalidateRect is pending for the next paint
    bool hasCaret = false;
    bool caretPlaced = false;  // the system's caret stands at `caret`
    bool vScrollBar = false;
    std::wstring wide;
    POINT caret{-100, -100};
    LogEditor* editor = nullptr;
    // The frame's back buffer, kept from one paint to the next while the client keeps its size:
    // making one is several round trips to the window server under Wine. A bitmap of its own
    // format, not the screen's, so that a paint into a printing DC cannot decide it.
    HDC back = nullptr;
    HBITMAP backBitmap = nullptr;
    HGDIOBJ backOld = nullptr;
    SIZE backSize{0, 0};

    explicit Surface(HWND w) : window(w), measure(CreateCompatibleDC(nullptr)) {}
    ~Surface() override {
        FreeBackBuffer();
        DeleteDC(measure);
    }

    void SetFont(HFONT f) {
        font = f;
        if (font) SelectObject(measure, font);
        TEXTMETRICW metrics;
        GetTextMetricsW(measure, &metrics);
        rowHeight = std::max<int>(1, metrics.tmHeight);
    }
    RECT Client() const {
        RECT r;
        GetClientRect(window, &r);
        return r;
    }

    void MeasureAdvances(std::string_view run, float* advances) override {
        const std::wstring text = Widen(run);
        std::vector<int> extents(text.size());
        SIZE size;
        if (!text.empty()) GetTextExtentExPointW(measure, text.c_str(), int(text.size()), 0, nullptr, extents.data(), &size);
        for (std::size_t i = 0; i < text.size(); ++i) advances[i] = float(extents[i] - (i > 0 ? extents[i - 1] : 0));
    }
    int RowHeight() override { return rowHeight; }
    int ClientWidth() override { return Client().right; }
    int ClientHeight() override { return Client().bottom; }

    void DrawRun(float x, int y, std::string_view run, float width, bool selected) override {
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        const RECT box{Round(x), y, Round(x + width), y + rowHeight};
        // One buffer for every run of every paint: a paint allocates nothing once it has grown.
        wide.resize(run.size());
        DecodeRun(run.data(), run.size(), wide.data());
        ExtTextOutW(dc, box.left, y, ETO_OPAQUE | ETO_CLIPPED, &box, wide.data(), UINT(wide.size()), nullptr);
    }
    void DrawContinuation(float x, int y) override {
        const RECT mark{Round(x) - 4, y + 2, Round(x) - 3, y + std::max(3, rowHeight - 2)};
        FillRect(dc, &mark, GetSysColorBrush(COLOR_GRAYTEXT));
    }
    void PlaceCaret(float x, int y, bool inView) override {
        const POINT at = inView ? POINT{Round(x), y} : POINT{-100, -100};
        // A move is a round trip to the window server under Wine; a flood's frames mostly leave
        // the caret where it was.
        if (hasCaret && !(caretPlaced && at.x == caret.x && at.y == caret.y)) caretPlaced = SetCaretPos(at.x, at.y);
        caret = at;
    }

    // Invalidating costs a round trip to the window server under Wine: once per paint.
    void Invalidate() override {
        if (invalid) return;
        invalid = true;
        InvalidateRect(window, nullptr, FALSE);
    }
    // A frame is drawn at once through the window's own DC: the paint message's way (invalidate,
    // update, begin and end the paint) is several round trips to the window server under Wine,
    // in the middle of the flood that the frame shows.
    void PaintNow() override {
        HDC target = IsWindowVisible(window) ? GetDC(window) : nullptr;
        if (!target) {
            // Hidden, it is drawn when it is shown.
            Invalidate();
            UpdateWindow(window);
            return;
        }
        const bool wasInvalid = invalid;
        if (hasCaret) HideCaret(window);  // as a paint message's begin and end do
        Paint(target);
        if (hasCaret) ShowCaret(window);
        ReleaseDC(window, target);
        // What was waiting for a paint message is drawn now.
        if (wasInvalid) ValidateRect(window, nullptr);
        ShowScrollPosition();
    }
    std::int64_t NowMs() override { return std::int64_t(GetTickCount64()); }
    void StartTimer(TLogTimer timer, int ms) override {
        SetTimer(window, timer == TLogTimer::Frame ? kFrameTimer : kDragTimer, UINT(std::max(1, ms)), nullptr);
    }
    void StopTimer(TLogTimer timer) override { KillTimer(window, timer == TLogTimer::Frame ? kFrameTimer : kDragTimer); }
    int DoubleClickMs() override { return int(GetDoubleClickTime()); }

    // UTF-16 made straight into the clipboard's memory, so a copy needs the selection once more
    // and no more; a failure leaves the clipboard as it was.
    bool PutOnClipboard(const LogStore& store, std::int64_t from, std::int64_t to, bool primary) override {
        if (primary) return true;  // Windows has no selection clipboard
        const std::size_t count = std::size_t(to - from);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (count + 1) * sizeof(wchar_t));
        if (!memory) return false;
        auto* out = static_cast<wchar_t*>(GlobalLock(memory));
        if (!out) {
            GlobalFree(memory);
            return false;
        }
        DecodeInto(store, from, to, out);
        out[count] = 0;
        GlobalUnlock(memory);
        if (!OpenClipboard(window)) {
            GlobalFree(memory);
            return false;
        }
        EmptyClipboard();
        const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        if (!placed) GlobalFree(memory);
        CloseClipboard();
        return placed;
    }

    void FreeBackBuffer() {
        if (back) {
            SelectObject(back, backOld);
            DeleteDC(back);
        }
        if (backBitmap) DeleteObject(backBitmap);
        back = nullptr;
        backBitmap = nullptr;
        backSize = SIZE{0, 0};
    }
    // Null when none can be made: the frame is then drawn straight into its target.
    HDC BackBuffer(const RECT& client) {
        const SIZE size{std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom)};
        if (back && size.cx == backSize.cx && size.cy == backSize.cy) return back;
        FreeBackBuffer();
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = size.cx;
        format.bmiHeader.biHeight = -size.cy;  // top row first
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        back = CreateCompatibleDC(nullptr);
        backBitmap = back ? CreateDIBSection(back, &format, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
        if (!backBitmap) {
            FreeBackBuffer();
            return nullptr;
        }
        backOld = SelectObject(back, backBitmap);
        backSize = size;
        return back;
    }

    void Paint(HDC target) {
        invalid = false;
        const RECT client = Client();
        HDC buffer = BackBuffer(client);
        HDC into = buffer ? buffer : target;
        HGDIOBJ oldFont = font ? SelectObject(into, font) : nullptr;
        FillRect(into, &client, GetSysColorBrush(COLOR_WINDOW));
        SetBkMode(into, OPAQUE);
        dc = into;
        editor->Paint();
        dc = nullptr;
        if (buffer) BitBlt(target, 0, 0, client.right, client.bottom, buffer, 0, 0, SRCCOPY);
        if (oldFont) SelectObject(into, oldFont);
    }

    void ShowScrollPosition() {
        if (!vScrollBar) return;
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMax = int(std::min<std::int64_t>(editor->ParaCount() - 1 + editor->FullRows() - 1, INT_MAX));
        info.nPage = UINT(editor->FullRows());
        info.nPos = int(std::min<std::int64_t>(editor->TopPara(), INT_MAX));
        SetScrollInfo(window, SB_VERT, &info, TRUE);
    }
};

LogWindow* LogWindow::Of(HWND window) { return reinterpret_cast<LogWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

LogWindow::LogWindow(HWND window) : FSurface(std::make_unique<Surface>(window)) {
    FSurface->SetFont(nullptr);
    FEditor = std::make_unique<LogEditor>(*FSurface, DefaultBudget());
    FSurface->editor = FEditor.get();
    SetReadableText(window, this);
}

LogWindow::~LogWindow() { SetReadableText(FSurface->window, nullptr); }

HRESULT LogWindow::ReadText(BSTR* text) {
    // The whole text, as the log's value: a reader's own limits decide how much of it is said.
    // Measured first, then built straight into the string handed out, so the string is all it
    // holds; memory that cannot hold it refuses it.
    BSTR out = nullptr;
    try {
        const std::int64_t length = FEditor->ReadLength();
        if (length >= std::int64_t(UINT_MAX / sizeof(wchar_t))) return E_OUTOFMEMORY;  // a string's byte count is 32 bits
        out = SysAllocStringLen(nullptr, UINT(length));
        if (!out) return E_OUTOFMEMORY;
        wchar_t* at = out;
        wchar_t* const end = out + length;
        FEditor->ReadAloud([&](const char* p, std::size_t n) {
            if (n <= std::size_t(end - at)) at = DecodeRun(p, n, at);
        });
    } catch (const std::bad_alloc&) {
        SysFreeString(out);
        return E_OUTOFMEMORY;
    }
    *text = out;
    return S_OK;
}

std::wstring LogWindow::SelectedText() const {
    std::wstring text(std::size_t(FEditor->SelLength()), L'\0');
    DecodeInto(FEditor->Store(), FEditor->SelStart(), FEditor->SelEnd(), text.data());
    return text;
}

namespace {

// Draws nowhere and measures every byte one pixel wide; the editor behind it only keeps text.
struct DetachedSurface final : LogSurface {
    void MeasureAdvances(std::string_view run, float* advances) override { std::fill_n(advances, run.size(), 1.0f); }
    int RowHeight() override { return 1; }
    int ClientWidth() override { return 0; }
    int ClientHeight() override { return 0; }
    void DrawRun(float, int, std::string_view, float, bool) override {}
    void DrawContinuation(float, int) override {}
    void PlaceCaret(float, int, bool) override {}
    void Invalidate() override {}
    void PaintNow() override {}
    std::int64_t NowMs() override { return std::int64_t(GetTickCount64()); }
    void StartTimer(TLogTimer, int) override {}
    void StopTimer(TLogTimer) override {}
    int DoubleClickMs() override { return int(GetDoubleClickTime()); }
    bool PutOnClipboard(const LogStore&, std::int64_t, std::int64_t, bool) override { return false; }
};

struct DetachedLog {
    DetachedSurface surface;
    LogEditor editor{surface, DefaultBudget()};
};

// Never destroyed: controls may outlive the statics, at the process's end.
std::map<const TControl*, std::unique_ptr<DetachedLog>>& DetachedLogs() {
    static auto* logs = new std::map<const TControl*, std::unique_ptr<DetachedLog>>;
    return *logs;
}

}  // namespace

LogEditor& DetachedEditor(const TControl& memo) {
    std::unique_ptr<DetachedLog>& log = DetachedLogs()[&memo];
    if (!log) log = std::make_unique<DetachedLog>();
    return log->editor;
}

void ForgetDetachedEditor(const TControl* memo) { DetachedLogs().erase(memo); }

void LogWindow::SetScrollBars(bool vertical, bool horizontal) {
    // FIXME: a horizontal bar is not drawn; without word wrap the view still follows the caret.
    (void)horizontal;
    ShowScrollBar(FSurface->window, SB_VERT, vertical);
    FSurface->vScrollBar = vertical;
    FEditor->Resized();
}

LRESULT LogWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = FSurface->window;
    LogEditor& editor = *FEditor;
    const auto x = [&] { return float(short(LOWORD(lParam))); };
    const auto y = [&] { return float(short(HIWORD(lParam))); };
    switch (message) {
    case WM_SETFONT:
        FSurface->SetFont(reinterpret_cast<HFONT>(wParam));
        editor.MetricsChanged();
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(FSurface->font);
    case WM_SIZE: editor.Resized(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        FSurface->Paint(dc);
        EndPaint(window, &paint);
        FSurface->ShowScrollPosition();
        return 0;
    }
    case WM_PRINTCLIENT:  // PrintWindow and tests: the same picture into their DC
        FSurface->Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_TIMER: editor.OnTimer(wParam == kFrameTimer ? TLogTimer::Frame : TLogTimer::Drag); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;  // Tab still moves on
    case WM_KEYDOWN:
        if (const auto key = LogKeyOf(wParam); key && editor.KeyDown(*key, HeldModifiers())) return 0;
        break;
    case WM_CHAR: return 0;  // read-only: typing changes nothing
    case WM_SETFOCUS: {
        CreateCaret(window, nullptr, 1, FSurface->rowHeight);
        FSurface->hasCaret = true;
        FSurface->caretPlaced = false;
        const TCharBox box = editor.CharacterBox(editor.CaretPosition());
        FSurface->PlaceCaret(box.X, int(box.Y), box.InView);
        ShowCaret(window);
        return 0;
    }
    case WM_KILLFOCUS:
        FSurface->hasCaret = false;
        DestroyCaret();
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        SetFocus(window);
        SetCapture(window);
        editor.MouseDown(x(), y(), (wParam & MK_SHIFT) != 0, message == WM_LBUTTONDBLCLK);
        return 0;
    case WM_MOUSEMOVE:
        if (wParam & MK_LBUTTON) editor.MouseMove(x(), y());
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == window) ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED: editor.MouseUp(); return 0;
    case WM_MOUSEWHEEL: {
        UINT lines = 3;
        SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        const double rows = lines == WHEEL_PAGESCROLL ? double(editor.FullRows()) : double(lines);
        editor.Wheel(-double(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA * rows);
        return 0;
    }
    case WM_VSCROLL:
        switch (LOWORD(wParam)) {
        case SB_LINEUP: editor.Wheel(-1); break;
        case SB_LINEDOWN: editor.Wheel(1); break;
        case SB_PAGEUP: editor.Wheel(-(editor.FullRows() - 1)); break;
        case SB_PAGEDOWN: editor.Wheel(editor.FullRows() - 1); break;
        case SB_TOP: editor.ScrollToPara(0); break;
        case SB_BOTTOM: editor.ScrollToPara(editor.ParaCount() - 1); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_TRACKPOS;
            GetScrollInfo(window, SB_VERT, &info);
            editor.ScrollToPara(info.nTrackPos);
            break;
        }
        default: break;
        }
        return 0;
    case WM_CONTEXTMENU: {
        POINT at{short(LOWORD(lParam)), short(HIWORD(lParam))};
        if (at.x == -1 && at.y == -1) {
            at = FSurface->caret;
            ClientToScreen(window, &at);
        }
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING | (editor.HasSelection() ? 0 : MF_GRAYED), kCopyCommand, L"&Копировать");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | (editor.GetTextLen() > 0 ? 0 : MF_GRAYED), kSelectAllCommand, L"Выделить &все");
        const UINT command = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0,
                                                 window, nullptr));
        DestroyMenu(menu);
        if (command == kCopyCommand) editor.Copy();
        else if (command == kSelectAllCommand) editor.SelectAll();
        return 0;
    }
    case WM_GETOBJECT:
        if (static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT))
            if (const LRESULT object = AccessibleObjectOf(window, wParam)) return object;
        break;
    case WM_GETTEXTLENGTH: return LRESULT(std::min<std::int64_t>(editor.GetTextLen(), INT_MAX - 1));
    case WM_GETTEXT: {
        // The text byte for byte, as an edit control gives it (tools read the log's bytes
        // through it), decoded straight into the caller's buffer. Readers get the marked
        // text from the accessible object.
        if (wParam == 0) return 0;
        const std::int64_t count = std::min<std::int64_t>(editor.GetTextLen(), std::int64_t(wParam) - 1);
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        DecodeInto(editor.Store(), 0, count, out);
        out[count] = 0;
        return LRESULT(count);
    }
    case WM_SETTEXT: return FALSE;  // the log changes only by appending
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // Out of memory the window is not made, rather than an exception crossing the system's
        // dispatch; its memo then keeps its text without it.
        LogWindow* made = nullptr;
        try {
            made = new LogWindow(window);
        } catch (const std::bad_alloc&) {
            return FALSE;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    LogWindow* self = LogWindow::Of(window);
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete self;
        return 0;
    }
    // A layout allocates outside the store's care; out of memory, the layouts go, and an
    // exception never crosses into the system's dispatch.
    try {
        return self->Handle(message, wParam, lParam);
    } catch (const std::bad_alloc&) {
        self->Editor().OutOfMemory();
        return 0;
    }
}

void RegisterLogClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &LogProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32513));  // IDC_IBEAM
    windowClass.lpszClassName = kLogClass;
    RegisterClassExW(&windowClass);
}

}  // namespace gui_detail
