// The read-only log view behind TMemo: built for a log that only grows, fast.
//
// Keeps the lines as their 1251 bytes with an offset index, lays out (wraps) only what is on
// screen, and coalesces repaints to the display rate, so an append costs the same at the
// millionth line as at the first. Offers what a person expects of a read-only text box: caret
// and selection by mouse and keys, Select All and Copy (Unicode on the clipboard) by keys and
// context menu, wheel and key scrolling without scroll bars, word wrap, and accessibility.
// Platform-internal: only platform sources include it.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Appends one entry and its own CR LF. The entry ends at its first NUL byte. CR LF inside it
    // starts a new line of the view. Lays nothing out and paints nothing now.
    void appendLine(std::string_view bytes);

    // Characters in the whole text, each entry's CR LF counted: one per byte, O(1).
    std::int64_t textLength() const;
    // Lines of the text as split at CR LF, as a multi-line edit control counts them.
    std::int64_t lineCount() const;
    std::string line(std::int64_t index) const;
    std::string text() const;  // all bytes, 1251

    std::int64_t caretPosition() const;
    std::int64_t selectionStart() const;
    std::int64_t selectionLength() const;
    // An empty selection at position (clamped to the text), brought into view.
    void setCaretPosition(std::int64_t position);
    void selectAll();
    QString selectedText() const;  // CR LF between lines, as on the clipboard
    void copy() const;

    void setWordWrap(bool on);
    bool wordWrap() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
