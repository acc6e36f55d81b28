// The Qt view behind the memo: what it adds to the shared log editor (tests/log), driven through
// QtTest's input functions: key and mouse translation, the clipboard's formats, scrolling, wrap by
// measured fonts, painting, accessibility and repaint coalescing.
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include "bytes.h"
#include "gui/LogView.h"
#include "logview_probe.h"
#include "rtl/Cp1251.h"


namespace {

using Entries = QList<QByteArray>;


QString Unicode(const std::string& bytes) {
    QString out;
    for (unsigned char b : bytes) out.append(QChar(cp1251::ToUnicode(b)));
    return out;
}

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* target) { target->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A shown, focused view with a font whose advances the tests can measure.
struct ShownView {
    explicit ShownView(QSize size = QSize(400, 200)) {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(13);
        view.setFont(font);
        view.resize(size);
        view.show();
        QApplication::setActiveWindow(&view);
        view.setFocus();
    }
    bool Ready() { return QTest::qWaitForWindowExposed(&view) && view.hasFocus(); }
    QWidget* Viewport() { return view.viewport(); }
    int RowHeight() const { return QFontMetrics(view.font()).height(); }
    // The point between characters index-1 and index of a row that starts at rowStart.
    QPoint At(const std::string& rowText, int index, int row = 0) const {
        const QFontMetricsF fm(view.font());
        const qreal x = 2 + fm.horizontalAdvance(Unicode(rowText.substr(0, std::size_t(index))));
        return QPoint(int(std::lround(x)), row * RowHeight() + RowHeight() / 2);
    }
    LogView view;
};

void AddMessage(LogView& view, const std::string& line) {
    view.AppendLine(line);
    view.SetCaretPosition(view.GetTextLen());
}

void SendMouseMove(QWidget* target, QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), target->mapToGlobal(QPointF(pos)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
}

QAccessibleTextInterface* TextInterface(LogView& view) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    return iface ? iface->textInterface() : nullptr;
}

}  // namespace

class TestLogView : public QObject {
    Q_OBJECT

private slots:
    void selectionByKeys();
    void caretCrossesLineBreaksWhole();
    void verticalMovesKeepColumn();
    void selectionByMouse();
    void doubleClickSelectsWord();
    void copyPutsUnicodeOnClipboard();
    void selectAllByKeys();
    void contextMenuOffersCopyAndSelectAll();
    void typingChangesNothing();
    void wheelAndKeysScroll();
    void endInViewAfterAddMessageAtAnySize();
    void scrollBarWhenTurnedOnFollowsAndScrolls();
    void wrapsAtWordBoundaries();
    void wrapsInsideOverlongWord();
    void wrapOffKeepsOneRowPerLine();
    void accessibleTextAndState();
    void accessibleLinesAreRows();
    void dragBeyondTheEdgeScrolls();
    void resizeKeepsTheEndInView();
    void repaintsAreCoalesced();
    void appendLaysNothingOut();
    void fontChangeRelaysOut();
    void caretBlinksOnlyWhenFocused();
    void caretStopsBlinkingWithoutInputAndAKeyRestartsIt();
    void longLinesWrapExactly_data();
    void longLinesWrapExactly();
    void wordsSpanLayoutPieces();
    void longLineLaysOutOnlyWhatIsShown();
    void droppingOldEntriesKeepsPositionsConsistent();
    void forgedLinesAreSetOff_data();
    void forgedLinesAreSetOff();
};

// The text model, caret clamping and the append's effect on the caret are in the editor's table
// (tests/log/test_logeditor.cpp), which runs on both builds.

void TestLogView::selectionByKeys() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    view.AppendLine("abc def");
    view.AppendLine("ghi");
    view.SetCaretPosition(0);

    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view.SelStart(), qint64(0));
    QCOMPARE(view.SelLength(), qint64(2));
    QCOMPARE(view.SelectedText(), QStringLiteral("ab"));

    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(view.SelectedText(), QStringLiteral("abc def"));

    // Shift+Down from the end of the first line extends over its CR LF into the next.
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view.SelectedText(), QStringLiteral("abc def\r\nghi"));

    // A plain move collapses the selection at the caret.
    QTest::keyClick(&view, Qt::Key_Home);
    QCOMPARE(view.CaretPosition(), qint64(9));
    QCOMPARE(view.SelLength(), qint64(0));

    // Selecting backwards keeps the selection's start at its lower end.
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(view.CaretPosition(), qint64(7));
    QCOMPARE(view.SelStart(), qint64(7));
    QCOMPARE(view.SelLength(), qint64(2));

    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view.CaretPosition(), view.GetTextLen());
    QCOMPARE(view.SelStart(), qint64(9));
}

void TestLogView::caretCrossesLineBreaksWhole() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    view.AppendLine("ab");
    view.AppendLine("c\nd");
    view.SetCaretPosition(2);  // before the first CR LF
    QTest::keyClick(&view, Qt::Key_Right);
    QCOMPARE(view.CaretPosition(), qint64(4));
    QTest::keyClick(&view, Qt::Key_Left);
    QCOMPARE(view.CaretPosition(), qint64(2));
    view.SetCaretPosition(5);  // before the lone LF
    QTest::keyClick(&view, Qt::Key_Right);
    QCOMPARE(view.CaretPosition(), qint64(6));
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view.CaretPosition(), view.GetTextLen());
    QTest::keyClick(&view, Qt::Key_Left);
    QCOMPARE(view.CaretPosition(), qint64(7));  // after "d", before the final CR LF
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view.CaretPosition(), qint64(0));
    QTest::keyClick(&view, Qt::Key_Left);
    QCOMPARE(view.CaretPosition(), qint64(0));
}

