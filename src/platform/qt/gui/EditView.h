// The widget behind TEdit: the message and port edits. Platform-internal.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QTextLayout>
#include <cstddef>
#include <optional>

#include "CaretBlink.h"

class QAccessibleInterface;
class QStyleOptionFrame;

namespace gui_detail {

// A single-line edit whose paint costs what is visible. QLineEdit measures and draws its whole
// text on every paint, so a megabyte pasted into it held the window for most of a second at
// each blink of the caret. This one lays out only a stretch of the text around the caret, as
// much as the edit can show, scrolls it by QLineEdit's rules and maps clicks through it.
// Editing, the keys, the clipboard and the context menu stay QLineEdit's. It keeps to the home
// platform's NUL and first-line rules for what goes in; its screen reader interface is
// EditViewAccessible.cpp's.
class EditView : public QLineEdit {
    // A class of its own for accessibility's factories, which go by class name.
    Q_OBJECT

public:
    explicit EditView(QWidget* parent);

    // Where a character is on the screen, when it is in view; empty otherwise.
    QRect CharacterRect(int offset) const;
    // The character position under a point on the screen, or -1 off the edit.
    int OffsetAt(const QPoint& global) const;

    void CopySelection();
    void CutSelection();
    // QLineEdit's paste, which keeps a paste apart from the typing around it for undo, whenever
    // the clipboard's text goes in whole.
    void Paste();
    // Ctrl+Z and the menu's undo: QLineEdit's, and once that has nothing left, the long paste's.
    void Undo();
    void Redo();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Selects the word under the pointer, as QLineEdit does, without the spaces after it.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    // Characters from `from` to `to`, laid out on one line as QLineEdit lays out its text.
    struct Stretch {
        int from = 0, to = 0;
        QTextLayout layout;
        QTextLine line;
        int X(int position) const { return qRound(line.cursorToX(position - from)); }
        int At(qreal x) const { return from + line.xToCursor(x); }
    };

    // QLineEdit lays out its whole text again on every change to it, which at ten million
    // characters takes most of a second a key. A long text is therefore not echoed by QLineEdit,
    // whose layout is then empty, and the keys that would consult that layout are served here,
    // from a layout of the text around the caret, by QLineEdit's own rules. QLineEdit paints
    // nothing of this edit in either mode. Input method hints stay those of a plain edit.
    static constexpr qsizetype kLongText = 32768;

    bool Long() const { return echoMode() == QLineEdit::NoEcho; }

    // QLineEdit records every character put in for its undo, some 24 bytes each: a quarter of a
    // gigabyte for a pasted ten million, more than a small address space holds, and most of the
    // paste's time. A paste that leaves the text long sets the whole text instead, which QLineEdit
    // records as nothing, and keeps one undo of its own. Memory that cannot hold the result
    // leaves the text as it was.
    struct LongPaste {
        QString text;
        // What the paste made, known by its length and hash rather than kept a second time.
        qsizetype afterSize = 0;
        size_t afterHash = 0;
        bool edited = false;  // edited since, so QLineEdit has something to undo
        int caret = 0, selectionStart = 0, selectionLength = 0;
    };

    // Characters from `from` to `to` as QLineEdit shows them.
    QString Shown(int from, int to) const;
    void PasteLong(QStringView taken);
    // Runs an undo or redo with the text echoed.
    template <class Step>
    void WithEcho(const Step& step);
    void SetEcho(QLineEdit::EchoMode mode);
    void FollowLength(qsizetype length);
    int CursorStep(int position, bool forward, QTextLayout::CursorMode mode) const;
    // Where the other end of the selection stays when the caret moves with Shift.
    int Anchor() const;
    void MoveCaret(int position, bool mark);
    // The keys of QLineEdit's that consult its layout, for a long text.
    bool LongTextKey(QKeyEvent* event);

    void LayOut(Stretch& stretch, int from, int to) const;
    QRect TextArea(const QStyleOptionFrame& panel) const;
    QRect LineRect() const;
    void Scroll(Stretch& stretch) const;
    int PositionAt(qreal x) const;
    QRect CaretRect() const;
    void Select(int anchor, int position);
    // After every change and input the caret shows at once and then blinks.
    void ShowCaret();

    mutable int FOrigin = 0;  // the stretch's first character
    mutable int FScroll = 0;  // pixels of the stretch left of the text area
    bool FSelecting = false;
    int FAnchor = 0;
    CaretBlink FBlink{[this] { update(CaretRect()); }};
    std::optional<LongPaste> FLongPaste;
};

// Installed once by the first edit: gives EditView widgets their screen reader interface.
QAccessibleInterface* EditAccessibleFactory(const QString& className, QObject* object);

QLineEdit* NewEditView(QWidget* parent);

}  // namespace gui_detail
