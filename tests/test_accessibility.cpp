// What a screen reader gets from the window, through Qt's accessibility interfaces.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "boxes.h"
#include "chatform_fixture.h"
#include "uFormMain.h"
#include "gui/Native.h"

namespace {

QAccessibleInterface* Accessible(TControl* control) {
    return QAccessible::queryAccessibleInterface(WidgetOf(control));
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(chatform::CreateMainWindow()); }

    void namesOfControls_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::newRow("server port") << "EditServerPort" << QString::fromUtf8("Номер порта") << int(QAccessible::EditableText);
        QTest::newRow("message") << "EditMessage" << QString::fromUtf8("Текст") << int(QAccessible::EditableText);
        QTest::newRow("address") << "EditSendAddr" << QString::fromUtf8("Адрес") << int(QAccessible::EditableText);
        QTest::newRow("send port") << "EditSendPort" << QString::fromUtf8("Порт") << int(QAccessible::EditableText);
        QTest::newRow("start") << "BtnStartServer" << QString::fromUtf8("Запустить") << int(QAccessible::Button);
        QTest::newRow("send") << "BtnSend" << QString::fromUtf8("Отправить") << int(QAccessible::Button);
        QTest::newRow("log") << "MemoMessages" << QString::fromUtf8("Сообщения") << int(QAccessible::EditableText);
    }

    void namesOfControls() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(int, role);
        auto* widget = WidgetOf(ChatForm)->findChild<QWidget*>(control);
        QVERIFY2(widget, qPrintable(control));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QCOMPARE(int(accessible->role()), role);
    }

    void logTextIsReadableAndReadOnly() {
        ChatForm->AddMessage(chatform::Ansi(QString::fromUtf8("Проверка")));
        QAccessibleInterface* log = Accessible(ChatForm->MemoMessages);
        QVERIFY(log->state().readOnly);
        QAccessibleTextInterface* text = log->textInterface();
        QVERIFY2(text, "the log exposes no text interface");
        const QString all = text->text(0, text->characterCount());
        QVERIFY2(all.endsWith(QString::fromUtf8("Проверка\r\n")), qPrintable(all));
        QCOMPARE(qint64(text->characterCount()), qint64(ChatForm->MemoMessages->GetTextLen()));
        QCOMPARE(qint64(text->cursorPosition()), qint64(ChatForm->MemoMessages->GetTextLen()));
    }

    // An edit reads out its text whatever its length: past some tens of thousands of characters
    // the edit no longer lets QLineEdit echo it, and QLineEdit's own interface would then read
    // nothing and call the edit a password field. Characters in view have their places.
    void editTextIsReadable_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("short") << 12;
        QTest::newRow("long") << 40000;
    }

    void editTextIsReadable() {
        QFETCH(int, length);
        QString message;
        while (message.size() < length) message += QString::fromUtf8("Длинное сообщение ");
        message.truncate(length);
        ChatForm->EditMessage->SetText(chatform::Ansi(message));
        QWidget* widget = WidgetOf(ChatForm->EditMessage);
        auto* edit = qobject_cast<QLineEdit*>(widget);
        QVERIFY(edit);
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->setCursorPosition(length - 3);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QCOMPARE(accessible->text(QAccessible::Value), message);
        QVERIFY(accessible->state().editable);
        QVERIFY2(!accessible->state().passwordEdit, "the edit reads as a password field");
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY2(text, "the edit exposes no text interface");
        QCOMPARE(text->characterCount(), length);
        QCOMPARE(text->text(length - 10, length), message.right(10));
        QCOMPARE(text->cursorPosition(), length - 3);
        int start = -1, end = -1;
        const QString word = text->textAtOffset(length - 3, QAccessible::WordBoundary, &start, &end);
        QVERIFY2(start <= length - 3 && length - 3 < end, qPrintable(QStringLiteral("word %1..%2").arg(start).arg(end)));
        QCOMPARE(word, message.mid(start, end - start));
        QVERIFY2(!word.trimmed().isEmpty(), qPrintable(word));
        const QRect at = text->characterRect(length - 4);
        QVERIFY2(!at.isEmpty(), "the character before the caret has no place on the screen");
        QCOMPARE(text->offsetAtPoint(at.center() - QPoint(at.width() / 4, 0)), length - 4);
        if (length > 1000) QVERIFY2(text->characterRect(0).isEmpty(), "the text's start is out of view, yet has a place");
        text->setSelection(0, length - 6, length - 1);
        QCOMPARE(edit->selectedText(), message.mid(length - 6, 5));
        QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
        QVERIFY2(editable, "the edit exposes no editable text interface");
        editable->replaceText(length - 6, length - 1, QStringLiteral("XY"));
        QCOMPARE(edit->text(), message.left(length - 6) + "XY" + message.right(1));
    }

    void errorBoxTextIsExposed() {
        QString exposed, title;
        boxes::Watcher watcher([&](QMessageBox* box) {
            // The box's text is on a label inside it; a reader walks the box's children.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
            title = accessible->text(QAccessible::Name);
            for (int i = 0; i < accessible->childCount(); ++i) {
                QAccessibleInterface* child = accessible->child(i);
                if (child && child->role() == QAccessible::StaticText) exposed += child->text(QAccessible::Name);
            }
            box->done(0);
        });
        QVERIFY(chatform::TypeInto(ChatForm->EditSendAddr, QStringLiteral("nowhere")));
        chatform::Click(ChatForm->BtnSend);
        QCOMPARE(watcher.Seen(), 1);
        QCOMPARE(title, QStringLiteral("Error"));
        QVERIFY2(exposed.contains(QString::fromUtf8("\"nowhere\" не является IP-адресом")), qPrintable(exposed));
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
