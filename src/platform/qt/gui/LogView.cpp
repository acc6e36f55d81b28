/*
 * Connects a text editor object to Qt: LogView turns widget events into calls on the LogEditor it
 * owns, and the nested Impl is the surface the editor calls back for measuring, drawing, timers,
 * the clipboard and notices. A repaint runs from paintEvent into the editor's Paint and back out
 * through Impl's drawing calls, which share the painter and font kept there. Text is held as one
 * byte per character, so text positions, byte counts and QChar counts are the same number. Running
 * out of memory while an event is handled is caught at the event entry points, where the editor is
 * told to give memory up.
 */
#include "LogView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWheelEvent>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <new>
#include <optional>
#include <unordered_map>

#include "gui/log/LogEditor.h"
#include "rtl/Cp1251.h"
#include "sysmem/ControlGroups.h"

#include "CaretBlink.h"
#include "LogViewAccessible.h"
#include "Text.h"

namespace {

// The log's share of memory: a quarter of what the process may use, which is the machine's
// memory, or less when an address-space limit or the control group says so. An address-space
// limit counts every mapping, and Qt, its libraries and its threads' reserved stacks and heaps
// take most of a small one before the first line arrives: what counts is what is left.
std::size_t DefaultBudget() {
    // Starts as "no limit", so each source that can be read only lowers it and one that fails
    // changes nothing.
    std::uint64_t limit = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) limit = std::uint64_t(pages) * std::uint64_t(pageSize);
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        std::uint64_t mapped = 0;
        // The first number in statm is the whole mapped size in pages. If it can't be read, mapped
        // stays 0 and the full address-space limit counts.
        std::ifstream statm("/proc/self/statm");
        if (statm >> mapped && pageSize > 0) mapped *= std::uint64_t(pageSize);
        // With a 1024 MiB limit and 700 MiB mapped, 324 MiB are left and the budget below is 81
        // MiB. The comparison keeps the unsigned subtraction from wrapping when more is mapped
        // than the limit allows.
        limit = std::min<std::uint64_t>(limit, space.rlim_cur > mapped ? space.rlim_cur - mapped : 0);
    }
    limit = std::min(limit, sysmem::ControlGroupMemoryLimit());
    // SIZE_MAX matters where size_t is 32 bits: a larger quarter would otherwise be cut to its low
    // bits.
    return std::size_t(std::min<std::uint64_t>(limit / 4, SIZE_MAX));
}

// Text positions are 64-bit, but Qt's accessibility events and scroll bars take int. Position
// 3,000,000,000 becomes 2,147,483,647 instead of wrapping to a negative one.
int ClampToInt(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX)); }

// A key without a counterpart gives nullopt, and the callers then leave it to Qt without asking
// the editor.
std::optional<gui_detail::TLogKey> LogKeyOf(int key) {
    using gui_detail::TLogKey;
    switch (key) {
    case Qt::Key_Left: return TLogKey::Left;
    case Qt::Key_Right: return TLogKey::Right;
    case Qt::Key_Up: return TLogKey::Up;
    case Qt::Key_Down: return TLogKey::Down;
    case Qt::Key_PageUp: return TLogKey::PageUp;
    case Qt::Key_PageDown: return TLogKey::PageDown;
    case Qt::Key_Home: return TLogKey::Home;
    case Qt::Key_End: return TLogKey::End;
    case Qt::Key_Insert: return TLogKey::Insert;
    case Qt::Key_A: return TLogKey::A;
    case Qt::Key_C: return TLogKey::C;
    default: return std::nullopt;
    }
}

// Other modifiers are dropped, among them the keypad flag, so an arrow on the keypad acts like the
// plain one.
unsigned LogModifiersOf(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? gui_detail::kLogShift : 0u) | (m & Qt::ControlModifier ? gui_detail::kLogCtrl : 0u) |
           (m & Qt::AltModifier ? gui_detail::kLogAlt : 0u);
}

