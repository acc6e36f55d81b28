#include "LogWindow.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "gui/log/LogStore.h"
#include "rtl/Cp1251.h"

namespace gui_detail {

const wchar_t kLogClass[] = L"UdpchatLog";

namespace {

constexpr int kMargin = 2;       // pixels between the frame and the text
constexpr UINT kFrameMs = 16;    // one repaint per display refresh at most
constexpr UINT_PTR kFrameTimer = 1, kDragTimer = 2;
constexpr UINT kDragScrollMs = 50;
constexpr std::size_t kCachedLayoutsBudget = 512;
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

struct RowPos {
    std::int64_t para = 0;
    int row = 0;
    friend bool operator==(const RowPos&, const RowPos&) = default;
    friend bool operator<(const RowPos& a, const RowPos& b) {
        return a.para < b.para || (a.para == b.para && a.row < b.row);
    }
};

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == 0xA0; }

}  // namespace

struct LogWindow::Impl {
    HWND window;
    HDC measure;  // a memory DC with the font selected, for layout away from painting
    HFONT font = nullptr;

    LogStore store{DefaultBudget()};

    std::int64_t anchor = 0, caret = 0;
    int goalX = -1;
    RowPos top;
    std::int64_t ensureTarget = -1;
    bool clampPending = false;
    int hscroll = 0;
    bool wordWrap = true;
    bool vScrollBar = false;

    struct Layout {
        std::wstring text;
        std::vector<int> rowStarts;  // the first is 0
        std::uint64_t used;
        bool wasLast;  // the last line of the view fills up with the next append
    };
    std::unordered_map<std::int64_t, Layout> cache;
    std::uint64_t clock = 0;
    int rowHeight = 13;
    int layoutWidth = 1;

    ULONGLONG lastPaint = 0;
    bool frameTimer = false;
    bool invalid = false;  // an InvalidateRect is pending for the next paint
    bool dragging = false;
    POINT lastMouse{};
    int wheelDelta = 0;
    bool hasCaret = false;

    explicit Impl(HWND w) : window(w), measure(CreateCompatibleDC(nullptr)) { ResetMetrics(); }
    ~Impl() { DeleteDC(measure); }

    // ---- the text

    std::int64_t ParaCount() const { return store.ParaCount(); }
    std::int64_t ParaStart(std::int64_t p) const { return store.ParaStart(p); }
    std::int64_t ParaNext(std::int64_t p) const { return store.ParaNext(p); }
    std::int64_t ParaEnd(std::int64_t p) const { return store.ParaEnd(p); }
    std::int64_t ParaOf(std::int64_t pos) const { return store.ParaOf(pos); }
    std::int64_t Length() const { return store.Length(); }

    // Dropped entries moved every position and line of the view by the same amounts.
    void ApplyTrim(const LogStore::TTrim& trim) {
        auto moved = [&](std::int64_t pos) { return pos < trim.Removed ? 0 : pos - trim.Removed + trim.Inserted; };
        anchor = moved(anchor);
        caret = moved(caret);
        if (ensureTarget >= 0) ensureTarget = moved(ensureTarget);
        top = top.para < trim.RemovedParas ? RowPos{} : RowPos{top.para - trim.RemovedParas + trim.InsertedParas, top.row};
        cache.clear();  // kept by line number
        clampPending = true;
    }

