// The message and port edits' widget: a QLineEdit that stays usable with any text the
// clipboard can hold and keeps to the home platform's NUL and first-line rules.
// Platform-internal.
#include "EditView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimerEvent>
#include <QValidator>
#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace {

// The home platform's edit holds NUL-terminated text: whatever is put into it, typed, pasted or
// set, ends at its first NUL. Its single-line edit also takes only the first line of what is
// pasted or typed: up to the first LF, and a CR right before it goes too (a lone CR stays). Text
// the program sets keeps its line breaks there, and here.

// Where a pasted or committed text stops going in, or -1 when all of it goes in.
qsizetype EntryEnd(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(0));
    qsizetype lf = QStringView(text).first(nul < 0 ? text.size() : nul).indexOf(QChar(u'\n'));
    if (lf > 0 && text[lf - 1] == u'\r') --lf;
    return lf >= 0 ? lf : nul;
}

// The paste and input method paths cut what they put in before it goes in, so that undo takes
// it back. This catches a NUL that comes any other way, a set text's included: the edit never
// holds one, so one found here came with what was just inserted, which ends at the caret; what
// stood after the insertion stays.
class NulCut : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        const qsizetype nul = input.indexOf(QChar(0));
        if (nul < 0) return Acceptable;
        input.remove(nul, (pos > nul ? pos : input.size()) - nul);
        if (const qsizetype left = input.indexOf(QChar(0)); left >= 0) input.truncate(left);
        pos = int(nul);
        return Acceptable;
    }
};

}  // namespace

namespace gui_detail {

EditView::EditView(QWidget* parent) : QLineEdit(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&EditAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    // No length limit: the default of 32767 would cut what a person pastes.
    setMaxLength(INT_MAX);
    setValidator(new NulCut(this));
    // A drop would land where QLineEdit's own scrolling, which is not the one shown, puts it.
    setAcceptDrops(false);
    // QLineEdit repaints what its own scrolling says has changed; the shown text may differ.
    const auto changed = [this] {
        ShowCaret();
        update();
    };
    connect(this, &QLineEdit::cursorPositionChanged, this, changed);
    connect(this, &QLineEdit::selectionChanged, this, changed);
    connect(this, &QLineEdit::textChanged, this, changed);
    connect(this, &QLineEdit::textChanged, this, [this] { FollowLength(text().size()); });
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (FLongPaste) FLongPaste->edited = true;
    });
}

void EditView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect area = TextArea(panel);
    painter.setClipRect(area);

    Stretch stretch;
    Scroll(stretch);
    const QPoint topLeft = LineRect().topLeft() -
                           QPoint(FScroll, qRound(stretch.line.ascent()) - fontMetrics().ascent());
    painter.setPen(palette().text().color());
    QList<QTextLayout::FormatRange> selections;
    const int from = std::max(selectionStart(), stretch.from), to = std::min(selectionEnd(), stretch.to);
    if (hasSelectedText() && from < to) {
        QTextLayout::FormatRange range;
        range.start = from - stretch.from;
        range.length = to - from;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    stretch.layout.draw(&painter, topLeft, selections, area);
    if (hasFocus() && FBlink.Shown() && !isReadOnly())
        stretch.layout.drawCursor(&painter, topLeft, cursorPosition() - stretch.from,
                                  style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this));
}

void EditView::mousePressEvent(QMouseEvent* event) {
    ShowCaret();
    if (event->button() != Qt::LeftButton) return;
    const int position = PositionAt(event->position().x());
    if (!(event->modifiers() & Qt::ShiftModifier)) FAnchor = position;
    else if (!hasSelectedText()) FAnchor = cursorPosition();
    else FAnchor = cursorPosition() == selectionStart() ? selectionEnd() : selectionStart();
    FSelecting = true;
    Select(FAnchor, position);
}

void EditView::mouseMoveEvent(QMouseEvent* event) {
    if (FSelecting && (event->buttons() & Qt::LeftButton)) Select(FAnchor, PositionAt(event->position().x()));
}

void EditView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FSelecting = false;
}

// Selects the word under the pointer, as QLineEdit does, without the spaces after it.
void EditView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    Stretch stretch;
    Scroll(stretch);
    const int at = stretch.At(event->position().x() - LineRect().left() + FScroll);
    const int next = std::min(at + 1, stretch.to) - stretch.from;
    const int start = stretch.layout.previousCursorPosition(next, QTextLayout::SkipWords);
    int end = stretch.layout.nextCursorPosition(start, QTextLayout::SkipWords);
    const QString shown = stretch.layout.text();
    while (end > at - stretch.from && shown[end - 1].isSpace()) --end;
    FAnchor = stretch.from + start;
    FSelecting = true;
    Select(FAnchor, stretch.from + end);
}