// Offered as UTF-8 bytes, which the X clipboard hands out as they are; a text set as a QString
// would be converted for each request, inside Qt's event handling, where a failure aborts.
bool PutUtf8OnClipboard(const gui_detail::LogStore& store, std::int64_t from, std::int64_t to, QClipboard::Mode mode) {
    // Two passes over the same range: the first adds up the encoded size, the second writes into a
    // buffer of exactly that size, so both must see the same text. A Cyrillic letter is one byte
    // in 1251 and two in UTF-8: two of them with CR LF are 4 bytes in the store and 6 here.
    try {
        std::size_t size = 0;
        store.Read(from, to, [&](const char* p, std::size_t n) { size += gui_detail::Utf8Size({p, n}); });
        QByteArray utf8(qsizetype(size), Qt::Uninitialized);
        char* at = utf8.data();
        store.Read(from, to, [&](const char* p, std::size_t n) { at = gui_detail::EncodeUtf8Into(at, {p, n}); });
        auto data = std::make_unique<QMimeData>();
        data->setData(QStringLiteral("text/plain"), utf8);
        // The clipboard takes ownership of the data. Releasing it only in this call means that a
        // failure in an earlier step still frees it.
        QGuiApplication::clipboard()->setMimeData(data.release(), mode);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

struct LogView::Impl final : gui_detail::LogSurface {
    explicit Impl(LogView* view) : q(view) { clock.start(); }

    LogView* q;
    QFont font;  // the widget's, unshaped, so glyphs land where the advances say
    // paintEvent points this at its local painter before it calls the editor's Paint. The drawing
    // calls use it without a check, so they may run only from there.
    QPainter* painter = nullptr;  // while painting
    static constexpr std::size_t kRunsKept = 256;  // a few screens' worth of rows
    // Keyed by the raw bytes of the run. The font is not in the key, so a font change must empty
    // the map; the colour isn't needed there, as it comes from the painter's pen and selected and
    // plain text can share an entry.
    std::unordered_map<std::string, QStaticText> runs;
    QElapsedTimer clock;
    // The editor starts and stops the frame and drag timers; soonTimer belongs to PaintNow alone.
    QTimer frameTimer, dragTimer, soonTimer;
    gui_detail::CaretBlink blink{[this] { q->viewport()->update(); }};
    QAction* copyAction = nullptr;
    QAction* selectAllAction = nullptr;
    // Declared last, so it is destroyed first, while the timers and the other members it reaches
    // through this surface still exist.
    std::unique_ptr<gui_detail::LogEditor> editor;

    void ResetFont() {
        // The prepared glyphs belong to the old font. Kerning and shaping are turned off because
        // widths are measured one character at a time, and either could move glyphs away from the
        // sum of those widths.
        runs.clear();
        font = q->font();
        font.setKerning(false);
        font.setStyleStrategy(QFont::PreferNoShaping);
    }

    // Fills one advance per byte, so the array must have room for run.size() values. The cast to
    // unsigned char matters where char is signed: byte 0xC0 would otherwise arrive as -64.
    void MeasureAdvances(std::string_view run, float* advances) override {
        const QFontMetricsF fm(font, q->viewport());
        for (std::size_t i = 0; i < run.size(); ++i)
            advances[i] = float(fm.horizontalAdvance(QChar(cp1251::ToUnicode(static_cast<unsigned char>(run[i])))));
    }
    // Rounded up to whole pixels, so a font 16.3 high gets rows of 17. It is at least 1 because
    // wheelEvent divides by it.
    int RowHeight() override { return std::max(1, int(std::ceil(QFontMetricsF(font, q->viewport()).height()))); }
    int ClientWidth() override { return q->viewport()->width(); }
    int ClientHeight() override { return q->viewport()->height(); }

    // The highlight goes down first, or it would cover the text. An empty run still gets its
    // highlight, width pixels wide, before the early return.
    void DrawRun(float x, int y, std::string_view run, float width, bool selected) override {
        const QPalette& palette = q->palette();
        if (selected)
            painter->fillRect(QRectF(x, y, width, RowHeight()), palette.brush(QPalette::Highlight));
        if (run.empty()) return;
        painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // Static text is placed by its top left corner, not its baseline, so y is the top of the
        // row for both the highlight and the glyphs.
        painter->drawStaticText(QPointF(x, y), Prepared(run));
    }
    // The glyphs of the runs painted lately: a frame drawn again must not shape its text again.
    const QStaticText& Prepared(std::string_view run) {
        auto it = runs.find(std::string(run));
        if (it != runs.end()) return it->second;
        // A full cache is emptied whole, since no order of use is kept; the runs still on screen
        // are prepared again as they are drawn. The returned reference may therefore be dead after
        // the next call.
        if (runs.size() >= kRunsKept) runs.clear();
        QStaticText text(gui_detail::ToQt(run));
        // By default QStaticText guesses the format, and a log line that looks like markup would
        // be drawn as rich text.
        text.setTextFormat(Qt::PlainText);
        text.setPerformanceHint(QStaticText::AggressiveCaching);
        // Must be the font paintEvent gives the painter: drawing with another would lay the text
        // out again and waste this step.
        text.prepare(QTransform(), font);
        return runs.emplace(std::string(run), std::move(text)).first->second;
    }
    void DrawContinuation(float x, int y) override {
        // A thin bar left of the text, 2 pixels short of the row at top and bottom: 13 high in a
        // row of 17. In very low rows it keeps a height of 1.
        const int h = RowHeight();
        painter->fillRect(QRectF(x - 4, y + 2, 1.5, std::max(1, h - 4)), q->palette().brush(QPalette::Mid));
    }
    void PlaceCaret(float x, int y, bool inView) override {
        if (inView && q->hasFocus() && blink.Shown())
            painter->fillRect(QRectF(x, y, 1, RowHeight()), q->palette().brush(QPalette::Text));
    }

    void Invalidate() override { q->viewport()->update(); }
    // Asking Qt for an update costs tens of microseconds the first time after a paint; a zero
    // timer moves that out of the append, which a flood of hand-overs calls back to back.
    void PaintNow() override {
        // While the timer is pending further calls do nothing, so all the appends made before the
        // event loop runs again share one update.
        if (!soonTimer.isActive()) soonTimer.start(0);
    }
    // Time since this object was made, so only differences between two readings mean anything.
    std::int64_t NowMs() override { return clock.elapsed(); }
    void StartTimer(gui_detail::TLogTimer timer, int ms) override {
        (timer == gui_detail::TLogTimer::Frame ? frameTimer : dragTimer).start(ms);
    }
    void StopTimer(gui_detail::TLogTimer timer) override {
        (timer == gui_detail::TLogTimer::Frame ? frameTimer : dragTimer).stop();
    }
    int DoubleClickMs() override { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }

    bool PutOnClipboard(const gui_detail::LogStore& store, std::int64_t from, std::int64_t to, bool primary) override {
        // Without a primary selection there is nothing to fill, which counts as success; false is
        // kept for running out of memory.
        if (primary && !QGuiApplication::clipboard()->supportsSelection()) return true;
        return PutUtf8OnClipboard(store, from, to, primary ? QClipboard::Selection : QClipboard::Clipboard);
    }

    void SelectionChanged(bool caretMoved) override {
        RestartBlink();
        if (copyAction) copyAction->setEnabled(editor->HasSelection());
        // Leaves before the events are built, so selecting costs nothing extra when no assistive
        // tool is listening.
        if (!QAccessible::isActive()) return;
        if (caretMoved) {
            QAccessibleTextCursorEvent event(q, ClampToInt(editor->CaretPosition()));
            QAccessible::updateAccessibility(&event);
        }
        QAccessibleTextSelectionEvent event(q, ClampToInt(editor->SelStart()), ClampToInt(editor->SelEnd()));
        QAccessible::updateAccessibility(&event);
    }
    void TextAppended(std::int64_t from) override {
        if (!QAccessible::isActive()) return;
        // The entry is already in the log at this point, and decoding it takes two bytes per
        // character. A failure here must not reach the code that appended it.
        try {
            QAccessibleTextInsertEvent event(q, ClampToInt(from), q->TextRange(from, editor->GetTextLen()));
            QAccessible::updateAccessibility(&event);
        } catch (const std::bad_alloc&) {
            // Screen readers miss this entry's text; the log itself has it.
        }
    }
    void TextDropped() override {
        // Dropped text can take the selection with it and shifts the positions of what remains, so
        // the action is set again and the caret position is announced anew.
        if (copyAction) copyAction->setEnabled(editor->HasSelection());
        if (!QAccessible::isActive()) return;
        // FIXME: tell screen readers what text went, without decoding all of it.
        QAccessibleTextCursorEvent event(q, ClampToInt(editor->CaretPosition()));
        QAccessible::updateAccessibility(&event);
    }

    void RestartBlink() { blink.Restart(q->hasFocus()); }
};

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>(this)) {
    // A static initialiser runs once in the process, however many views are created.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LogViewAccessible::Factory);
        return true;
    }();
    (void)factoryInstalled;

    // Both bars start hidden; paintEvent fills in the vertical one only after its policy has been
    // changed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);

    d->soonTimer.setSingleShot(true);
    connect(&d->soonTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    d->frameTimer.setSingleShot(true);
    // Qt's default coarse timers may be off by about 5%, which would make frames uneven.
    d->frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->frameTimer, &QTimer::timeout, this, [this] { d->editor->OnTimer(gui_detail::TLogTimer::Frame); });
    connect(&d->dragTimer, &QTimer::timeout, this, [this] {
        // The timeout is delivered to the timer object, not to this widget, so the handler in
        // event() doesn't cover it and the exception must be caught here.
        try {
            d->editor->OnTimer(gui_detail::TLogTimer::Drag);
        } catch (const std::bad_alloc&) {
            d->editor->OutOfMemory();
        }
    });

    d->copyAction = new QAction(QStringLiteral("&Копировать"), this);
    d->copyAction->setEnabled(false);
    connect(d->copyAction, &QAction::triggered, this, [this] { Copy(); });
    d->selectAllAction = new QAction(QStringLiteral("Выделить &все"), this);
    connect(d->selectAllAction, &QAction::triggered, this, [this] { SelectAll(); });

    // The font must be ready before the editor exists, since whatever the editor measures goes
    // through it.
    d->ResetFont();
    d->editor = std::make_unique<gui_detail::LogEditor>(*d, DefaultBudget());
}

