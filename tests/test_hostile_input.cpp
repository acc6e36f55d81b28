// ctest-label: thread
// Absurd and hostile input in every field: texts of a mebibyte, control characters, characters
// that code page 1251 cannot hold, right-to-left scripts and bidi controls, typed or pasted.
// Each either goes out as its bytes ('?' for each character 1251 lacks) or gets its clear error,
// in time that grows with the text, not with its square.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "boxes.h"
#include "chatform_fixture.h"
#include "faults.h"
#include "peer.h"
#include "rtl/Cp1251.h"
#include "sockets/winsock.h"
#include "stress.h"
#include "uFormMain.h"
#include "window_cases.h"
#include "gui/Native.h"

using chatform::SystemText;
using chatform::Unicode;
using boxes::CheckOneBox;
using boxes::DefaultDisplayButton;
using boxes::FirstBoxText;
using stress::LogMark;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// How a text gets into an edit: TEdit's own setter, QLineEdit::setText with Unicode, the
// clipboard and Ctrl+V, or one key event per character.
enum Entry { kSetText, kPaste, kType };

// A hang guard for a mebibyte of text, far above what the press takes (bench_checks measures
// it): a quadratic pass over the text would take hours.
constexpr qint64 kHugeTextHangMs = 60000;

QLineEdit* LineEdit(TEdit* edit) { return static_cast<QLineEdit*>(WidgetOf(edit)); }

std::string Repeat(const std::string& piece, std::size_t size) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size) text += piece;
    text.resize(size);
    return text;
}

std::string SentLine(const std::string& address, const std::string& port, const std::string& message) {
    return "Для "_ansi + address + ":" + port + " отправлено сообщение: "_ansi + message;
}

QString Hex(const std::string& bytes) {
    return QString::fromLatin1(QByteArray::fromStdString(bytes.substr(0, 64)).toHex(' '));
}

}  // namespace

class TestHostileInput : public chatform::WindowTest {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void messageTooLong_data();
    void messageTooLong();
    void hugePortText_data();
    void hugePortText();
    void messageGoesOutAsItsBytes_data();
    void messageGoesOutAsItsBytes();
    void addressInAnotherScript_data();
    void addressInAnotherScript();
    void nulEndsAFieldsText_data();
    void nulEndsAFieldsText();

private:
    void PressSendExpecting(const QByteArray& wire, std::int64_t logLines);
    std::unique_ptr<peer::UdpPeer> FTarget;
    std::uint16_t FServerPort = 0;
};

void TestHostileInput::initTestCase() {
    stress::QuietPlatformNotes();
    QVERIFY(chatform::CreateMainWindow());
}

// A row starts only with no server running, or fails at once rather than after a stop's wait.
void TestHostileInput::init() {
    QVERIFY2(chatform::ServerStopped(), "a server an earlier test started still runs");
    WatchUnexpectedBoxes();
    FTarget = std::make_unique<peer::UdpPeer>();
    QVERIFY(FTarget->ok());
    ChatForm->EditSendAddr->SetText("127.0.0.1");
    ChatForm->EditSendPort->SetText(std::to_string(FTarget->port()));
    ChatForm->EditMessage->SetText("hello");
}