void TestLogView::verticalMovesKeepColumn() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    view.AppendLine("abcdef");
    view.AppendLine("x");
    view.AppendLine("ghijkl");
    view.SetCaretPosition(4);
    QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(view.CaretPosition(), qint64(9));  // the end of the short line
    QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(view.CaretPosition(), qint64(15));  // back in column 4
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_Up);
    QCOMPARE(view.CaretPosition(), qint64(4));
    QTest::keyClick(&view, Qt::Key_Up);
    QCOMPARE(view.CaretPosition(), qint64(4));  // no row above: nothing moves
}

void TestLogView::selectionByMouse() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    const std::string first = "hello world", second = "second line";
    view.AppendLine(first);
    view.AppendLine(second);
    QWidget* viewport = shown.Viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, shown.At(first, 3));
    QCOMPARE(view.CaretPosition(), qint64(3));
    QCOMPARE(view.SelLength(), qint64(0));

    // Press, drag into the second row, release.
    QTest::mousePress(viewport, Qt::LeftButton, {}, shown.At(first, 6));
    SendMouseMove(viewport, shown.At(second, 6, 1));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, shown.At(second, 6, 1));
    QCOMPARE(view.SelStart(), qint64(6));
    QCOMPARE(view.CaretPosition(), qint64(13 + 6));
    QCOMPARE(view.SelectedText(), QStringLiteral("world\r\nsecond"));

    // Shift+click moves the caret end and keeps the anchor.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, shown.At(first, 2));
    QCOMPARE(view.SelStart(), qint64(2));
    QCOMPARE(view.SelLength(), qint64(4));
    QCOMPARE(view.CaretPosition(), qint64(2));

    // A click below the text puts the caret on the empty last line.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(50, viewport->height() - 2));
    QCOMPARE(view.CaretPosition(), view.GetTextLen());
}

void TestLogView::doubleClickSelectsWord() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    const std::string text = "Сообщение с адреса 127.0.0.1:5000: привет"_ansi;
    view.AppendLine(text);
    QWidget* viewport = shown.Viewport();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, shown.At(text, 3));
    QCOMPARE(view.SelectedText(), QStringLiteral("Сообщение"));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, shown.At(text, int(text.size()) - 2));
    QCOMPARE(view.SelectedText(), QStringLiteral("привет"));
}

void TestLogView::copyPutsUnicodeOnClipboard() {
    LogView view;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    view.AppendLine("Для 127.0.0.1:12345: Привет"_ansi);
    view.AppendLine("ёЁ №"_ansi);
    view.Copy();  // nothing selected: the clipboard keeps what it had
    QCOMPARE(clipboard->text(), QStringLiteral("before"));
    view.SelectAll();
    view.Copy();
    QCOMPARE(clipboard->text(), QStringLiteral("Для 127.0.0.1:12345: Привет\r\nёЁ №\r\n"));
}

void TestLogView::selectAllByKeys() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    view.AppendLine("один"_ansi);
    view.AppendLine("два"_ansi);
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.SelStart(), qint64(0));
    QCOMPARE(view.SelLength(), view.GetTextLen());
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("один\r\nдва\r\n"));
}

void TestLogView::contextMenuOffersCopyAndSelectAll() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    view.AppendLine("Текст"_ansi);

    // Runs the context menu, triggers the action with this label, and reports what it showed.
    auto runMenu = [&](const QString& label) {
        QStringList shownActions;
        bool triggered = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            poll.stop();
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) continue;
                QString text = action->text().remove(QLatin1Char('&'));
                shownActions << text + (action->isEnabled() ? "" : " (disabled)");
                if (text == label && action->isEnabled()) {
                    action->trigger();
                    triggered = true;
                }
            }
            menu->close();
        });
        poll.start();
        const QPoint pos(10, 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, shown.Viewport()->mapToGlobal(pos));
        QCoreApplication::sendEvent(shown.Viewport(), &event);
        return std::make_pair(shownActions, triggered);
    };

    auto [actions, triggered] = runMenu(QStringLiteral("Выделить все"));
    QCOMPARE(actions, (QStringList{"Копировать (disabled)", "Выделить все"}));
    QVERIFY(triggered);
    QCOMPARE(view.SelLength(), view.GetTextLen());

    QGuiApplication::clipboard()->clear();
    std::tie(actions, triggered) = runMenu(QStringLiteral("Копировать"));
    QCOMPARE(actions, (QStringList{"Копировать", "Выделить все"}));
    QVERIFY(triggered);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Текст\r\n"));
}

void TestLogView::typingChangesNothing() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    view.AppendLine("fixed");
    view.SetCaretPosition(2);
    QTest::keyClicks(&view, "typed");
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(view.Text(), std::string("fixed\r\n"));
    QCOMPARE(view.CaretPosition(), qint64(2));
}

