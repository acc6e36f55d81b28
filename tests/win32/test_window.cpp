// The real TChatForm on the Win32 back end, in-process under Wine: its texts as the screen shows
// them, geometry and anchors, tab order, the boxes, the synchronised call while a box is open,
// sending and receiving exact bytes, the log's keys, and the end request. The system's own
// wording (its error texts, its OK button in the default error display) is never asserted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "LogWindow.h"
#include "Win32.h"

#include <oleacc.h>
#include "gui/Forms.h"
#include "rtl/Cp1251.h"
#include "rtl/SysUtils.h"
#include "sockets/winsock.h"
#include "uFormMain.h"
#include "uReceiveThread.h"
#include "failing_new.h"
#include "window_support.h"

#undef MessageBox

using gui_detail::Widen;

namespace {

using namespace win;

std::string Utf8(const std::wstring& text) {
    std::string out(text.size() * 3 + 1, '\0');
    out.resize(std::size_t(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()),
                                               nullptr, nullptr)));
    return out;
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ChatForm) return;
        // Which system this run stands for: 1251 is the program's own, others test the codec.
        std::printf("ANSI code page %u\n", GetACP());
        CreateMainWindow();
    }
};

TEST_F(Window, ShowsItsTextsOnScreenInRussianWhateverTheAnsiCodePage) {
    struct Row {
        const TControl* control;
        const wchar_t* text;
    };
    const Row rows[] = {
        {ChatForm, L"Tervik's Lesson - простейщий UDP-чат"},
        {ChatForm->GroupBox1, L" Сервер "},
        {ChatForm->LabelServerPort, L"Номер порта"},
        {ChatForm->LabelServerState, L"Сервер не работает"},
        {ChatForm->EditServerPort, L"12345"},
        {ChatForm->BtnStartServer, L"Запустить"},
        {ChatForm->GroupBox2, L" Отправка сообщений "},
        {ChatForm->Label1, L"Текст"},
        {ChatForm->Label2, L"Адрес"},
        {ChatForm->Label3, L"Порт"},
        {ChatForm->EditMessage, L"Текст сообщения для отправки"},
        {ChatForm->EditSendAddr, L""},
        {ChatForm->EditSendPort, L"12345"},
        {ChatForm->BtnSend, L"Отправить"},
    };
    for (const Row& row : rows) EXPECT_EQ(TextOf(HwndOf(row.control)), row.text) << row.control->Name();
    EXPECT_EQ(TextOf(gui_detail::ApplicationWindow()), L"DEMO by Tervik - Простейший UPD-чат");
    EXPECT_GT(SendPort(), 0) << ChatForm->LabelSendPort->Caption();
    // The taskbar button is the application window's: the form is owned by it.
    EXPECT_EQ(GetWindow(HwndOf(ChatForm), GW_OWNER), gui_detail::ApplicationWindow());
    EXPECT_TRUE(IsWindowVisible(gui_detail::ApplicationWindow()));
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// At the screen's density (tests/wine/run sets it): the font is 8 points, and when its text
// height is no longer 13 pixels every place and size, the client area's included, grows by the
// new height over 13 (1046 x 680 at 144 dpi, 837 x 544 at 120).
TEST_F(Window, PlacesEveryControlAsDesignedAndLabelsFitTheirCaptions) {
    const int dpi = ScreenDpi();
    std::printf("screen density %d dpi\n", dpi);
    const char* asked = std::getenv("UDPCHAT_WINE_DPI");
    if (asked) {
        EXPECT_EQ(dpi, std::atoi(asked)) << "the prefix's LogPixels did not take";
    }
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(HwndOf(ChatForm->EditMessage), WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -std::lround(11 * dpi / 96.0));
    const long textHeight = std::lround(13 * dpi / 96.0);
    const double scale = textHeight == 13 ? 1.0 : textHeight / 13.0;
    EXPECT_DOUBLE_EQ(ChatForm->ScaleFactor(), scale);
    auto scaled = [scale](int v) { return int(std::lround(v * scale)); };
    EXPECT_EQ(ChatForm->ClientWidth(), scaled(680));
    EXPECT_EQ(ChatForm->ClientHeight(), scaled(442));
    if (dpi == 144) {
        EXPECT_EQ(ChatForm->ClientWidth(), 1046);
        EXPECT_EQ(ChatForm->ClientHeight(), 680);
    }
    if (dpi == 120) {
        EXPECT_EQ(ChatForm->ClientWidth(), 837);
        EXPECT_EQ(ChatForm->ClientHeight(), 544);
    }
    struct Row {
        const TControl* control;
        TBounds bounds;
    };
    const Row rows[] = {
        {ChatForm->GroupBox1, {8, 8, 673, 53}},       {ChatForm->EditServerPort, {80, 16, 121, 21}},
        {ChatForm->BtnStartServer, {212, 16, 75, 25}}, {ChatForm->MemoMessages, {8, 68, 673, 289}},
        {ChatForm->GroupBox2, {8, 364, 673, 85}},      {ChatForm->EditMessage, {44, 16, 621, 21}},
        {ChatForm->EditSendAddr, {44, 52, 121, 21}},   {ChatForm->EditSendPort, {212, 52, 81, 21}},
        {ChatForm->BtnSend, {308, 52, 75, 25}},
    };
    for (const Row& row : rows) {
        const TBounds b = row.control->Bounds();
        EXPECT_EQ(b.Left, scaled(row.bounds.Left)) << row.control->Name();
        EXPECT_EQ(b.Top, scaled(row.bounds.Top)) << row.control->Name();
        EXPECT_EQ(b.Width, scaled(row.bounds.Width)) << row.control->Name();
        EXPECT_EQ(b.Height, scaled(row.bounds.Height)) << row.control->Name();
    }
    for (const TLabel* label : {ChatForm->LabelServerPort, ChatForm->LabelServerState, ChatForm->Label1,
                                ChatForm->Label2, ChatForm->Label3, ChatForm->LabelSendPort}) {
        EXPECT_EQ(label->Bounds().Left, scaled(label == ChatForm->LabelServerState ? 300
                                               : label == ChatForm->Label3        ? 180
                                               : label == ChatForm->LabelSendPort ? 416
                                                                                  : 8))
            << label->Name();
    }
    for (const TLabel* label : {ChatForm->LabelServerPort, ChatForm->LabelServerState, ChatForm->Label1,
                                ChatForm->Label2, ChatForm->Label3, ChatForm->LabelSendPort}) {
        HWND window = HwndOf(label);
        HDC dc = GetDC(window);
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
        const std::wstring text = TextOf(window);
        SIZE size;
        GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
        ReleaseDC(window, dc);
        EXPECT_GE(label->Bounds().Width, size.cx) << label->Name() << " cuts its caption";
        EXPECT_GE(label->Bounds().Height, size.cy) << label->Name();
    }
}

// What the screen shows of each label: its caption's ink ends before the label's right edge,
// so no letter is cut, whatever the font the system draws it in.
TEST_F(Window, NoLabelCutsItsCaptionOnScreen) {
    for (const TLabel* label : {ChatForm->LabelServerPort, ChatForm->LabelServerState, ChatForm->Label1,
                                ChatForm->Label2, ChatForm->Label3, ChatForm->LabelSendPort}) {
        HWND window = HwndOf(label);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        RECT client;
        GetClientRect(window, &client);
        // The caption drawn as the label draws it, into a bitmap wider than the label: ink past
        // the label's width is what the screen cuts off.
        HDC screen = GetDC(window);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right + 8, client.bottom);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT wide{0, 0, client.right + 8, client.bottom};
        FillRect(dc, &wide, GetSysColorBrush(COLOR_BTNFACE));
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
        SetBkMode(dc, TRANSPARENT);
        const std::wstring text = TextOf(window);
        DrawTextW(dc, text.c_str(), int(text.size()), &wide, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        int inkAtOrPastEdge = 0, lastInk = -1;
        for (int x = 0; x < client.right + 8; ++x)
            for (int y = 0; y < client.bottom; ++y)
                if (GetPixel(dc, x, y) != face) {
                    lastInk = x;
                    if (x >= client.right) ++inkAtOrPastEdge;
                }
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(window, screen);
        EXPECT_EQ(inkAtOrPastEdge, 0) << label->Name() << " (" << client.right << " px, ink up to x = " << lastInk << ") cuts its caption";
    }
}

// The controls' font has Cyrillic whatever the system's code page: the font the system realises
// for the form's request is Cyrillic, and has a glyph for every letter of the window's texts.
TEST_F(Window, TheFontHasCyrillicWhateverTheAnsiCodePage) {
    HFONT font = gui_detail::FontOf(ChatForm);
    ASSERT_NE(font, nullptr);
    for (const TControl* control : {static_cast<const TControl*>(ChatForm->BtnSend),
                                    static_cast<const TControl*>(ChatForm->LabelServerState)})
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(HwndOf(control), WM_GETFONT, 0, 0)), font) << control->Name();
    HDC dc = GetDC(HwndOf(ChatForm));
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    std::printf("face %s, charset %d, ANSI code page %u\n", Utf8(face).c_str(), GetTextCharset(dc), GetACP());
    EXPECT_EQ(GetTextCharset(dc), RUSSIAN_CHARSET) << Utf8(face);
    const std::wstring letters = L"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя№";
    std::vector<WORD> glyphs(letters.size());
    ASSERT_NE(GetGlyphIndicesW(dc, letters.c_str(), int(letters.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS),
              GDI_ERROR);
    for (std::size_t i = 0; i < letters.size(); ++i)
        EXPECT_NE(glyphs[i], 0xFFFF) << "no glyph for U+" << std::hex << int(letters[i]) << " in " << Utf8(face);
    SelectObject(dc, old);
    ReleaseDC(HwndOf(ChatForm), dc);
}

