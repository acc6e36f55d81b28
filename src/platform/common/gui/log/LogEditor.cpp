#include "gui/log/LogEditor.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "gui/log/LogText.h"
#include "rtl/Cp1251.h"

namespace gui_detail {
namespace {

// The layouts' share of the budget: row starts cost four bytes a row, so this keeps thousands.
constexpr std::size_t kLayoutShareDivisor = 16;
constexpr std::size_t kLayoutShareMost = std::size_t(8) << 20;

// Made at start-up, so showing it under memory pressure allocates nothing.
const std::string kCopyFailed = "Не хватает памяти, чтобы скопировать выделенное; буфер обмена не изменён"_ansi;

}  // namespace

LogEditor::LogEditor(LogSurface& surface, std::size_t budget) : FSurface(surface) {
    SetMemoryBudget(budget);
    MetricsChanged();
}

// ---- the text

void LogEditor::AppendLine(std::string_view entry) {
    const std::int64_t before = FStore.Length();
    const LogStore::TTrim trim = FStore.Append(entry);  // never throws: it drops the oldest
    if (trim) ApplyTrim(trim);
    FSurface.TextAppended(before - trim.Removed + trim.Inserted);
    ScheduleFrame();
}

// Dropped entries moved every position and paragraph by the same amounts.
void LogEditor::ApplyTrim(const LogStore::TTrim& trim) {
    const auto moved = [&](std::int64_t pos) { return pos < trim.Removed ? 0 : pos - trim.Removed + trim.Inserted; };
    FAnchor = moved(FAnchor);
    FCaret = moved(FCaret);
    if (FEnsure >= 0) FEnsure = moved(FEnsure);
    FDragFrom = moved(FDragFrom);
    FDragTo = moved(FDragTo);
    FTop = FTop.Para < trim.RemovedParas ? TRowPos{}
                                         : TRowPos{FTop.Para - trim.RemovedParas + trim.InsertedParas, FTop.Piece, FTop.Row};
    FLayout.Clear();  // kept by paragraph number
    FClampPending = true;
    FSurface.TextDropped();
}

void LogEditor::SetMemoryBudget(std::size_t bytes) {
    const std::size_t layouts = std::min(bytes / kLayoutShareDivisor, kLayoutShareMost);
    FLayout.SetBudget(layouts);
    FStore.SetBudget(bytes - layouts);
}

void LogEditor::OutOfMemory() {
    FLayout.Clear();
    FFramePending = false;
    ScheduleFrame();
}

// ---- caret and selection

void LogEditor::Select(std::int64_t anchor, std::int64_t caret, bool keepGoal) {
    anchor = std::clamp<std::int64_t>(anchor, 0, FStore.Length());
    caret = std::clamp<std::int64_t>(caret, 0, FStore.Length());
    const bool caretMoved = caret != FCaret, changed = caretMoved || anchor != FAnchor;
    FAnchor = anchor;
    FCaret = caret;
    if (!keepGoal) FGoalX = -1;
    FEnsure = caret;
    if (changed) FSurface.SelectionChanged(caretMoved);
}

void LogEditor::SetSelection(std::int64_t anchor, std::int64_t caret) {
    Select(anchor, caret, false);
    Changed();
}

void LogEditor::SetCaretPosition(std::int64_t position) {
    Select(position, position, false);
    ScheduleFrame();
}

void LogEditor::SelectAll() {
    Select(0, FStore.Length(), false);
    FEnsure = -1;
    Changed();
}

void LogEditor::MoveCaret(std::int64_t position, bool extend, bool keepGoal) {
    Select(extend ? FAnchor : position, position, keepGoal);
    Changed();
}

void LogEditor::Copy() {
    if (!HasSelection()) return;
    if (!FSurface.PutOnClipboard(FStore, SelStart(), SelEnd(), false))
    {
        // The user must see it where the copy was asked for: a line on the log's bottom row
        // for a few seconds, or until the next key or click; nothing partial is copied.
        FNotice = kCopyFailed;
        FNoticeUntil = FSurface.NowMs() + kNoticeMs;
        Changed();
    }
}

void LogEditor::SetWordWrap(bool on) {
    if (on == FLayout.WordWrap()) return;
    FLayout.SetWordWrap(on);
    FHScroll = 0;
    FClampPending = true;
    FEnsure = FCaret;
    Changed();
}

// ---- metrics and the view

void LogEditor::MetricsChanged() {
    std::string every(255, ' ');
    for (int c = 1; c < 256; ++c) every[std::size_t(c - 1)] = char(c);
    float measured[255];
    FSurface.MeasureAdvances(every, measured);
    std::array<float, 256> advances{};
    for (int c = 1; c < 256; ++c) advances[std::size_t(c)] = std::max(0.0f, measured[c - 1]);
    advances['\r'] = advances['\n'] = 0;
    FRowHeight = std::max(1, FSurface.RowHeight());
    FLayout.SetMetrics(advances);
    // Room for the continuation mark, which is what tells a peer's lines from the program's.
    FLayout.SetContinuationIndent(std::ceil(2 * advances['0']) + 4);
    FLayout.SetWidth(float(FSurface.ClientWidth() - 2 * kMargin));
    FClampPending = true;
    FEnsure = FCaret;
    Changed();
}

int LogEditor::FullRows() const { return std::max(1, FSurface.ClientHeight() / FRowHeight); }

TRowPos LogEditor::EndTop() { return FLayout.Retreat(FLayout.LastRow(), FullRows() - 1); }

bool LogEditor::CaretInView() {
    const TRowPos row = FLayout.RowOf(FCaret);
    const int full = FullRows();
    return !(row < FTop) && row.Para - FTop.Para <= full && FLayout.RowsBetween(FTop, row, full) <= full;
}

void LogEditor::Resized() {
    // A log that shows its end keeps showing it as the window changes size.
    ResolveView();
    const bool caretInView = CaretInView();
    FLayout.SetWidth(float(FSurface.ClientWidth() - 2 * kMargin));
    FClampPending = true;
    if (caretInView) FEnsure = FCaret;
    Changed();
}

// Brings what is pending into view; called before anything that needs the view's rows.
void LogEditor::ResolveView() {
    FLayout.Tick();
    if (FTop.Para >= FStore.ParaCount()) FTop = TRowPos{FStore.ParaCount() - 1, 0, 0};
    FTop.Piece = std::min(FTop.Piece, FLayout.PieceCount(FTop.Para) - 1);
    FTop.Row = std::min(FTop.Row, FLayout.Rows(FTop.Para, FTop.Piece) - 1);
    if (FClampPending) {
        FClampPending = false;
        const TRowPos endTop = EndTop();
        if (endTop < FTop) FTop = endTop;
    }
    if (FEnsure < 0) return;
    const std::int64_t target = std::min(FEnsure, FStore.Length());
    FEnsure = -1;
    const TRowPos row = FLayout.RowOf(target);
    const int full = FullRows();
    // Every paragraph has a row at least, so a target that many paragraphs down is out of view
    // without laying out those in between.
    if (row < FTop) FTop = row;
    else if (row.Para - FTop.Para >= full || FLayout.RowsBetween(FTop, row, full) >= full)
        FTop = FLayout.Retreat(row, full - 1);
    if (!FLayout.WordWrap()) {
        const float x = FLayout.RowIndent(row) + FLayout.XOf(row, target);
        const float width = float(FSurface.ClientWidth() - 2 * kMargin);
        if (x < FHScroll) FHScroll = x;
        else if (x > FHScroll + width - 1) FHScroll = x - width + 1;
    }
}

// At most one paint per display refresh. A paint that is due happens now, inside the append:
// a flood of hand-overs keeps the loop from ever idling, where timers and paints wait.
void LogEditor::ScheduleFrame() {
    if (FFramePending) return;
    const std::int64_t since = FLastPaint < 0 ? kFrameMs : FSurface.NowMs() - FLastPaint;
    if (since >= kFrameMs) {
        FFramePending = true;
        // The frame a running timer waits for is this one: left running, it would ask for a
        // second paint as soon as this one is on its way.
        if (FFrameTimer) {
            FFrameTimer = false;
            FSurface.StopTimer(TLogTimer::Frame);
        }
        FSurface.PaintNow();
    } else if (!FFrameTimer) {
        FFrameTimer = true;
        FSurface.StartTimer(TLogTimer::Frame, int(kFrameMs - since));
    }
}

void LogEditor::Paint() {
    FLastPaint = FSurface.NowMs();
    FFramePending = false;
    // Any paint is the frame a running timer waits for: one frame per refresh, not two.
    if (FFrameTimer) {
        FFrameTimer = false;
        FSurface.StopTimer(TLogTimer::Frame);
    }
    ResolveView();
    const std::int64_t selFrom = SelStart(), selTo = SelEnd();
    const int height = FSurface.ClientHeight();
    const float left = float(kMargin) - FHScroll;
    TRowPos r = FTop;
    for (int y = 0; y < height; y += FRowHeight) {
        const float indent = FLayout.RowIndent(r);
        if (indent > 0) FSurface.DrawContinuation(left + indent, y);
        float end = 0;
        FLayout.ForEachRun(r, selFrom, selTo, [&](std::int64_t from, std::int64_t to, float x, float w, bool tab) {
            const bool selected = from >= selFrom && to <= selTo && selFrom < selTo;
            const std::string_view bytes = tab ? std::string_view() : FStore.ParaText(r.Para).substr(
                std::size_t(from - FStore.ParaStart(r.Para)), std::size_t(to - from));
            FSurface.DrawRun(left + indent + x, y, bytes, w, selected);
            end = x + w;
        });
        // A selected break shows as a blank's width past the row's end.
        const TSpan span = FLayout.RowSpan(r);
        const std::int64_t textEnd = FLayout.RowTextEnd(r);
        if (span.second > textEnd && selFrom <= textEnd && selTo > textEnd)
            FSurface.DrawRun(left + indent + end, y, {}, std::max(1.0f, float(FRowHeight) / 3), true);
        const TRowPos next = FLayout.Advance(r, 1);
        if (next == r) break;
        r = next;
    }
    if (!FNotice.empty() && FSurface.NowMs() >= FNoticeUntil) FNotice = {};
    if (!FNotice.empty()) {
        const int y = std::max(0, (height / FRowHeight - 1) * FRowHeight);
        FSurface.DrawRun(float(kMargin), y, FNotice, float(FSurface.ClientWidth() - 2 * kMargin), true);
    }
    FLayout.Trim();
    const TCharBox caret = CharacterBox(FCaret);
    FSurface.PlaceCaret(caret.X, int(caret.Y), caret.InView);
}

void LogEditor::OnTimer(TLogTimer timer) {
    if (timer == TLogTimer::Frame) {
        FSurface.StopTimer(TLogTimer::Frame);
        FFrameTimer = false;
        // A timer event already queued when the frame was asked for otherwise.
        if (FFramePending) return;
        FFramePending = true;
        FSurface.PaintNow();
        return;
    }
    const float h = float(FSurface.ClientHeight());
    if (FDrag == TDrag::None || (FMouseY >= 0 && FMouseY < h)) return;
    ScrollRows(FMouseY < 0 ? -1 - std::int64_t(-FMouseY) / FRowHeight : 1 + std::int64_t(FMouseY - h) / FRowHeight);
    DragTo(FMouseX, FMouseY < 0 ? 0 : h - 1);
}

void LogEditor::ScrollRows(std::int64_t n) {
    ResolveView();
    if (n > 0) FTop = std::min(FLayout.Advance(FTop, n), std::max(FTop, EndTop()));
    else if (n < 0) FTop = FLayout.Retreat(FTop, -n);
    Changed();
}

void LogEditor::ScrollToPara(std::int64_t para) {
    ResolveView();
    FTop = TRowPos{std::clamp<std::int64_t>(para, 0, FStore.ParaCount() - 1), 0, 0};
    FClampPending = true;
    Changed();
}

void LogEditor::Wheel(double rows) {
    FWheelRows += rows;
    const std::int64_t n = std::int64_t(FWheelRows);
    FWheelRows -= double(n);
    if (n != 0) ScrollRows(n);
}

void LogEditor::ScrollHorizontally(float pixels) {
    if (FLayout.WordWrap()) return;
    FHScroll = std::max(0.0f, FHScroll + pixels);
    Changed();
}

void LogEditor::ScrollTo(std::int64_t position) {
    FEnsure = std::clamp<std::int64_t>(position, 0, FStore.Length());
    Changed();
}

// ---- positions

TRowPos LogEditor::RowAtY(float y) {
    ResolveView();
    const std::int64_t index = std::int64_t(std::floor(y / float(FRowHeight)));
    return index >= 0 ? FLayout.Advance(FTop, index) : FLayout.Retreat(FTop, -index);
}

std::int64_t LogEditor::PositionAt(float x, float y) {
    const TRowPos r = RowAtY(y);
    return FLayout.PositionAt(r, x - float(kMargin) + FHScroll - FLayout.RowIndent(r), false);
}

std::int64_t LogEditor::CharacterAt(float x, float y) {
    const TRowPos r = RowAtY(y);
    return FLayout.PositionAt(r, x - float(kMargin) + FHScroll - FLayout.RowIndent(r), true);
}

TCharBox LogEditor::CharacterBox(std::int64_t position) {
    const std::int64_t pos = std::clamp<std::int64_t>(position, 0, FStore.Length());
    ResolveView();
    const TRowPos r = FLayout.RowOf(pos);
    const int full = FullRows();
    const std::int64_t down = r < FTop ? -1 : FLayout.RowsBetween(FTop, r, full + 1);
    TCharBox box;
    box.InView = down >= 0 && down <= full;
    if (!box.InView) return box;
    box.X = float(kMargin) - FHScroll + FLayout.RowIndent(r) + FLayout.XOf(r, pos);
    box.Y = float(down * FRowHeight);
    box.Width = std::max(1.0f, FLayout.AdvanceAt(r, pos));
    box.Height = float(FRowHeight);
    return box;
}

std::vector<TSpan> LogEditor::VisibleRows() {
    ResolveView();
    std::vector<TSpan> rows;
    TRowPos r = FTop;
    for (int y = 0; y < FSurface.ClientHeight(); y += FRowHeight) {
        rows.push_back(FLayout.RowSpan(r));
        const TRowPos next = FLayout.Advance(r, 1);
        if (next == r) break;
        r = next;
    }
    return rows;
}

bool LogEditor::RowIsSetOff(std::int64_t position) {
    ResolveView();
    return FLayout.RowIndent(FLayout.RowOf(std::clamp<std::int64_t>(position, 0, FStore.Length()))) > 0;
}

std::string LogEditor::ShownText(std::string_view mark) {
    ResolveView();
    std::string out;
    TRowPos r = FTop;
    for (int y = 0; y < FSurface.ClientHeight(); y += FRowHeight) {
        if (FLayout.RowIndent(r) > 0) out.append(mark);
        const TSpan span = FLayout.RowSpan(r);
        FStore.Read(span.first, FLayout.RowTextEnd(r), [&](const char* p, std::size_t n) { out.append(p, n); });
        out.append("\r\n");
        const TRowPos next = FLayout.Advance(r, 1);
        if (next == r) break;
        r = next;
    }
    return out;
}

std::string_view LogEditor::ReadMarkOf(TSpan row) {
    return row.second > row.first && RowIsSetOff(row.first) ? kReadMark : std::string_view();
}

std::int64_t LogEditor::ReadLength() const {
    std::int64_t marks = 0;
    FLayout.ForEachRow([&](std::string_view, bool setOff) { marks += setOff; });
    return GetTextLen() + marks * std::int64_t(kReadMark.size());
}

std::string LogEditor::TextAsRead() const {
    std::string out;
    out.reserve(std::size_t(ReadLength()));
    ReadAloud([&](const char* p, std::size_t n) { out.append(p, n); });
    return out;
}

TSpan LogEditor::WordAt(std::int64_t position) const {
    return log_text::WordAt(FStore, std::clamp<std::int64_t>(position, 0, FStore.Length()));
}

TSpan LogEditor::RowAt(std::int64_t position) {
    ResolveView();
    return FLayout.RowSpan(FLayout.RowOf(std::clamp<std::int64_t>(position, 0, FStore.Length())));
}

TSpan LogEditor::ParaAt(std::int64_t position) const {
    const std::int64_t p = FStore.ParaOf(std::clamp<std::int64_t>(position, 0, FStore.Length()));
    return {FStore.ParaStart(p), FStore.ParaNext(p)};
}

float LogEditor::CaretX() {
    const TRowPos r = FLayout.RowOf(FCaret);
    return FLayout.RowIndent(r) + FLayout.XOf(r, FCaret);
}

std::int64_t LogEditor::PositionInRow(TRowPos r, float x) {
    return FLayout.PositionAt(r, x - FLayout.RowIndent(r), false);
}

// ---- commands

void LogEditor::MoveRows(std::int64_t n, bool extend) {
    ResolveView();
    if (FGoalX < 0) FGoalX = CaretX();
    const TRowPos from = FLayout.RowOf(FCaret);
    const TRowPos to = n > 0 ? FLayout.Advance(from, n) : FLayout.Retreat(from, -n);
    if (to == from) return;
    MoveCaret(PositionInRow(to, FGoalX), extend, true);
}

void LogEditor::MovePage(std::int64_t direction, bool extend) {
    const std::int64_t n = direction * std::max(1, FullRows() - 1);
    ResolveView();
    if (FGoalX < 0) FGoalX = CaretX();
    // The view moves by a page and the caret with it, as far as the text goes.
    ScrollRows(n);
    const TRowPos from = FLayout.RowOf(FCaret);
    MoveCaret(PositionInRow(n > 0 ? FLayout.Advance(from, n) : FLayout.Retreat(from, -n), FGoalX), extend, true);
}

std::int64_t LogEditor::RowHome() {
    ResolveView();
    return FLayout.RowSpan(FLayout.RowOf(FCaret)).first;
}

std::int64_t LogEditor::RowEnd() {
    ResolveView();
    const TRowPos r = FLayout.RowOf(FCaret);
    const std::int64_t start = FLayout.RowSpan(r).first;
    std::int64_t end = FLayout.RowTextEnd(r);
    if (r.Row + 1 >= FLayout.Rows(r.Para, r.Piece) && r.Piece + 1 >= FLayout.PieceCount(r.Para)) return end;
    // A wrapped row's end is the next row's start: stop before its hanging blanks, so the
    // caret stays on this row.
    const std::string_view text = FStore.ParaText(r.Para);
    const std::int64_t paraStart = FStore.ParaStart(r.Para);
    while (end > start && IsBlank(text[std::size_t(end - 1 - paraStart)])) --end;
    return end;
}

bool LogEditor::KeyDown(TLogKey key, unsigned modifiers) {
    const TLogBinding b = LookUpKey(key, modifiers);
    if (b.Command != TLogCommand::None) FNotice = {};
    switch (b.Command) {
    case TLogCommand::None: return false;
    case TLogCommand::CharLeft: MoveCaret(log_text::CharLeft(FStore, FCaret), b.Extend); break;
    case TLogCommand::CharRight: MoveCaret(log_text::CharRight(FStore, FCaret), b.Extend); break;
    case TLogCommand::WordLeft: MoveCaret(log_text::WordLeft(FStore, FCaret), b.Extend); break;
    case TLogCommand::WordRight: MoveCaret(log_text::WordRight(FStore, FCaret), b.Extend); break;
    case TLogCommand::RowUp: MoveRows(-1, b.Extend); break;
    case TLogCommand::RowDown: MoveRows(1, b.Extend); break;
    case TLogCommand::PageUp: MovePage(-1, b.Extend); break;
    case TLogCommand::PageDown: MovePage(1, b.Extend); break;
    case TLogCommand::RowHome: MoveCaret(RowHome(), b.Extend); break;
    case TLogCommand::RowEnd: MoveCaret(RowEnd(), b.Extend); break;
    case TLogCommand::TextStart: MoveCaret(0, b.Extend); break;
    case TLogCommand::TextEnd: MoveCaret(FStore.Length(), b.Extend); break;
    case TLogCommand::ScrollUp: ScrollRows(-1); break;
    case TLogCommand::ScrollDown: ScrollRows(1); break;
    case TLogCommand::Copy: Copy(); break;
    case TLogCommand::SelectAll: SelectAll(); break;
    }
    return true;
}

// A double or triple click selects its word or paragraph, and a drag from it extends by whole units.
void LogEditor::SelectUnit(TDrag unit, TSpan span) {
    FDrag = unit;
    FDragFrom = span.first;
    FDragTo = span.second;
    Select(span.first, span.second, false);
    Changed();
}

void LogEditor::MouseDown(float x, float y, bool shift, bool doubleClick) {
    FNotice = {};
    FMouseX = x;
    FMouseY = y;
    const std::int64_t now = FSurface.NowMs();
    if (doubleClick) {
        const TSpan word = WordAt(CharacterAt(x, y));
        FDoubleClickAt = now;
        FDoubleClickPos = word.first;
        SelectUnit(TDrag::Words, word);
        return;
    }
    const std::int64_t pos = PositionAt(x, y);
    // A third click soon after a double-click on the same word takes its paragraph.
    if (FDoubleClickAt >= 0 && now - FDoubleClickAt <= FSurface.DoubleClickMs() &&
        WordAt(CharacterAt(x, y)).first == FDoubleClickPos) {
        FDoubleClickAt = -1;
        const TSpan para = ParaAt(pos);
        SelectUnit(TDrag::Paras, para);
        return;
    }
    FDoubleClickAt = -1;
    FDrag = TDrag::Chars;
    MoveCaret(pos, shift);
}

void LogEditor::DragTo(float x, float y) {
    const std::int64_t pos = PositionAt(x, y);
    if (FDrag == TDrag::Chars) {
        MoveCaret(pos, true);
        return;
    }
    const TSpan unit = FDrag == TDrag::Words ? WordAt(pos) : ParaAt(pos);
    if (pos < FDragFrom) Select(FDragTo, unit.first, false);
    else Select(FDragFrom, std::max(unit.second, FDragTo), false);
    Changed();
}

void LogEditor::MouseMove(float x, float y) {
    if (FDrag == TDrag::None) return;
    FMouseX = x;
    FMouseY = y;
    const bool outside = y < 0 || y >= float(FSurface.ClientHeight());
    if (outside && !FDragTimer) FSurface.StartTimer(TLogTimer::Drag, kDragScrollMs);
    if (!outside && FDragTimer) FSurface.StopTimer(TLogTimer::Drag);
    FDragTimer = outside;
    DragTo(x, y);
}

void LogEditor::MouseUp() {
    if (FDrag == TDrag::None) return;
    FDrag = TDrag::None;
    if (FDragTimer) FSurface.StopTimer(TLogTimer::Drag);
    FDragTimer = false;
    if (HasSelection()) FSurface.PutOnClipboard(FStore, SelStart(), SelEnd(), true);
}

}  // namespace gui_detail