    std::wstring Decode(std::int64_t from, std::int64_t to) const {
        std::wstring out;
        out.reserve(std::size_t(std::max<std::int64_t>(0, to - from)));
        store.Read(from, to, [&](const char* p, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) out.push_back(wchar_t(cp1251::ToUnicode(static_cast<unsigned char>(p[i]))));
        });
        return out;
    }

    // ---- layout

    int ClientWidth() const {
        RECT r;
        GetClientRect(window, &r);
        return r.right;
    }
    int ClientHeight() const {
        RECT r;
        GetClientRect(window, &r);
        return r.bottom;
    }

    void ResetMetrics() {
        if (font) SelectObject(measure, font);
        TEXTMETRICW metrics;
        GetTextMetricsW(measure, &metrics);
        rowHeight = std::max<int>(1, metrics.tmHeight);
        InvalidateLayouts();
    }
    void InvalidateLayouts() {
        cache.clear();
        layoutWidth = std::max(1, ClientWidth() - 2 * kMargin);
        clampPending = true;
    }

    // Cumulative widths of the characters of text, in one call for the whole line.
    std::vector<int> Extents(const std::wstring& text) const {
        std::vector<int> dx(text.size());
        SIZE size;
        if (!text.empty()) GetTextExtentExPointW(measure, text.c_str(), int(text.size()), 0, nullptr, dx.data(), &size);
        return dx;
    }

    Layout& LayoutOf(std::int64_t p) {
        auto it = cache.find(p);
        if (it != cache.end()) {
            if (!it->second.wasLast || p + 1 == ParaCount()) {
                it->second.used = clock;
                return it->second;
            }
            cache.erase(it);
        }
        Layout layout{Decode(ParaStart(p), ParaEnd(p)), {0}, clock, p + 1 == ParaCount()};
        const int n = int(layout.text.size());
        if (wordWrap && n > 0) {
            const std::vector<int> dx = Extents(layout.text);
            int start = 0;
            while (true) {
                const int base = start > 0 ? dx[std::size_t(start) - 1] : 0;
                // The first character past the row's width.
                int end = int(std::upper_bound(dx.begin() + start, dx.end(), base + layoutWidth) - dx.begin());
                if (end >= n) break;
                if (end == start) ++end;  // one character wider than the row still takes a row
                int brk = end;
                if (IsSpace(layout.text[std::size_t(end)])) {
                    // Spaces at the break hang past the edge, as an edit control lets them.
                    while (brk < n && IsSpace(layout.text[std::size_t(brk)])) ++brk;
                } else {
                    int k = end - 1;
                    while (k > start && !IsSpace(layout.text[std::size_t(k)])) --k;
                    if (k > start || IsSpace(layout.text[std::size_t(start)])) brk = k + 1;
                }
                if (brk >= n) break;
                layout.rowStarts.push_back(brk);
                start = brk;
            }
        }
        return cache.insert_or_assign(p, std::move(layout)).first->second;
    }
    int Rows(std::int64_t p) { return int(LayoutOf(p).rowStarts.size()); }

    void TrimCache() {
        if (cache.size() <= kCachedLayoutsBudget) return;
        for (auto it = cache.begin(); it != cache.end();) {
            if (it->second.used != clock) it = cache.erase(it);
            else ++it;
        }
    }

    // ---- rows

    RowPos Advance(RowPos r, std::int64_t n) {
        while (n > 0) {
            const int rows = Rows(r.para);
            const std::int64_t left = rows - 1 - r.row;
            if (n <= left) {
                r.row += int(n);
                return r;
            }
            if (r.para + 1 >= ParaCount()) {
                r.row = rows - 1;
                return r;
            }
            n -= left + 1;
            ++r.para;
            r.row = 0;
        }
        return r;
    }
    RowPos Retreat(RowPos r, std::int64_t n) {
        while (n > 0) {
            if (n <= r.row) {
                r.row -= int(n);
                return r;
            }
            if (r.para == 0) return RowPos{0, 0};
            n -= r.row + 1;
            --r.para;
            r.row = Rows(r.para) - 1;
        }
        return r;
    }
    RowPos LastRow() { return RowPos{ParaCount() - 1, Rows(ParaCount() - 1) - 1}; }
    int FullRows() const { return std::max(1, ClientHeight() / rowHeight); }
    RowPos EndTop() { return Retreat(LastRow(), FullRows() - 1); }

    // The row a position is on; a position at a wrap point belongs to the row it starts.
    RowPos RowOf(std::int64_t pos) {
        const std::int64_t p = ParaOf(pos);
        const int index = int(std::min(pos, ParaEnd(p)) - ParaStart(p));
        const Layout& layout = LayoutOf(p);
        const int row = int(std::upper_bound(layout.rowStarts.begin(), layout.rowStarts.end(), index) -
                            layout.rowStarts.begin()) - 1;
        return RowPos{p, std::max(0, row)};
    }
    // The row's characters [from, to) within its line's text.
    std::pair<int, int> RowRange(RowPos r) {
        const Layout& layout = LayoutOf(r.para);
        const int from = layout.rowStarts[std::size_t(r.row)];
        const int to = std::size_t(r.row) + 1 < layout.rowStarts.size() ? layout.rowStarts[std::size_t(r.row) + 1]
                                                                         : int(layout.text.size());
        return {from, to};
    }
    std::int64_t RowsBetween(RowPos a, RowPos b, std::int64_t limit) {
        if (a.para == b.para) return b.row - a.row;
        std::int64_t n = Rows(a.para) - a.row;
        for (std::int64_t p = a.para + 1; p < b.para; ++p) {
            if (n > limit) return n;
            n += Rows(p);
        }
        return n + b.row;
    }

    int XInRow(RowPos r, int index) {
        const Layout& layout = LayoutOf(r.para);
        const auto [from, to] = RowRange(r);
        const int count = std::clamp(index, from, to) - from;
        SIZE size{0, 0};
        if (count > 0) GetTextExtentPoint32W(measure, layout.text.c_str() + from, count, &size);
        return size.cx;
    }
    int IndexInRow(RowPos r, int x) {
        const Layout& layout = LayoutOf(r.para);
        auto [from, to] = RowRange(r);
        // The last row ends with the line; others end before their hanging spaces.
        if (std::size_t(r.row) + 1 < layout.rowStarts.size())
            while (to > from && IsSpace(layout.text[std::size_t(to) - 1])) --to;
        if (x <= 0 || to == from) return from;
        std::vector<int> dx(std::size_t(to - from));
        int fit = 0;
        SIZE size;
        GetTextExtentExPointW(measure, layout.text.c_str() + from, to - from, x, &fit, dx.data(), &size);
        if (fit < to - from) {
            const int left = fit > 0 ? dx[std::size_t(fit) - 1] : 0;
            if (x - left > (dx[std::size_t(fit)] - left) / 2) ++fit;
        }
        return from + fit;
    }

    void ResolveView() {
        ++clock;
        if (top.para >= ParaCount()) top = RowPos{ParaCount() - 1, 0};
        top.row = std::min(top.row, Rows(top.para) - 1);
        if (clampPending) {
            clampPending = false;
            const RowPos endTop = EndTop();
            if (endTop < top) top = endTop;
        }
        if (ensureTarget >= 0) {
            const std::int64_t target = std::min(ensureTarget, Length());
            ensureTarget = -1;
            const RowPos row = RowOf(target);
            const int full = FullRows();
            // Every line has a row at least, so a target that many lines down is out of view
            // without laying out the lines in between.
            if (row < top) top = row;
            else if (row.para - top.para >= full || RowsBetween(top, row, full) >= full) top = Retreat(row, full - 1);
            if (!wordWrap) {
                const int x = XInRow(row, int(std::min(target, ParaEnd(row.para)) - ParaStart(row.para)));
                const int width = ClientWidth() - 2 * kMargin;
                if (x < hscroll) hscroll = x;
                else if (x > hscroll + width - 1) hscroll = x - width + 1;
            }
        }
    }

    // Invalidating costs a round trip to the window server under Wine, so it is done once per
    // paint, not once per append.
    void Update() {
        if (invalid) return;
        invalid = true;
        InvalidateRect(window, nullptr, FALSE);
    }

    void ScrollRows(std::int64_t n) {
        ResolveView();
        if (n > 0) top = std::min(Advance(top, n), std::max(top, EndTop()));
        else if (n < 0) top = Retreat(top, -n);
        Update();
    }

    std::int64_t PositionAt(POINT point) {
        ResolveView();
        const std::int64_t rowIndex = point.y >= 0 ? point.y / rowHeight : -1 - (-point.y - 1) / rowHeight;
        const RowPos r = rowIndex >= 0 ? Advance(top, rowIndex) : Retreat(top, -rowIndex);
        return ParaStart(r.para) + IndexInRow(r, point.x - kMargin + hscroll);
    }

    // ---- caret and selection

    std::int64_t SelStart() const { return std::min(anchor, caret); }
    std::int64_t SelEnd() const { return std::max(anchor, caret); }

    void SetSelection(std::int64_t newAnchor, std::int64_t newCaret, bool keepGoalX = false) {
        anchor = std::clamp<std::int64_t>(newAnchor, 0, Length());
        caret = std::clamp<std::int64_t>(newCaret, 0, Length());
        if (!keepGoalX) goalX = -1;
        ensureTarget = caret;
    }
    void MoveCaret(std::int64_t pos, bool extend, bool keepGoalX = false) {
        SetSelection(extend ? anchor : pos, pos, keepGoalX);
        Update();
    }

    std::pair<std::int64_t, std::int64_t> WordAt(std::int64_t pos) {
        const std::int64_t p = ParaOf(pos);
        const std::int64_t start = ParaStart(p), end = ParaEnd(p);
        if (end == start) return {pos, pos};
        if (pos >= end) return {end, ParaNext(p)};
        const std::wstring& text = LayoutOf(p).text;
        const bool space = IsSpace(text[std::size_t(pos - start)]);
        std::int64_t from = pos - start, to = from;
        while (from > 0 && IsSpace(text[std::size_t(from) - 1]) == space) --from;
        while (to < std::int64_t(text.size()) && IsSpace(text[std::size_t(to)]) == space) ++to;
        return {start + from, start + to};
    }
    std::int64_t StepLeft(std::int64_t pos, bool word) {
        const std::int64_t p = ParaOf(pos);
        const std::int64_t start = ParaStart(p);
        if (pos > ParaEnd(p)) pos = ParaEnd(p);
        if (pos <= start) return p > 0 ? ParaEnd(p - 1) : 0;
        if (!word) return pos - 1;
        const std::wstring& text = LayoutOf(p).text;
        std::int64_t i = pos - start;
        while (i > 0 && IsSpace(text[std::size_t(i) - 1])) --i;
        while (i > 0 && !IsSpace(text[std::size_t(i) - 1])) --i;
        return start + i;
    }
    std::int64_t StepRight(std::int64_t pos, bool word) {
        const std::int64_t p = ParaOf(pos);
        const std::int64_t start = ParaStart(p), end = ParaEnd(p);
        if (pos >= end) return p + 1 < ParaCount() ? ParaStart(p + 1) : Length();
        if (!word) return pos + 1;
        const std::wstring& text = LayoutOf(p).text;
        std::int64_t i = pos - start;
        const std::int64_t n = std::int64_t(text.size());
        while (i < n && !IsSpace(text[std::size_t(i)])) ++i;
        while (i < n && IsSpace(text[std::size_t(i)])) ++i;
        return start + i;
    }
    int CaretX() {
        const RowPos r = RowOf(caret);
        return XInRow(r, int(std::min(caret, ParaEnd(r.para)) - ParaStart(r.para)));
    }
    void MoveRows(std::int64_t n, bool extend) {
        ResolveView();
        if (goalX < 0) goalX = CaretX();
        const RowPos from = RowOf(caret);
        const RowPos to = n > 0 ? Advance(from, n) : Retreat(from, -n);
        if (to == from) return;
        MoveCaret(ParaStart(to.para) + IndexInRow(to, goalX), extend, true);
    }
    std::int64_t RowHome() {
        ResolveView();
        const RowPos r = RowOf(caret);
        return ParaStart(r.para) + RowRange(r).first;
    }
    std::int64_t RowEnd() {
        ResolveView();
        const RowPos r = RowOf(caret);
        const Layout& layout = LayoutOf(r.para);
        if (std::size_t(r.row) + 1 >= layout.rowStarts.size()) return ParaEnd(r.para);
        int end = RowRange(r).second;
        // Stop before the row's hanging space, so the caret stays on this row.
        while (end > RowRange(r).first && IsSpace(layout.text[std::size_t(end) - 1])) --end;
        return ParaStart(r.para) + end;
    }

    // At most one paint per display refresh: a paint due now happens now, inside the append,
    // so a flood of hand-overs, which keeps the queue from ever idling, still shows.
    void ScheduleFrame() {
        Update();
        const ULONGLONG now = GetTickCount64();
        if (now - lastPaint >= kFrameMs) {
            UpdateWindow(window);
        } else if (!frameTimer) {
            frameTimer = true;
            SetTimer(window, kFrameTimer, UINT(kFrameMs - (now - lastPaint)), nullptr);
        }
    }

    void PlaceCaret() {
        if (!hasCaret) return;
        const RowPos r = RowOf(caret);
        const std::int64_t rows = r < top ? -1 : RowsBetween(top, r, FullRows() + 1);
        if (rows < 0 || rows > FullRows()) {
            SetCaretPos(-100, -100);
            return;
        }
        SetCaretPos(kMargin - hscroll + CaretX(), int(rows) * rowHeight);
    }

    void Paint(HDC target) {
        lastPaint = GetTickCount64();
        ResolveView();
        RECT client;
        GetClientRect(window, &client);
        HDC dc = CreateCompatibleDC(target);
        HBITMAP bitmap = CreateCompatibleBitmap(target, std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom));
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
        FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
        const std::int64_t selFrom = SelStart(), selTo = SelEnd();
        SetBkMode(dc, OPAQUE);
        int y = 0;
        for (RowPos r = top; y < client.bottom;) {
            const Layout& layout = LayoutOf(r.para);
            const std::int64_t start = ParaStart(r.para);
            const auto [from, to] = RowRange(r);
            // Pieces before, inside and after the selection, each in its colours.
            const int a = int(std::clamp<std::int64_t>(selFrom - start, from, to));
            const int b = int(std::clamp<std::int64_t>(selTo - start, from, to));
            int x = kMargin - hscroll;
            const int cuts[4] = {from, a, b, to};
            for (int piece = 0; piece < 3; ++piece) {
                const int count = cuts[piece + 1] - cuts[piece];
                if (count <= 0) continue;
                const bool selected = piece == 1;
                SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
                SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
                const wchar_t* text = layout.text.c_str() + cuts[piece];
                TextOutW(dc, x, y, text, count);
                SIZE size;
                GetTextExtentPoint32W(dc, text, count, &size);
                x += size.cx;
            }
            y += rowHeight;
            const RowPos next = Advance(r, 1);
            if (next == r) break;
            r = next;
        }
        BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
        if (oldFont) SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
        TrimCache();
        PlaceCaret();
        if (vScrollBar) {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            info.nMin = 0;
            info.nMax = int(std::min<std::int64_t>(ParaCount() - 1 + FullRows() - 1, INT_MAX));
            info.nPage = UINT(FullRows());
            info.nPos = int(std::min<std::int64_t>(top.para, INT_MAX));
            SetScrollInfo(window, SB_VERT, &info, TRUE);
        }
    }

    void ContextMenu(POINT at) {
        if (at.x == -1 && at.y == -1) {
            ResolveView();
            POINT caretPoint;
            GetCaretPos(&caretPoint);
            at = caretPoint;
            ClientToScreen(window, &at);
        }
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING | (anchor != caret ? 0 : MF_GRAYED), kCopyCommand, L"&Копировать");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | (Length() > 0 ? 0 : MF_GRAYED), kSelectAllCommand, L"Выделить &все");
        const UINT command = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0,
                                                 window, nullptr));
        DestroyMenu(menu);
        LogWindow* self = LogWindow::Of(window);
        if (command == kCopyCommand) self->Copy();
        else if (command == kSelectAllCommand) self->SelectAll();
    }

    bool Key(WPARAM key) {
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        const bool ctrl = GetKeyState(VK_CONTROL) < 0;
        LogWindow* self = LogWindow::Of(window);
        switch (key) {
        case 'C':
        case VK_INSERT:
            if (!ctrl) return false;
            self->Copy();
            return true;
        case 'A':
            if (!ctrl) return false;
            self->SelectAll();
            return true;
        case VK_LEFT: MoveCaret(StepLeft(caret, ctrl), shift); return true;
        case VK_RIGHT: MoveCaret(StepRight(caret, ctrl), shift); return true;
        case VK_UP:
            if (ctrl) ScrollRows(-1);
            else MoveRows(-1, shift);
            return true;
        case VK_DOWN:
            if (ctrl) ScrollRows(1);
            else MoveRows(1, shift);
            return true;
        case VK_PRIOR:
        case VK_NEXT: {
            const std::int64_t page = std::max(1, FullRows() - 1);
            const std::int64_t n = key == VK_PRIOR ? -page : page;
            ResolveView();
            if (goalX < 0) goalX = CaretX();
            // The view moves by a page and the caret with it, as far as the text goes.
            ScrollRows(n);
            const RowPos from = RowOf(caret);
            const RowPos to = n > 0 ? Advance(from, n) : Retreat(from, -n);
            MoveCaret(ParaStart(to.para) + IndexInRow(to, goalX), shift, true);
            return true;
        }
        case VK_HOME: MoveCaret(ctrl ? 0 : RowHome(), shift); return true;
        case VK_END: MoveCaret(ctrl ? Length() : RowEnd(), shift); return true;
        default: return false;
        }
    }
};