// Under the program's manifest the form's buttons are Common Controls 6's, the themed ones: only
// they answer BCM_GETIDEALSIZE.
TEST_F(Window, TheButtonsAreTheThemedOnes) {
    for (const TControl* button : {static_cast<const TControl*>(ChatForm->BtnSend),
                                   static_cast<const TControl*>(ChatForm->BtnStartServer)}) {
        SIZE ideal{};
        EXPECT_TRUE(SendMessageW(HwndOf(button), 0x1601 /* BCM_GETIDEALSIZE */, 0, LPARAM(&ideal))) << button->Name();
    }
}

// A second window of ours, as a second copy's, never opens on top of the first: it moves on
// right and down by as much as it goes down, and a third further on. (Tests that run beside this
// one in the same prefix share its desktop, so their windows may take a step or two as well.)
class TPlainForm : public TForm {
public:
    TPlainForm() {
        SetDesignFont("MS Sans Serif", -11, 13);
        SetClientSize(680, 442);
    }
};

TEST_F(Window, AnotherWindowOfOursCascadesFromTheFirst) {
    RECT first, second, third;
    GetWindowRect(HwndOf(ChatForm), &first);
    TPlainForm next, last;
    next.Show();
    last.Show();
    GetWindowRect(HwndOf(&next), &second);
    GetWindowRect(HwndOf(&last), &third);
    std::printf("first at %ld,%ld, second at %ld,%ld, third at %ld,%ld\n", first.left, first.top, second.left,
                second.top, third.left, third.top);
    // Other tests' windows come and go on the same desktop, so where the cascade starts is not
    // ours to know: what holds is that no two of our forms open on one place.
    auto samePlace = [](const RECT& a, const RECT& b) { return a.left == b.left && a.top == b.top; };
    EXPECT_FALSE(samePlace(first, second));
    EXPECT_FALSE(samePlace(first, third));
    EXPECT_FALSE(samePlace(second, third));
    EXPECT_EQ(second.right - second.left, first.right - first.left) << "the size is the form's own";
}