void TestHostileInput::cleanup() {
    faults::DisarmAll();
    // Stopped on the port its field holds, the one it runs on.
    const bool stopped = ChatForm->BtnStartServer->Enabled() || chatform::StopServer();
    const QString unexpected = EndUnexpectedBoxWatch();
    ChatForm->EditServerPort->SetText("12345");
    FTarget.reset();
    QVERIFY2(stopped, "the server did not stop");
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

// Presses "Отправить": no box opens, `wire` reaches the target, and the log gains the sent line
// with the address and port the edits hold, `logLines` lines long.
void TestHostileInput::PressSendExpecting(const QByteArray& wire, std::int64_t logLines) {
    boxes::Recorder boxes;
    const LogMark log;
    chatform::Click(ChatForm->BtnSend);
    QVERIFY2(boxes.Seen().isEmpty(), qPrintable(FirstBoxText(boxes)));
    const auto arrived = FTarget->receive(5000);
    QVERIFY(arrived);
    QVERIFY2(arrived->payload == wire.toStdString(),
             qPrintable(QStringLiteral("sent %1, expected %2").arg(Hex(arrived->payload), Hex(wire.toStdString()))));
    QCOMPARE(log.Added(), SentLine(ChatForm->EditSendAddr->Text(), ChatForm->EditSendPort->Text(), wire.toStdString()) +
                              "\r\n");
    QCOMPARE(ChatForm->MemoMessages->Lines->Count(), log.lines + logLines);
}

void TestHostileInput::messageTooLong_data() {
    QTest::addColumn<QByteArray>("message");  // 1251
    QTest::addColumn<bool>("fits");
    QTest::newRow("65,507 bytes, the largest datagram") << QByteArray(65507, 'x') << true;
    QTest::newRow("65,508 bytes") << QByteArray(65508, 'x') << false;
    QTest::newRow("1 MiB of Latin letters") << QByteArray::fromStdString(Repeat("abcdefgh", kMiB)) << false;
    QTest::newRow("1 MiB of Cyrillic") << QByteArray::fromStdString(Repeat("Съешь же ещё этих мягких булок "_ansi, kMiB))
                                       << false;
}

// Too long for one datagram: the send error box with the system's message-too-long text, and
// nothing on the wire or in the log. The largest that fits goes out whole.
void TestHostileInput::messageTooLong() {
    QFETCH(QByteArray, message);
    QFETCH(bool, fits);

    const std::string text = message.toStdString();
    QElapsedTimer clock;
    clock.start();
    ChatForm->EditMessage->SetText(text);
    const qint64 typedMs = clock.elapsed();
    QCOMPARE(LineEdit(ChatForm->EditMessage)->text().size(), qsizetype(text.size()));

    boxes::Recorder boxes;
    const LogMark log;
    clock.restart();
    chatform::Click(ChatForm->BtnSend);
    const qint64 sendMs = clock.elapsed();
    qInfo("%zu bytes: put into the edit in %lld ms, send pressed and answered in %lld ms", text.size(),
          (long long)typedMs, (long long)sendMs);
    const QString slow = QStringLiteral("%1 ms from putting the text in to the end of the press").arg(typedMs + sendMs);

    const std::optional<peer::Datagram> arrived = FTarget->receive(fits ? 5000 : 0);
    if (fits) {
        QVERIFY2(boxes.Seen().isEmpty(), qPrintable(FirstBoxText(boxes)));
        QVERIFY(arrived);
        QVERIFY2(arrived->payload == text, qPrintable(QString::number(arrived->payload.size())));
        QCOMPARE(log.Added(), SentLine("127.0.0.1", std::to_string(FTarget->port()), text) + "\r\n");
    } else {
        const QString problem =
            CheckOneBox(boxes, QStringLiteral("Error"), QStringLiteral("OK"),
                        Unicode(cases::SendError(SystemText(winsock::WSAEMSGSIZE))));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(!arrived, "a datagram went out");
        QVERIFY(log.Unchanged());
    }
    QVERIFY2(typedMs + sendMs < kHugeTextHangMs, qPrintable(slow));
}

void TestHostileInput::hugePortText_data() {
    QTest::addColumn<bool>("serverPort");  // EditServerPort, or else EditSendPort
    QTest::addColumn<QByteArray>("text");  // 1251, as the edit holds it
    QTest::addColumn<QString>("pasted");   // what is pasted instead of setting the text, if anything
    QTest::addColumn<bool>("valid");

    // Valid ones end in the port number, which each test puts in place of '#'.
    const struct {
        const char* name;
        std::string text;
        bool valid;
        QString pasted;
    } rows[] = {
        {"1 MiB of digits", Repeat("1", kMiB), false, {}},
        {"1 MiB of Cyrillic", Repeat("порт "_ansi, kMiB), false, {}},
        {"Arabic-Indic digits", "?????", false, QString::fromUtf8("١٢٣٤٥")},
        {"1 MiB of leading zeros, then the port", Repeat("0", kMiB) + "#", true, {}},
        {"1 MiB of leading spaces, then the port", Repeat(" ", kMiB) + "#", true, {}},
    };
    for (const bool server : {true, false})
        for (const auto& row : rows)
            QTest::addRow("%s: %s", server ? "server port" : "sending port", row.name)
                << server << QByteArray::fromStdString(row.text) << row.pasted << row.valid;
}

// A port text of a mebibyte: the conversion error through the default error display, holding
// the whole text as it stands in the edit; or, where the text is a port after all, a server or
// a send on that port, the log showing the port text as typed.
void TestHostileInput::hugePortText() {
    QFETCH(bool, serverPort);
    QFETCH(QByteArray, text);
    QFETCH(QString, pasted);
    QFETCH(bool, valid);

    FServerPort = peer::FreePort();
    const std::uint16_t port = serverPort ? FServerPort : FTarget->port();
    std::string typed = text.toStdString();
    if (valid) typed.replace(typed.find('#'), 1, std::to_string(port));
    TEdit* edit = serverPort ? ChatForm->EditServerPort : ChatForm->EditSendPort;
    TButton* button = serverPort ? ChatForm->BtnStartServer : ChatForm->BtnSend;
    if (!pasted.isEmpty()) QVERIFY(chatform::PasteInto(edit, pasted));
    else edit->SetText(typed);
    QVERIFY(edit->Text() == typed);

    boxes::Recorder boxes;
    const LogMark log;
    const long sends = faults::Calls(faults::Call::SendTo);
    QElapsedTimer clock;
    clock.start();
    chatform::Click(button);
    const qint64 handledMs = clock.elapsed();
    qInfo("%zu characters: pressed and answered in %lld ms, the box open after %lld ms", typed.size(),
          (long long)handledMs, boxes.Seen().isEmpty() ? -1LL : (long long)boxes.Seen().front().openedAfterMs);
    const QString slow = QStringLiteral("%1 ms from the press to its end, the box open after %2 ms")
                             .arg(handledMs)
                             .arg(boxes.Seen().isEmpty() ? -1 : boxes.Seen().front().openedAfterMs);

    if (valid) {
        QVERIFY2(boxes.Seen().isEmpty(), qPrintable(FirstBoxText(boxes)));
        if (serverPort) {
            QVERIFY(chatform::ServerRunning());
            QVERIFY(log.Unchanged());
            peer::UdpPeer sender;
            QCOMPARE(sender.sendTo(FServerPort, "over the long port"), 0);
            QVERIFY(chatform::WaitUntil([&] { return ChatForm->MemoMessages->Lines->Count() == log.lines + 1; }, 5000));
            QCOMPARE((*ChatForm->MemoMessages->Lines)[log.lines],
                     "Сообщение с адреса 127.0.0.1:"_ansi + std::to_string(sender.port()) + ": over the long port");
        } else {
            const auto arrived = FTarget->receive(5000);
            QVERIFY(arrived);
            QCOMPARE(arrived->payload, std::string("hello"));
            QCOMPARE(log.Added(), SentLine("127.0.0.1", typed, "hello") + "\r\n");
        }
    } else {
        const QString problem = CheckOneBox(boxes, Unicode(chatform::ApplicationTitle()), DefaultDisplayButton(),
                                            Unicode("'" + typed + "' is not a valid integer value."));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(log.Unchanged());
        QCOMPARE(faults::Calls(faults::Call::SendTo), sends);
        if (serverPort) QVERIFY(chatform::ServerStopped());
    }
    QVERIFY2(handledMs < kHugeTextHangMs, qPrintable(slow));
}

void TestHostileInput::messageGoesOutAsItsBytes_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("entry");        // how the text gets into the edit
    QTest::addColumn<QByteArray>("wire");  // the datagram's payload
    QTest::addColumn<int>("logLines");     // lines the sent line takes in the log

    QString controls;
    QByteArray controlBytes;
    for (char16_t c = 0x01; c < 0x20; ++c) {
        controls += QChar(c);
        controlBytes += char(c);
    }
    controls += QChar(0x7F);
    controlBytes += '\x7F';
    auto ansi = [](const std::string& s) { return QByteArray::fromStdString(s); };

    QTest::newRow("every C0 control character and DEL") << controls << int(kSetText) << controlBytes << 1;
    QTest::newRow("CR LF inside") << QStringLiteral("one\r\ntwo\r\n\r\nthree") << int(kSetText)
                                  << QByteArray("one\r\ntwo\r\n\r\nthree") << 4;
    QTest::newRow("a lone CR and a lone LF") << QStringLiteral("a\rb\nc") << int(kSetText) << QByteArray("a\rb\nc") << 1;
    QTest::newRow("tab and escape sequences") << QStringLiteral("\t\x1b[31mred\x1b[0m\b\a") << int(kPaste)
                                              << QByteArray("\t\x1b[31mred\x1b[0m\b\a") << 1;
    QTest::newRow("emoji") << QString::fromUtf8("smile 😀 and 👍🏽") << int(kPaste) << QByteArray("smile ? and ??") << 1;
    QTest::newRow("CJK") << QString::fromUtf8("漢字テスト한국어") << int(kPaste) << QByteArray("????????") << 1;
    QTest::newRow("Arabic, right to left") << QString::fromUtf8("مرحبا بالعالم") << int(kPaste)
                                           << QByteArray("????? ???????") << 1;
    QTest::newRow("Hebrew, right to left, typed") << QString::fromUtf8("שלום עולם") << int(kType)
                                                  << QByteArray("???? ????") << 1;
    QTest::newRow("Cyrillic around bidi controls")
        << QString::fromUtf8("Привет\u200F\u202Eмир\u202C\u2066") << int(kPaste) << ansi("Привет??мир??"_ansi) << 1;
    QTest::newRow("Latin letters 1251 lacks") << QString::fromUtf8("é ü ß ñ") << int(kType) << QByteArray("? ? ? ?") << 1;
    QTest::newRow("a combining accent") << QString::fromUtf8("e\u0301") << int(kPaste) << QByteArray("e?") << 1;
    QTest::newRow("1251's own symbols") << QString::fromUtf8("№ € ‰ « » — … ё Ў") << int(kType)
                                       << ansi("№ € ‰ « » — … ё Ў"_ansi) << 1;
    QTest::newRow("U+0098, for the byte 1251 leaves unassigned") << QString(QChar(0x98)) << int(kSetText)
                                                                  << QByteArray("\x98") << 1;
    QTest::newRow("an unpaired surrogate") << (QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")) << int(kSetText)
                                           << QByteArray("a?b") << 1;
}

// What the edit holds goes out as its 1251 bytes, '?' for each character 1251 lacks; the log
// line ends with the same bytes, CR LF in them starting new lines.
void TestHostileInput::messageGoesOutAsItsBytes() {
    QFETCH(QString, message);
    QFETCH(int, entry);
    QFETCH(QByteArray, wire);
    QFETCH(int, logLines);

    QLineEdit* edit = LineEdit(ChatForm->EditMessage);
    switch (entry) {
    case kPaste:
        QVERIFY2(chatform::PasteInto(ChatForm->EditMessage, message), qPrintable(edit->text()));
        break;
    case kType:
        QVERIFY2(chatform::TypeInto(ChatForm->EditMessage, message), qPrintable(edit->text()));
        break;
    default:
        edit->setText(message);
        QCOMPARE(edit->text(), message);
        break;
    }
    QCOMPARE(ChatForm->EditSendAddr->Text(), std::string("127.0.0.1"));
    QCOMPARE(ChatForm->EditSendPort->Text(), std::to_string(FTarget->port()));
    PressSendExpecting(wire, logLines);
}

void TestHostileInput::addressInAnotherScript_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");  // the text between the quotes of the box
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("١٢٧.٠.٠.١") << QStringLiteral("???.?.?.?");
    QTest::newRow("Hebrew word") << QString::fromUtf8("כתובת") << QStringLiteral("?????");
    QTest::newRow("Arabic word before an address") << QString::fromUtf8("عنوان 127.0.0.1")
                                                   << QStringLiteral("????? 127.0.0.1");
    QTest::newRow("an address with a right-to-left mark") << QString::fromUtf8("127.0.0.1\u200F")
                                                           << QStringLiteral("127.0.0.1?");
    QTest::newRow("an address reversed by an override") << QString::fromUtf8("\u202E1.0.0.721")
                                                         << QStringLiteral("?1.0.0.721");
    QTest::newRow("fullwidth digits") << QString::fromUtf8("１２７.０.０.１") << QStringLiteral("???.?.?.?");
}

