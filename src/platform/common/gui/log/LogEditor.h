// The log control without a toolkit: the text, the caret and selection, the rows on screen,
// what keys, mouse and wheel do, repaint pacing and the memory budget. A back end hands it a
// surface, forwards its events, and paints by calling Paint from its own paint handler.
//
// Vocabulary: the text is the entries, each followed by its own CR LF; a position is a byte
// offset into it. A line ends at CR LF, as an edit control's line list counts them (the
// memo's Lines). A paragraph ends at any break: CR LF, a lone CR or a lone LF, since peers
// such as netcat end their texts with "\n". A row is what one screen line shows of a
// paragraph. Only the picture splits at lone breaks; the text and every position stay bytes.
//
// Scrolling is by whole rows from a top row, and only pieces reached from it are laid out, so
// an append, a page or a jump to either end costs a screenful of layout however long the log.
//
// Memory: a bad_alloc from a layout leaves the editor as it was; the back end calls
// OutOfMemory and the layouts go. Append never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/log/LogKeys.h"
#include "gui/log/LogLayout.h"
#include "gui/log/LogStore.h"
#include "gui/log/LogSurface.h"
#include "rtl/Cp1251.h"

namespace gui_detail {

struct TCharBox {
    float X = 0, Y = 0, Width = 0, Height = 0;
    bool InView = false;
};

class LogEditor {
public:
    static constexpr int kMargin = 2;    // pixels between the frame and the text
    static constexpr int kFrameMs = 16;  // one repaint per display refresh at most
    static constexpr int kDragScrollMs = 50;
    static constexpr int kNoticeMs = 5000;

    LogEditor(LogSurface& surface, std::size_t budget);
    LogEditor(const LogEditor&) = delete;
    LogEditor& operator=(const LogEditor&) = delete;

    // ---- the text
    // Appends one entry and its own CR LF; lays nothing out and paints at the frame rate.
    void AppendLine(std::string_view entry);
    std::int64_t GetTextLen() const { return FStore.Length(); }
    std::int64_t LineCount() const { return FStore.LineCount(); }
    std::string Line(std::int64_t index) const { return FStore.Line(index); }
    std::string Text() const { return FStore.Text(); }
    const LogStore& Store() const { return FStore; }

    // ---- caret and selection
    std::int64_t CaretPosition() const { return FCaret; }
    std::int64_t SelStart() const { return std::min(FAnchor, FCaret); }
    std::int64_t SelEnd() const { return std::max(FAnchor, FCaret); }
    std::int64_t SelLength() const { return SelEnd() - SelStart(); }
    bool HasSelection() const { return FAnchor != FCaret; }
    // Both clamped to the text; the caret is brought into view.
    void SetSelection(std::int64_t anchor, std::int64_t caret);
    void SetCaretPosition(std::int64_t position);  // an empty selection
    void SelectAll();                              // leaves the view where it is
    // A copy that memory cannot hold leaves the clipboard as it was and says so in the log.
    void Copy();

    void SetWordWrap(bool on);
    bool WordWrap() const { return FLayout.WordWrap(); }
    void SetMemoryBudget(std::size_t bytes);
    std::size_t StoredBytes() const { return FStore.AllocatedBytes() + FLayout.HeldBytes(); }

    // ---- from the back end
    void MetricsChanged();  // font or density: measures again
    void Resized();
    void Paint();
    void OnTimer(TLogTimer timer);
    bool KeyDown(TLogKey key, unsigned modifiers);  // false: not the log's key
    void MouseDown(float x, float y, bool shift, bool doubleClick);
    void MouseMove(float x, float y);
    void MouseUp();
    void Wheel(double rows);          // positive scrolls towards the end
    void ScrollHorizontally(float pixels);  // without word wrap only
    void ScrollToPara(std::int64_t para);   // a scroll bar's thumb
    void OutOfMemory();