LogView::~LogView() = default;

// The reference is to the view's own editor and is good only as long as the view lives.
gui_detail::LogEditor& LogView::Editor() const { return *d->editor; }

void LogView::AppendLine(std::string_view entry) { d->editor->AppendLine(entry); }
std::int64_t LogView::GetTextLen() const { return d->editor->GetTextLen(); }
std::int64_t LogView::LineCount() const { return d->editor->LineCount(); }
std::string LogView::Line(std::int64_t index) const { return d->editor->Line(index); }
std::string LogView::Text() const { return d->editor->Text(); }
std::int64_t LogView::CaretPosition() const { return d->editor->CaretPosition(); }
std::int64_t LogView::SelStart() const { return d->editor->SelStart(); }
std::int64_t LogView::SelLength() const { return d->editor->SelLength(); }
void LogView::SetCaretPosition(std::int64_t position) { d->editor->SetCaretPosition(position); }
void LogView::SelectAll() { d->editor->SelectAll(); }
QString LogView::SelectedText() const { return TextRange(d->editor->SelStart(), d->editor->SelEnd()); }
void LogView::Copy() const { d->editor->Copy(); }
void LogView::SetWordWrap(bool on) { d->editor->SetWordWrap(on); }
bool LogView::WordWrap() const { return d->editor->WordWrap(); }