TEST_F(Window, AnchorsFollowAResize) {
    HWND form = HwndOf(ChatForm);
    RECT frame{0, 0, 800, 500};
    AdjustWindowRectEx(&frame, DWORD(GetWindowLongPtrW(form, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(form, GWL_EXSTYLE)));
    SetWindowPos(form, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(ChatForm->ClientWidth(), 800);
    ASSERT_EQ(ChatForm->ClientHeight(), 500);
    const int dx = 120, dy = 58;
    EXPECT_EQ(ChatForm->MemoMessages->Bounds().Width, 673 + dx);
    EXPECT_EQ(ChatForm->MemoMessages->Bounds().Height, 289 + dy);
    EXPECT_EQ(ChatForm->GroupBox1->Bounds().Width, 673 + dx);
    EXPECT_EQ(ChatForm->GroupBox2->Bounds().Top, 364 + dy);
    EXPECT_EQ(ChatForm->GroupBox2->Bounds().Width, 673 + dx);
    EXPECT_EQ(ChatForm->EditMessage->Bounds().Width, 621 + dx);
    EXPECT_EQ(ChatForm->BtnSend->Bounds().Left, 308);
    EXPECT_EQ(ChatForm->BtnStartServer->Bounds().Left, 212);
    RECT designed{0, 0, 680, 442};
    AdjustWindowRectEx(&designed, DWORD(GetWindowLongPtrW(form, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(form, GWL_EXSTYLE)));
    SetWindowPos(form, nullptr, 0, 0, designed.right - designed.left, designed.bottom - designed.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(ChatForm->MemoMessages->Bounds().Width, 673);
}

TEST_F(Window, TabGoesThroughTheFieldsAndButtonsInOrderAndSkipsTheLog) {
    HWND form = HwndOf(ChatForm);
    const std::vector<HWND> expected = {HwndOf(ChatForm->EditServerPort), HwndOf(ChatForm->BtnStartServer),
                                        HwndOf(ChatForm->EditMessage),    HwndOf(ChatForm->EditSendAddr),
                                        HwndOf(ChatForm->EditSendPort),   HwndOf(ChatForm->BtnSend)};
    HWND at = GetNextDlgTabItem(form, nullptr, FALSE);
    for (std::size_t i = 0; i < expected.size() * 2; ++i) {
        EXPECT_EQ(at, expected[i % expected.size()]) << "stop " << i << ": " << (gui_detail::ControlOf(at) ? gui_detail::ControlOf(at)->Name() : std::string("?"));
        at = GetNextDlgTabItem(form, at, FALSE);
    }
}

TEST_F(Window, AnErrorBoxHasTheFixedCaptionAndButtonAndDisablesTheWindow) {
    ChatForm->EditSendAddr->SetText("адрес"_ansi);
    const std::int64_t before = ChatForm->MemoMessages->Lines->Count();
    BoxAnswerer answer;
    ChatForm->BtnSend->Click();
    ASSERT_FALSE(answer.timedOut);
    ASSERT_EQ(answer.seen.size(), 1u);
    const SeenBox& box = answer.seen[0];
    EXPECT_EQ(box.caption, L"Error");
    EXPECT_EQ(box.text, L"\"адрес\" не является IP-адресом");
    EXPECT_EQ(box.button, L"OK");
    EXPECT_TRUE(box.ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(HwndOf(ChatForm))) << "enabled again once the box is closed";
    const int centreX = GetSystemMetrics(SM_CXSCREEN) / 2, centreY = GetSystemMetrics(SM_CYSCREEN) / 2;
    EXPECT_LE(std::abs((box.rect.left + box.rect.right) / 2 - centreX), 1);
    EXPECT_LE(std::abs((box.rect.top + box.rect.bottom) / 2 - centreY), 1);
    EXPECT_EQ(ChatForm->MemoMessages->Lines->Count(), before);
}

TEST_F(Window, TheDefaultErrorDisplayHasTheTitleAndAFullStop) {
    ChatForm->EditSendAddr->SetText("127.0.0.1");
    ChatForm->EditSendPort->SetText("12x");
    BoxAnswerer answer;
    ChatForm->BtnSend->Click();
    ChatForm->EditSendPort->SetText("12345");
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].caption, L"DEMO by Tervik - Простейший UPD-чат");
    EXPECT_EQ(answer.seen[0].text, L"'12x' is not a valid integer value.");
    EXPECT_FALSE(answer.seen[0].button.empty());
}

// A refused broadcast (loopback's own, so nothing leaves the machine) shows the system's reason
// in the system's language, as the system wrote it, after the program's 1251 prefix. Under a
// French or German system the reason holds letters that 1251 lacks.
TEST_F(Window, ASystemErrorTextShowsInTheSystemsLanguageAsWritten) {
    wchar_t reason[2048] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, WSAEACCES,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reason, 2048, nullptr);
    ASSERT_GT(length, 0u) << "the system has a text for WSAEACCES";
    const std::wstring expected = std::wstring(reason, length);
    const char* lang = std::getenv("UDPCHAT_WINE_LANG");
    if (lang && (std::string(lang).rfind("fr", 0) == 0 || std::string(lang).rfind("de", 0) == 0)) {
        ASSERT_NE(Widen(gui_detail::Narrow(expected)), expected) << "this system's text fits 1251: nothing is tested";
    }
    ChatForm->EditMessage->SetText("x");
    ChatForm->EditSendAddr->SetText("127.255.255.255");
    ChatForm->EditSendPort->SetText(std::to_string(FreePort()));
    BoxAnswerer answer;
    ChatForm->BtnSend->Click();
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].caption, L"Error");
    EXPECT_EQ(answer.seen[0].text, L"Ошибка при отправке сообщения:\r\n" + expected)
        << "the system's text: " << Utf8(expected) << "the box's: " << Utf8(answer.seen[0].text);
}

