// The single-line edit behind TEdit. It shows, scrolls and maps clicks as a QLineEdit does,
// for a short text and for one of millions of characters, of which it lays out only what the
// edit can show; whatever is put into it ends at its first NUL, and a paste keeps its first line.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <tuple>

#include "gui/Controls.h"
#include "gui/Native.h"

namespace {

class Form : public TForm {
public:
    Form() { SetClientSize(700, 120); }
};

// A text of `length` characters: words of Latin and Cyrillic letters, so that words can be
// picked and the font's advances vary. Every cut at a multiple of the piece looks the same.
const QString kPiece = QString::fromUtf8("Съешь ещё these soft rolls, ");
// Where the long-text key test puts its mixed characters, a multiple of the piece.
constexpr int kLongMixStart = 28 * 1000;

QString Text(qsizetype length) {
    QString text;
    text.reserve(length + kPiece.size());
    while (text.size() < length) text += kPiece;
    text.truncate(length);
    return text;
}

// Counts and keeps the pixels where two pictures differ, for a failure to explain itself.
QString Compare(const QImage& ours, const QImage& reference, const QString& what) {
    if (ours.size() != reference.size()) return what + ": sizes differ";
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) differing += ours.pixel(x, y) != reference.pixel(x, y);
    if (differing == 0) return QString();
    static int saved = 0;
    const QString stem = QDir::temp().filePath(QStringLiteral("test_edit_%1_").arg(++saved));
    ours.save(stem + "ours.png");
    reference.save(stem + "qlineedit.png");
    return QStringLiteral("%1: %2 pixels differ from QLineEdit's; see %3*.png").arg(what).arg(differing).arg(stem);
}

}  // namespace

class TestEdit : public QObject {
    Q_OBJECT

    std::unique_ptr<Form> FForm;
    TEdit* FEdit = nullptr;
    QLineEdit* FOurs = nullptr;
    QLineEdit* FReference = nullptr;