QString LogView::TextRange(std::int64_t from, std::int64_t to) const {
    const std::int64_t length = d->editor->GetTextLen();
    // The start is clamped first and the end then against it, so a reversed or outlying range
    // gives an empty string, never a negative length. In a text of 10, (12, 5) becomes (10, 10).
    from = std::clamp<std::int64_t>(from, 0, length);
    to = std::clamp<std::int64_t>(to, from, length);
    QString out(qsizetype(to - from), Qt::Uninitialized);
    QChar* at = out.data();
    d->editor->Store().Read(from, to, [&](const char* p, std::size_t n) {
        gui_detail::DecodeInto(at, std::string_view(p, n));
        // The store may hand the range over in several pieces, and each one continues where the
        // last ended.
        at += n;
    });
    return out;
}

void LogView::SetSelection(std::int64_t anchor, std::int64_t caret) { d->editor->SetSelection(anchor, caret); }
LogView::Span LogView::WordAt(std::int64_t position) const { return d->editor->WordAt(position); }
LogView::Span LogView::RowAt(std::int64_t position) const { return d->editor->RowAt(position); }
LogView::Span LogView::ParagraphAt(std::int64_t position) const { return d->editor->ParaAt(position); }
void LogView::ScrollTo(std::int64_t position) { d->editor->ScrollTo(position); }
bool LogView::CaretBlinking() const { return d->blink.Blinking(); }