TEST_F(Window, SendsTheExactBytesAndLogsThem) {
    Peer peer;
    std::string message = "Съешь ещё этих мягких французских булок №5 "_ansi;
    message += "\x98\xFF";
    ChatForm->EditMessage->SetText(message);
    ChatForm->EditSendAddr->SetText("127.0.0.1");
    ChatForm->EditSendPort->SetText(std::to_string(peer.port));
    ChatForm->BtnSend->Click();
    std::string payload;
    u_short from = 0;
    ASSERT_TRUE(PumpUntil([&] { return peer.Receive(payload, from); }));
    EXPECT_EQ(payload, message);
    EXPECT_EQ(int(from), SendPort());
    const std::string line = "Для 127.0.0.1:"_ansi + std::to_string(peer.port) + " отправлено сообщение: "_ansi + message;
    const std::int64_t count = ChatForm->MemoMessages->Lines->Count();
    ASSERT_GT(count, 0);
    EXPECT_EQ((*ChatForm->MemoMessages->Lines)[count - 1], line);
    EXPECT_EQ(ChatForm->MemoMessages->SelStart(), ChatForm->MemoMessages->GetTextLen());
    const std::string text = ChatForm->MemoMessages->Text();
    EXPECT_EQ(text.substr(text.size() - line.size() - 2), line + "\r\n");
}

// Hands a numbered run of calls over and checks, after each, that its method ran on the UI thread
// while this thread was still waiting in the call.
class TCountingThread : public TThread {
public:
    struct Shared {
        DWORD uiThread = 0;
        int calls = 0;
        std::vector<std::vector<int>> ran;  // per thread, what the UI thread ran, in its order
        std::atomic<int> wrong{0};          // a call returned early, or its method ran elsewhere
        std::atomic<int> done{0};
    };
    TCountingThread(Shared& shared, int id) : FShared(shared), FId(id) { Start(); }

protected:
    void Execute() override {
        for (int i = 0; i < FShared.calls; ++i) {
            std::atomic<bool> waiting{true};
            int ranAs = -1;
            Synchronize([&] {
                if (!waiting || GetCurrentThreadId() != FShared.uiThread) ++FShared.wrong;
                FShared.ran[std::size_t(FId)].push_back(i);
                ranAs = i;
            });
            waiting = false;
            if (ranAs != i) ++FShared.wrong;
        }
        ++FShared.done;
    }

private:
    Shared& FShared;
    int FId;
};

