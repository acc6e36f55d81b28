// ctest-label: thread
// The failures of sending, starting the server and receiving, injected from the test side or
// caused for real, each repeated many times: every time the same box or log text, the same state
// afterwards, and in the end no more descriptors and no more threads than the process had at the
// start. A thousand failed starts and a thousand receive failures, each followed by a restart
// on the same port, would show a socket or a thread left behind per cycle.
#include <QtTest>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "boxes.h"
#include "chatform_fixture.h"
#include "faults.h"
#include "peer.h"
#include "rtl/Cp1251.h"
#include "sockets/winsock.h"
#include "stress.h"
#include "uFormMain.h"

using chatform::SystemText;
using chatform::Unicode;
using boxes::CheckOneBox;
using boxes::DefaultDisplayButton;
using boxes::FirstBoxText;
using stress::LogMark;

namespace {

// Thirty rows of failed starts and eight of receive failures make the thousand of each.
constexpr int kFailedStarts = 1000;
constexpr int kStartCyclesPerRow = 34;
constexpr int kReceiveFailures = 1000;
constexpr int kReceiveCyclesPerRow = 125;
constexpr int kSendCyclesPerRow = 20;
constexpr int kWaitMs = 10000;

// Where the port of a start comes from.
enum PortSource {
    kTyped,        // the text in the row
    kFree,         // a port nothing holds
    kHeldByPeer,   // a port another socket of this process holds
    kSendingPort,  // the program's own sending port
};

int gFailedStarts = 0;
int gReceiveFailures = 0;
int gFailedSends = 0;
int gDescriptorsAtStart = 0;
int gSocketsAtStart = 0;
int gThreadsAtStart = 0;

QString ConversionError(const std::string& text) { return Unicode("'" + text + "' is not a valid integer value."); }

QString ThreadError(int error) {
    return QStringLiteral("Thread creation error: %1.").arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString ServerStateText() {
    return QStringLiteral("port label %1, edit %2, button %3, state \"%4\"")
        .arg(ChatForm->LabelServerPort->Enabled())
        .arg(ChatForm->EditServerPort->Enabled())
        .arg(ChatForm->BtnStartServer->Enabled())
        .arg(Unicode(ChatForm->LabelServerState->Caption()));
}

// Descriptors and threads may only come back down to where they were; threads end on their own
// time after their socket is closed, so the check waits for them.
QString CheckNothingLeft(int descriptors, int sockets, int threads) {
    chatform::WaitUntil([threads] { return faults::ThreadCount() <= threads; }, kWaitMs);
    if (faults::ThreadCount() > threads)
        return QStringLiteral("%1 threads, %2 at the start").arg(faults::ThreadCount()).arg(threads);
    if (chatform::OpenSockets() > sockets)
        return QStringLiteral("%1 sockets open, %2 at the start").arg(chatform::OpenSockets()).arg(sockets);
    if (faults::OpenDescriptors() > descriptors)
        return QStringLiteral("%1 descriptors open, %2 at the start").arg(faults::OpenDescriptors()).arg(descriptors);
    return {};
}

}  // namespace

Q_DECLARE_METATYPE(faults::Call)

class TestFaultCycles : public chatform::WindowTest {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failedStart_data();
    void failedStart();
    void receiveFailureThenRestart_data();
    void receiveFailureThenRestart();
    void failedSend_data();
    void failedSend();
    void nothingLeftBehind();

private:
    std::uint16_t FServerPort = 0;
};

void TestFaultCycles::initTestCase() {
    stress::QuietPlatformNotes();
    QVERIFY(chatform::CreateMainWindow());
    QVERIFY2(chatform::ShownSendingPort() > 0, qPrintable(Unicode(ChatForm->LabelSendPort->Caption())));
    // One of each kind first, so that what the toolkit opens once (fonts, the box's resources)
    // is not taken for a leak.
    {
        boxes::Recorder boxes;
        chatform::PressStart("x");
        QCOMPARE(boxes.Seen().size(), 1);
        ChatForm->EditSendAddr->SetText("x");
        chatform::Click(ChatForm->BtnSend);
        QCOMPARE(boxes.Seen().size(), 2);
    }
    gThreadsAtStart = faults::ThreadCount();
    FServerPort = peer::FreePort();
    QVERIFY(chatform::StartServer(FServerPort));
    QVERIFY(chatform::StopServer(FServerPort));
    QVERIFY(chatform::WaitUntil([] { return faults::ThreadCount() <= gThreadsAtStart; }, kWaitMs));
    gDescriptorsAtStart = faults::OpenDescriptors();
    gSocketsAtStart = chatform::OpenSockets();
    qInfo("at the start: %d descriptors, %d of them sockets, %d threads", gDescriptorsAtStart, gSocketsAtStart,
          gThreadsAtStart);
}

// A server left running by a failed test would make every later row fail for it, each after
// waiting for a stop: a row starts only with the section not running, or fails at once.
void TestFaultCycles::init() {
    QVERIFY2(chatform::ServerStopped(), qPrintable("a server an earlier test started still runs: " + ServerStateText()));
    WatchUnexpectedBoxes();
}

// The server is stopped on the port its field holds, which is the one it runs on.
void TestFaultCycles::cleanup() {
    faults::DisarmAll();
    const bool stopped = ChatForm->BtnStartServer->Enabled() || chatform::StopServer();
    const QString unexpected = EndUnexpectedBoxWatch();
    QVERIFY2(stopped, "the server did not stop");
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

void TestFaultCycles::failedStart_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<QByteArray>("portText");  // 1251 bytes, for kTyped
    QTest::addColumn<faults::Call>("call");
    QTest::addColumn<int>("error");  // errno to inject; 0: nothing injected
    QTest::addColumn<bool>("defaultDisplay");
    QTest::addColumn<QString>("text");  // for kTyped: the whole text; otherwise the error's part

    const auto none = faults::Call::Count;
    for (const char* text : {"порт", "12345 ", "", "0x", "-", "\t12345", "99999999999"}) {
        const std::string ansi = cp1251::Encode(QString::fromUtf8(text).toStdU16String());
        QTest::addRow("not a whole number: \"%s\"", QString::fromUtf8(text).replace('\t', "\\t").toUtf8().constData())
            << int(kTyped) << QByteArray::fromStdString(ansi) << none << 0 << true << ConversionError(ansi);
    }
    const QString range = QString::fromUtf8("Номер порта должен лежать в диапазоне 1-65535");
    for (const char* text : {"0", "65536", "-1", "$FFFFFFFF", "2147483647"})
        QTest::addRow("out of range: %s", text) << int(kTyped) << QByteArray(text) << none << 0 << false << range;

    using namespace winsock;
    const QString socketPrefix = QString::fromUtf8("Ошибка при создании сокета:\r\n");
    const struct {
        const char* name;
        int error, wsa;
    } socketRows[] = {{"EMFILE", EMFILE, WSAEMFILE},       {"ENFILE", ENFILE, WSAENOBUFS},
                      {"ENOBUFS", ENOBUFS, WSAENOBUFS},    {"ENOMEM", ENOMEM, WSAENOBUFS},
                      {"EACCES", EACCES, WSAEACCES},       {"EAFNOSUPPORT", EAFNOSUPPORT, WSAEAFNOSUPPORT},
                      {"EPROTONOSUPPORT", EPROTONOSUPPORT, WSAEPROTONOSUPPORT}};
    for (const auto& row : socketRows)
        QTest::addRow("socket fails: %s", row.name) << int(kFree) << QByteArray() << faults::Call::Socket
                                                    << row.error << false << socketPrefix + Unicode(SystemText(row.wsa));

    const QString bindPrefix = QString::fromUtf8("Ошибка при привязке сокета к адресу:\r\n");
    const QString inUse = bindPrefix + Unicode(SystemText(WSAEADDRINUSE));
    QTest::newRow("bind fails for real: port held by another socket")
        << int(kHeldByPeer) << QByteArray() << none << 0 << false << inUse;
    QTest::newRow("bind fails for real: the sending socket's port")
        << int(kSendingPort) << QByteArray() << none << 0 << false << inUse;
    const struct {
        const char* name;
        int error, wsa;
    } bindRows[] = {{"EADDRINUSE", EADDRINUSE, WSAEADDRINUSE}, {"EACCES", EACCES, WSAEACCES},
                    {"EADDRNOTAVAIL", EADDRNOTAVAIL, WSAEADDRNOTAVAIL}, {"EINVAL", EINVAL, WSAEINVAL},
                    {"ENOMEM", ENOMEM, WSAENOBUFS}, {"EIO, which no row maps", EIO, WSAENETDOWN}};
    for (const auto& row : bindRows)
        QTest::addRow("bind fails: %s", row.name) << int(kFree) << QByteArray() << faults::Call::Bind << row.error
                                                  << false << bindPrefix + Unicode(SystemText(row.wsa));

    for (const auto& [name, error] : {std::pair{"EAGAIN", EAGAIN}, std::pair{"EINVAL", EINVAL}, std::pair{"EPERM", EPERM}})
        QTest::addRow("thread creation fails: %s", name)
            << int(kFree) << QByteArray() << faults::Call::PthreadCreate << error << true << ThreadError(error);
}

// Each failed start shows its one box and leaves the section as it was, the log untouched and
// the port free (the socket of a failed bind or thread closed); over all rows, a thousand times.
void TestFaultCycles::failedStart() {
    QFETCH(int, source);
    QFETCH(QByteArray, portText);
    QFETCH(faults::Call, call);
    QFETCH(int, error);
    QFETCH(bool, defaultDisplay);
    QFETCH(QString, text);

    const QString caption = defaultDisplay ? Unicode(chatform::ApplicationTitle()) : QStringLiteral("Error");
    const QString button = defaultDisplay ? DefaultDisplayButton() : QStringLiteral("OK");

    std::unique_ptr<peer::UdpPeer> holder;
    std::uint16_t port = 0;
    switch (source) {
    case kHeldByPeer:
        holder = std::make_unique<peer::UdpPeer>();
        QVERIFY(holder->ok());
        port = holder->port();
        break;
    case kSendingPort:
        port = std::uint16_t(chatform::ShownSendingPort());
        break;
    case kFree:
        port = peer::FreePort();
        break;
    default:
        break;
    }
    const std::string typed = source == kTyped ? portText.toStdString() : std::to_string(port);
    const int sockets = chatform::OpenSockets();
    const int descriptors = faults::OpenDescriptors();
    boxes::Recorder boxes;
    const LogMark log;

    for (int cycle = 0; cycle < kStartCyclesPerRow; ++cycle) {
        const long callsBefore = call == faults::Call::Count ? 0 : faults::Calls(call);
        if (error != 0) faults::Arm(call, error);
        boxes.Clear();
        chatform::PressStart(typed);
        if (error != 0) {
            faults::Disarm(call);
            QVERIFY2(faults::Calls(call) > callsBefore, "the fault was never reached");
        }
        const QString box = CheckOneBox(boxes, caption, button, text);
        QVERIFY2(box.isEmpty(), qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(box)));
        QVERIFY2(chatform::ServerStopped(), qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(ServerStateText())));
        QVERIFY2(log.Unchanged(), qPrintable(QStringLiteral("cycle %1: the log changed").arg(cycle)));
        QVERIFY2(chatform::OpenSockets() == sockets,
                 qPrintable(QStringLiteral("cycle %1: %2 sockets open, %3 before").arg(cycle).arg(chatform::OpenSockets()).arg(sockets)));
        if (source == kFree)
            QVERIFY2(!peer::PortInUse(port), qPrintable(QStringLiteral("cycle %1: port %2 still bound").arg(cycle).arg(port)));
        ++gFailedStarts;
    }
    const QString left = CheckNothingLeft(descriptors, sockets, gThreadsAtStart);
    QVERIFY2(left.isEmpty(), qPrintable(left));

    // The section still works: the same port starts a server once nothing injected is left.
    if (source == kFree) {
        QVERIFY2(chatform::StartServer(port), qPrintable(ServerStateText()));
        FServerPort = port;
        QVERIFY(chatform::StopServer(port));
    }
}