LogWindow* LogWindow::Of(HWND window) { return reinterpret_cast<LogWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

LogWindow::LogWindow(HWND window) : d(std::make_unique<Impl>(window)) {}
LogWindow::~LogWindow() = default;

void LogWindow::AppendLine(std::string_view entry) {
    // The store never throws; it makes room by dropping its oldest entries.
    if (const LogStore::TTrim trim = d->store.Append(entry)) d->ApplyTrim(trim);
    d->ScheduleFrame();
}

void LogWindow::SetMemoryBudget(std::size_t bytes) { d->store.SetBudget(bytes); }

std::int64_t LogWindow::GetTextLen() const { return d->Length(); }
std::int64_t LogWindow::LineCount() const { return d->store.LineCount(); }
std::string LogWindow::Line(std::int64_t index) const { return d->store.Line(index); }
std::string LogWindow::Text() const { return d->store.Text(); }

std::int64_t LogWindow::CaretPosition() const { return d->caret; }
std::int64_t LogWindow::SelectionStart() const { return d->SelStart(); }
std::int64_t LogWindow::SelectionLength() const { return d->SelEnd() - d->SelStart(); }

void LogWindow::SetCaretPosition(std::int64_t position) {
    d->SetSelection(position, position);
    d->ScheduleFrame();
}

void LogWindow::SelectAll() {
    d->SetSelection(0, d->Length());
    d->ensureTarget = -1;  // selecting everything leaves the view where it is
    d->Update();
}

std::wstring LogWindow::SelectedText() const { return d->Decode(d->SelStart(), d->SelEnd()); }

void LogWindow::Copy() const {
    if (d->anchor == d->caret) return;
    const std::wstring text = SelectedText();
    if (!OpenClipboard(d->window)) return;
    EmptyClipboard();
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))) {
        std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(memory);
        if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    }
    CloseClipboard();
}