void EditView::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    ShowCaret();
    update();
}

void EditView::focusOutEvent(QFocusEvent* event) {
    FBlink.Stop();
    FSelecting = false;
    QLineEdit::focusOutEvent(event);
    update();
}

void EditView::keyPressEvent(QKeyEvent* event) {
    // Any key wakes a caret that stopped blinking, a change or not.
    ShowCaret();
    if (event->matches(QKeySequence::Paste) && !isReadOnly()) {
        Paste();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        if (event->matches(QKeySequence::Undo)) Undo();
        else Redo();
        event->accept();
        return;
    }
    if (Long() && LongTextKey(event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void EditView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    // Qt names the menu's actions only from 6.5 on; before, an action is known by the
    // shortcut it shows. QLineEdit offers no copy or cut of a text it does not echo.
    const auto is = [](QAction* action, const char* name, QKeySequence::StandardKey key) {
        return action->objectName() == QLatin1String(name) ||
               action->text().endsWith(u'\t' + QKeySequence(key).toString(QKeySequence::NativeText));
    };
    const auto serve = [this](QAction* action, bool enabled, void (EditView::*handler)()) {
        action->disconnect();
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, handler);
    };
    for (QAction* action : menu->actions()) {
        if (is(action, "edit-paste", QKeySequence::Paste)) serve(action, action->isEnabled(), &EditView::Paste);
        // QLineEdit tells what undo and redo can do only of a text it echoes.
        else if (is(action, "edit-undo", QKeySequence::Undo))
            serve(action, !isReadOnly() && (Long() || isUndoAvailable() || FLongPaste), &EditView::Undo);
        else if (is(action, "edit-redo", QKeySequence::Redo))
            serve(action, !isReadOnly() && (Long() || isRedoAvailable()), &EditView::Redo);
        else if (Long() && is(action, "edit-copy", QKeySequence::Copy)) serve(action, hasSelectedText(), &EditView::CopySelection);
        else if (Long() && is(action, "edit-cut", QKeySequence::Cut))
            serve(action, hasSelectedText() && !isReadOnly(), &EditView::CutSelection);
    }
    menu->exec(event->globalPos());
}

void EditView::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    const qsizetype end = EntryEnd(commit);
    if (end < 0) return QLineEdit::inputMethodEvent(event);
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(commit.first(end), event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&cut);
}

QVariant EditView::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImCursorRectangle) return CaretRect();
    return QLineEdit::inputMethodQuery(query);
}

QRect EditView::CharacterRect(int offset) const {
    Stretch stretch;
    Scroll(stretch);
    if (offset < stretch.from || offset >= stretch.to) return QRect();
    const QRect line = LineRect();
    const int left = line.left() - FScroll + stretch.X(offset);
    const int right = line.left() - FScroll + stretch.X(offset + 1);
    QRect rect(QPoint(std::min(left, right), line.top()), QPoint(std::max(left, right) - 1, line.bottom()));
    rect = rect.intersected(line);
    return rect.isEmpty() ? QRect() : QRect(mapToGlobal(rect.topLeft()), rect.size());
}

int EditView::OffsetAt(const QPoint& global) const {
    const QPoint local = mapFromGlobal(global);
    return rect().contains(local) ? PositionAt(local.x()) : -1;
}

void EditView::CopySelection() {
    if (hasSelectedText()) QGuiApplication::clipboard()->setText(selectedText());
}

void EditView::CutSelection() {
    if (!hasSelectedText() || isReadOnly()) return;
    CopySelection();
    del();
}

void EditView::Paste() {
    if (isReadOnly()) return;
    const QString clip = QGuiApplication::clipboard()->text();
    const qsizetype end = EntryEnd(clip);
    const QStringView taken = end < 0 ? QStringView(clip) : QStringView(clip).first(end);
    if (text().size() - selectionLength() + taken.size() > kLongText) return PasteLong(taken);
    if (end < 0) paste();
    else if (end > 0 || hasSelectedText()) insert(taken.toString());
}

void EditView::Undo() {
    if (isReadOnly()) return;
    bool undone = false;
    // Straight after the paste QLineEdit has nothing to undo: no need to echo the text to ask.
    if (!FLongPaste || FLongPaste->edited) WithEcho([this, &undone] {
        if (!isUndoAvailable()) return;
        undo();
        undone = true;
    });
    if (undone || !FLongPaste) return;
    const LongPaste before = *FLongPaste;
    FLongPaste.reset();
    // Only the text the paste made goes back to the one before it.
    if (text().size() != before.afterSize || qHash(text()) != before.afterHash) return;
    // The text goes in first: the echo follows its length, and a short one is cheap to echo.
    setText(before.text);
    if (before.selectionLength) setSelection(before.selectionStart, before.selectionLength);
    else setCursorPosition(before.caret);
}