// Several threads at once, with the UI thread in its own loop or in an open box's: every call
// runs on the UI thread before its caller goes on, and each thread's calls run in the order it
// made them, none lost, none twice.
TEST_F(Window, SynchronisedCallsFromSeveralThreadsRunInOrderBeforeTheyReturn) {
    constexpr int kThreads = 4;
    for (const bool inABox : {false, true}) {
        TCountingThread::Shared shared;
        shared.uiThread = GetCurrentThreadId();
        shared.calls = 400;
        shared.ran.resize(kThreads);
        int doneWhileOpen = -1;
        auto start = [&] {
            for (int id = 0; id < kThreads; ++id) new TCountingThread(shared, id);
        };
        if (inABox) {
            bool started = false;
            BoxAnswerer answer([&](const SeenBox&) {
                if (!started) {
                    started = true;
                    start();
                }
                doneWhileOpen = shared.done;
                return doneWhileOpen == kThreads;
            });
            Application->MessageBox("open", "Error", MB_OK | MB_ICONERROR);
            ASSERT_EQ(answer.seen.size(), 1u);
            EXPECT_EQ(doneWhileOpen, kThreads) << "the calls waited for the box";
        } else {
            start();
        }
        ASSERT_TRUE(PumpUntil([&] { return shared.done == kThreads; })) << "calls still pending, in a box: " << inABox;
        EXPECT_EQ(shared.wrong, 0) << "in a box: " << inABox;
        std::vector<int> inOrder(std::size_t(shared.calls));
        for (int i = 0; i < shared.calls; ++i) inOrder[std::size_t(i)] = i;
        for (int id = 0; id < kThreads; ++id) EXPECT_EQ(shared.ran[std::size_t(id)], inOrder) << "thread " << id << ", in a box: " << inABox;
    }
}

TEST_F(Window, LogLinesArriveWhileABoxIsOpen) {
    const u_short serverPort = FreePort();
    ChatForm->EditServerPort->SetText(std::to_string(serverPort));
    ChatForm->BtnStartServer->Click();
    ASSERT_EQ(ChatForm->LabelServerState->Caption(), "Сервер работает"_ansi);
    EXPECT_FALSE(ChatForm->BtnStartServer->Enabled());

    Peer peer;
    const std::string payload = "Привет\r\nвторая строка"_ansi;
    const std::int64_t before = ChatForm->MemoMessages->Lines->Count();
    bool sent = false;
    std::int64_t linesWhileOpen = 0;
    BoxAnswerer answer([&](const SeenBox&) {
        if (!sent) {
            peer.SendTo(serverPort, payload);
            sent = true;
        }
        linesWhileOpen = ChatForm->MemoMessages->Lines->Count();
        return linesWhileOpen >= before + 2;
    });
    ChatForm->EditSendAddr->SetText("not an address");
    ChatForm->BtnSend->Click();
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(linesWhileOpen, before + 2) << "the hand-over waited for the box";
    EXPECT_EQ((*ChatForm->MemoMessages->Lines)[before],
              "Сообщение с адреса 127.0.0.1:"_ansi + std::to_string(peer.port) + ": Привет"_ansi);
    EXPECT_EQ((*ChatForm->MemoMessages->Lines)[before + 1], "вторая строка"_ansi);
}

TEST_F(Window, TheLogSelectsAllAndCopiesByKeysAndReadsAsText) {
    HWND log = HwndOf(ChatForm->MemoMessages);
    ChatForm->MemoMessages->Lines->Add("Ж"_ansi + "\x98 last");
    SetFocus(log);
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(log, WM_KEYDOWN, 'A', 0);
    SendMessageW(log, WM_KEYDOWN, 'C', 0);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(ChatForm->MemoMessages->SelStart(), 0);
    EXPECT_EQ(ChatForm->MemoMessages->SelLength(), ChatForm->MemoMessages->GetTextLen());
    const std::wstring expected = Widen(ChatForm->MemoMessages->Text());
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    const std::wstring copied(static_cast<const wchar_t*>(GlobalLock(data)));
    GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(copied, expected);
    EXPECT_EQ(TextOf(log), expected) << "a screen reader reads the log as its text";
    // Appending puts the caret at the end again.
    ChatForm->AddMessage("one more");
    EXPECT_EQ(ChatForm->MemoMessages->SelLength(), 0);
    EXPECT_EQ(ChatForm->MemoMessages->SelStart(), ChatForm->MemoMessages->GetTextLen());
}

// The log's accessible object, as a screen reader gets it from the window.
IAccessible* LogAccessible(HWND log) {
    IAccessible* accessible = nullptr;
    if (AccessibleObjectFromWindow(log, DWORD(OBJID_CLIENT), __uuidof(IAccessible), reinterpret_cast<void**>(&accessible)) != S_OK)
        return nullptr;
    return accessible;
}