void TestLogView::wheelAndKeysScroll() {
    ShownView shown(QSize(300, 100));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    for (int i = 0; i < 1000; ++i) view.AppendLine("line " + std::to_string(i));
    view.SetCaretPosition(0);
    QCOMPARE(LogViewProbe::TopRowStart(view), qint64(0));
    const auto rowStart = [&](int line) {
        std::int64_t pos = 0;
        for (int i = 0; i < line; ++i) pos += std::int64_t(view.Line(i).size()) + 2;
        return pos;
    };

    const QPoint centre = shown.Viewport()->rect().center();
    QWheelEvent down(centre, shown.Viewport()->mapToGlobal(centre), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(shown.Viewport(), &down);
    const int wheelRows = QApplication::wheelScrollLines();
    QCOMPARE(LogViewProbe::TopRowStart(view), rowStart(wheelRows));
    QCOMPARE(view.CaretPosition(), qint64(0));  // the wheel moves the view, not the caret

    QWheelEvent up(centre, shown.Viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(shown.Viewport(), &up);
    QCoreApplication::sendEvent(shown.Viewport(), &up);
    QCOMPARE(LogViewProbe::TopRowStart(view), qint64(0));

    const int fullRows = shown.Viewport()->height() / shown.RowHeight();
    QTest::keyClick(&view, Qt::Key_PageDown);
    QCOMPARE(LogViewProbe::TopRowStart(view), rowStart(fullRows - 1));
    QCOMPARE(view.CaretPosition(), rowStart(fullRows - 1));

    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    auto rows = LogViewProbe::Rows(view);
    QCOMPARE(rows.back().first, view.GetTextLen());  // the empty last line is the last row
    QCOMPARE(qsizetype(rows.size()), qsizetype(fullRows));

    // Scrolling stops with the last row at the bottom.
    QCoreApplication::sendEvent(shown.Viewport(), &down);
    QCOMPARE(LogViewProbe::Rows(view).back().first, view.GetTextLen());

    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(LogViewProbe::TopRowStart(view), qint64(0));

    // Down arrows move the caret and the view follows once it leaves the bottom.
    for (int i = 0; i < fullRows; ++i) QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(view.CaretPosition(), rowStart(fullRows));
    QCOMPARE(LogViewProbe::TopRowStart(view), rowStart(1));
}

void TestLogView::endInViewAfterAddMessageAtAnySize() {
    ShownView shown(QSize(300, 120));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    for (int i = 0; i < 200000; ++i) view.AppendLine("message number " + std::to_string(i));
    view.SetCaretPosition(0);
    QCOMPARE(LogViewProbe::TopRowStart(view), qint64(0));
    AddMessage(view, "the last one");
    const auto rows = LogViewProbe::Rows(view);
    QCOMPARE(rows.back().first, view.GetTextLen());
    QCOMPARE(rows[rows.size() - 2].first, view.GetTextLen() - 14);
    // The row-based jump lays out only about a screenful, not the log.
    QVERIFY2(LogViewProbe::LayoutsCached(view) < 64,
             qPrintable(QString::number(LogViewProbe::LayoutsCached(view))));
}

void TestLogView::scrollBarWhenTurnedOnFollowsAndScrolls() {
    ShownView shown(QSize(300, 120));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    QVERIFY(!view.verticalScrollBar()->isVisible());
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (int i = 0; i < 1000; ++i) AddMessage(view, "line " + std::to_string(i));
    QScrollBar* bar = view.verticalScrollBar();
    QTRY_COMPARE(bar->maximum(), 1000);  // every line and the empty one after the last
    QTRY_VERIFY(bar->value() > 990);
    bar->setValue(10);
    QCOMPARE(LogViewProbe::TopRowStart(view), qint64(10 * 8));  // "line 0\r\n".."line 9\r\n"
    QCOMPARE(view.CaretPosition(), view.GetTextLen());          // the bar moves the view only
}

void TestLogView::wrapsAtWordBoundaries() {
    ShownView shown(QSize(160, 300));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    const std::string text = "один два три четыре пять шесть семь восемь девять десять"_ansi;
    view.AppendLine(text);
    const auto rows = LogViewProbe::Rows(view);
    QVERIFY2(rows.size() >= 4, qPrintable(QString::number(rows.size())));
    const QFontMetricsF fm(view.font());
    const qreal width = shown.Viewport()->width() - 4;
    const std::int64_t end = std::int64_t(text.size());
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const auto [from, to] = rows[i];
        if (from >= end) break;
        const std::string row = text.substr(std::size_t(from), std::size_t(std::min(to, end) - from));
        QVERIFY2(from == 0 || text[std::size_t(from) - 1] == ' ', row.c_str());
        const QString visible = Unicode(row).trimmed();
        QVERIFY2(fm.horizontalAdvance(visible) <= width, qPrintable(visible));
        // The next word would not have fitted.
        if (to < end) {
            const std::size_t nextSpace = text.find(' ', std::size_t(to));
            const std::string withNext = text.substr(std::size_t(from),
                (nextSpace == std::string::npos ? text.size() : nextSpace) - std::size_t(from));
            QVERIFY2(fm.horizontalAdvance(Unicode(withNext)) > width, qPrintable(Unicode(withNext)));
        }
    }
}

void TestLogView::wrapsInsideOverlongWord() {
    ShownView shown(QSize(160, 300));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    const std::string word(120, 'W');
    view.AppendLine("ab " + word);
    const auto rows = LogViewProbe::Rows(view);
    const QFontMetricsF fm(view.font());
    const qreal width = shown.Viewport()->width() - 4;
    // Rows after the entry's first give way to the continuation indent.
    const int perRow = int((width - view.Editor().ContinuationIndent()) / fm.horizontalAdvance(QStringLiteral("W")));
    // "ab " then the word cut into full rows, then the rest, then the empty last line.
    QCOMPARE(rows[0], (std::pair<std::int64_t, std::int64_t>(0, 3)));
    std::int64_t pos = 3;
    std::size_t i = 1;
    for (; pos + perRow < 123; ++i, pos += perRow)
        QCOMPARE(rows[i], (std::pair<std::int64_t, std::int64_t>(pos, pos + perRow)));
    QCOMPARE(rows[i], (std::pair<std::int64_t, std::int64_t>(pos, 125)));
    QCOMPARE(rows[i + 1].first, view.GetTextLen());
}

void TestLogView::wrapOffKeepsOneRowPerLine() {
    ShownView shown(QSize(160, 300));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    view.AppendLine("one two three four five six seven");
    view.AppendLine("x");
    QVERIFY(view.WordWrap());
    QVERIFY(LogViewProbe::Rows(view).size() > 3);
    view.SetWordWrap(false);
    const auto rows = LogViewProbe::Rows(view);
    QCOMPARE(qsizetype(rows.size()), qsizetype(3));
    QCOMPARE(rows[1].first, qint64(35));
}

void TestLogView::accessibleTextAndState() {
    LogView view;
    view.setAccessibleName(QStringLiteral("Сообщения"));
    view.AppendLine("Сообщение с адреса 10.0.0.1:7: да"_ansi);
    view.AppendLine("ещё"_ansi);
    view.SetCaretPosition(3);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().readOnly);
    QVERIFY(iface->state().multiLine);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Сообщения"));
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(qint64(text->characterCount()), view.GetTextLen());
    QCOMPARE(text->text(0, text->characterCount()),
             QStringLiteral("Сообщение с адреса 10.0.0.1:7: да\r\nещё\r\n"));
    QCOMPARE(text->text(19, 27), QStringLiteral("10.0.0.1"));
    QCOMPARE(text->cursorPosition(), 3);
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("Сообщение"));
    QCOMPARE(start, 0);
    QCOMPARE(end, 9);
    QCOMPARE(text->textAtOffset(37, QAccessible::ParagraphBoundary, &start, &end),
             QStringLiteral("ещё\r\n"));
    QCOMPARE(text->textAfterOffset(2, QAccessible::ParagraphBoundary, &start, &end),
             QStringLiteral("ещё\r\n"));
    QCOMPARE(text->textBeforeOffset(37, QAccessible::ParagraphBoundary, &start, &end),
             QStringLiteral("Сообщение с адреса 10.0.0.1:7: да\r\n"));
    QCOMPARE(text->selectionCount(), 0);
    text->setSelection(0, 4, 9);
    QCOMPARE(view.SelectedText(), QStringLiteral("щение"));
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 4);
    QCOMPARE(end, 9);
}

