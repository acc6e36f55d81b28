#include "chatform_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QTest>

#include "faults.h"
#include "peer.h"
#include "rtl/Cp1251.h"
#include "sockets/winsock.h"
#include "sysmsg/sysmsg.h"
#include "uFormMain.h"
#include "window_cases.h"
#include "gui/Native.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <unistd.h>

namespace chatform {

std::string ApplicationTitle() { return "DEMO by Tervik - Простейший UPD-чат"_ansi; }

bool CreateMainWindow() {
    Application->Initialize();
    Application->SetTitle(ApplicationTitle());
    Application->CreateForm(ChatForm);
    ChatForm->Show();
    QWidget* window = WidgetOf(ChatForm);
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

QString Unicode(const std::string& ansi) { return QString::fromStdU16String(cp1251::Decode(ansi)); }

std::string Ansi(const QString& text) { return cp1251::Encode(text.toStdU16String()); }

namespace {

void ClearEdit(QWidget* widget) {
    QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(widget, Qt::Key_Backspace);
}

}  // namespace

bool TypeInto(TEdit* edit, const QString& text) {
    QWidget* widget = WidgetOf(edit);
    ClearEdit(widget);
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            const auto key = Qt::Key(c.toUpper().unicode());
            QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
        }
    }
    return static_cast<QLineEdit*>(widget)->text() == text;
}

bool PasteInto(TEdit* edit, const QString& text) {
    QWidget* widget = WidgetOf(edit);
    ClearEdit(widget);
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
    return static_cast<QLineEdit*>(widget)->text() == text;
}

void Click(TButton* button) { QTest::mouseClick(WidgetOf(button), Qt::LeftButton); }

bool Send(const QString& message, const QString& address, const QString& port) {
    const bool typed = (message.size() > 1000 ? PasteInto(ChatForm->EditMessage, message)
                                              : TypeInto(ChatForm->EditMessage, message)) &&
                       TypeInto(ChatForm->EditSendAddr, address) && TypeInto(ChatForm->EditSendPort, port);
    if (!typed) return false;
    Click(ChatForm->BtnSend);
    return true;
}

std::string SystemText(int wsaCode) {
    char buffer[2048] = {};
    const sysmsg::DWORD length =
        sysmsg::FormatMessageA(sysmsg::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, sysmsg::DWORD(wsaCode),
                               sysmsg::MAKELANGID(sysmsg::LANG_NEUTRAL, sysmsg::SUBLANG_DEFAULT), buffer,
                               sizeof buffer, nullptr);
    return std::string(buffer, length);
}

void AddOutOfRangePortRows() {
    QTest::addColumn<QString>("port");
    for (const cases::Named& row : cases::kOutOfRangePorts)
        QTest::newRow(std::string(row.name).c_str()) << Unicode(std::string(row.text));
}

void AddNotANumberPortRows() {
    QTest::addColumn<QString>("port");
    for (const cases::Named& row : cases::kNotANumberPorts)
        QTest::newRow(std::string(row.name).c_str()) << Unicode(std::string(row.text));
}

void AddReceiveFailureRows() {
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("wsa");
    using namespace winsock;
    QTest::newRow("EIO, which no row maps") << EIO << int(WSAENETDOWN);
    QTest::newRow("ECONNREFUSED, a port unreachable") << ECONNREFUSED << int(WSAECONNRESET);
    QTest::newRow("ENOMEM") << ENOMEM << int(WSAENOBUFS);
    QTest::newRow("EINTR") << EINTR << int(WSAEINTR);
    QTest::newRow("EBADF") << EBADF << int(WSAENOTSOCK);
    QTest::newRow("EFAULT") << EFAULT << int(WSAEFAULT);
    QTest::newRow("EAGAIN") << EAGAIN << int(WSAEWOULDBLOCK);
    QTest::newRow("ENETDOWN") << ENETDOWN << int(WSAENETDOWN);
}

int ShownSendingPort() {
    const std::string prefix = "Порт отправки: "_ansi;
    const std::string caption = ChatForm->LabelSendPort->Caption();
    if (caption.compare(0, prefix.size(), prefix) != 0) return -1;
    int port = 0;
    if (!TryStrToInt(caption.substr(prefix.size()), port) || port < 1 || port > 65535) return -1;
    return port;
}

bool ServerRunning() {
    return !ChatForm->LabelServerPort->Enabled() && !ChatForm->EditServerPort->Enabled() &&
           !ChatForm->BtnStartServer->Enabled() && ChatForm->LabelServerState->Caption() == "Сервер работает"_ansi;
}

bool ServerStopped() {
    return ChatForm->LabelServerPort->Enabled() && ChatForm->EditServerPort->Enabled() &&
           ChatForm->BtnStartServer->Enabled() && ChatForm->LabelServerState->Caption() == "Сервер не работает"_ansi;
}

void PressStart(const std::string& portText) {
    ChatForm->EditServerPort->SetText(portText);
    Click(ChatForm->BtnStartServer);
}

bool StartServer(std::uint16_t port) {
    PressStart(std::to_string(port));
    return ServerRunning();
}

namespace {
// A server that would not stop once will not stop for the next test either.
bool gServerWouldNotStop = false;
}  // namespace

bool StopServer(std::uint16_t port, int error) {
    if (gServerWouldNotStop) return false;
    // The receive thread still runs for a moment after it closes the socket; a caller that counts
    // threads next must not count it, so the stop waits until a thread of the running server ends.
    const bool running = !ChatForm->BtnStartServer->Enabled();
    const std::set<long> before = running ? faults::ThreadIds() : std::set<long>();
    auto oneEnded = [&before] {
        const std::set<long> now = faults::ThreadIds();
        return std::any_of(before.begin(), before.end(), [&now](long id) { return !now.count(id); });
    };
    faults::Arm(faults::Call::RecvFrom, error);
    peer::UdpPeer waker;
    const bool sent = waker.sendTo(port, "stop") == 0;
    const bool stopped = sent && WaitUntil([] { return ChatForm->BtnStartServer->Enabled(); }, 30000) &&
                         WaitUntil([port] { return !peer::PortInUse(port); }, 10000) &&
                         (!running || WaitUntil(oneEnded, 10000));
    faults::Disarm(faults::Call::RecvFrom);
    gServerWouldNotStop = !stopped;
    return stopped;
}

bool StopServer() {
    int port = 0;
    if (!TryStrToInt(ChatForm->EditServerPort->Text(), port) || port < 1 || port > 65535) return false;
    return StopServer(std::uint16_t(port));
}

int OpenSockets() {
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) return -1;
    int sockets = 0;
    while (const dirent* entry = readdir(directory)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0 && std::strncmp(target, "socket:", 7) == 0) ++sockets;
    }
    closedir(directory);
    return sockets;
}

void WindowTest::WatchUnexpectedBoxes() {
    FUnexpected = std::make_unique<boxes::Watcher>([](QMessageBox*) {}, 10000);
}

QString WindowTest::EndUnexpectedBoxWatch() {
    const int unanswered = FUnexpected ? FUnexpected->TimedOut() : 0;
    FUnexpected.reset();
    return unanswered == 0 ? QString() : QStringLiteral("%1 box(es) nobody expected stayed open").arg(unanswered);
}

std::int64_t LogLineCount() { return ChatForm->MemoMessages->Lines->Count(); }

std::string LogLine(std::int64_t index) { return (*ChatForm->MemoMessages->Lines)[index]; }

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return condition();
}

bool WaitForLogLines(std::int64_t count, int timeoutMs) {
    return WaitUntil([count] { return LogLineCount() >= count; }, timeoutMs);
}

}  // namespace chatform