VARIANT Self() {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

// get_accValue's answer and its text.
std::pair<HRESULT, std::wstring> ValueOf(IAccessible* accessible) {
    BSTR value = nullptr;
    const HRESULT result = accessible->get_accValue(Self(), &value);
    std::wstring text = value ? std::wstring(value, SysStringLen(value)) : std::wstring();
    SysFreeString(value);
    return {result, text};
}

// What a screen reader gets for the log: the name it was given, and the rest of the system's own
// object for its window (which window, where on screen).
TEST_F(Window, AScreenReaderNamesTheLogMessages) {
    HWND log = HwndOf(ChatForm->MemoMessages);
    IAccessible* accessible = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(log, DWORD(OBJID_CLIENT), __uuidof(IAccessible), reinterpret_cast<void**>(&accessible)),
              S_OK);
    ASSERT_NE(accessible, nullptr);
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
    EXPECT_EQ(std::wstring(name ? name : L""), L"Сообщения");
    SysFreeString(name);
    HWND window = nullptr;
    EXPECT_EQ(WindowFromAccessibleObject(accessible, &window), S_OK);
    EXPECT_EQ(window, log);
    long left = 0, top = 0, width = 0, height = 0;
    EXPECT_EQ(accessible->accLocation(&left, &top, &width, &height, self), S_OK);
    RECT client;
    GetClientRect(log, &client);
    EXPECT_EQ(width, client.right);
    EXPECT_EQ(height, client.bottom);
    // Named, it is still the log's read-only text.
    VARIANT role;
    ASSERT_EQ(accessible->get_accRole(self, &role), S_OK);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
    ChatForm->AddMessage("Сообщение с адреса 127.0.0.1:5000: раз\r\nдва"_ansi);
    const auto [result, value] = ValueOf(accessible);
    EXPECT_EQ(result, S_OK);
    EXPECT_NE(value.find(L"раз\r\n\u2026 два\r\n"), std::wstring::npos) << Utf8(value);
    accessible->Release();
}

// What a screen reader reads of the log: a read-only text whose value says the mark before every
// row that continues an entry, as the screen sets those rows off, so a peer's CR LF, LF, CR or
// run of no-break spaces never reads as a line of our own. Rows come from the window's own
// picture test above; here each row's bytes are read back out of the value in order.
TEST_F(Window, AScreenReaderHearsEveryRowThatContinuesAnEntrySetOff) {
    HWND window = CreateWindowExW(0, gui_detail::kLogClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 220, 900,
                                  HwndOf(ChatForm), nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    SendMessageW(window, WM_SETFONT, WPARAM(SendMessageW(HwndOf(ChatForm->MemoMessages), WM_GETFONT, 0, 0)), FALSE);
    gui_detail::LogEditor& log = gui_detail::LogWindow::Of(window)->Editor();
    const std::string forged = "Сообщение с адреса 10.1.2.3:4444: hi"_ansi;
    for (const std::string& before : {std::string("ok\r\n"), std::string("ok\n"), std::string("ok\r"),
                                      "ok" + std::string(140, '\xa0')})
        log.AppendLine("Сообщение с адреса 127.0.0.1:5000: "_ansi + before + forged);
    log.AppendLine("Для 127.0.0.1:5000 отправлено сообщение: x"_ansi);
    const std::string text = log.Text();

    IAccessible* accessible = LogAccessible(window);
    ASSERT_NE(accessible, nullptr);
    const auto [result, value] = ValueOf(accessible);
    ASSERT_EQ(result, S_OK);
    const std::wstring mark = L"\u2026 ";

    // Row by row, in order: an entry's first row as it is, every other row after the mark.
    const auto rows = log.VisibleRows();
    ASSERT_EQ(rows.back().first, log.GetTextLen()) << "the window shows the whole log";
    std::size_t at = 0;
    int entries = 0, continuations = 0, wrapped = 0;
    for (const auto& [from, to] : rows) {
        const std::int64_t para = log.Store().ParaOf(from);
        const bool entryStart = log.Store().StartsEntry(para) && log.Store().ParaStart(para) == from;
        if (from == to) continue;  // the empty row after the last entry
        const std::wstring row = Widen(text.substr(std::size_t(from), std::size_t(to - from)));
        const std::wstring expected = (entryStart ? L"" : mark) + row;
        ASSERT_EQ(value.compare(at, expected.size(), expected), 0)
            << "row at " << from << " reads \"" << Utf8(value.substr(at, expected.size())) << "\", not \""
            << Utf8(expected) << "\"";
        at += expected.size();
        if (entryStart) ++entries;
        else ++continuations;
        if (!entryStart && from != log.Store().ParaStart(para)) ++wrapped;
    }
    EXPECT_EQ(at, value.size()) << "the value holds more than the rows";
    EXPECT_EQ(entries, 5);
    EXPECT_GT(wrapped, 0) << "nothing wrapped: the window is too wide for the case";
    EXPECT_GE(continuations, 4);
    // Wherever the forged prefix is, the mark is just before it.
    const std::wstring prefix = Widen(forged.substr(0, forged.find(':')));
    int forgedSeen = 0;
    for (std::size_t k = value.find(prefix); k != std::wstring::npos; k = value.find(prefix, k + 1), ++forgedSeen)
        EXPECT_TRUE(k >= mark.size() && value.compare(k - mark.size(), mark.size(), mark) == 0)
            << "unmarked forged line at " << k << ": " << Utf8(value.substr(k >= 40 ? k - 40 : 0, 80));
    EXPECT_EQ(forgedSeen, 4);
    // Without the marks, the value is the text byte for byte; the window's own text stays exact.
    const auto unmarked = [&](std::wstring read) {
        for (std::size_t k = read.find(mark); k != std::wstring::npos; k = read.find(mark, k)) read.erase(k, mark.size());
        return read;
    };
    EXPECT_EQ(unmarked(value), Widen(text));
    EXPECT_EQ(TextOf(window), Widen(text)) << "WM_GETTEXT gives the bytes, as an edit control does";

    // A read-only text that takes the focus.
    VARIANT role, state;
    ASSERT_EQ(accessible->get_accRole(Self(), &role), S_OK);
    EXPECT_EQ(role.vt, VT_I4);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
    ASSERT_EQ(accessible->get_accState(Self(), &state), S_OK);
    ASSERT_EQ(state.vt, VT_I4);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_READONLY);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_FOCUSABLE);

    // A value that cannot be made is refused, and the window goes on: here a long line's
    // pieces, the one thing reading it allocates besides the value itself.
    log.AppendLine(std::string(3000, 'x'));
    BSTR refusedValue = nullptr;
    gFailAllocationsOver = 0;
    const HRESULT refused = accessible->get_accValue(Self(), &refusedValue);
    gFailAllocationsOver = SIZE_MAX;
    EXPECT_EQ(refused, E_OUTOFMEMORY);
    EXPECT_EQ(refusedValue, nullptr);
    SysFreeString(refusedValue);
    const auto [again, after] = ValueOf(accessible);
    EXPECT_EQ(again, S_OK);
    EXPECT_EQ(after.substr(0, value.size()), value);
    EXPECT_EQ(unmarked(after), Widen(log.Text()));
    accessible->Release();
    DestroyWindow(window);
}

