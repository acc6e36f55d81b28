// ctest-label: thread
// Receiving into the window's log from real peer sockets on loopback, and the receive thread's
// end after a failed receive.
#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "bytes.h"
#include "boxes.h"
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


std::string ReceivedLine(int port, const std::string& payload) {
    return "Сообщение с адреса 127.0.0.1:"_ansi + std::to_string(port) + ": " + payload;
}

std::string Pattern(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = char('A' + i % 23);
    return text;
}

// Notes what the window showed at the moment a control changed its enabled state.
class EnabledChangeSpy : public QObject {
public:
    explicit EnabledChangeSpy(QWidget* widget, std::function<void()> onChange)
        : FOnChange(std::move(onChange)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) FOnChange();
        return false;
    }

private:
    std::function<void()> FOnChange;
};

}  // namespace

class TestReceive : public WindowTest {
    Q_OBJECT

    std::uint16_t FPort = 0;

private slots:
    void initTestCase() {
        QVERIFY2(CreateMainWindow(), "the window never became active");
        QVERIFY2(ShownSendingPort() > 0, qPrintable(Unicode(ChatForm->LabelSendPort->Caption())));
    }

    // Each test gets a server of its own, on a port nobody holds.
    void init() {
        faults::DisarmAll();
        // A server an earlier test left running would make this one fail after a stop's wait.
        QVERIFY2(ServerStopped(), "a server an earlier test started still runs");
        WatchUnexpectedBoxes();
        FPort = peer::FreePort();
        QVERIFY(FPort != 0);
        QVERIFY2(StartServer(FPort), qPrintable(Unicode(ChatForm->LabelServerState->Caption())));
    }

    void cleanup() {
        const bool stopped = ChatForm->BtnStartServer->Enabled() || StopServer();
        faults::DisarmAll();
        const QString unexpected = EndUnexpectedBoxWatch();
        QVERIFY2(stopped, "the server did not stop");
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
    }