void TestFaultCycles::receiveFailureThenRestart_data() { chatform::AddReceiveFailureRows(); }

// Each cycle: the running server logs a datagram, its next receive fails, the failure is logged
// with an empty line after it (the system's text ends with CR LF), the section returns to not
// running, the socket is closed, and a new server starts on the same port.
void TestFaultCycles::receiveFailureThenRestart() {
    QFETCH(int, error);
    QFETCH(int, wsa);
    const std::string failure = "Ошибка при получении сообщения: "_ansi + SystemText(wsa);
    QVERIFY2(failure.size() > 2 && failure.compare(failure.size() - 2, 2, "\r\n") == 0, "the text has no CR LF");
    const std::string failureLine = failure.substr(0, failure.size() - 2);

    const int sockets = chatform::OpenSockets();
    const int descriptors = faults::OpenDescriptors();
    auto sender = std::make_unique<peer::UdpPeer>();
    QVERIFY(sender->ok());
    FServerPort = peer::FreePort();
    QVERIFY2(chatform::StartServer(FServerPort), qPrintable(ServerStateText()));
    const std::string received = "Сообщение с адреса 127.0.0.1:"_ansi + std::to_string(sender->port()) + ": ";
    boxes::Recorder boxes;

    for (int cycle = 0; cycle < kReceiveCyclesPerRow; ++cycle) {
        const std::string payload = "cycle " + std::to_string(cycle);
        const LogMark log;
        QCOMPARE(sender->sendTo(FServerPort, payload), 0);
        QVERIFY2(chatform::WaitUntil([&] { return ChatForm->MemoMessages->Lines->Count() == log.lines + 1; }, kWaitMs),
                 qPrintable(QStringLiteral("cycle %1: the restarted server logged nothing").arg(cycle)));
        QCOMPARE((*ChatForm->MemoMessages->Lines)[log.lines], received + payload);

        faults::Arm(faults::Call::RecvFrom, error);
        QCOMPARE(sender->sendTo(FServerPort, "fails"), 0);
        QVERIFY2(chatform::WaitUntil([] { return ChatForm->BtnStartServer->Enabled(); }, kWaitMs),
                 qPrintable(QStringLiteral("cycle %1: the server kept running").arg(cycle)));
        QVERIFY2(chatform::ServerStopped(), qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(ServerStateText())));
        QCOMPARE(ChatForm->MemoMessages->Lines->Count(), log.lines + 3);
        QCOMPARE((*ChatForm->MemoMessages->Lines)[log.lines + 1], failureLine);
        QCOMPARE((*ChatForm->MemoMessages->Lines)[log.lines + 2], std::string());
        QCOMPARE(ChatForm->MemoMessages->GetTextLen(),
                 log.length + std::int64_t(received.size() + payload.size() + 2 + failure.size() + 2));
        QVERIFY2(boxes.Seen().isEmpty(), qPrintable(FirstBoxText(boxes)));
        ++gReceiveFailures;

        // The thread closes its socket only after the section is back, so the restart waits
        // for the port rather than take the bind error a press in that moment gets.
        QVERIFY2(chatform::WaitUntil([this] { return !peer::PortInUse(FServerPort); }, kWaitMs),
                 qPrintable(QStringLiteral("cycle %1: the failed server's socket stayed open").arg(cycle)));
        QVERIFY2(chatform::StartServer(FServerPort),
                 qPrintable(QStringLiteral("cycle %1: no restart: %2").arg(cycle).arg(ServerStateText())));
        QVERIFY2(boxes.Seen().isEmpty(), qPrintable(FirstBoxText(boxes)));
    }
    QVERIFY(chatform::StopServer(FServerPort));
    sender.reset();
    const QString left = CheckNothingLeft(descriptors, sockets, gThreadsAtStart);
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