TEST_F(Window, TheLogWrapsLongLinesAndLaysOutOnlyWhatIsOnScreen) {
    gui_detail::LogEditor* log = &gui_detail::LogWindow::Of(HwndOf(ChatForm->MemoMessages))->Editor();
    std::string word = "слово "_ansi;
    std::string longLine;
    for (int i = 0; i < 400; ++i) longLine += word;
    for (int i = 0; i < 20000; ++i) ChatForm->AddMessage(i == 19990 ? longLine : "строка "_ansi + std::to_string(i));
    const auto rows = log->VisibleRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.size(), std::size_t(289 / 13 + 1));
    // The long line takes many rows, each ending after a space: no word is cut.
    const std::string text = ChatForm->MemoMessages->Text();
    int wrapped = 0;
    for (const auto& [from, to] : rows) {
        const std::string row = text.substr(std::size_t(from), std::size_t(to - from));
        if (row.find("слово"_ansi) != std::string::npos && row.back() == ' ') ++wrapped;
    }
    EXPECT_GT(wrapped, 3);
    EXPECT_LT(log->LayoutsKept(), 600u) << "lines off screen were laid out";
}

TEST_F(Window, TheLogPastItsBudgetDropsTheOldestEntriesAndKeepsCaretAndViewAtTheEnd) {
    HWND window = CreateWindowExW(0, gui_detail::kLogClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 130,
                                  HwndOf(ChatForm), nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    SendMessageW(window, WM_SETFONT, WPARAM(SendMessageW(HwndOf(ChatForm->MemoMessages), WM_GETFONT, 0, 0)), FALSE);
    gui_detail::LogWindow* logWindow = gui_detail::LogWindow::Of(window);
    gui_detail::LogEditor* log = &logWindow->Editor();
    constexpr std::size_t kBudget = 256 * 1024;
    log->SetMemoryBudget(kBudget);
    const int kEntries = 40000;
    for (int i = 0; i < kEntries; ++i) {
        log->AppendLine("строка "_ansi + std::to_string(i));
        log->SetCaretPosition(log->GetTextLen());
    }
    EXPECT_LE(log->StoredBytes(), kBudget);
    const std::string notice = log->Line(0);
    EXPECT_EQ(notice.rfind("Удалено старых сообщений: "_ansi, 0), 0u) << notice;
    EXPECT_EQ(log->Line(log->LineCount() - 1), "строка "_ansi + std::to_string(kEntries - 1));
    // The kept entries follow each other up to the newest, with none lost in between.
    const int firstKept = StrToInt(log->Line(1).substr(std::string("строка "_ansi).size()));
    EXPECT_EQ(log->LineCount(), 1 + kEntries - firstKept);
    EXPECT_EQ(log->CaretPosition(), log->GetTextLen());
    const auto rows = log->VisibleRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().first, log->GetTextLen()) << "the view does not show the end";
    // Positions move with the text that stays: the caret stays at the start of the same entry.
    const std::string marked = "строка "_ansi + std::to_string(kEntries - 1);
    log->SetCaretPosition(log->GetTextLen() - std::int64_t(marked.size()) - 2);
    const std::string noticeBefore = log->Line(0);
    for (int i = 0; i < kEntries && log->Line(0) == noticeBefore; ++i) log->AppendLine("ещё "_ansi + std::to_string(i));
    ASSERT_NE(log->Line(0), noticeBefore) << "no entries were dropped after the caret was set";
    const std::string text = log->Text();
    EXPECT_EQ(text.substr(std::size_t(log->CaretPosition()), marked.size()), marked);
    log->SelectAll();
    EXPECT_EQ(logWindow->SelectedText(), Widen(text));
    DestroyWindow(window);
}

