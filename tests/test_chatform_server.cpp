// ctest-label: thread
// Starting the server from the window: the port checks, the failures of socket, bind and thread
// creation with what each leaves behind, and the section's state once it runs.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include "boxes.h"
#include "bytes.h"
#include "chatform_fixture.h"
#include "faults.h"
#include "peer.h"
#include "rtl/Cp1251.h"
#include "sockets/winsock.h"
#include "uFormMain.h"
#include "window_cases.h"
#include "gui/Native.h"

using namespace chatform;

namespace {


// The section as the user sees it when no server runs.
QString NotRunningProblems() {
    QString problems;
    if (!ChatForm->LabelServerPort->Enabled()) problems += "LabelServerPort disabled; ";
    if (!ChatForm->EditServerPort->Enabled()) problems += "EditServerPort disabled; ";
    if (!ChatForm->BtnStartServer->Enabled()) problems += "BtnStartServer disabled; ";
    if (ChatForm->LabelServerState->Caption() != "Сервер не работает"_ansi)
        problems += "LabelServerState shows " + Unicode(ChatForm->LabelServerState->Caption());
    return problems;
}

std::string ReceivedLine(const std::string& address, int port, const std::string& payload) {
    return "Сообщение с адреса "_ansi + address + ":" + std::to_string(port) + ": " + payload;
}

}  // namespace

class TestChatFormServer : public WindowTest {
    Q_OBJECT


    // Presses "Запустить" with `port` typed and returns the boxes it showed.
    static QList<boxes::Box> Start(const QString& port) {
        boxes::Recorder boxes;
        if (!TypeInto(ChatForm->EditServerPort, port)) return {{"", "could not type " + port, "", false}};
        Click(ChatForm->BtnStartServer);
        return boxes.Seen();
    }

private slots:
    void initTestCase() {
        QVERIFY2(CreateMainWindow(), "the window never became active");
        QVERIFY2(ShownSendingPort() > 0, qPrintable(Unicode(ChatForm->LabelSendPort->Caption())));
    }

    void init() {
        faults::DisarmAll();
        QVERIFY2(NotRunningProblems().isEmpty(), qPrintable(NotRunningProblems()));
        WatchUnexpectedBoxes();
    }

    void cleanup() {
        faults::DisarmAll();
        const bool stopped = ChatForm->BtnStartServer->Enabled() || StopServer();
        const QString unexpected = EndUnexpectedBoxWatch();
        QVERIFY2(stopped, "the server did not stop");
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
    }

    void portOutOfRange_data() { chatform::AddOutOfRangePortRows(); }

