// The real TChatForm over the system's own Winsock, in-process under Wine: the server's port
// checks and its start, a bind refused for a port in use and for one below 1024 as the system
// refuses it, a send the system refuses, each box's exact text with its CR LF, the datagrams and
// the log lines they make (the empty one included), and a receive failure with the restart
// after it. The cases the
// Linux suite runs too come from one table (window_cases.h); the system's texts are asked of the
// system, never spelled here.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gui/Forms.h"
#include "rtl/Cp1251.h"
#include "rtl/SysUtils.h"
#include "sockets/winsock.h"
#include "uFormMain.h"
#include "window_cases.h"
#include "window_support.h"
#include "winsock_faults.h"

using gui_detail::Widen;

namespace {

using namespace win;

// The error text the program shows for a sockets error code: the system's own, or the
// program's fallback where the system has none (Wine has none for most codes).
std::string SystemText(int code) {
    WSASetLastError(code);
    return GetSocketErrorText();
}

// Shows control bytes in a failure message.
std::string Shown(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L'\r') out += "\\r";
        else if (c == L'\n') out += "\\n";
        else out += gui_detail::Narrow(std::wstring(1, c));
    }
    return out;
}

bool Running() {
    return !ChatForm->LabelServerPort->Enabled() && !ChatForm->EditServerPort->Enabled() &&
           !ChatForm->BtnStartServer->Enabled() && ChatForm->LabelServerState->Caption() == "Сервер работает"_ansi;
}

bool NotRunning() {
    return ChatForm->LabelServerPort->Enabled() && ChatForm->EditServerPort->Enabled() &&
           ChatForm->BtnStartServer->Enabled() && ChatForm->LabelServerState->Caption() == "Сервер не работает"_ansi;
}

// Whether a socket of this process could bind the port now.
bool PortFree(u_short port) {
    SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    closesocket(probe);
    return bound;
}

class Server : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CreateMainWindow();
        ASSERT_TRUE(InstallReceiveFailure()) << "recvfrom is not imported from wsock32 by name";
    }

    void TearDown() override {
        if (ChatForm->BtnStartServer->Enabled()) return;
        EXPECT_TRUE(Stop(FPort)) << "the server did not stop";
    }

    // Presses "Запустить" with the text in the port field; the boxes it opened, answered at once.
    static std::vector<SeenBox> Start(const std::string& portText) {
        ChatForm->EditServerPort->SetText(portText);
        BoxAnswerer answer;
        ChatForm->BtnStartServer->Click();
        return answer.seen;
    }

    // Starts on a free port; true once the section shows it running.
    bool StartFree() {
        FPort = FreePort();
        const std::vector<SeenBox> boxes = Start(std::to_string(FPort));
        return boxes.empty() && Running();
    }

    // Ends the running server the only way the program has: its receive fails.
    static bool Stop(u_short port, int code = WSAECONNRESET) {
        FailNextReceive(code);
        Peer waker;
        waker.SendTo(port, "stop");
        return PumpUntil([] { return ChatForm->BtnStartServer->Enabled(); }) && PumpUntil([port] { return PortFree(port); });
    }

    static bool WaitForLines(std::int64_t count) {
        return PumpUntil([count] { return ChatForm->MemoMessages->Lines->Count() >= count; });
    }

    u_short FPort = 0;
};

TEST_F(Server, RefusesAPortOutOfRangeBeforeItMakesASocket) {
    for (const cases::Named& row : cases::kOutOfRangePorts) {
        const long closes = Closes();
        const std::vector<SeenBox> boxes = Start(std::string(row.text));
        ASSERT_EQ(boxes.size(), 1u) << row.name;
        EXPECT_EQ(boxes[0].caption, L"Error") << row.name;
        EXPECT_EQ(boxes[0].text, Widen(std::string(cases::kRangeError))) << row.name;
        EXPECT_EQ(boxes[0].button, L"OK") << row.name;
        EXPECT_TRUE(NotRunning()) << row.name;
        EXPECT_EQ(Closes(), closes) << row.name << ": a socket was made and closed";
    }
}