void LogWindow::SetWordWrap(bool on) {
    if (d->wordWrap == on) return;
    d->wordWrap = on;
    d->hscroll = 0;
    d->InvalidateLayouts();
    d->ensureTarget = d->caret;
    d->Update();
}

void LogWindow::SetScrollBars(bool vertical, bool horizontal) {
    // FIXME: a horizontal bar is not drawn; without word wrap the view still follows the caret.
    (void)horizontal;
    d->vScrollBar = vertical;
    ShowScrollBar(d->window, SB_VERT, vertical);
    d->InvalidateLayouts();
    d->Update();
}

std::vector<std::pair<std::int64_t, std::int64_t>> LogWindow::VisibleRows() {
    d->ResolveView();
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    RowPos r = d->top;
    for (int y = 0; y < d->ClientHeight(); y += d->rowHeight) {
        const auto [from, to] = d->RowRange(r);
        rows.emplace_back(d->ParaStart(r.para) + from, d->ParaStart(r.para) + to);
        const RowPos next = d->Advance(r, 1);
        if (next == r) break;
        r = next;
    }
    return rows;
}

std::size_t LogWindow::LayoutsCached() const { return d->cache.size(); }
std::size_t LogWindow::StoredBytes() const { return d->store.AllocatedBytes(); }

