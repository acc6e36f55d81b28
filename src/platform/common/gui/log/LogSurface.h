// What the log editor needs of a back end: measuring and drawing runs of 1251 text, a repaint,
// two timers, a clock, the caret, the clipboard and the client size. The editor owns every
// decision; the surface only carries it out with its toolkit.
//
// Provides: the interface, in pixels of the client area, y down from its top.
// Does not provide: fonts, colours or events; a back end translates its own events into the
// editor's calls.
#pragma once

#include <cstdint>
#include <string_view>

namespace gui_detail {

class LogStore;

enum class TLogTimer { Frame, Drag };

class LogSurface {
public:
    virtual ~LogSurface() = default;

    // The advance of each byte of run, drawn one after another with no kerning: 1251 has no
    // joined or right-to-left script, so a run's width is the sum of its bytes' advances.
    virtual void MeasureAdvances(std::string_view run, float* advances) = 0;
    virtual int RowHeight() = 0;
    virtual int ClientWidth() = 0;
    virtual int ClientHeight() = 0;

    // Inside a paint: run at x on the row whose top is y, width wide, highlighted when selected.
    // An empty run fills its width only (a tab, the break at a row's end).
    virtual void DrawRun(float x, int y, std::string_view run, float width, bool selected) = 0;
    // A continuation mark in the margin left of x, on a row that does not start an entry.
    virtual void DrawContinuation(float x, int y) = 0;
    // Where the caret stands after a paint; inView false when it is scrolled out of sight.
    virtual void PlaceCaret(float x, int y, bool inView) = 0;

    // The picture changed: repaint when the loop gets to it.
    virtual void Invalidate() = 0;
    // A frame is due: the whole view, now where the toolkit can, since a flood keeps the loop
    // busy; at least as soon as the loop gets to it.
    virtual void PaintNow() = 0;
    virtual std::int64_t NowMs() = 0;  // a steady clock
    virtual void StartTimer(TLogTimer timer, int ms) = 0;
    virtual void StopTimer(TLogTimer timer) = 0;
    virtual int DoubleClickMs() = 0;

    // Puts [from, to) of the text on the clipboard (primary: the X selection, where there is
    // one). False when it could not be made, the clipboard then keeps what it had.
    virtual bool PutOnClipboard(const LogStore& store, std::int64_t from, std::int64_t to,
                                bool primary) = 0;

    // For screen readers; nothing by default.
    virtual void SelectionChanged(bool /*caretMoved*/) {}
    virtual void TextAppended(std::int64_t /*from*/) {}
    virtual void TextDropped() {}
};

}  // namespace gui_detail
