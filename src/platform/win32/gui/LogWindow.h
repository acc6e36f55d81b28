// The log window behind TMemo on Windows: a window class of our own, because a multi-line EDIT
// control gets slower with every line appended (EM_REPLACESEL is quadratic over a session).
//
// Keeps the lines as their 1251 bytes in the shared LogStore, lays out (wraps) only what is on
// screen, and repaints at the display rate at most, so an append costs the same at the
// millionth line as at the first. Offers what a person expects of a read-only text box: caret
// and selection by mouse and keys, Ctrl+A and Ctrl+C (Ctrl+Insert too) and a context menu
// ("Копировать", "Выделить все"), wheel and key scrolling, word wrap. To screen readers it is
// a read-only text through WM_GETTEXT, as an edit control is, and the system caret follows the
// caret. Platform-internal.
//
// Text model: LogStore's. The text is the entries, each followed by its own CR LF; a position is
// a byte offset into it. LineCount()/Line() split at CR LF only, as an edit control's line list
// does; the view also breaks at a lone LF or CR, as peers such as netcat end their texts with
// "\n". Past its memory budget the log drops its oldest entries and starts with a line that
// counts them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Win32.h"

namespace gui_detail {

extern const wchar_t kLogClass[];

class LogWindow {
public:
    static LogWindow* Of(HWND window);

    void AppendLine(std::string_view entry);
    void SetMemoryBudget(std::size_t bytes);
    std::int64_t GetTextLen() const;
    std::int64_t LineCount() const;
    std::string Line(std::int64_t index) const;
    std::string Text() const;

    std::int64_t CaretPosition() const;
    std::int64_t SelectionStart() const;
    std::int64_t SelectionLength() const;
    void SetCaretPosition(std::int64_t position);
    void SelectAll();
    std::wstring SelectedText() const;
    void Copy() const;

    void SetWordWrap(bool on);
    void SetScrollBars(bool vertical, bool horizontal);

    // The text positions [start, end) of each row on screen, top to bottom; for tests.
    std::vector<std::pair<std::int64_t, std::int64_t>> VisibleRows();
    std::size_t LayoutsCached() const;
    std::size_t StoredBytes() const;

    struct Impl;

private:
    friend LRESULT CALLBACK LogProc(HWND, UINT, WPARAM, LPARAM);
    explicit LogWindow(HWND window);
    ~LogWindow();
    std::unique_ptr<Impl> d;
};

}  // namespace gui_detail