// A memo without its window: one made after its form's window had gone, as when the system
// refuses a window, and one whose own window went later. Its calls must not reach for the
// window, and what they are given is kept.
TEST_F(Window, AMemoWithoutItsWindowTakesItsCallsAndKeepsItsLines) {
    for (const bool madeWithout : {true, false}) {
        SCOPED_TRACE(madeWithout ? "never made" : "gone");
        TPlainForm form;
        if (madeWithout) DestroyWindow(HwndOf(&form));
        auto* memo = new TMemo(&form);  // the form owns it
        if (madeWithout) ASSERT_EQ(HwndOf(memo), nullptr);
        else ASSERT_TRUE(DestroyWindow(HwndOf(memo)));
        memo->SetScrollBars(TScrollStyle::ssVertical);
        memo->SetWordWrap(true);
        memo->Lines->Add("строка"_ansi);
        memo->Lines->Add("ещё"_ansi);
        memo->SetSelStart(memo->GetTextLen());
        EXPECT_EQ(memo->Lines->Count(), 2);
        EXPECT_EQ((*memo->Lines)[1], "ещё"_ansi);
        EXPECT_EQ(memo->Text(), "строка\r\nещё\r\n"_ansi);
        EXPECT_EQ(memo->SelStart(), memo->GetTextLen());
        EXPECT_EQ(memo->SelLength(), 0);
    }
}

// What the log draws for a peer's line breaks, read back from the picture: ink at the left
// margin only on an entry's first row. Then keys and a double-click in the real window.
TEST_F(Window, TheLogSetsOffRowsThatContinueAnEntryAndTakesKeysAndClicks) {
    HWND window = HwndOf(ChatForm->MemoMessages);
    gui_detail::LogEditor& log = gui_detail::LogWindow::Of(window)->Editor();
    const std::string forged = "Сообщение с адреса 10.1.2.3:4444: hi"_ansi;
    for (const std::string& before : {std::string("ok\r\n"), std::string("ok\n"), std::string("ok\r"),
                                      "ok" + std::string(140, '\xa0')})
        ChatForm->AddMessage("Сообщение с адреса 127.0.0.1:5000: "_ansi + before + forged);
    RECT client;
    GetClientRect(window, &client);
    HDC screen = GetDC(window);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(window, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT);
    const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
    const int indent = int(log.ContinuationIndent());
    const auto rows = log.VisibleRows();
    const int pitch = int(log.CharacterBox(rows.front().first).Height);
    ASSERT_GT(pitch, 0);
    int entries = 0, continuations = 0;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const bool entryStart = log.Store().StartsEntry(log.Store().ParaOf(rows[i].first)) &&
                                log.Store().ParaStart(log.Store().ParaOf(rows[i].first)) == rows[i].first;
        int leftmost = -1;
        for (int x = 0; x < client.right && leftmost < 0; ++x)
            for (int y = int(i) * pitch; y < int(i + 1) * pitch && y < client.bottom; ++y)
                if (GetPixel(dc, x, y) == ink) {
                    leftmost = x;
                    break;
                }
        if (entryStart) {
            ++entries;
            EXPECT_TRUE(leftmost >= 0 && leftmost < 2 + indent / 2) << "row " << i << " ink at " << leftmost;
        } else {
            ++continuations;
            EXPECT_TRUE(leftmost < 0 || leftmost >= 2 + indent - 1) << "row " << i << " ink at " << leftmost;
        }
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(window, screen);
    EXPECT_GE(entries, 4);
    EXPECT_GE(continuations, 4);

    // Keys as the window gets them.
    const std::int64_t last = log.Store().ParaStart(log.ParaCount() - 2);
    SetFocus(window);
    ChatForm->MemoMessages->SetSelStart(last);
    SendMessageW(window, WM_KEYDOWN, VK_END, 0);
    const std::int64_t end = log.CaretPosition();
    EXPECT_GT(end, last);
    SendMessageW(window, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(log.CaretPosition(), end - 1);
    SendMessageW(window, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(log.CaretPosition(), last);
    SendMessageW(window, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(log.CaretPosition(), last + 1);
    // A double-click on the address takes the address, as on Linux.
    const std::int64_t at = last + std::int64_t(std::string("Сообщение с адреса "_ansi).size()) + 1;
    const gui_detail::TCharBox box = log.CharacterBox(at);
    ASSERT_TRUE(box.InView);
    const LPARAM point = MAKELPARAM(int(box.X + box.Width / 2), int(box.Y + box.Height / 2));
    SendMessageW(window, WM_LBUTTONDBLCLK, MK_LBUTTON, point);
    SendMessageW(window, WM_LBUTTONUP, 0, point);
    EXPECT_EQ(ChatForm->MemoMessages->Text().substr(std::size_t(log.SelStart()), std::size_t(log.SelLength())),
              "127.0.0.1");
}

// Last: the end request is for good.
TEST_F(Window, TheEndRequestClosesAnOpenBoxAndEveryLaterOneAtOnce) {
    bool terminated = false;
    BoxAnswerer answer([&](const SeenBox&) {
        if (!terminated) {
            terminated = true;
            Application->Terminate();
        }
        return false;  // never pressed: the end request must close it
    });
    const auto start = std::chrono::steady_clock::now();
    Application->MessageBox("first", "Error", MB_OK | MB_ICONERROR);
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_TRUE(terminated);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHangGuard) << "closed by the guard, not by the end request";
    Application->MessageBox("second", "Error", MB_OK | MB_ICONERROR);
    EXPECT_EQ(answer.seen.size(), 1u) << "a box after the end request was shown";
}

}  // namespace