void EditView::Redo() {
    if (!isReadOnly()) WithEcho([this] { redo(); });
}

// Characters from `from` to `to` as QLineEdit shows them: control characters but the tab,
// and line and paragraph separators, as spaces, so the font draws no boxes for them.
QString EditView::Shown(int from, int to) const {
    QString shown = text().mid(from, to - from);
    for (QChar& c : shown)
        if ((c.unicode() < 0x20 && c != u'\t') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return shown;
}

void EditView::PasteLong(QStringView taken) {
    const int from = hasSelectedText() ? selectionStart() : cursorPosition();
    const int to = hasSelectedText() ? selectionEnd() : cursorPosition();
    LongPaste before;
    QString after;
    try {
        before.text = text();
        after.reserve(before.text.size() - (to - from) + taken.size());
        after.append(QStringView(before.text).first(from)).append(taken).append(QStringView(before.text).sliced(to));
    } catch (const std::bad_alloc&) {
        QApplication::beep();
        return;
    }
    before.afterSize = after.size();
    before.afterHash = qHash(after);
    before.caret = cursorPosition();
    // As setSelection takes it: from the anchor, towards the caret.
    if (hasSelectedText()) {
        const bool caretAtStart = cursorPosition() == from;
        before.selectionStart = caretAtStart ? to : from;
        before.selectionLength = caretAtStart ? from - to : to - from;
    }
    // Into long-text mode before the text goes in, so that it is not laid out whole once.
    FollowLength(after.size());
    setText(after);
    setCursorPosition(from + int(taken.size()));
    FLongPaste = std::move(before);
}

// QLineEdit undoes a text it does not echo by emptying it, as it would a password, and
// redoes nothing: undo and redo run with the text echoed, which lays it out whole once.
template <class Step>
void EditView::WithEcho(const Step& step) {
    if (Long()) SetEcho(QLineEdit::Normal);
    step();
    FollowLength(text().size());
}

void EditView::SetEcho(QLineEdit::EchoMode mode) {
    const Qt::InputMethodHints hints = inputMethodHints();
    setEchoMode(mode);
    setInputMethodHints(hints);
}

void EditView::FollowLength(qsizetype length) {
    const bool wantLong = length > kLongText;
    if (wantLong != Long()) SetEcho(wantLong ? QLineEdit::NoEcho : QLineEdit::Normal);
}

// QTextLayout's next or previous cursor position from `position`, from a layout of the
// text around it that is widened until the answer lies inside it, not at a cut edge.
int EditView::CursorStep(int position, bool forward, QTextLayout::CursorMode mode) const {
    const int length = int(text().size());
    for (int reach = 256;; reach *= 2) {
        const int from = std::max(0, position - reach), to = int(std::min<qint64>(length, qint64(position) + reach));
        QTextLayout layout(Shown(from, to), font());
        const int step = from + (forward ? layout.nextCursorPosition(position - from, mode)
                                         : layout.previousCursorPosition(position - from, mode));
        const bool cut = forward ? (step == to && to < length) : (step == from && from > 0);
        if (!cut || (from == 0 && to == length)) return step;
    }
}

// Where the other end of the selection stays when the caret moves with Shift.
int EditView::Anchor() const {
    if (!hasSelectedText()) return cursorPosition();
    return cursorPosition() == selectionStart() ? selectionEnd() : selectionStart();
}

void EditView::MoveCaret(int position, bool mark) {
    if (mark) Select(Anchor(), position);
    else setCursorPosition(position);
}

// The keys of QLineEdit's that consult its layout, as it handles them in the same order.
bool EditView::LongTextKey(QKeyEvent* event) {
    const bool ltr = layoutDirection() == Qt::LeftToRight;
    const auto step = [&](bool forward, QTextLayout::CursorMode mode) {
        return CursorStep(cursorPosition(), forward, mode);
    };
    const auto deleteTo = [&](int position) {
        if (position != cursorPosition()) Select(cursorPosition(), position);
        if (hasSelectedText()) del();
    };
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
    } else if (event->matches(QKeySequence::Cut)) {
        CutSelection();
    } else if (event->matches(QKeySequence::MoveToNextChar)) {
        // From the caret, selection or not, as QLineEdit does here.
        MoveCaret(step(ltr, QTextLayout::SkipCharacters), false);
    } else if (event->matches(QKeySequence::SelectNextChar)) {
        MoveCaret(step(ltr, QTextLayout::SkipCharacters), true);
    } else if (event->matches(QKeySequence::MoveToPreviousChar)) {
        MoveCaret(step(!ltr, QTextLayout::SkipCharacters), false);
    } else if (event->matches(QKeySequence::SelectPreviousChar)) {
        MoveCaret(step(!ltr, QTextLayout::SkipCharacters), true);
    } else if (event->matches(QKeySequence::MoveToNextWord)) {
        MoveCaret(step(ltr, QTextLayout::SkipWords), false);
    } else if (event->matches(QKeySequence::MoveToPreviousWord)) {
        MoveCaret(step(!ltr, QTextLayout::SkipWords), false);
    } else if (event->matches(QKeySequence::SelectNextWord)) {
        MoveCaret(step(ltr, QTextLayout::SkipWords), true);
    } else if (event->matches(QKeySequence::SelectPreviousWord)) {
        MoveCaret(step(!ltr, QTextLayout::SkipWords), true);
    } else if (event->matches(QKeySequence::Delete)) {
        if (isReadOnly()) return true;
        if (hasSelectedText()) del();
        else deleteTo(step(true, QTextLayout::SkipCharacters));
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        if (isReadOnly()) return true;
        if (hasSelectedText()) del();
        else deleteTo(step(true, QTextLayout::SkipWords));
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        if (isReadOnly()) return true;
        if (hasSelectedText()) del();
        else deleteTo(step(false, QTextLayout::SkipWords));
    } else {
        return false;
    }
    return true;
}

