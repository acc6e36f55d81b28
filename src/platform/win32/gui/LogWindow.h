// The log window behind TMemo on Windows: the shared log editor drawn with GDI, in a window
// class of our own (a multi-line EDIT control gets slower with every line appended).
//
// The editor (gui/log/LogEditor.h) owns the text, caret, selection, rows, keys and mouse; this
// window measures and draws runs of 1251 text for it, translates window messages into its
// calls, puts copies on the clipboard as UTF-16 and moves the system caret. WM_GETTEXT gives
// the text byte for byte, as an edit control's does; screen readers get a read-only text whose
// value is the text as read, each row that continues an entry after the editor's mark.
// Platform-internal.
#pragma once

#include <memory>
#include <string>

#include "Accessible.h"
#include "Win32.h"
#include "gui/log/LogEditor.h"

namespace gui_detail {

class LogWindow final : public TReadableText {
public:
    static LogWindow* Of(HWND window);  // of a log window; null for none, or one that has gone
    LogEditor& Editor() { return *FEditor; }
    std::wstring SelectedText() const;  // as Copy puts it on the clipboard
    void SetScrollBars(bool vertical, bool horizontal);
    HRESULT ReadText(BSTR* text) override;

    struct Surface;

private:
    friend LRESULT CALLBACK LogProc(HWND, UINT, WPARAM, LPARAM);
    explicit LogWindow(HWND window);
    ~LogWindow();
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    std::unique_ptr<Surface> FSurface;
    std::unique_ptr<LogEditor> FEditor;
};

// A memo whose window could not be made (the system refused it, or memory ran out while it was
// being made), or has gone, keeps its text here, in an editor that draws nowhere: the memo's
// calls work and keep what they are given, and nothing reaches for a window that is not there.
// The control's end forgets it.
LogEditor& DetachedEditor(const TControl& memo);
void ForgetDetachedEditor(const TControl* memo);

}  // namespace gui_detail