LogView::Span LogView::SentenceAt(std::int64_t position) const {
    // Sentences are looked for inside one paragraph only, which keeps the decoded text short. In a
    // paragraph "Hi. Go." starting at 100, position 105 has index 5; the boundaries around it are
    // 4 and 7, so the result is {104, 107}.
    const auto [start, next] = d->editor->ParaAt(position);
    const std::int64_t pos = std::clamp<std::int64_t>(position, 0, d->editor->GetTextLen());
    const std::int64_t end = d->editor->Store().ParaEnd(d->editor->Store().ParaOf(pos));
    // A position past the paragraph's last character lies in its line break, which is returned as
    // a span of its own.
    if (pos >= end) return {end, next};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, TextRange(start, end));
    const int index = int(pos - start);
    finder.setPosition(index);
    // On a boundary the sentence starts right there; stepping back from it would give the sentence
    // before.
    const int from = finder.isAtBoundary() ? index : std::max(0, int(finder.toPreviousBoundary()));
    // Stepping back moved the finder, so it is put back before looking forward.
    finder.setPosition(index);
    int to = int(finder.toNextBoundary());
    // The finder gives -1 when no boundary follows; the sentence then runs to the end of the
    // paragraph.
    if (to < 0) to = int(end - start);
    return {start + from, start + to};
}

QRect LogView::CharacterRect(std::int64_t position) const {
    const gui_detail::TCharBox box = d->editor->CharacterBox(position);
    if (!box.InView) return QRect();
    // Rounds outward so that the whole character is covered: x 10.4 with width 7.2 becomes 10 with
    // width 8.
    return QRectF(box.X, box.Y, box.Width, box.Height).toAlignedRect();
}

std::int64_t LogView::CharacterAt(QPoint point) const { return d->editor->CharacterAt(float(point.x()), float(point.y())); }

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(d->font);
    d->painter = &painter;
    d->editor->Paint();
    d->painter = nullptr;
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
        QScrollBar* bar = verticalScrollBar();
        // Without the blocker, setting the bar would come back through scrollContentsBy and scroll
        // the editor in the middle of a paint.
        const QSignalBlocker quiet(bar);
        // The bar counts paragraphs, not rows or pixels, so its value is the index of the top
        // paragraph.
        bar->setRange(0, ClampToInt(d->editor->ParaCount() - 1));
        bar->setPageStep(d->editor->FullRows());
        bar->setValue(ClampToInt(d->editor->TopPara()));
    }
}

// The deltas are ignored: the bar's value already names the paragraph to show at the top.
void LogView::scrollContentsBy(int, int) { d->editor->ScrollToPara(verticalScrollBar()->value()); }

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // No size is passed on; ClientWidth and ClientHeight give the new one.
    d->editor->Resized();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    // Any key wakes a caret that stopped blinking, whether it moves it or not.
    d->RestartBlink();
    // When the editor returns false, the key goes on to the checks below as if it had no
    // counterpart.
    if (const auto key = LogKeyOf(event->key()); key && d->editor->KeyDown(*key, LogModifiersOf(event->modifiers())))
        return;
    // Read-only: typing changes nothing, and the keys stop here as in an edit control.
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // Keys that would type something stop here, so a parent never sees them. Ctrl combinations,
    // Escape and Tab pass on, which keeps shortcuts, closing a dialog and moving the focus
    // working.
    if (!event->text().isEmpty() && !ctrl && event->key() != Qt::Key_Escape && event->key() != Qt::Key_Tab &&
        event->key() != Qt::Key_Backtab) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::mousePressEvent(QMouseEvent* event) {
    d->RestartBlink();
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Shift goes to the editor with the press; the last argument tells it that this is not a
    // double click.
    d->editor->MouseDown(float(event->position().x()), float(event->position().y()),
                         event->modifiers() & Qt::ShiftModifier, false);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Qt sends this event in place of the second press, so the editor has to be told of that press
    // here.
    d->editor->MouseDown(float(event->position().x()), float(event->position().y()), false, true);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    // In a move event button() is always NoButton; only buttons() tells whether the left one is
    // held.
    if (event->buttons() & Qt::LeftButton)
        d->editor->MouseMove(float(event->position().x()), float(event->position().y()));
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) d->editor->MouseUp();
}

