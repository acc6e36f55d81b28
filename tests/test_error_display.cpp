// The default error display: the message of an error that escapes a handler, with a full stop
// added only when its last byte is above '.', under the application title.
#include <QtTest>

#include "boxes.h"
#include "chatform_fixture.h"
#include "gui/Forms.h"
#include "rtl/SysUtils.h"
#include "window_cases.h"

using chatform::Unicode;

class TestErrorDisplay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(chatform::CreateMainWindow(), "the window never became active"); }

    void fullStop_data() {
        QTest::addColumn<QByteArray>("raised");
        QTest::addColumn<QByteArray>("shown");
        for (const cases::FullStop& row : cases::kFullStops)
            QTest::newRow(std::string(row.name).c_str()) << QByteArray(row.raised.data(), qsizetype(row.raised.size()))
                                                         << QByteArray(row.shown.data(), qsizetype(row.shown.size()));
    }

    void fullStop() {
        QFETCH(QByteArray, raised);
        QFETCH(QByteArray, shown);
        boxes::Recorder boxes;
        Application->ShowException(Exception(raised.toStdString()));
        const QString problem = boxes::CheckOneBox(boxes, Unicode(chatform::ApplicationTitle()),
                                                   boxes::DefaultDisplayButton(), Unicode(shown.toStdString()));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

QTEST_MAIN(TestErrorDisplay)
#include "test_error_display.moc"