TEST_F(Server, ShowsAPortThatIsNoWholeNumberInTheDefaultErrorDisplay) {
    for (const cases::Named& row : cases::kNotANumberPorts) {
        const std::vector<SeenBox> boxes = Start(std::string(row.text));
        ASSERT_EQ(boxes.size(), 1u) << row.name;
        EXPECT_EQ(boxes[0].caption, L"DEMO by Tervik - Простейший UPD-чат") << row.name;
        EXPECT_EQ(boxes[0].text, Widen(cases::ConversionError(row.text))) << row.name;
        EXPECT_TRUE(NotRunning()) << row.name;
    }
}

TEST_F(Server, TakesEveryFormOfAPortAndLogsWhatArrivesThere) {
    for (const cases::Named& row : cases::kPortForms) {
        FPort = FreePort();
        char hexadecimal[8];
        std::snprintf(hexadecimal, sizeof hexadecimal, "%x", FPort);
        std::string typed(row.text);
        if (auto at = typed.find("%1"); at != std::string::npos) typed.replace(at, 2, std::to_string(FPort));
        if (auto at = typed.find("%2"); at != std::string::npos) typed.replace(at, 2, hexadecimal);
        const std::vector<SeenBox> boxes = Start(typed);
        ASSERT_TRUE(boxes.empty()) << row.name << ": " << Shown(boxes[0].text);
        ASSERT_TRUE(Running()) << row.name;
        EXPECT_FALSE(PortFree(FPort)) << row.name;

        Peer sender;
        const std::int64_t lines = ChatForm->MemoMessages->Lines->Count();
        sender.SendTo(FPort, "probe");
        ASSERT_TRUE(WaitForLines(lines + 1)) << row.name << ": the datagram never reached the log";
        EXPECT_EQ((*ChatForm->MemoMessages->Lines)[lines], cases::ReceivedLine("127.0.0.1", sender.port, "probe"));
        EXPECT_EQ(ChatForm->EditServerPort->Text(), typed) << "the field keeps the text as typed";
        ASSERT_TRUE(Stop(FPort)) << row.name;
    }
}

// The box comes while the failed socket is still open; after it the socket is closed, and the
// sending socket is untouched: it still sends, from the port the window shows.
TEST_F(Server, RefusesAPortInUseWithTheBindErrorAndClosesTheFailedSocketOnly) {
    for (const bool ownSendingPort : {false, true}) {
        const char* which = ownSendingPort ? "the window's own sending port" : "a port another socket holds";
        std::unique_ptr<Peer> holder;
        u_short port = 0;
        if (ownSendingPort) {
            port = u_short(SendPort());
        } else {
            holder = std::make_unique<Peer>();
            port = holder->port;
        }
        ASSERT_FALSE(PortFree(port)) << which;
        ChatForm->EditServerPort->SetText(std::to_string(port));
        const long closes = Closes();
        long closesWhileOpen = -1;
        BoxAnswerer answer([&](const SeenBox&) {
            closesWhileOpen = Closes();
            return true;
        });
        ChatForm->BtnStartServer->Click();
        ASSERT_EQ(answer.seen.size(), 1u) << which;
        EXPECT_EQ(answer.seen[0].caption, L"Error");
        EXPECT_EQ(answer.seen[0].text, Widen(cases::BindError(SystemText(WSAEADDRINUSE))))
            << which << ": " << Shown(answer.seen[0].text);
        EXPECT_EQ(answer.seen[0].button, L"OK");
        EXPECT_EQ(closesWhileOpen, closes) << which << ": a socket was closed before the box";
        EXPECT_EQ(Closes(), closes + 1) << which << ": the failed socket was not closed once";
        EXPECT_TRUE(NotRunning()) << which;

        Peer target;
        ChatForm->EditMessage->SetText("still sends");
        ChatForm->EditSendAddr->SetText("127.0.0.1");
        ChatForm->EditSendPort->SetText(std::to_string(target.port));
        BoxAnswerer sendBoxes;
        ChatForm->BtnSend->Click();
        EXPECT_TRUE(sendBoxes.seen.empty()) << which << ": " << (sendBoxes.seen.empty() ? "" : Shown(sendBoxes.seen[0].text));
        std::string payload;
        u_short from = 0;
        ASSERT_TRUE(PumpUntil([&] { return target.Receive(payload, from); })) << which << ": the sending socket sends no more";
        EXPECT_EQ(payload, "still sends");
        EXPECT_EQ(int(from), SendPort()) << which;
    }
}