void TestLogView::accessibleLinesAreRows() {
    ShownView shown(QSize(160, 300));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    const std::string word(60, 'W');
    view.AppendLine("ab " + word);
    QAccessibleTextInterface* text = TextInterface(view);
    QVERIFY(text);
    const auto rows = LogViewProbe::Rows(view);
    QVERIFY(rows.size() >= 3);
    int start = -1, end = -1;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        text->textAtOffset(int(rows[i].first), QAccessible::LineBoundary, &start, &end);
        QCOMPARE(start, int(rows[i].first));
        QCOMPARE(end, int(rows[i].second));
    }
    // Characters on screen have a rectangle there, and the point maps back to them.
    const QRect rect = text->characterRect(1);
    QVERIFY(!rect.isEmpty());
    QCOMPARE(text->offsetAtPoint(rect.center()), 1);
}

void TestLogView::dragBeyondTheEdgeScrolls() {
    ShownView shown(QSize(300, 100));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    for (int i = 0; i < 200; ++i) view.AppendLine("line " + std::to_string(i));
    view.SetCaretPosition(0);
    QWidget* viewport = shown.Viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(3, 3));
    SendMouseMove(viewport, QPoint(20, viewport->height() + 30));
    // Held below the view, the selection keeps growing as the view scrolls on.
    QTRY_VERIFY(LogViewProbe::TopRowStart(view) > 100);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(20, viewport->height() + 30));
    const std::int64_t top = LogViewProbe::TopRowStart(view);
    QCOMPARE(view.SelStart(), qint64(0));
    QVERIFY2(view.CaretPosition() > top, qPrintable(QString::number(view.CaretPosition())));
}

void TestLogView::resizeKeepsTheEndInView() {
    ShownView shown(QSize(400, 120));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    for (int i = 0; i < 300; ++i) AddMessage(view, "several words on every line " + std::to_string(i));
    QCOMPARE(LogViewProbe::Rows(view).back().first, view.GetTextLen());
    const std::size_t rowsBefore = LogViewProbe::Rows(view).size();
    view.resize(150, 120);  // lines now wrap into several rows
    QCOMPARE(LogViewProbe::Rows(view).back().first, view.GetTextLen());
    view.resize(400, 300);  // taller: no empty space below the end
    const auto rows = LogViewProbe::Rows(view);
    QCOMPARE(rows.back().first, view.GetTextLen());
    QVERIFY(rows.size() > rowsBefore);
}

void TestLogView::repaintsAreCoalesced() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    PaintCounter counter(shown.Viewport());
    QElapsedTimer clock;
    clock.start();
    // Events run between appends, as they do between hand-overs from the receive thread.
    for (int i = 0; i < 10000; ++i) {
        AddMessage(view, "Сообщение с адреса 127.0.0.1:40000: "_ansi + std::to_string(i));
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    const int allowed = int(elapsed / 16) + 2;
    QVERIFY2(counter.paints <= allowed, qPrintable(QStringLiteral("%1 paints in %2 ms")
                                                       .arg(counter.paints).arg(elapsed)));
    // A line after the flood still reaches the screen.
    const int before = counter.paints;
    AddMessage(view, "after the flood");
    QTRY_VERIFY(counter.paints > before);
    const auto rows = LogViewProbe::Rows(view);
    QCOMPARE(rows.back().first, view.GetTextLen());
}