void EditView::LayOut(Stretch& stretch, int from, int to) const {
    stretch.from = from;
    stretch.to = to;
    stretch.layout.setText(Shown(from, to));
    stretch.layout.setFont(font());
    stretch.layout.setCacheEnabled(true);
    QTextOption option;
    option.setTextDirection(layoutDirection());
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    stretch.layout.setTextOption(option);
    stretch.layout.beginLayout();
    stretch.line = stretch.layout.createLine();
    stretch.layout.endLayout();
}

QRect EditView::TextArea(const QStyleOptionFrame& panel) const {
    return style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
}

// Where QLineEdit puts its one line: two pixels in from each side, centred in height.
QRect EditView::LineRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect area = TextArea(panel);
    const int height = fontMetrics().height();
    return QRect(area.x() + 2, area.y() + (area.height() - height + 1) / 2, area.width() - 4, height);
}

// QLineEdit's scrolling, counted from the stretch's start: the text starts at the left when it
// fits; otherwise the caret stays in view, and no room is left empty after the text's end.
// The stretch runs from FOrigin to as far past the caret as the edit is wide: no character is
// narrower than half a pixel, so it holds everything the edit can show.
void EditView::Scroll(Stretch& stretch) const {
    const int length = int(text().size());
    const int caret = cursorPosition();
    const int width = LineRect().width();
    const int span = 2 * std::max(width, 1) + 64;
    constexpr int kBeyond = INT_MAX / 2;  // a text too long to measure: it does not fit
    // A caret left of the stretch, or farther right than the edit is wide, was out of view:
    // the scrolling rules below bring it to the near edge, counted from a new start.
    if (FOrigin > length || caret < FOrigin) FOrigin = caret, FScroll = 0;
    if (caret - FOrigin > span) FOrigin = caret - span, FScroll = 0;
    for (int pass = 0;; ++pass) {
        LayOut(stretch, FOrigin, std::min(length, caret + span));
        const int cix = stretch.X(caret);
        const int widthUsed = stretch.to == length ? qRound(stretch.line.naturalTextWidth()) + 1 : kBeyond;
        if (FOrigin == 0 && widthUsed <= width) FScroll = 0;
        else if (cix - FScroll >= width) FScroll = cix - width + 1;
        else if (cix - FScroll < 0 && FScroll < widthUsed) FScroll = cix;
        else if (widthUsed - FScroll < width) FScroll = widthUsed - width + 1;
        if (FScroll >= 0 || FOrigin == 0 || pass > 0) break;
        // The text's end is in view and wants room left of the stretch: start it earlier.
        FOrigin = std::max(0, std::min(caret, length - span));
        FScroll = 0;
    }
    FScroll = std::max(0, FScroll);
}

int EditView::PositionAt(qreal x) const {
    Stretch stretch;
    Scroll(stretch);
    return stretch.At(x - LineRect().left() + FScroll);
}

QRect EditView::CaretRect() const {
    Stretch stretch;
    Scroll(stretch);
    const QRect line = LineRect();
    return QRect(line.left() - FScroll + stretch.X(cursorPosition()) - 1, line.top(), 3, line.height());
}

void EditView::Select(int anchor, int position) {
    if (anchor == position) setCursorPosition(position);
    else setSelection(anchor, position - anchor);
}

void EditView::ShowCaret() { FBlink.Restart(hasFocus()); }

QLineEdit* NewEditView(QWidget* parent) { return new EditView(parent); }

}  // namespace gui_detail
