// What screen readers get from the log view: a read-only, multi-line text with caret,
// selection, text by range and by unit (character, word, sentence, row, line), and character
// geometry. Kept apart from the widget, as Qt keeps its plain text edit's interface apart.
// Talks to the view only through the private members it is a friend for, in text positions;
// offsets past what an int holds are clamped.
#pragma once

#include <QAccessibleWidget>

class LogView;

class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView* view);

    // Installed once by the first view: gives LogView widgets this interface.
    static QAccessibleInterface* Factory(const QString& className, QObject* object);

    // Both bases have a text(); the widget's (by role) and the text interface's (by range) stay.
    using QAccessibleWidget::text;

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    // selection
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;

    // cursor
    int cursorPosition() const override;
    void setCursorPosition(int position) override;

    // text
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override;

    // geometry
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    using Span = std::pair<std::int64_t, std::int64_t>;

    LogView* View() const;
    QString Piece(Span span, int* startOffset, int* endOffset,
                  QAccessible::TextBoundaryType type = QAccessible::NoBoundary) const;
    // The unit of the given kind that holds offset.
    Span UnitAt(int offset, QAccessible::TextBoundaryType type) const;
};