void TestLogView::appendLaysNothingOut() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    PaintCounter counter(shown.Viewport());
    AddMessage(view, "short");
    QTRY_VERIFY(counter.paints > 0);
    const std::size_t cached = LogViewProbe::LayoutsCached(view);
    std::string big(65507, 'x');
    for (std::size_t i = 7; i < big.size(); i += 8) big[i] = ' ';
    AddMessage(view, big);
    AddMessage(view, "after");
    QVERIFY2(LogViewProbe::LayoutsCached(view) <= cached,
             "appending laid out text before any paint");
    // Paints lay the big line out once; later ones reuse it.
    const int paints = counter.paints;
    QTRY_VERIFY(counter.paints > paints);
    const std::size_t afterPaint = LogViewProbe::LayoutsCached(view);
    QVERIFY(afterPaint >= 2);
    AddMessage(view, "one more");
    const int paints2 = counter.paints;
    QTRY_VERIFY(counter.paints > paints2);
    QVERIFY(LogViewProbe::LayoutsCached(view) <= afterPaint + 1);
    QCOMPARE(LogViewProbe::Rows(view).back().first, view.GetTextLen());
}

void TestLogView::fontChangeRelaysOut() {
    ShownView shown(QSize(300, 200));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    for (int i = 0; i < 100; ++i) view.AppendLine("line");
    view.SetCaretPosition(0);
    const auto small = LogViewProbe::Rows(view).size();
    PaintCounter counter(shown.Viewport());
    QFont font = view.font();
    font.setPixelSize(26);
    view.setFont(font);
    const auto large = LogViewProbe::Rows(view).size();
    QVERIFY2(large * 3 / 2 < small, qPrintable(QStringLiteral("%1 -> %2").arg(small).arg(large)));
    QTRY_VERIFY(counter.paints > 0);
}

void TestLogView::caretBlinksOnlyWhenFocused() {
    ShownView shown;
    QVERIFY(shown.Ready());
    QLineEdit other;
    other.show();
    QApplication::setActiveWindow(&shown.view);
    QVERIFY(LogViewProbe::CaretBlinking(shown.view));
    QApplication::setActiveWindow(&other);
    other.setFocus();
    QTRY_VERIFY(!shown.view.hasFocus());
    QVERIFY(!LogViewProbe::CaretBlinking(shown.view));
    // Lines keep arriving while another control has the focus.
    AddMessage(shown.view, "while unfocused");
    QVERIFY(!LogViewProbe::CaretBlinking(shown.view));
    QApplication::setActiveWindow(&shown.view);
    shown.view.setFocus();
    QTRY_VERIFY(LogViewProbe::CaretBlinking(shown.view));
}

// A window left alone wakes nothing: the caret stops blinking ten seconds after the last input
// and stays shown; a key that moves nothing starts it again.
void TestLogView::caretStopsBlinkingWithoutInputAndAKeyRestartsIt() {
    ShownView shown;
    QVERIFY(shown.Ready());
    QApplication::setActiveWindow(&shown.view);
    shown.view.setFocus();
    QTRY_VERIFY(shown.view.hasFocus());
    QVERIFY(LogViewProbe::CaretBlinking(shown.view));
    QTRY_VERIFY_WITH_TIMEOUT(!LogViewProbe::CaretBlinking(shown.view), 20000);
    QTest::keyClick(&shown.view, Qt::Key_Shift);
    QVERIFY(LogViewProbe::CaretBlinking(shown.view));
    QTRY_VERIFY_WITH_TIMEOUT(!LogViewProbe::CaretBlinking(shown.view), 20000);
    QTest::mouseClick(shown.view.viewport(), Qt::MiddleButton, {}, QPoint(5, 5));
    QVERIFY(LogViewProbe::CaretBlinking(shown.view));
}

