// The read-only log view behind TMemo on Linux: the shared log editor drawn with Qt.
//
// The editor (gui/log/LogEditor.h) owns the text, caret, selection, rows, keys and mouse; this
// widget measures and draws runs of 1251 text for it, translates Qt's events into its calls,
// puts copies on the clipboard as UTF-8, blinks the caret and answers screen readers.
// Platform-internal: only platform sources include it.
#pragma once

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gui_detail {
class LogEditor;
}

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    gui_detail::LogEditor& Editor() const;

    // What the memo and the tests ask; the editor answers.
    void AppendLine(std::string_view bytes);
    std::int64_t GetTextLen() const;
    std::int64_t LineCount() const;
    std::string Line(std::int64_t index) const;
    std::string Text() const;
    std::int64_t CaretPosition() const;
    std::int64_t SelStart() const;
    std::int64_t SelLength() const;
    void SetCaretPosition(std::int64_t position);
    void SelectAll();
    QString SelectedText() const;  // CR LF between lines, as on the clipboard
    void Copy() const;
    void SetWordWrap(bool on);
    bool WordWrap() const;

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
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class LogViewAccessible;
    friend class LogViewProbe;  // tests and benchmarks look inside through it

    using Span = std::pair<std::int64_t, std::int64_t>;

    // What the accessible interface asks of the view, in text positions.
    QString TextRange(std::int64_t from, std::int64_t to) const;  // clamped to the text
    void SetSelection(std::int64_t anchor, std::int64_t caret);
    Span WordAt(std::int64_t position) const;
    Span SentenceAt(std::int64_t position) const;
    Span RowAt(std::int64_t position) const;
    Span ParagraphAt(std::int64_t position) const;
    QRect CharacterRect(std::int64_t position) const;  // null when not in view
    std::int64_t CharacterAt(QPoint point) const;
    void ScrollTo(std::int64_t position);
    bool CaretBlinking() const;

    struct Impl;
    std::unique_ptr<Impl> d;
};
