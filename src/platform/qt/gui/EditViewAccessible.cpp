// The message and port edits' screen reader interface, kept apart from the widget as Qt keeps
// its line edit's. Platform-internal.
#include <QAccessible>
#include <QAccessibleWidget>
#include "EditView.h"

namespace {

using gui_detail::EditView;

// What a screen reader gets from an edit: the text, caret, selection and editing a QLineEdit's
// own interface gives, for a text of any length. QLineEdit's hides a text it does not echo, as
// a password, and places characters by its own scrolling rather than the one shown.
class EditAccessible : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit EditAccessible(EditView* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    using QAccessibleWidget::text;

    // Qt reaches the text interfaces only through this cast. The result is a void pointer, so each
    // branch must first convert to the exact base: the bases sit at different addresses in the
    // object, and a bare this would be read as the wrong one.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override {
        // The stored text, not displayText(), which is empty while a long text is kept unechoed.
        if (type == QAccessible::Value) return Edit()->text();
        return QAccessibleWidget::text(type);
    }

    void setText(QAccessible::Text type, const QString& text) override {
        if (type == QAccessible::Value) Edit()->setText(text);
        else QAccessibleWidget::setText(type, text);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = Edit()->isReadOnly();
        s.editable = !s.readOnly;
        s.selectableText = true;
        return s;
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // Both offsets are already zero here, so a wrong index or an empty selection still gives
        // the caller defined values.
        if (selectionIndex != 0 || !Edit()->hasSelectedText()) return;
        *startOffset = Edit()->selectionStart();
        *endOffset = Edit()->selectionEnd();
    }
    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    // A line edit holds one selection, so adding one replaces whatever was selected.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) Edit()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        // QLineEdit takes a start and a length: offsets 3 and 8 become start 3, length 5, with the
        // caret left at 8.
        if (selectionIndex == 0) Edit()->setSelection(startOffset, endOffset - startOffset);
    }

    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }

    QString text(int startOffset, int endOffset) const override {
        // The end offset is exclusive: 1 and 3 of "hello" give "el". An end past the text is cut
        // to it by mid().
        if (startOffset < 0 || endOffset < startOffset) return QString();
        return Edit()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(Edit()->text().size()); }

    QRect characterRect(int offset) const override { return Edit()->CharacterRect(offset); }
    int offsetAtPoint(const QPoint& point) const override { return Edit()->OffsetAt(point); }
    // The view follows the caret, so scrolling means moving it, which also drops the selection.
    void scrollToSubstring(int startIndex, int) override { Edit()->setCursorPosition(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return QString();
    }

    void deleteText(int startOffset, int endOffset) override {
        // An empty range must stop here: with nothing selected, del() would remove the character
        // after the caret. Read-only mode blocks the user's typing but not these calls, hence the
        // check.
        if (Edit()->isReadOnly() || endOffset <= startOffset) return;
        Edit()->setSelection(startOffset, endOffset - startOffset);
        Edit()->del();
    }
    void insertText(int offset, const QString& text) override {
        if (Edit()->isReadOnly()) return;
        // Moving the caret clears the selection, which insert() would otherwise overwrite.
        Edit()->setCursorPosition(offset);
        Edit()->insert(text);
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        if (Edit()->isReadOnly()) return;
        // insert() replaces what is selected: 2 to 5 of "abcdefg" with "xy" gives "abxyfg".
        Edit()->setSelection(startOffset, endOffset - startOffset);
        Edit()->insert(text);
    }

private:
    // The cast holds because the constructor accepts nothing but an EditView.
    EditView* Edit() const { return static_cast<EditView*>(widget()); }
};

}  // namespace

namespace gui_detail {

QAccessibleInterface* EditAccessibleFactory(const QString& className, QObject* object) {
    // Qt asks with the names of the object's class and then its base classes, so the name must
    // match the meta-object's, namespace included.
    if (className == QLatin1String(EditView::staticMetaObject.className()) && object && object->isWidgetType())
        return new EditAccessible(static_cast<EditView*>(object));
    // Null lets Qt try its other factories; an interface returned above is owned by Qt's
    // accessibility cache.
    return nullptr;
}

}  // namespace gui_detail