namespace {

using Span = std::pair<std::int64_t, std::int64_t>;

// The view's rows are whole pixels high: the font's height rounded up.
int RowPitch(const LogView& view) { return int(std::ceil(QFontMetricsF(view.font()).height())); }

// The point between characters index-1 and index of the row'th row on screen.
// The point between bytes index-1 and index of the row on screen that starts at rowStart: its
// text starts where the editor puts that row's first byte, past the indent of a continuation.
QPoint PointIn(const LogView& view, std::int64_t rowStart, const std::string& rowText, int index, int row) {
    const QFontMetricsF fm(view.font());
    const qreal origin = view.Editor().CharacterBox(rowStart).X;
    const qreal x = origin + fm.horizontalAdvance(Unicode(rowText.substr(0, std::size_t(index))));
    return QPoint(int(std::lround(x)), row * RowPitch(view) + RowPitch(view) / 2);
}

// Line shapes that long datagrams take: the received-line prefix, then text.
std::string LongLine(const QString& shape, std::size_t length) {
    const std::string prefix = "Сообщение с адреса 127.0.0.1:40000: "_ansi;
    std::string text;
    if (shape == "unbroken") {
        const std::string letters = "абвгдежзийклмнопрстуфхцчшщъыьэюя"_ansi;
        while (text.size() < length) text += letters;
    } else if (shape == "spaced") {
        const std::string word = "сообщение "_ansi;
        while (text.size() < length) text += word;
    } else {  // words, runs longer than a row, a run of spaces
        for (int i = 0; text.size() < length; ++i) {
            text += "слово два "_ansi;
            if (i % 97 == 5) text += std::string(std::size_t(300 + i % 7), 'x') + ' ';
            if (i % 211 == 50) text += std::string(3000, 'y') + ' ';
            if (i % 389 == 100) text += "z" + std::string(2500, ' ');
        }
    }
    text.resize(length);
    return prefix + text;
}

// Every row of the log, top to bottom, read a screen at a time while the wheel scrolls by
// whole rows; each scroll must land on the very row it was asked for.
bool AllRows(ShownView& shown, std::vector<Span>& rows, QString& why) {
    LogView& view = shown.view;
    view.SetCaretPosition(0);
    rows = LogViewProbe::Rows(view);
    std::size_t top = 0;
    const QPoint centre = shown.Viewport()->rect().center();
    while (rows.back().first != view.GetTextLen()) {
        const int step = std::max(1, int(LogViewProbe::Rows(view).size()) - 1);
        QWheelEvent wheel(centre, shown.Viewport()->mapToGlobal(centre),
                          QPoint(0, -step * RowPitch(view)), QPoint(0, -120 * step),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(shown.Viewport(), &wheel);
        const std::vector<Span> screen = LogViewProbe::Rows(view);
        const std::size_t from = top;
        top += std::size_t(step);
        // Near the end the view stops with the last row at the bottom.
        if (screen.back().first == view.GetTextLen() &&
            (top >= rows.size() || screen.front() != rows[top])) {
            const auto it = std::find(rows.begin() + std::ptrdiff_t(from), rows.end(), screen.front());
            if (it != rows.end()) top = std::size_t(it - rows.begin());
        }
        if (top >= rows.size() || screen.front() != rows[top]) {
            why = QStringLiteral("scrolling %1 rows from row %2 landed at %3")
                      .arg(step).arg(from).arg(screen.front().first);
            return false;
        }
        for (std::size_t i = 0; i < screen.size(); ++i) {
            if (top + i < rows.size()) {
                if (rows[top + i] != screen[i]) {
                    why = QStringLiteral("row %1 changed after scrolling").arg(top + i);
                    return false;
                }
            } else {
                rows.push_back(screen[i]);
            }
        }
        if (rows.size() > std::size_t(view.GetTextLen()) + 2) {
            why = QStringLiteral("more rows than characters");
            return false;
        }
    }
    return true;
}

// Brings a row into view and gives its index on screen, or -1.
int RowOnScreen(LogView& view, Span row) {
    view.SetCaretPosition(row.first);
    const auto screen = LogViewProbe::Rows(view);
    const auto it = std::find(screen.begin(), screen.end(), row);
    return it == screen.end() ? -1 : int(it - screen.begin());
}

}  // namespace

void TestLogView::longLinesWrapExactly_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("width");
    for (const char* shape : {"unbroken", "spaced", "mixed"}) {
        for (const int width : {680, 40}) {
            QTest::addRow("%s, 65507 bytes, %d px", shape, width) << QString(shape) << 65507 << width;
        }
        QTest::addRow("%s, 9000 bytes, 300 px", shape) << QString(shape) << 9000 << 300;
        QTest::addRow("%s, 6000 bytes, 12 px", shape) << QString(shape) << 6000 << 12;
    }
}

// However long a line and however narrow the view, its rows cover it byte for byte, each
// fits the width, each is as full as wrapping allows except now and then where the line is
// cut for layout, and caret, hit testing, keys and copy land on exact bytes on both sides of
// such a cut.
void TestLogView::longLinesWrapExactly() {
    QFETCH(QString, shape);
    QFETCH(int, length);
    QFETCH(int, width);
    ShownView shown(QSize(width, 200));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    const std::string line = LongLine(shape, std::size_t(length));
    const std::int64_t size = std::int64_t(line.size());
    view.AppendLine(line);

    std::vector<Span> rows;
    QString why;
    QVERIFY2(AllRows(shown, rows, why), qPrintable(why));
    QCOMPARE(rows.front().first, qint64(0));
    QCOMPARE(rows.back(), Span(size + 2, size + 2));  // the empty line after the entry
    QCOMPARE(rows[rows.size() - 2].second, size + 2);  // the line's last row holds its CR LF

    const QFontMetricsF fm(view.font());
    const qreal room = shown.Viewport()->width() - 4;
    const auto text = [&](std::int64_t from, std::int64_t to) {
        return Unicode(line.substr(std::size_t(from), std::size_t(std::min(to, size) - from)));
    };
    const auto isSpace = [&](std::int64_t i) { return line[std::size_t(i)] == ' '; };
    std::vector<std::size_t> shortRows;  // rows that end before the width is used up
    for (std::size_t i = 0; i + 2 < rows.size(); ++i) {
        const auto [from, to] = rows[i];
        QCOMPARE(rows[i + 1].first, to);
        QVERIFY2(to > from, qPrintable(QStringLiteral("empty row %1").arg(i)));
        QString visible = text(from, to);
        while (visible.endsWith(QLatin1Char(' '))) visible.chop(1);
        QVERIFY2(visible.size() <= 1 || fm.horizontalAdvance(visible) <= room,
                 qPrintable(QStringLiteral("row %1 is wider than the view: %2").arg(i).arg(visible)));
        // What the next row starts with would have fitted on this one.
        std::int64_t next = to + 1;
        if (isSpace(to - 1)) {
            while (next < size && !isSpace(next)) ++next;
        }
        // Every row but the entry's first gives way to the continuation indent.
        const qreal rowRoom = from == 0 ? room : room - view.Editor().ContinuationIndent();
        if (fm.horizontalAdvance(text(from, to) + text(to, next).trimmed()) <= rowRoom)
            shortRows.push_back(i);
    }
    // A cut every few thousand bytes at most, and where runs of letters longer than a row
    // start or end.
    QVERIFY2(shortRows.size() * 400 <= std::size_t(size),
             qPrintable(QStringLiteral("%1 short rows in %2 bytes").arg(shortRows.size()).arg(size)));

    // Across the first few cuts: hit testing, keys, word moves and copy.
    for (std::size_t n = 0; n < std::min<std::size_t>(shortRows.size(), 4); ++n) {
        const Span a = rows[shortRows[n]], b = rows[shortRows[n] + 1];
        const std::string aText = line.substr(std::size_t(a.first), std::size_t(a.second - a.first));
        const std::string bText = line.substr(std::size_t(b.first),
                                              std::size_t(std::min(b.second, size) - b.first));
        const int row = RowOnScreen(view, a);
        QVERIFY2(row >= 0, qPrintable(QStringLiteral("row at %1 not brought into view").arg(a.first)));
        if (row + 1 >= shown.Viewport()->height() / RowPitch(view)) continue;
        QWidget* viewport = shown.Viewport();
        for (int i : {0, 1, int(aText.size()) / 2}) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, PointIn(view, a.first, aText, i, row));
            QCOMPARE(view.CaretPosition(), a.first + i);
        }
        for (int i : {0, std::min(1, int(bText.size()))}) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, PointIn(view, b.first, bText, i, row + 1));
            QCOMPARE(view.CaretPosition(), b.first + i);
        }
        // A selection from one side of the cut to the other copies exactly those bytes.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, PointIn(view, a.first, aText, 1, row));
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier,
                          PointIn(view, b.first, bText, std::min(1, int(bText.size())), row + 1));
        const std::int64_t selEnd = b.first + std::min<std::int64_t>(1, std::int64_t(bText.size()));
        QCOMPARE(view.SelStart(), a.first + 1);
        QCOMPARE(view.SelLength(), selEnd - a.first - 1);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text(a.first + 1, selEnd));

        // Characters step one byte at a time over the cut; rows step to the next row.
        view.SetCaretPosition(b.first - 1);
        QTest::keyClick(&view, Qt::Key_Right);
        QCOMPARE(view.CaretPosition(), b.first);
        QTest::keyClick(&view, Qt::Key_Left);
        QCOMPARE(view.CaretPosition(), b.first - 1);
        view.SetCaretPosition(a.first);
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(view.CaretPosition(), a.second - (isSpace(a.second - 1) ? 1 : 0));
        view.SetCaretPosition(a.first);
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(view.CaretPosition(), b.first);
        QTest::keyClick(&view, Qt::Key_Right);
        QTest::keyClick(&view, Qt::Key_Home);
        QCOMPARE(view.CaretPosition(), b.first);
        QTest::keyClick(&view, Qt::Key_Up);
        QCOMPARE(view.CaretPosition(), a.first);
        QAccessibleTextInterface* access = TextInterface(view);
        QVERIFY(access);
        int start = -1, end = -1;
        access->textAtOffset(int(b.first), QAccessible::LineBoundary, &start, &end);
        QCOMPARE(Span(start, end), b);
    }
}