    void oneDatagram_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<QByteArray>>("memoTail");  // what follows the prefix, line by line
        for (const cases::Datagram& row : cases::kDatagrams) {
            QList<QByteArray> lines;
            for (int i = 0; i < row.lineCount; ++i) lines << QByteArray(row.lines[i].data(), qsizetype(row.lines[i].size()));
            QTest::newRow(std::string(row.name).c_str()) << QByteArray(row.payload.data(), qsizetype(row.payload.size())) << lines;
        }
        QTest::newRow("largest payload, 65,507 bytes") << Bytes(Pattern(65507)) << QList<QByteArray>{Bytes(Pattern(65507))};
    }

    void oneDatagram() {
        QFETCH(QByteArray, payload);
        QFETCH(QList<QByteArray>, memoTail);
        peer::UdpPeer sender;
        QVERIFY(sender.ok());
        const std::int64_t lines = LogLineCount();
        const std::int64_t length = ChatForm->MemoMessages->GetTextLen();
        QCOMPARE(sender.sendTo(FPort, payload.toStdString()), 0);
        QVERIFY2(WaitForLogLines(lines + memoTail.size()), "the datagram never reached the log");

        std::string expected = ReceivedLine(sender.port(), memoTail.front().toStdString()) + "\r\n";
        for (int i = 1; i < memoTail.size(); ++i) expected += memoTail[i].toStdString() + "\r\n";
        QCOMPARE(LogLineCount(), lines + memoTail.size());
        QVERIFY2(Bytes(LogLine(lines)) == Bytes(ReceivedLine(sender.port(), memoTail.front().toStdString())),
                 qPrintable(Unicode(LogLine(lines).substr(0, 120))));
        for (int i = 1; i < memoTail.size(); ++i) QCOMPARE(Bytes(LogLine(lines + i)), memoTail[i]);
        QCOMPARE(ChatForm->MemoMessages->GetTextLen(), length + std::int64_t(expected.size()));
        QCOMPARE(ChatForm->MemoMessages->SelStart(), ChatForm->MemoMessages->GetTextLen());
    }

    // Several peers send in turns; batches keep within the socket's receive buffer, which the
    // program leaves at the system's size.
    void manyDatagramsFromSeveralPeers() {
        constexpr int kPeers = 4, kPerPeerPerBatch = 10, kBatches = 25;
        std::vector<std::unique_ptr<peer::UdpPeer>> peers;
        std::map<int, int> peerOfPort;
        for (int i = 0; i < kPeers; ++i) {
            peers.push_back(std::make_unique<peer::UdpPeer>());
            QVERIFY(peers.back()->ok());
            peerOfPort[peers.back()->port()] = i;
        }
        const std::int64_t first = LogLineCount();
        int sent = 0;
        for (int batch = 0; batch < kBatches; ++batch) {
            for (int k = 0; k < kPerPeerPerBatch; ++k)
                for (int i = 0; i < kPeers; ++i) {
                    const int n = batch * kPerPeerPerBatch + k;
                    QCOMPARE(peers[i]->sendTo(FPort, "peer " + std::to_string(i) + " #" + std::to_string(n) + " " +
                                                         Pattern(std::size_t(n % 200))),
                             0);
                    ++sent;
                }
            QVERIFY2(WaitForLogLines(first + sent, 10000),
                     qPrintable(QStringLiteral("%1 of %2 lines").arg(LogLineCount() - first).arg(sent)));
        }
        QCOMPARE(LogLineCount(), first + sent);

        std::vector<int> next(kPeers, 0);
        const std::string prefix = "Сообщение с адреса 127.0.0.1:"_ansi;
        for (std::int64_t l = first; l < first + sent; ++l) {
            const std::string line = LogLine(l);
            QVERIFY2(line.compare(0, prefix.size(), prefix) == 0, qPrintable(Unicode(line)));
            const std::size_t colon = line.find(':', prefix.size());
            const int port = std::stoi(line.substr(prefix.size(), colon - prefix.size()));
            QVERIFY2(peerOfPort.count(port), qPrintable("unknown sender port in " + Unicode(line)));
            const int i = peerOfPort[port];
            const int n = next[i]++;
            const std::string payload = "peer " + std::to_string(i) + " #" + std::to_string(n) + " " +
                                        Pattern(std::size_t(n % 200));
            QVERIFY2(line == ReceivedLine(port, payload),
                     qPrintable("line " + QString::number(l - first) + ": " + Unicode(line.substr(0, 80))));
        }
        for (int i = 0; i < kPeers; ++i) QCOMPARE(next[i], kBatches * kPerPeerPerBatch);
    }

    // Sent from the sending socket: logged once as sent, then once as received from that port.
    void ownMessageToOwnServer() {
        const std::int64_t lines = LogLineCount();
        QVERIFY(Send(QString::fromUtf8("сам себе"), QStringLiteral("127.0.0.1"), QString::number(FPort)));
        QVERIFY2(WaitForLogLines(lines + 2), "the message did not come back");
        QCOMPARE(Unicode(LogLine(lines)),
                 Unicode("Для 127.0.0.1:"_ansi + std::to_string(FPort) + " отправлено сообщение: сам себе"_ansi));
        QCOMPARE(Unicode(LogLine(lines + 1)), Unicode(ReceivedLine(ShownSendingPort(), "сам себе"_ansi)));
        QCOMPARE(LogLineCount(), lines + 2);
    }

    // The failure goes into the log with its CR LF, then the section returns to not running
    // while the socket is still open, and only then is the socket closed and the thread gone.
    void receiveFailure_data() { chatform::AddReceiveFailureRows(); }

    void receiveFailure() {
        QFETCH(int, error);
        QFETCH(int, wsa);
        const std::string failure = "Ошибка при получении сообщения: "_ansi + SystemText(wsa);
        QVERIFY2(failure.size() > 2 && failure.substr(failure.size() - 2) == "\r\n", "the system text ends in CR LF");
        const std::int64_t lines = LogLineCount();

        struct AtChange {
            std::int64_t lines = -1;
            std::string lastLine;
            bool portHeld = false;
        };
        AtChange labelEnabled, buttonEnabled;
        const std::uint16_t port = FPort;
        auto note = [port](AtChange& at) {
            at.lines = LogLineCount();
            at.lastLine = at.lines >= 2 ? LogLine(at.lines - 2) : std::string();
            at.portHeld = peer::PortInUse(port);
        };
        EnabledChangeSpy labelSpy(WidgetOf(ChatForm->LabelServerPort), [&] { note(labelEnabled); });
        EnabledChangeSpy buttonSpy(WidgetOf(ChatForm->BtnStartServer), [&] { note(buttonEnabled); });

        peer::UdpPeer sender;
        QVERIFY(sender.ok());
        faults::Arm(faults::Call::RecvFrom, error);
        QCOMPARE(sender.sendTo(FPort, "the last datagram"), 0);
        QTRY_VERIFY(ChatForm->BtnStartServer->Enabled());

        QCOMPARE(LogLineCount(), lines + 2);
        QCOMPARE(Unicode(LogLine(lines)), Unicode(failure.substr(0, failure.size() - 2)));
        QCOMPARE(Bytes(LogLine(lines + 1)), QByteArray());
        const std::string text = ChatForm->MemoMessages->Text();
        QVERIFY(text.size() >= failure.size() + 2 && text.substr(text.size() - failure.size() - 2) == failure + "\r\n");

        QCOMPARE(labelEnabled.lines, lines + 2);
        QCOMPARE(Unicode(labelEnabled.lastLine), Unicode(failure.substr(0, failure.size() - 2)));
        QVERIFY2(labelEnabled.portHeld, "the socket was closed before the section was reset");
        QCOMPARE(buttonEnabled.lines, lines + 2);
        QVERIFY(buttonEnabled.portHeld);
        QCOMPARE(Bytes(ChatForm->LabelServerState->Caption()), Bytes("Сервер не работает"_ansi));
        QVERIFY(ChatForm->LabelServerPort->Enabled());
        QVERIFY(ChatForm->EditServerPort->Enabled());

        QTRY_VERIFY2(!peer::PortInUse(FPort), "the server socket was never closed");
    }

    // After the failure the thread is gone with its socket, and a new start on the same port works.
    void restartAfterFailure() {
        QVERIFY(StopServer());
        const int threads = faults::ThreadCount();
        const int sockets = OpenSockets();
        QVERIFY(StartServer(FPort));
        QCOMPARE(faults::ThreadCount(), threads + 1);
        QCOMPARE(OpenSockets(), sockets + 1);

        {
            peer::UdpPeer sender;
            const std::int64_t lines = LogLineCount();
            QCOMPARE(sender.sendTo(FPort, "again"), 0);
            QVERIFY(WaitForLogLines(lines + 1));
            QCOMPARE(Unicode(LogLine(lines)), Unicode(ReceivedLine(sender.port(), "again")));
        }

        QVERIFY(StopServer());
        QTRY_COMPARE(faults::ThreadCount(), threads);
        QCOMPARE(OpenSockets(), sockets);
    }

    // Hand-overs run in a box's own loop: lines keep arriving under an open box of either kind.
    void linesArriveUnderAnOpenBox_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("error box") << "abc" << "1";
        QTest::newRow("default error display") << "127.0.0.1" << "12 ";
    }

    void linesArriveUnderAnOpenBox() {
        QFETCH(QString, address);
        QFETCH(QString, port);
        constexpr int kLines = 5;
        peer::UdpPeer sender;
        QVERIFY(sender.ok());
        const std::int64_t lines = LogLineCount();
        std::int64_t arrivedWhileOpen = -1;
        QPointer<QMessageBox> open;
        // The box's own loop must run the hand-overs: nothing here spins a loop of its own.
        boxes::Watcher watcher([&](QMessageBox* box) {
            open = box;
            for (int i = 0; i < kLines; ++i) sender.sendTo(FPort, "under the box " + std::to_string(i));
        });
        QTimer check;
        check.setInterval(5);
        connect(&check, &QTimer::timeout, [&] {
            if (!open || !open->isVisible() || LogLineCount() < lines + kLines) return;
            arrivedWhileOpen = LogLineCount() - lines;
            open->defaultButton()->click();
            check.stop();
        });
        check.start();
        QVERIFY(Send(QStringLiteral("x"), address, port));
        QCOMPARE(watcher.Seen(), 1);
        QVERIFY2(watcher.TimedOut() == 0, "the lines never came while the box was open");
        QCOMPARE(arrivedWhileOpen, std::int64_t(kLines));
        for (int i = 0; i < kLines; ++i)
            QCOMPARE(Unicode(LogLine(lines + i)), Unicode(ReceivedLine(sender.port(), "under the box " + std::to_string(i))));
    }
};

QTEST_MAIN(TestReceive)
#include "test_receive.moc"