// Below 1024 the program does what the system does for any socket: where a plain bind is refused
// (Wine as a user without the right), the bind error box with the system's reason; where it is
// taken, a server that logs what arrives.
TEST_F(Server, StartsBelow1024AsTheSystemAllows) {
    u_short port = 0;
    int refusal = 0;
    for (u_short candidate = 1023; candidate > 600 && port == 0; --candidate) {
        SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(candidate);
        const int result = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const int code = result == 0 ? 0 : WSAGetLastError();
        closesocket(probe);
        if (code == WSAEADDRINUSE) continue;
        port = candidate;
        refusal = code;
    }
    ASSERT_NE(port, 0) << "every port from 601 to 1023 is in use";
    std::printf("port %u: the system %s\n", port, refusal ? ("refuses it, code " + std::to_string(refusal)).c_str() : "takes it");
    FPort = port;
    const std::vector<SeenBox> boxes = Start(std::to_string(port));
    if (refusal) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Widen(cases::BindError(SystemText(refusal)))) << Shown(boxes[0].text);
        EXPECT_TRUE(NotRunning());
        return;
    }
    ASSERT_TRUE(boxes.empty()) << Shown(boxes[0].text);
    ASSERT_TRUE(Running());
    Peer sender;
    const std::int64_t lines = ChatForm->MemoMessages->Lines->Count();
    sender.SendTo(port, "low");
    ASSERT_TRUE(WaitForLines(lines + 1)) << "the datagram never reached the log";
    EXPECT_EQ((*ChatForm->MemoMessages->Lines)[lines], cases::ReceivedLine("127.0.0.1", sender.port, "low"));
}

// Each datagram in turn to one running server: its lines exactly, the text's CR LF after each,
// and the server still running after it, the empty datagram's included.
TEST_F(Server, LogsEachDatagramAsItCameAndKeepsReceiving) {
    ASSERT_TRUE(StartFree());
    Peer sender;
    for (const cases::Datagram& row : cases::kDatagrams) {
        const std::int64_t lines = ChatForm->MemoMessages->Lines->Count();
        const std::int64_t length = ChatForm->MemoMessages->GetTextLen();
        sender.SendTo(FPort, std::string(row.payload));
        ASSERT_TRUE(WaitForLines(lines + row.lineCount)) << row.name << ": the datagram never reached the log";
        std::string expected = cases::ReceivedLine("127.0.0.1", sender.port, row.lines[0]) + "\r\n";
        EXPECT_EQ((*ChatForm->MemoMessages->Lines)[lines], cases::ReceivedLine("127.0.0.1", sender.port, row.lines[0])) << row.name;
        for (int i = 1; i < row.lineCount; ++i) {
            EXPECT_EQ((*ChatForm->MemoMessages->Lines)[lines + i], row.lines[i]) << row.name;
            expected += std::string(row.lines[i]) + "\r\n";
        }
        EXPECT_EQ(ChatForm->MemoMessages->Lines->Count(), lines + row.lineCount) << row.name;
        EXPECT_EQ(ChatForm->MemoMessages->Text().substr(std::size_t(length)), expected) << row.name;
        EXPECT_TRUE(Running()) << row.name << ": the server stopped";
    }
}