// A double-click takes a word whole however many layout pieces it spans. (Word moves over
// pieces are in the editor's table.)
void TestLogView::wordsSpanLayoutPieces() {
    ShownView shown(QSize(200, 200));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    const std::string line = LongLine(QStringLiteral("mixed"), 20000);
    view.AppendLine(line);
    // A double click in the middle of the 3000-letter run selects all of it.
    const std::int64_t run = std::int64_t(line.find(std::string(3000, 'y')));
    view.SetCaretPosition(run + 1500);
    const auto screen = LogViewProbe::Rows(view);
    int row = -1;
    for (std::size_t i = 0; i < screen.size(); ++i)
        if (screen[i].first <= run + 1500 && run + 1500 < screen[i].second) row = int(i);
    QVERIFY(row >= 0);
    const std::string rowText = line.substr(std::size_t(screen[std::size_t(row)].first), 4);
    QTest::mouseDClick(shown.Viewport(), Qt::LeftButton, {}, PointIn(view, screen[std::size_t(row)].first, rowText, 1, row));
    QCOMPARE(view.SelStart(), run);
    QCOMPARE(view.SelLength(), qint64(3000));
    QCOMPARE(view.SelectedText(), QString(3000, QLatin1Char('y')));
}

// A frame lays out what it shows, not the whole line, at the end of the log, in the middle
// of a long line and after the width changes.
void TestLogView::longLineLaysOutOnlyWhatIsShown() {
    ShownView shown(QSize(680, 289));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    PaintCounter counter(shown.Viewport());
    const std::string line = LongLine(QStringLiteral("unbroken"), 65507);
    const std::size_t bound = line.size() / 4;
    for (int i = 0; i < 3; ++i) AddMessage(view, line);
    QTRY_VERIFY(counter.paints > 0);
    QVERIFY2(LogViewProbe::CharsLaidOut(view) < bound,
             qPrintable(QString::number(LogViewProbe::CharsLaidOut(view))));
    QCOMPARE(LogViewProbe::Rows(view).back().first, view.GetTextLen());
    for (const int width : {40, 12, 680}) {
        view.resize(width, 289);
        view.SetCaretPosition(std::int64_t(line.size()) + std::int64_t(line.size()) / 2);
        const int paints = counter.paints;
        QTRY_VERIFY(counter.paints > paints);
        QVERIFY2(LogViewProbe::CharsLaidOut(view) < bound,
                 qPrintable(QStringLiteral("%1 at %2 px").arg(LogViewProbe::CharsLaidOut(view)).arg(width)));
        const auto rows = LogViewProbe::Rows(view);
        const auto caretRow = std::find_if(rows.begin(), rows.end(), [&](const Span& r) {
            return r.first <= view.CaretPosition() && view.CaretPosition() < r.second;
        });
        QVERIFY(caretRow != rows.end());
    }
}