// An address in another script, or a valid one with an invisible bidi control, is refused with
// the not-an-IP-address box, which shows the text as 1251 holds it; nothing goes out.
void TestHostileInput::addressInAnotherScript() {
    QFETCH(QString, address);
    QFETCH(QString, shown);

    QVERIFY2(chatform::PasteInto(ChatForm->EditSendAddr, address), qPrintable(LineEdit(ChatForm->EditSendAddr)->text()));
    boxes::Recorder boxes;
    const LogMark log;
    const long sends = faults::Calls(faults::Call::SendTo);
    chatform::Click(ChatForm->BtnSend);
    const QString problem = CheckOneBox(boxes, QStringLiteral("Error"), QStringLiteral("OK"),
                                        QLatin1Char('"') + shown + QString::fromUtf8("\" не является IP-адресом"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(faults::Calls(faults::Call::SendTo), sends);
    QVERIFY(log.Unchanged());
    QVERIFY(!FTarget->receive(0));
}

void TestHostileInput::nulEndsAFieldsText_data() {
    QTest::addColumn<int>("field");     // 0 the message, 1 the address, 2 the port
    QTest::addColumn<int>("entry");     // kSetText: TEdit's own setter, with 1251 bytes
    QTest::addColumn<QString>("text");  // '#' stands for the target's port
    QTest::addColumn<QByteArray>("wire");
    const QString nul(QChar(0));
    QTest::newRow("message, pasted") << 0 << int(kPaste) << "ab" + nul + "cd" << QByteArray("ab");
    QTest::newRow("message, set") << 0 << int(kSetText) << "ab" + nul + "cd" << QByteArray("ab");
    QTest::newRow("message, pasted, Cyrillic after the NUL")
        << 0 << int(kPaste) << QString::fromUtf8("Привет") + nul + QString::fromUtf8("мир")
        << QByteArray::fromStdString("Привет"_ansi);
    QTest::newRow("address, pasted") << 1 << int(kPaste) << "127.0.0.1" + nul + "junk" << QByteArray("hello");
    QTest::newRow("address, set") << 1 << int(kSetText) << "127.0.0.1" + nul + "junk" << QByteArray("hello");
    QTest::newRow("port, pasted") << 2 << int(kPaste) << "#" + nul + "99" << QByteArray("hello");
}

// A NUL pasted or set into a field ends what the field holds: what goes out, what the log
// shows and what the field shows are the same text, up to the NUL.
void TestHostileInput::nulEndsAFieldsText() {
    QFETCH(int, field);
    QFETCH(int, entry);
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    TEdit* edits[] = {ChatForm->EditMessage, ChatForm->EditSendAddr, ChatForm->EditSendPort};
    TEdit* edit = edits[field];
    const QString port = QString::number(FTarget->port());
    text.replace('#', port);
    const QString held = text.left(text.indexOf(QChar(0)));
    if (entry == kPaste) (void)chatform::PasteInto(edit, text);  // holds less than was pasted
    else edit->SetText(chatform::Ansi(text.left(text.indexOf(QChar(0)))) + '\0' +
                       chatform::Ansi(text.mid(text.indexOf(QChar(0)) + 1)));
    QCOMPARE(LineEdit(edit)->text(), held);
    QCOMPARE(LineEdit(edit)->displayText(), held);

    PressSendExpecting(wire, 1);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(ChatForm->EditSendAddr->Text(), std::string("127.0.0.1"));
    QCOMPARE(ChatForm->EditSendPort->Text(), port.toStdString());
}

QTEST_MAIN(TestHostileInput)
#include "test_hostile_input.moc"