    // ---- what accessibility, scroll bars and tests ask
    std::int64_t ParaCount() const { return FStore.ParaCount(); }
    std::int64_t TopPara() const { return FTop.Para; }
    int FullRows() const;
    std::vector<TSpan> VisibleRows();
    TSpan WordAt(std::int64_t position) const;
    TSpan RowAt(std::int64_t position);
    TSpan ParaAt(std::int64_t position) const;
    TCharBox CharacterBox(std::int64_t position);
    std::int64_t CharacterAt(float x, float y);
    std::int64_t PositionAt(float x, float y);
    void ScrollTo(std::int64_t position);
    // Whether the row that holds position continues an entry, and so is set off on screen.
    bool RowIsSetOff(std::int64_t position);
    // The rows on screen as a reader sees them: a continuation row starts with mark.
    std::string ShownText(std::string_view mark);

    // ---- the text as a screen reader reads it, on every back end
    // Said before each row that continues an entry, as the screen sets it off, so that a
    // peer's line break or a run of blanks never reads like the start of one of our lines.
    static constexpr std::string_view kReadMark = "… "_ansi_sv;
    // What is said before the row with these positions: kReadMark for a row that continues an
    // entry and holds anything, else nothing.
    std::string_view ReadMarkOf(TSpan row);
    // The whole text as read: the bytes, with the mark before each row that continues an
    // entry. Each of these lays out the whole log afresh (time in proportion to its size,
    // nothing kept, nothing changed), so the two agree while the log does not change.
    std::int64_t ReadLength() const;
    // Calls sink(const char*, std::size_t) for its stretches in order.
    template <class Sink>
    void ReadAloud(Sink&& sink) const {
        FLayout.ForEachRow([&](std::string_view bytes, bool setOff) {
            if (setOff) sink(kReadMark.data(), kReadMark.size());
            sink(bytes.data(), bytes.size());
        });
    }
    std::string TextAsRead() const;  // in one string; throws bad_alloc
    float ContinuationIndent() const { return FLayout.ContinuationIndent(); }
    std::size_t LayoutsKept() const { return FLayout.LayoutsKept(); }
    std::size_t BytesLaidOut() const { return FLayout.BytesLaidOut(); }

private:
    enum class TDrag { None, Chars, Words, Paras };

    void SelectUnit(TDrag unit, TSpan span);

    void ResolveView();
    void ScheduleFrame();
    void Changed() { FSurface.Invalidate(); }
    void Select(std::int64_t anchor, std::int64_t caret, bool keepGoal);
    void MoveCaret(std::int64_t position, bool extend, bool keepGoal = false);
    void ScrollRows(std::int64_t n);
    void MoveRows(std::int64_t n, bool extend);
    void MovePage(std::int64_t direction, bool extend);
    float CaretX();
    std::int64_t PositionInRow(TRowPos row, float x);
    std::int64_t RowHome();
    std::int64_t RowEnd();
    TRowPos RowAtY(float y);
    TRowPos EndTop();
    void DragTo(float x, float y);
    void ApplyTrim(const LogStore::TTrim& trim);
    bool CaretInView();

    LogSurface& FSurface;
    LogStore FStore;
    LogLayout FLayout{FStore};
    int FRowHeight = 1;

    std::int64_t FAnchor = 0, FCaret = 0;
    float FGoalX = -1;  // kept over a run of vertical moves
    TRowPos FTop;
    std::int64_t FEnsure = -1;  // a position to bring into view before the next paint
    bool FClampPending = false;  // the end may have moved up past the bottom
    float FHScroll = 0;          // without word wrap only

    std::int64_t FLastPaint = -1;
    bool FFramePending = false, FFrameTimer = false;

    TDrag FDrag = TDrag::None;
    bool FDragTimer = false;
    float FMouseX = 0, FMouseY = 0;
    std::int64_t FDragFrom = 0, FDragTo = 0;  // the word or paragraph the drag started on
    std::int64_t FDoubleClickAt = -1, FDoubleClickPos = -1;
    double FWheelRows = 0;
    std::string_view FNotice;  // what could not be done, shown for a while on the bottom row
    std::int64_t FNoticeUntil = 0;
};

}  // namespace gui_detail