void TestFaultCycles::failedSend_data() {
    QTest::addColumn<QByteArray>("address");  // 1251
    QTest::addColumn<QByteArray>("port");     // 1251; "@" stands for the receiving peer's port
    QTest::addColumn<int>("messageSize");     // -1: a short text
    QTest::addColumn<faults::Call>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("reachesSendto");
    QTest::addColumn<bool>("defaultDisplay");
    QTest::addColumn<QString>("text");

    const auto none = faults::Call::Count;
    const QString notAnAddress = QString::fromUtf8("\"%1\" не является IP-адресом");
    for (const char* address : {"localhost", "1.2.3.4.5", "256.0.0.1", "255.255.255.255", " 127.0.0.1", "Адрес", "  "}) {
        const std::string ansi = cp1251::Encode(QString::fromUtf8(address).toStdU16String());
        QTest::addRow("address not convertible: \"%s\"", address)
            << QByteArray::fromStdString(ansi) << QByteArray("@") << -1 << none << 0 << false << false
            << notAnAddress.arg(Unicode(ansi));
    }
    QTest::newRow("address not convertible: empty")
        << QByteArray("") << QByteArray("@") << -1 << none << 0 << false << false << notAnAddress.arg(QString());
    for (const char* port : {"abc", "12345 ", "$", "+-1"})
        QTest::addRow("port not a whole number: \"%s\"", port)
            << QByteArray("127.0.0.1") << QByteArray(port) << -1 << none << 0 << false << true << ConversionError(port);

    using namespace winsock;
    const QString sendPrefix = QString::fromUtf8("Ошибка при отправке сообщения:\r\n");
    const struct {
        const char* name;
        int error, wsa;
    } sendRows[] = {{"EACCES", EACCES, WSAEACCES},           {"EPERM", EPERM, WSAEACCES},
                    {"ENOBUFS", ENOBUFS, WSAENOBUFS},        {"ENETUNREACH", ENETUNREACH, WSAENETUNREACH},
                    {"EHOSTUNREACH", EHOSTUNREACH, WSAEHOSTUNREACH}, {"EMSGSIZE", EMSGSIZE, WSAEMSGSIZE},
                    {"ECONNREFUSED", ECONNREFUSED, WSAECONNRESET},   {"EIO, which no row maps", EIO, WSAENETDOWN}};
    // A lone space is address 0, which no datagram may be sent to: the layer refuses it itself.
    QTest::newRow("address 0 from a lone space") << QByteArray(" ") << QByteArray("@") << -1 << none << 0 << false
                                                 << false << sendPrefix + Unicode(SystemText(WSAEADDRNOTAVAIL));
    for (const auto& row : sendRows)
        QTest::addRow("sendto fails: %s", row.name) << QByteArray("127.0.0.1") << QByteArray("@") << -1 << faults::Call::SendTo
                                                    << row.error << true << false << sendPrefix + Unicode(SystemText(row.wsa));
    QTest::newRow("sendto fails for real: 65,508 bytes")
        << QByteArray("127.0.0.1") << QByteArray("@") << 65508 << none << 0 << true << false
        << sendPrefix + Unicode(SystemText(WSAEMSGSIZE));
}