    // Empty when our edit and the reference show the same pixels, each with the focus, as a
    // QLineEdit may draw its caret without it. The focus leaving an edit clears its selection,
    // so `step` runs on each edit once it has the focus.
    QString Same(const QString& what, const std::function<void(QLineEdit*)>& step = {}) {
        QImage pictures[2];
        for (int i = 0; i < 2; ++i) {
            QLineEdit* edit = i == 0 ? FOurs : FReference;
            edit->setFocus();
            if (!QTest::qWaitFor([edit] { return edit->hasFocus(); })) return what + ": no focus";
            if (step) step(edit);
            pictures[i] = edit->grab().toImage();
        }
        return Compare(pictures[0], pictures[1], what);
    }

private slots:
    void initTestCase() {
        FForm = std::make_unique<Form>();
        FEdit = new TEdit(FForm.get());
        FEdit->SetBounds({10, 10, 621, 21});
        FOurs = static_cast<QLineEdit*>(WidgetOf(FEdit));
        FReference = new QLineEdit(WidgetOf(FForm.get()));
        FReference->setGeometry(10, 50, 621, 21);
        FReference->setMaxLength(INT_MAX);
        // Whole-pixel advances: a slice of a long text then lies on the pixels the whole does.
        QFont font = WidgetOf(FForm.get())->font();
        font.setHintingPreference(QFont::PreferFullHinting);
        WidgetOf(FForm.get())->setFont(font);
        FForm->Show();
        QWidget* window = WidgetOf(FForm.get());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    void cleanupTestCase() { FForm.reset(); }

    void init() {
        FOurs->clearFocus();
        FReference->clearFocus();
        // A popup (the context menu's) may leave the window inactive, and then no edit in it
        // takes the focus.
        QWidget* window = WidgetOf(FForm.get());
        if (!window->isActiveWindow()) {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));
        }
    }

    // Texts the edit can show whole or nearly so: the same pixels as QLineEdit's after every
    // step, as each step's paint moves the scrolling on. Steps: "end", "home", "at N" (caret),
    // "select N M" (from N, M characters, negative backwards), "backspace N".
    void looksLikeQLineEdit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("empty") << QString() << QStringList{"home"};
        QTest::newRow("short") << QStringLiteral("12345") << QStringList{"end", "home", "at 3"};
        QTest::newRow("Cyrillic") << QString::fromUtf8("Текст сообщения для отправки") << QStringList{"end", "at 5"};
        QTest::newRow("control characters shown as spaces")
            << QStringLiteral("a\tb\x01" "c\x1f" "d") + QChar(0x2028) + "e" << QStringList{"end"};
        QTest::newRow("selection") << QString::fromUtf8("Текст сообщения для отправки")
                                   << QStringList{"select 3 7", "select 12 -5", "select 0 28"};
        QTest::newRow("wider than the edit: scrolled to the caret and back")
            << Text(300) << QStringList{"end", "at 250", "at 120", "home", "at 200", "end", "select 299 -40"};
        QTest::newRow("wider: the end moves right when the text shrinks")
            << Text(300) << QStringList{"end", "backspace 30", "at 200", "backspace 40"};
    }

    void looksLikeQLineEdit() {
        QFETCH(QString, text);
        QFETCH(QStringList, steps);
        FOurs->setText(text);
        FReference->setText(text);
        QStringList problems;
        if (const QString p = Same("as set"); !p.isEmpty()) problems << p;
        for (const QString& step : steps) {
            const QStringList words = step.split(' ');
            const QString p = Same(step, [&words](QLineEdit* edit) {
                if (words[0] == "end") edit->end(false);
                else if (words[0] == "home") edit->home(false);
                else if (words[0] == "at") edit->setCursorPosition(words[1].toInt());
                else if (words[0] == "select") edit->setSelection(words[1].toInt(), words[2].toInt());
                else if (words[0] == "backspace")
                    for (int i = 0; i < words[1].toInt(); ++i) edit->backspace();
            });
            if (!p.isEmpty()) problems << p;
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
    }

    // A text of millions shows at the caret what QLineEdit shows of the same place in a slice
    // of it: the caret at the right edge when it went past it, at the left edge when it went
    // back before it, the start at the left.
    void longTextShowsTheCaretsPlace_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("sliceFrom");  // -1: the slice ends where the text ends
        QTest::addColumn<int>("caretInSlice");
        const int slice = int(kPiece.size()) * 20;
        QTest::newRow("1M, caret at the end") << 1000000 << "end" << -1 << slice;
        QTest::newRow("1M, caret at the start") << 1000000 << "home" << 0 << 0;
        const int middle = int(kPiece.size()) * 20000;
        QTest::newRow("1M, from the end back to the middle") << 1000000 << "middle" << middle << 0;
        QTest::newRow("10M, caret at the end") << 10000000 << "end" << -1 << slice;
    }

    void longTextShowsTheCaretsPlace() {
        QFETCH(int, length);
        QFETCH(QString, step);
        QFETCH(int, sliceFrom);
        QFETCH(int, caretInSlice);
        const int sliceLength = int(kPiece.size()) * 20;
        const int middle = int(kPiece.size()) * 20000;
        // Slices start at a multiple of the piece, as the whole text's end may not.
        const int from = sliceFrom >= 0 ? sliceFrom : length - sliceLength;
        const QString text = Text(length);
        FOurs->setText(text);
        FReference->setText(text.mid(from, sliceLength));
        const QString problem = Same(step, [&](QLineEdit* edit) {
            if (edit == FReference) edit->setCursorPosition(caretInSlice);
            else if (step == "home") edit->home(false);
            else if (step == "middle") {
                (void)edit->grab();
                edit->setCursorPosition(middle);
            }
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // A click, a drag and a double click pick what the reference picks at the same place.
        // Each edit is done with before the other takes the focus, which clears a selection.
        for (const int x : {40, 300, 600}) {
            QTest::mouseClick(FOurs, Qt::LeftButton, {}, QPoint(x, 10));
            QTest::mouseClick(FReference, Qt::LeftButton, {}, QPoint(x, 10));
            QCOMPARE(FOurs->cursorPosition() - from, FReference->cursorPosition());
        }
        const auto drag = [](QLineEdit* edit) {
            QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(450, 10));
            QTest::mouseMove(edit, QPoint(120, 10));
            QTest::mouseRelease(edit, Qt::LeftButton, {}, QPoint(120, 10));
            return std::tuple(edit->selectedText(), edit->selectionStart(), edit->cursorPosition());
        };
        const auto [ourDrag, ourDragStart, ourDragCaret] = drag(FOurs);
        const auto [refDrag, refDragStart, refDragCaret] = drag(FReference);
        QVERIFY(!ourDrag.isEmpty());
        QCOMPARE(ourDrag, refDrag);
        QCOMPARE(ourDragStart - from, refDragStart);
        QCOMPARE(ourDragCaret - from, refDragCaret);
        const auto word = [](QLineEdit* edit) {
            QTest::mouseDClick(edit, Qt::LeftButton, {}, QPoint(330, 10));
            return std::pair(edit->selectedText(), edit->selectionStart());
        };
        const auto [ourWord, ourWordStart] = word(FOurs);
        const auto [refWord, refWordStart] = word(FReference);
        QVERIFY(!ourWord.isEmpty());
        QCOMPARE(ourWord, refWord);
        QCOMPARE(ourWordStart - from, refWordStart);
        QCOMPARE(FOurs->text().size(), qsizetype(length));
    }

    // The keys and the clipboard are QLineEdit's own, at any length.
    void keysAndClipboardOnALongText() {
        const QString text = Text(1000000);
        FOurs->setText(text);
        FOurs->setFocus();
        QTRY_VERIFY(FOurs->hasFocus());
        QTest::keyClick(FOurs, Qt::Key_End);
        for (int i = 0; i < 3; ++i) QTest::keyClick(FOurs, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(FOurs, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text.right(3));
        QTest::keyClick(FOurs, Qt::Key_Home);
        QTest::keyClicks(FOurs, QStringLiteral("typed "));
        QCOMPARE(FOurs->cursorPosition(), 6);
        QTest::keyClick(FOurs, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(FOurs, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(FOurs->text(), QStringLiteral("typed "));
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QTest::keyClick(FOurs, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(FOurs->text().size(), text.size() + 6);
        QCOMPARE(FOurs->cursorPosition(), int(text.size()) + 6);
        FReference->setText(QStringLiteral("typed ") + text.right(kPiece.size() * 20));
        const QString problem = Same("pasted back", [](QLineEdit* edit) { edit->end(false); });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Past some tens of thousands of characters the edit serves the keys that move by characters
    // and words, delete, undo and redo itself, as QLineEdit would have: after every key, the text, the caret and the
    // selection are QLineEdit's. The text holds what those moves must not split or run past: a
    // combining accent, a surrogate pair, runs of spaces, punctuation, and a word far longer
    // than the stretch of text a move first looks at.
    void longTextKeysMoveAsQLineEdit_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("selectLength");
        QTest::newRow("in a word") << 20003 << 0;
        QTest::newRow("in a run of spaces") << kLongMixStart + 8 << 0;
        QTest::newRow("before an accent") << kLongMixStart + 15 << 0;
        QTest::newRow("inside a surrogate pair's cluster") << kLongMixStart + 22 << 0;
        QTest::newRow("in the long word") << kLongMixStart + 40 + 600 << 0;
        QTest::newRow("at the start") << 0 << 0;
        QTest::newRow("at the end") << -1 << 0;
        QTest::newRow("with a selection forwards") << 20003 << 9;
        QTest::newRow("with a selection backwards") << 20003 << -9;
    }

    void longTextKeysMoveAsQLineEdit() {
        QFETCH(int, start);
        QFETCH(int, selectLength);
        const QString mix = QStringLiteral("word.dot,  \t  ") + QString::fromUtf8("ещё") + QChar(0x0301) +
                            QStringLiteral(" x") + QString::fromUtf8("\U0001F600") + QStringLiteral("y -- end ") +
                            QString(1300, u'w') + QStringLiteral(" tail");
        QString text = Text(kLongMixStart) + mix;
        text += Text(6000);
        if (start < 0) start = int(text.size());
        const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
            {Qt::Key_Right, {}}, {Qt::Key_Right, {}}, {Qt::Key_Left, {}}, {Qt::Key_Right, Qt::ShiftModifier},
            {Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Left, {}}, {Qt::Key_Left, Qt::ShiftModifier},
            {Qt::Key_Right, Qt::ControlModifier}, {Qt::Key_Right, Qt::ControlModifier},
            {Qt::Key_Left, Qt::ControlModifier}, {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier},
            {Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier}, {Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier},
            {Qt::Key_Delete, {}}, {Qt::Key_Right, {}}, {Qt::Key_Delete, {}}, {Qt::Key_Delete, Qt::ControlModifier},
            {Qt::Key_Backspace, Qt::ControlModifier}, {Qt::Key_Right, Qt::ControlModifier}, {Qt::Key_Backspace, {}},
            {Qt::Key_Delete, Qt::ControlModifier}, {Qt::Key_Left, Qt::ControlModifier},
            // Undo and redo, which QLineEdit does only for a text it echoes.
            {Qt::Key_A, {}}, {Qt::Key_B, {}}, {Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier},
            {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}, {Qt::Key_Y, Qt::ControlModifier},
            {Qt::Key_Z, Qt::ControlModifier},
        };
        // The focus leaving an edit clears its selection: each edit takes all the keys in turn.
        using State = std::tuple<QString, int, int, QString>;
        QList<State> states[2];
        QLineEdit* edits[] = {FOurs, FReference};
        for (int e = 0; e < 2; ++e) {
            QLineEdit* edit = edits[e];
            edit->setText(text);
            edit->setFocus();
            QTRY_VERIFY(edit->hasFocus());
            if (selectLength) edit->setSelection(start, selectLength);
            else edit->setCursorPosition(start);
            if (edit == FOurs) {
                QVERIFY2(FOurs->echoMode() == QLineEdit::NoEcho, "the edit did not take the long text's own way");
                // Input methods still see a plain edit, not a password field.
                QVERIFY(FOurs->testAttribute(Qt::WA_InputMethodEnabled));
                QCOMPARE(FOurs->inputMethodHints(), FReference->inputMethodHints());
            }
            for (const auto& [key, modifiers] : keys) {
                QTest::keyClick(edit, key, modifiers);
                states[e].append({edit->text(), edit->cursorPosition(), edit->selectionStart(), edit->selectedText()});
            }
        }
        for (int i = 0; i < keys.size(); ++i) {
            const auto& [text0, caret0, from0, selected0] = states[0][i];
            const auto& [text1, caret1, from1, selected1] = states[1][i];
            const QString after =
                QStringLiteral("after key %1 (%2)").arg(i).arg(QKeySequence(keys[i].first | keys[i].second).toString());
            QVERIFY2(text0 == text1, qPrintable(after + ": the texts differ"));
            QVERIFY2(caret0 == caret1, qPrintable(after + QStringLiteral(": caret at %1, QLineEdit's at %2").arg(caret0).arg(caret1)));
            QVERIFY2(from0 == from1 && selected0 == selected1,
                     qPrintable(after + QStringLiteral(": selection from %1 of %2, QLineEdit's from %3 of %4")
                                            .arg(from0).arg(selected0.size()).arg(from1).arg(selected1.size())));
        }
    }

    // However it comes, a text ends at its first NUL; what stood after the insertion stays. A
    // paste of several lines, or a committed string of them, keeps the first line, as the home
    // platform's single-line edit does: up to the first LF, with a CR right before it.
    // Entries: "set" (QLineEdit::setText), "paste", "input method" (a committed string), "key"
    // (one key event whose text holds the NUL). The caret and selection apply before it.
    void whatIsPutInIsCut_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("selectFrom");
        QTest::addColumn<int>("selectLength");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("caret");
        const QString nul(QChar(0));
        const QString abcd = QStringLiteral("ab") + nul + QStringLiteral("cd");
        QTest::newRow("set") << "XY" << 0 << 0 << "set" << abcd << "ab" << 2;
        QTest::newRow("set, two NULs") << "" << 0 << 0 << "set" << (abcd + nul + "e") << "ab" << 2;
        QTest::newRow("set, NUL first") << "XY" << 0 << 0 << "set" << (nul + QStringLiteral("ab")) << "" << 0;
        QTest::newRow("paste at the end") << "XY" << 2 << 0 << "paste" << abcd << "XYab" << 4;
        QTest::newRow("paste in the middle") << "XY" << 1 << 0 << "paste" << abcd << "XabY" << 3;
        QTest::newRow("paste over a selection") << "XYZ" << 1 << 1 << "paste" << abcd << "XabZ" << 3;
        QTest::newRow("paste of a NUL alone") << "XY" << 1 << 0 << "paste" << nul << "XY" << 1;
        QTest::newRow("input method") << "XY" << 1 << 0 << "input method" << abcd << "XabY" << 3;
        QTest::newRow("key") << "XY" << 2 << 0 << "key" << abcd << "XYab" << 4;
        QTest::newRow("lines: LF") << "XY" << 1 << 0 << "paste" << "ab\ncd\n" << "XabY" << 3;
        QTest::newRow("lines: CR LF") << "XY" << 1 << 0 << "paste" << "ab\r\ncd" << "XabY" << 3;
        QTest::newRow("lines: a lone CR stays") << "XY" << 1 << 0 << "paste" << "ab\rcd" << "Xab\rcdY" << 6;
        QTest::newRow("lines: CR, then LF later") << "XY" << 2 << 0 << "paste" << "a\rb\nc" << "XYa\rb" << 5;
        QTest::newRow("lines: a break first") << "XY" << 1 << 0 << "paste" << "\r\nab" << "XY" << 1;
        QTest::newRow("lines: over a selection") << "XYZ" << 1 << 1 << "paste" << "ab\ncd\nef" << "XabZ" << 3;
        QTest::newRow("lines: at the end, many") << "XY" << 2 << 0 << "paste" << "1\n2\n3\n4" << "XY1" << 3;
        QTest::newRow("lines: a NUL before the break") << "XY" << 1 << 0 << "paste" << ("a" + nul + "b\nc") << "XaY" << 2;
        QTest::newRow("lines: a break before the NUL") << "XY" << 1 << 0 << "paste" << ("a\nb" + nul + "c") << "XaY" << 2;
        QTest::newRow("lines: input method") << "XY" << 1 << 0 << "input method" << "ab\ncd" << "XabY" << 3;
    }

    void whatIsPutInIsCut() {
        QFETCH(QString, before);
        QFETCH(int, selectFrom);
        QFETCH(int, selectLength);
        QFETCH(QString, entry);
        QFETCH(QString, inserted);
        QFETCH(QString, after);
        QFETCH(int, caret);
        FOurs->setText(before);
        FOurs->setFocus();
        QTRY_VERIFY(FOurs->hasFocus());
        if (selectLength) FOurs->setSelection(selectFrom, selectLength);
        else FOurs->setCursorPosition(selectFrom);
        if (entry == "set") {
            FOurs->setText(inserted);
        } else if (entry == "paste") {
            QGuiApplication::clipboard()->setText(inserted);
            QTest::keyClick(FOurs, Qt::Key_V, Qt::ControlModifier);
        } else if (entry == "input method") {
            QInputMethodEvent commit;
            commit.setCommitString(inserted);
            QApplication::sendEvent(FOurs, &commit);
        } else {
            QTest::sendKeyEvent(QTest::Click, FOurs, Qt::Key_A, inserted, Qt::NoModifier);
        }
        QCOMPARE(FOurs->text(), after);
        // QLineEdit shows a control character as a space.
        QCOMPARE(FOurs->displayText(), QString(after).replace(u'\r', u' '));
        QCOMPARE(FOurs->cursorPosition(), caret);
        if (entry == "paste") {
            // The cut is made before the text goes in, so undo takes the whole paste back.
            QTest::keyClick(FOurs, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(FOurs->text(), before);
        }
    }

    // A paste that leaves the text long goes in whole, first line only, and undo takes it back
    // to the text, caret and selection before it, also after typing that undo took back first.
    void longPasteIsUndone() {
        const QString piece = Text(40000);
        FOurs->setText(QStringLiteral("XYZ"));
        FOurs->setFocus();
        QTRY_VERIFY(FOurs->hasFocus());
        FOurs->setSelection(2, -1);  // "Y", the caret before it
        QGuiApplication::clipboard()->setText(piece + QStringLiteral("\nnot this line"));
        QTest::keyClick(FOurs, Qt::Key_V, Qt::ControlModifier);
        const QString pasted = QStringLiteral("X") + piece + QStringLiteral("Z");
        QCOMPARE(FOurs->text(), pasted);
        QCOMPARE(FOurs->cursorPosition(), 1 + int(piece.size()));
        QTest::keyClicks(FOurs, QStringLiteral("ab"));
        QCOMPARE(FOurs->text().size(), pasted.size() + 2);
        QTest::keyClick(FOurs, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(FOurs->text(), pasted);
        QTest::keyClick(FOurs, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(FOurs->text(), QStringLiteral("XYZ"));
        QCOMPARE(FOurs->selectedText(), QStringLiteral("Y"));
        QCOMPARE(FOurs->cursorPosition(), 1);
        // Nothing is left to undo.
        QTest::keyClick(FOurs, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(FOurs->text(), QStringLiteral("XYZ"));
    }

    // The context menu's Вставить/Paste goes the same way as Ctrl+V.
    void menuPasteKeepsTheFirstLine() {
        FOurs->setText(QStringLiteral("XY"));
        FOurs->setFocus();
        QTRY_VERIFY(FOurs->hasFocus());
        FOurs->setCursorPosition(1);
        QGuiApplication::clipboard()->setText(QStringLiteral("ab\ncd"));
        bool pasted = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            poll.stop();
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("&Paste\tCtrl+V")) {
                    action->trigger();
                    pasted = true;
                }
            menu->close();
        });
        poll.start(10);
        QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(5, 5), FOurs->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(FOurs, &open);
        QVERIFY2(pasted, "the context menu has no paste action");
        QCOMPARE(FOurs->text(), QStringLiteral("XabY"));
    }

    // The home platform's edit keeps the line breaks of a text the program sets.
    void aTextSetKeepsItsLineBreaks() {
        FEdit->SetText("ab\r\ncd\nef");
        QCOMPARE(FEdit->Text(), std::string("ab\r\ncd\nef"));
        // And a paste after it is cut as ever.
        FOurs->setFocus();
        QTRY_VERIFY(FOurs->hasFocus());
        FOurs->end(false);
        QGuiApplication::clipboard()->setText(QStringLiteral("gh\nij"));
        QTest::keyClick(FOurs, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(FEdit->Text(), std::string("ab\r\ncd\nefgh"));
    }

    void nulEndsATextSetAsBytes() {
        FEdit->SetText(std::string("ab\0cd", 5));
        QCOMPARE(FEdit->Text(), std::string("ab"));
        FEdit->SetText(std::string(1000000, 'x') + '\0' + "tail");
        QCOMPARE(FEdit->Text(), std::string(1000000, 'x'));
    }
};

QTEST_MAIN(TestEdit)
#include "test_edit.moc"