// The failure goes into the log, not a box: the prefix, a blank, the system's text whose CR LF
// leaves an empty line; the section is back to not running, the socket is closed, and the same
// port starts again and receives.
TEST_F(Server, LogsAReceiveFailureThenStartsAgainOnTheSamePort) {
    for (const int code : {WSAECONNRESET, WSAENETDOWN, WSAEINTR}) {
        ASSERT_TRUE(StartFree()) << code;
        const std::int64_t lines = ChatForm->MemoMessages->Lines->Count();
        const std::int64_t length = ChatForm->MemoMessages->GetTextLen();
        BoxAnswerer boxes;
        FailNextReceive(code);
        Peer sender;
        sender.SendTo(FPort, "fails");
        ASSERT_TRUE(PumpUntil([] { return ChatForm->BtnStartServer->Enabled(); })) << code << ": the server kept running";
        EXPECT_TRUE(NotRunning()) << code;
        const std::string text = SystemText(code);
        ASSERT_GE(text.size(), 2u);
        ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << "the system's text ends in CR LF";
        const std::string failure = std::string(cases::kReceiveErrorPrefix) + text;
        ASSERT_TRUE(WaitForLines(lines + 2)) << code;
        EXPECT_EQ((*ChatForm->MemoMessages->Lines)[lines], failure.substr(0, failure.size() - 2)) << code;
        EXPECT_EQ((*ChatForm->MemoMessages->Lines)[lines + 1], "") << code;
        EXPECT_EQ(ChatForm->MemoMessages->Text().substr(std::size_t(length)), failure + "\r\n") << code;
        EXPECT_TRUE(boxes.seen.empty()) << code << ": " << (boxes.seen.empty() ? "" : Shown(boxes.seen[0].text));
        ASSERT_TRUE(PumpUntil([this] { return PortFree(FPort); })) << code << ": the failed server's socket stayed open";

        const std::vector<SeenBox> again = Start(std::to_string(FPort));
        ASSERT_TRUE(again.empty()) << code << ": " << Shown(again[0].text);
        ASSERT_TRUE(Running()) << code;
        const std::int64_t before = ChatForm->MemoMessages->Lines->Count();
        sender.SendTo(FPort, "again");
        ASSERT_TRUE(WaitForLines(before + 1)) << code << ": the restarted server logged nothing";
        EXPECT_EQ((*ChatForm->MemoMessages->Lines)[before], cases::ReceivedLine("127.0.0.1", sender.port, "again"));
        ASSERT_TRUE(Stop(FPort)) << code;
    }
}

// One byte past the largest datagram: the system refuses it, and the box says so after CR LF;
// nothing goes out and nothing is logged.
TEST_F(Server, ShowsTheSendErrorForAMessageTooLongForOneDatagram) {
    Peer target;
    ChatForm->EditMessage->SetText(std::string(65508, 'x'));
    ChatForm->EditSendAddr->SetText("127.0.0.1");
    ChatForm->EditSendPort->SetText(std::to_string(target.port));
    const std::int64_t length = ChatForm->MemoMessages->GetTextLen();
    BoxAnswerer answer;
    ChatForm->BtnSend->Click();
    ChatForm->EditMessage->SetText("Текст сообщения для отправки"_ansi);
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].caption, L"Error");
    EXPECT_EQ(answer.seen[0].text, Widen(cases::SendError(SystemText(WSAEMSGSIZE)))) << Shown(answer.seen[0].text);
    EXPECT_EQ(ChatForm->MemoMessages->GetTextLen(), length);
    std::string payload;
    u_short from = 0;
    EXPECT_FALSE(target.Receive(payload, from)) << payload.size() << " bytes went out";
}

TEST_F(Server, TheDefaultErrorDisplayAddsAFullStopOnlyAboveTheFullStop) {
    for (const cases::FullStop& row : cases::kFullStops) {
        BoxAnswerer answer;
        Application->ShowException(Exception(std::string(row.raised)));
        ASSERT_EQ(answer.seen.size(), 1u) << row.name;
        EXPECT_EQ(answer.seen[0].caption, L"DEMO by Tervik - Простейший UPD-чат") << row.name;
        EXPECT_EQ(answer.seen[0].text, Widen(std::string(row.shown))) << row.name << ": " << Shown(answer.seen[0].text);
    }
}

}  // namespace