// Each failed send shows its box, sends nothing and logs nothing, however often it is repeated.
void TestFaultCycles::failedSend() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, port);
    QFETCH(int, messageSize);
    QFETCH(faults::Call, call);
    QFETCH(int, error);
    QFETCH(bool, reachesSendto);
    QFETCH(bool, defaultDisplay);
    QFETCH(QString, text);

    peer::UdpPeer target;
    QVERIFY(target.ok());
    ChatForm->EditSendAddr->SetText(address.toStdString());
    ChatForm->EditSendPort->SetText(port == "@" ? std::to_string(target.port()) : port.toStdString());
    ChatForm->EditMessage->SetText(messageSize < 0 ? std::string("hello") : std::string(std::size_t(messageSize), 'x'));
    const QString caption = defaultDisplay ? Unicode(chatform::ApplicationTitle()) : QStringLiteral("Error");
    const QString button = defaultDisplay ? DefaultDisplayButton() : QStringLiteral("OK");
    const int sockets = chatform::OpenSockets();
    const int descriptors = faults::OpenDescriptors();
    boxes::Recorder boxes;
    const LogMark log;

    for (int cycle = 0; cycle < kSendCyclesPerRow; ++cycle) {
        const long sends = faults::Calls(faults::Call::SendTo);
        if (error != 0) faults::Arm(call, error);
        boxes.Clear();
        chatform::Click(ChatForm->BtnSend);
        faults::DisarmAll();
        QCOMPARE(faults::Calls(faults::Call::SendTo), sends + (reachesSendto ? 1 : 0));
        const QString box = CheckOneBox(boxes, caption, button, text);
        QVERIFY2(box.isEmpty(), qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(box)));
        QVERIFY2(log.Unchanged(), qPrintable(QStringLiteral("cycle %1: the log changed").arg(cycle)));
        ++gFailedSends;
    }
    // A datagram on loopback is in the receiver's queue when sendto returns.
    const auto arrived = target.receive(0);
    QVERIFY2(!arrived, arrived ? arrived->payload.c_str() : "");
    const QString left = CheckNothingLeft(descriptors, sockets, gThreadsAtStart);
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

void TestFaultCycles::nothingLeftBehind() {
    QVERIFY2(gFailedStarts >= kFailedStarts, qPrintable(QString::number(gFailedStarts)));
    QVERIFY2(gReceiveFailures >= kReceiveFailures, qPrintable(QString::number(gReceiveFailures)));
    const QString left = CheckNothingLeft(gDescriptorsAtStart, gSocketsAtStart, gThreadsAtStart);
    qInfo("after %d failed starts, %d receive failures with restarts and %d failed sends: %d descriptors, %d "
          "sockets, %d threads",
          gFailedStarts, gReceiveFailures, gFailedSends, faults::OpenDescriptors(), chatform::OpenSockets(),
          faults::ThreadCount());
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

QTEST_MAIN(TestFaultCycles)
#include "test_fault_cycles.moc"