void LogView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta(), angle = event->angleDelta();
    const int rowHeight = d->RowHeight();
    // Sideways when the tilt is mostly horizontal or Shift is held. With Shift an ordinary wheel
    // may report only a vertical angle, so the code below takes y when x is 0.
    if (std::abs(angle.x()) > std::abs(angle.y()) || (event->modifiers() & Qt::ShiftModifier)) {
        const int delta = angle.x() != 0 ? angle.x() : angle.y();
        // One wheel notch is 120 units and moves three row heights: with rows of 17 pixels, a
        // notch of +120 gives -51.
        d->editor->ScrollHorizontally(float(-delta / 120.0 * 3 * rowHeight));
    } else if (!pixels.isNull()) {
        // Pixel deltas, where a device reports them, are finer than notches. The editor's Wheel
        // takes rows, and upward is negative: 34 pixels up with rows of 17 is -2.
        d->editor->Wheel(-double(pixels.y()) / rowHeight);
    } else {
        d->editor->Wheel(-angle.y() / 120.0 * QApplication::wheelScrollLines());
    }
    // Accepted even when nothing could scroll, so a parent scroll area doesn't move instead.
    event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    // Both states are brought up to date just before the menu opens; the one for selecting all is
    // set nowhere else.
    d->copyAction->setEnabled(d->editor->HasSelection());
    d->selectAllAction->setEnabled(d->editor->GetTextLen() > 0);
    QMenu menu(this);
    // The view owns the actions and the menu only borrows them, so they outlive this local menu.
    menu.addAction(d->copyAction);
    menu.addSeparator();
    menu.addAction(d->selectAllAction);
    menu.exec(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    d->RestartBlink();
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // The repaint that follows takes the caret off the screen, since PlaceCaret draws it only with
    // focus.
    d->blink.Stop();
    viewport()->update();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The order matters: the editor's new measurements must be taken with the new font.
        d->ResetFont();
        d->editor->MetricsChanged();
    }
}

bool LogView::event(QEvent* event) {
    // Take the keys this view handles before any window shortcut does.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary press, so Ctrl+C reaches
        // keyPressEvent even if a window action uses it. Only copying and selecting all are
        // claimed; other keys stay open to shortcuts.
        if (const auto k = LogKeyOf(key->key())) {
            const auto command = gui_detail::LookUpKey(*k, LogModifiersOf(key->modifiers())).Command;
            if (command == gui_detail::TLogCommand::Copy || command == gui_detail::TLogCommand::SelectAll) {
                event->accept();
                return true;
            }
        }
    }
    // Laying out allocates outside the store's care. Out of memory, an exception that left
    // here would end the program in Qt's event loop; the layouts go instead.
    try {
        return QAbstractScrollArea::event(event);
    } catch (const std::bad_alloc&) {
        // The prepared glyphs are the widget's own and unknown to the editor, so they are let go
        // here.
        d->runs.clear();
        d->editor->OutOfMemory();
        return true;
    }
}

bool LogView::viewportEvent(QEvent* event) {
    // Paint, mouse, wheel and resize events of the viewport arrive here and not through event(),
    // so they need the same handler.
    try {
        return QAbstractScrollArea::viewportEvent(event);
    } catch (const std::bad_alloc&) {
        d->runs.clear();
        d->editor->OutOfMemory();
        return true;
    }
}