LRESULT CALLBACK LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LogWindow* self = LogWindow::Of(window);
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new LogWindow(window)));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    LogWindow::Impl& d = *self->d;
    switch (message) {
    case WM_NCDESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete self;
        return 0;
    case WM_SETFONT:
        d.font = reinterpret_cast<HFONT>(wParam);
        d.ResetMetrics();
        d.ensureTarget = d.caret;
        if (lParam) d.Update();
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(d.font);
    case WM_SIZE: {
        // A log that shows its end keeps showing it as the window changes size.
        d.ResolveView();
        const RowPos caretRow = d.RowOf(d.caret);
        const bool caretInView = !(caretRow < d.top) && caretRow.para - d.top.para <= d.FullRows() &&
                                 d.RowsBetween(d.top, caretRow, d.FullRows()) <= d.FullRows();
        if (std::max(1, d.ClientWidth() - 2 * kMargin) != d.layoutWidth) d.InvalidateLayouts();
        d.clampPending = true;
        if (caretInView) d.ensureTarget = d.caret;
        d.Update();
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        d.invalid = false;
        d.Paint(dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kFrameTimer) {
            KillTimer(window, kFrameTimer);
            d.frameTimer = false;
            UpdateWindow(window);
        } else if (wParam == kDragTimer) {
            const int y = d.lastMouse.y, h = d.ClientHeight();
            if (y >= 0 && y < h) return 0;
            d.ScrollRows(y < 0 ? -1 - (-y) / d.rowHeight : 1 + (y - h) / d.rowHeight);
            d.MoveCaret(d.PositionAt(POINT{d.lastMouse.x, y < 0 ? 0 : h - 1}), true);
        }
        return 0;
    case WM_GETDLGCODE:
        // The arrows and characters are the log's; Tab still moves on.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
        if (d.Key(wParam)) return 0;
        break;
    case WM_CHAR:
        return 0;  // read-only: typing changes nothing
    case WM_SETFOCUS:
        CreateCaret(window, nullptr, 1, d.rowHeight);
        d.hasCaret = true;
        d.PlaceCaret();
        ShowCaret(window);
        return 0;
    case WM_KILLFOCUS:
        d.hasCaret = false;
        DestroyCaret();
        return 0;
    case WM_LBUTTONDOWN: {
        SetFocus(window);
        SetCapture(window);
        d.dragging = true;
        d.lastMouse = POINT{short(LOWORD(lParam)), short(HIWORD(lParam))};
        d.MoveCaret(d.PositionAt(d.lastMouse), (wParam & MK_SHIFT) != 0);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (d.dragging) {
            d.lastMouse = POINT{short(LOWORD(lParam)), short(HIWORD(lParam))};
            if (d.lastMouse.y < 0 || d.lastMouse.y >= d.ClientHeight()) SetTimer(window, kDragTimer, kDragScrollMs, nullptr);
            else KillTimer(window, kDragTimer);
            d.MoveCaret(d.PositionAt(d.lastMouse), true);
        }
        return 0;
    case WM_LBUTTONUP:
        if (d.dragging) ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED:
        d.dragging = false;
        KillTimer(window, kDragTimer);
        return 0;
    case WM_LBUTTONDBLCLK: {
        const auto [from, to] = d.WordAt(d.PositionAt(POINT{short(LOWORD(lParam)), short(HIWORD(lParam))}));
        d.SetSelection(from, to);
        d.Update();
        return 0;
    }
    case WM_MOUSEWHEEL: {
        UINT lines = 3;
        SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        d.wheelDelta += GET_WHEEL_DELTA_WPARAM(wParam);
        const int notches = d.wheelDelta / WHEEL_DELTA;
        d.wheelDelta -= notches * WHEEL_DELTA;
        if (notches != 0) {
            const std::int64_t rows = lines == WHEEL_PAGESCROLL ? std::int64_t(d.FullRows()) : std::int64_t(lines);
            d.ScrollRows(-notches * rows);
        }
        return 0;
    }
    case WM_VSCROLL: {
        d.ResolveView();
        std::int64_t target = d.top.para;
        switch (LOWORD(wParam)) {
        case SB_LINEUP: d.ScrollRows(-1); return 0;
        case SB_LINEDOWN: d.ScrollRows(1); return 0;
        case SB_PAGEUP: d.ScrollRows(-(d.FullRows() - 1)); return 0;
        case SB_PAGEDOWN: d.ScrollRows(d.FullRows() - 1); return 0;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_TRACKPOS;
            GetScrollInfo(window, SB_VERT, &info);
            target = info.nTrackPos;
            break;
        }
        case SB_TOP: target = 0; break;
        case SB_BOTTOM: target = d.ParaCount() - 1; break;
        default: return 0;
        }
        d.top = RowPos{std::clamp<std::int64_t>(target, 0, d.ParaCount() - 1), 0};
        d.clampPending = true;
        d.Update();
        return 0;
    }
    case WM_CONTEXTMENU:
        d.ContextMenu(POINT{short(LOWORD(lParam)), short(HIWORD(lParam))});
        return 0;
    case WM_GETTEXTLENGTH:
        return LRESULT(std::min<std::int64_t>(d.Length(), INT_MAX - 1));
    case WM_GETTEXT: {
        // What a screen reader reads of a read-only edit control: the whole text.
        if (wParam == 0) return 0;
        const std::int64_t count = std::min<std::int64_t>(d.Length(), std::int64_t(wParam) - 1);
        const std::wstring text = d.Decode(0, count);
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        return LRESULT(text.size());
    }
    case WM_SETTEXT:
        return FALSE;  // the log changes only by appending
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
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