// At the budget the oldest entries go and a notice takes their place: the caret, a selection of
// newer text, the rows on screen and what screen readers read all follow the text.
void TestLogView::droppingOldEntriesKeepsPositionsConsistent() {
    ShownView shown;
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    constexpr std::size_t kBudget = std::size_t(1) << 20;
    LogViewProbe::SetMemoryBudget(view, kBudget);
    const std::string notice = "Удалено старых сообщений: "_ansi;
    std::vector<std::string> entries;
    int i = 0;
    for (; view.Line(0).rfind(notice, 0) != 0; ++i) {
        entries.push_back("entry " + std::to_string(i) + std::string(std::size_t(i % 300), 'x'));
        AddMessage(view, entries.back());
        QCOMPARE(view.CaretPosition(), view.GetTextLen());
        QVERIFY(i < 100000);
    }
    // Select the newest entry's word "entry", then flood until the next drop.
    const std::string last = entries.back();
    const std::int64_t start = view.GetTextLen() - std::int64_t(last.size()) - 2;
    view.SetCaretPosition(start);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view.SelectedText(), QString("en"));
    const std::string firstLine = view.Line(0);
    for (; view.Line(0) == firstLine; ++i) {
        entries.push_back("entry " + std::to_string(i) + std::string(std::size_t(i % 300), 'x'));
        view.AppendLine(entries.back());
        QVERIFY(i < 200000);
    }
    QVERIFY2(LogViewProbe::StoredBytes(view) <= kBudget, qPrintable(QString::number(LogViewProbe::StoredBytes(view))));
    QCOMPARE(view.SelectedText(), QString("en"));  // still the same two characters
    const std::string text = view.Text();
    QCOMPARE(std::int64_t(text.size()), view.GetTextLen());
    QCOMPARE(text.substr(std::size_t(view.SelStart()), last.size()), last);
    // The text is the notice and then the newest entries, whole and in order.
    const std::string dropped = view.Line(0).substr(notice.size());
    const std::size_t n = std::stoul(dropped);
    QCOMPARE(view.Line(0), notice + std::to_string(n) + " (журнал достиг предела памяти)"_ansi);
    std::string expected = view.Line(0) + "\r\n";
    for (std::size_t k = n; k < entries.size(); ++k) expected += entries[k] + "\r\n";
    QCOMPARE(text, expected);
    QAccessibleTextInterface* accessible = TextInterface(view);
    QVERIFY(accessible);
    QCOMPARE(qint64(accessible->characterCount()), view.GetTextLen());
    int from = 0, to = 0;
    accessible->selection(0, &from, &to);
    QCOMPARE(qint64(from), view.SelStart());
    QCOMPARE(qint64(to - from), qint64(2));
    // The view shows the end after the caret goes there, and rows never pass the text.
    AddMessage(view, "the end");
    QTRY_COMPARE(LogViewProbe::Rows(view).back().first, view.GetTextLen());
    view.SetCaretPosition(0);
    QTRY_COMPARE(LogViewProbe::TopRowStart(view), qint64(0));
    QVERIFY(LogViewProbe::Rows(view).front().second <= std::int64_t(view.Line(0).size()) + 2);
}

QTEST_MAIN(TestLogView)
#include "test_logview.moc"

void TestLogView::forgedLinesAreSetOff_data() {
    QTest::addColumn<QByteArray>("breakBefore");
    QTest::newRow("CR LF") << QByteArray("ok\r\n");
    QTest::newRow("LF") << QByteArray("ok\n");
    QTest::newRow("CR") << QByteArray("ok\r");
    QTest::newRow("no-break spaces") << (QByteArray("ok") + QByteArray(140, '\xa0'));
}

// What the screen shows: the text colour's leftmost ink on each row starts at the margin only
// on an entry's first row; a screen reader, reading by rows, hears the continuation said.
void TestLogView::forgedLinesAreSetOff() {
    QFETCH(QByteArray, breakBefore);
    ShownView shown(QSize(400, 200));
    QVERIFY(shown.Ready());
    LogView& view = shown.view;
    const std::string forged = "Сообщение с адреса 10.1.2.3:4444: hi"_ansi;
    AddMessage(view, "Сообщение с адреса 127.0.0.1:5000: "_ansi + breakBefore.toStdString() + forged);
    AddMessage(view, "Для 127.0.0.1:5000 отправлено сообщение: x"_ansi);
    const auto rows = LogViewProbe::Rows(view);
    QVERIFY(rows.size() >= 4);
    QCoreApplication::processEvents();
    const QImage image = shown.Viewport()->grab().toImage();
    const QColor ink = view.palette().color(QPalette::Text);
    const int pitch = RowPitch(view);
    const int indent = int(view.Editor().ContinuationIndent());
    std::vector<int> leftmost;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        int found = -1;
        for (int x = 0; x < image.width() && found < 0; ++x)
            for (int y = int(i) * pitch; y < int(i + 1) * pitch && y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 120) {
                    found = x;
                    break;
                }
            }
        leftmost.push_back(found);
    }
    const std::string text = view.Text();
    const std::int64_t second = std::int64_t(text.find("Для "_ansi));
    QAccessibleTextInterface* access = TextInterface(view);
    QVERIFY(access);
    for (std::size_t i = 0; i < leftmost.size(); ++i) {
        const bool entryStart = rows[i].first == 0 || rows[i].first == second;
        const QString at = QStringLiteral("row %1 of %2, ink at %3").arg(i).arg(rows.size()).arg(leftmost[i]);
        if (entryStart) {
            QVERIFY2(leftmost[i] >= 0 && leftmost[i] < 2 + indent / 2, qPrintable(at));
        } else {
            QVERIFY2(leftmost[i] < 0 || leftmost[i] >= 2 + indent - 1, qPrintable(at));
            int start = -1, end = -1;
            const QString row = access->textAtOffset(int(rows[i].first), QAccessible::LineBoundary, &start, &end);
            QVERIFY2(row.startsWith(QStringLiteral("\u2026 ")), qPrintable(row));
        }
    }
    view.SelectAll();
    view.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), Unicode(text));
}