    void portOutOfRange() {
        QFETCH(QString, port);
        const long sockets = faults::Calls(faults::Call::Socket);
        const QList<boxes::Box> seen = Start(port);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front().caption, QStringLiteral("Error"));
        QCOMPARE(seen.front().text, QString::fromUtf8("Номер порта должен лежать в диапазоне 1-65535"));
        QCOMPARE(seen.front().button, QStringLiteral("OK"));
        QVERIFY(seen.front().errorIcon);
        QCOMPARE(faults::Calls(faults::Call::Socket), sockets);
        QVERIFY2(NotRunningProblems().isEmpty(), qPrintable(NotRunningProblems()));
    }

    // Every form the conversion takes is the port; a datagram to it shows up in the log.
    void portForms_data() {
        QTest::addColumn<QString>("form");  // %1 decimal, %2 hexadecimal
        for (const cases::Named& row : cases::kPortForms) QTest::newRow(std::string(row.name).c_str()) << Unicode(std::string(row.text));
    }

    void portForms() {
        QFETCH(QString, form);
        const std::uint16_t port = peer::FreePort();
        QVERIFY(port != 0);
        const QString typed = QString(form).replace("%1", QString::number(port)).replace("%2", QString::number(port, 16));
        const QList<boxes::Box> seen = Start(typed);
        QVERIFY2(seen.isEmpty(), qPrintable(seen.value(0).text));
        QVERIFY(ServerRunning());
        QVERIFY(peer::PortInUse(port));

        peer::UdpPeer sender;
        QVERIFY(sender.ok());
        const std::int64_t lines = LogLineCount();
        QCOMPARE(sender.sendTo(port, "probe"), 0);
        QVERIFY2(WaitForLogLines(lines + 1), "the datagram never reached the log");
        QCOMPARE(Unicode(LogLine(lines)), Unicode(ReceivedLine("127.0.0.1", sender.port(), "probe")));
        // The field keeps the text as typed.
        QCOMPARE(ChatForm->EditServerPort->Text(), Ansi(typed));
    }

    void portNotANumber_data() { chatform::AddNotANumberPortRows(); }

    void portNotANumber() {
        QFETCH(QString, port);
        const long sockets = faults::Calls(faults::Call::Socket);
        const QList<boxes::Box> seen = Start(port);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front().caption, Unicode(ApplicationTitle()));
        QCOMPARE(seen.front().text, "'" + port + "' is not a valid integer value.");
        QVERIFY(seen.front().errorIcon);
        QCOMPARE(faults::Calls(faults::Call::Socket), sockets);
        QVERIFY2(NotRunningProblems().isEmpty(), qPrintable(NotRunningProblems()));
    }

    // The box comes first and the socket is closed after it; nothing else changes.
    void bindConflict_data() {
        QTest::addColumn<bool>("ownSendingPort");
        QTest::newRow("port held by another socket") << false;
        QTest::newRow("the window's own sending port") << true;
    }

    void bindConflict() {
        QFETCH(bool, ownSendingPort);
        std::unique_ptr<peer::UdpPeer> holder;
        std::uint16_t port = 0;
        if (ownSendingPort) {
            port = std::uint16_t(ShownSendingPort());
        } else {
            holder = std::make_unique<peer::UdpPeer>();
            QVERIFY(holder->ok());
            port = holder->port();
        }
        QVERIFY(peer::PortInUse(port));
        QVERIFY(TypeInto(ChatForm->EditServerPort, QString::number(port)));
        const int sockets = OpenSockets();
        const long closes = faults::Calls(faults::Call::Close);
        int socketsWhileOpen = -1;
        QString text;
        boxes::Watcher watcher([&](QMessageBox* box) {
            socketsWhileOpen = OpenSockets();
            text = box->property("udpchatText").toString();
            box->defaultButton()->click();
        });
        Click(ChatForm->BtnStartServer);

        QCOMPARE(watcher.Seen(), 1);
        QCOMPARE(text, Unicode(cases::BindError(SystemText(winsock::WSAEADDRINUSE))));
        QVERIFY2(socketsWhileOpen == sockets + 1, "the socket was not open while the box was");
        QCOMPARE(OpenSockets(), sockets);
        QCOMPARE(faults::Calls(faults::Call::Close), closes + 1);
        QVERIFY2(NotRunningProblems().isEmpty(), qPrintable(NotRunningProblems()));
    }

    // A port that needs rights is refused with the code a broadcast without permission gets too,
    // and the box explains it as what it is. The kernel refuses port 80 to a user without rights;
    // tests may run as root, so the refusal is given as the kernel gives it.
    void bindRefusedForRights() {
        const int sockets = OpenSockets();
        faults::Arm(faults::Call::Bind, EACCES);
        const QList<boxes::Box> seen = Start(QStringLiteral("80"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front().caption, QStringLiteral("Error"));
        const std::string expected = cases::BindError(SystemText(winsock::WSAEACCES));
        QCOMPARE(seen.front().text, Unicode(expected));
        // In the language the message table chose: the tests run in English, a user may not.
        QVERIFY2(seen.front().text.contains(QStringLiteral("binding to a port")) ||
                     seen.front().text.contains(QString::fromUtf8("привязку к порту")),
                 qPrintable(seen.front().text));
        QCOMPARE(OpenSockets(), sockets);
        QVERIFY2(NotRunningProblems().isEmpty(), qPrintable(NotRunningProblems()));
    }

    void socketFailure() {
        // Before the marks and the fault: the peer's own socket calls go through the wrappers too.
        const std::uint16_t port = peer::FreePort();
        const long binds = faults::Calls(faults::Call::Bind);
        const int sockets = OpenSockets();
        faults::Arm(faults::Call::Socket, EMFILE);
        const QList<boxes::Box> seen = Start(QString::number(port));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front().caption, QStringLiteral("Error"));
        QCOMPARE(seen.front().text, Unicode("Ошибка при создании сокета:"_ansi + "\r\n" + SystemText(winsock::WSAEMFILE)));
        QCOMPARE(faults::Calls(faults::Call::Bind), binds);
        QCOMPARE(OpenSockets(), sockets);
        QVERIFY2(NotRunningProblems().isEmpty(), qPrintable(NotRunningProblems()));
    }

    // The platform reports the refused thread; the bound socket is closed, the port free again,
    // and the same port can then be started.
    void threadCreationFailure() {
        const std::uint16_t port = peer::FreePort();
        const int sockets = OpenSockets();
        faults::Arm(faults::Call::PthreadCreate, EAGAIN);
        const QList<boxes::Box> seen = Start(QString::number(port));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front().caption, Unicode(ApplicationTitle()));
        QCOMPARE(seen.front().text, "Thread creation error: " + QString::fromLocal8Bit(std::strerror(EAGAIN)) + ".");
        QVERIFY(seen.front().errorIcon);
        QCOMPARE(OpenSockets(), sockets);
        QVERIFY2(!peer::PortInUse(port), "the port is still bound");
        QVERIFY2(NotRunningProblems().isEmpty(), qPrintable(NotRunningProblems()));

        QVERIFY2(StartServer(port), qPrintable(NotRunningProblems()));
    }

    void stateAfterStart() {
        const std::uint16_t port = peer::FreePort();
        const int threads = faults::ThreadCount();
        const std::int64_t lines = LogLineCount();
        QVERIFY(StartServer(port));
        QVERIFY(!ChatForm->LabelServerPort->Enabled());
        QVERIFY(!ChatForm->EditServerPort->Enabled());
        QVERIFY(!ChatForm->BtnStartServer->Enabled());
        QVERIFY(ChatForm->GroupBox1->Enabled());
        QVERIFY(ChatForm->LabelServerState->Enabled());
        QCOMPARE(Bytes(ChatForm->LabelServerState->Caption()), Bytes("Сервер работает"_ansi));
        QCOMPARE(WidgetOf(ChatForm->LabelServerState)->size(), WidgetOf(ChatForm->LabelServerState)->sizeHint());
        QCOMPARE(faults::ThreadCount(), threads + 1);
        QVERIFY(peer::PortInUse(port));
        QCOMPARE(LogLineCount(), lines);

        // A disabled button cannot start a second server.
        const long socketCalls = faults::Calls(faults::Call::Socket);
        Click(ChatForm->BtnStartServer);
        QCOMPARE(faults::Calls(faults::Call::Socket), socketCalls);
    }
};

QTEST_MAIN(TestChatFormServer)
#include "test_chatform_server.moc"
