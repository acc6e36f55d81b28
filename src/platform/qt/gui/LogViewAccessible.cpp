#include "LogViewAccessible.h"

#include <algorithm>
#include <climits>

#include "LogView.h"
#include "Text.h"
#include "gui/log/LogEditor.h"

namespace {

int ClampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

LogViewAccessible::LogViewAccessible(LogView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

QAccessibleInterface* LogViewAccessible::Factory(const QString& className, QObject* object) {
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

LogView* LogViewAccessible::View() const { return static_cast<LogView*>(widget()); }

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogViewAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.editable = false;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void LogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || View()->SelLength() == 0) return;
    *startOffset = ClampToInt(View()->SelStart());
    *endOffset = ClampToInt(View()->SelStart() + View()->SelLength());
}

int LogViewAccessible::selectionCount() const { return View()->SelLength() == 0 ? 0 : 1; }

void LogViewAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex != 0) return;
    const std::int64_t caret = View()->CaretPosition();
    View()->SetSelection(caret, caret);
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0) View()->SetSelection(startOffset, endOffset);
}

int LogViewAccessible::cursorPosition() const { return ClampToInt(View()->CaretPosition()); }

void LogViewAccessible::setCursorPosition(int position) { View()->SetCaretPosition(position); }

QString LogViewAccessible::text(int startOffset, int endOffset) const {
    const std::int64_t to = endOffset < 0 ? View()->GetTextLen() : endOffset;
    return View()->TextRange(startOffset, to);
}

int LogViewAccessible::characterCount() const { return ClampToInt(View()->GetTextLen()); }

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type,
                                        int* startOffset, int* endOffset) const {
    return Piece(UnitAt(offset, type), startOffset, endOffset, type);
}

QString LogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type,
                                            int* startOffset, int* endOffset) const {
    const auto [from, to] = UnitAt(offset, type);
    if (from <= 0) return Piece({0, 0}, startOffset, endOffset);
    const auto [before, beforeEnd] = UnitAt(ClampToInt(from - 1), type);
    return Piece({before, std::min(beforeEnd, from)}, startOffset, endOffset, type);
}

QString LogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type,
                                           int* startOffset, int* endOffset) const {
    const auto [from, to] = UnitAt(offset, type);
    const std::int64_t length = View()->GetTextLen();
    if (to >= length || to == from) return Piece({length, length}, startOffset, endOffset);
    return Piece(UnitAt(ClampToInt(to), type), startOffset, endOffset, type);
}

QRect LogViewAccessible::characterRect(int offset) const {
    const QRect local = View()->CharacterRect(offset);
    if (local.isNull()) return QRect();
    return local.translated(View()->viewport()->mapToGlobal(QPoint(0, 0)));
}

int LogViewAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = View()->viewport()->mapFromGlobal(point);
    if (!View()->viewport()->rect().contains(local)) return -1;
    return ClampToInt(View()->CharacterAt(local));
}

void LogViewAccessible::scrollToSubstring(int startIndex, int) { View()->ScrollTo(startIndex); }

QString LogViewAccessible::attributes(int, int* startOffset, int* endOffset) const {
    // One run of plain text: the same attributes everywhere.
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

QString LogViewAccessible::Piece(Span span, int* startOffset, int* endOffset,
                                 QAccessible::TextBoundaryType type) const {
    *startOffset = ClampToInt(span.first);
    *endOffset = ClampToInt(span.second);
    // Read row by row, a row that continues an entry says so first, as the screen sets it off.
    if (type == QAccessible::LineBoundary)
        return gui_detail::ToQt(View()->Editor().ReadMarkOf(span)) + View()->TextRange(span.first, span.second);
    return View()->TextRange(span.first, span.second);
}

LogViewAccessible::Span LogViewAccessible::UnitAt(int offset,
                                                  QAccessible::TextBoundaryType type) const {
    const std::int64_t length = View()->GetTextLen();
    const std::int64_t pos = std::clamp<std::int64_t>(offset, 0, length);
    switch (type) {
    case QAccessible::CharBoundary:
        return {pos, std::min(pos + 1, length)};
    case QAccessible::WordBoundary:
        return View()->WordAt(pos);
    case QAccessible::SentenceBoundary:
        return View()->SentenceAt(pos);
    case QAccessible::LineBoundary:
        return View()->RowAt(pos);
    case QAccessible::ParagraphBoundary:
        return View()->ParagraphAt(pos);
    case QAccessible::NoBoundary:
        break;
    }
    return {0, length};
}
