// What the program relies on that is the same on every platform, run as a Windows executable:
// the whole-number conversion, the 1251 codec (and the back end's conversion for the screen),
// the system's address parser, and the received line.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "Win32.h"
#include "rtl/Cp1251.h"
#include "rtl/SysUtils.h"
#include "sockets/winsock.h"
#include "sysmsg/sysmsg.h"
#include "uReceiveThread.h"

namespace {

struct Accepted {
    const char* text;
    int value;
};

const Accepted kAccepted[] = {
    {"0", 0}, {"12345", 12345}, {"+7", 7}, {"-1", -1}, {"   42", 42}, {"  -42", -42},
    {"000123", 123}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
    {"-0000000002147483648", INT_MIN}, {"70000", 70000}, {"$FF", 255}, {"x1f", 31},
    {"X1F", 31}, {"0x10", 16}, {"0XaB", 171}, {"$FFFFFFFF", -1}, {"$80000000", INT_MIN},
    {"0x7FFFFFFF", INT_MAX}, {"$00000000000FFFF", 65535}, {"-$10", -16}, {"-$FFFFFFFF", 1},
    {"  -0XFFFF", -65535}, {"$3039", 12345}, {" 12345", 12345},
};

const char* const kRefused[] = {
    "", "   ", "\t5", "\n5", "\xA0" "5", "5 ", "5\t", "12a", "1 2", "- 5", "-", "+", "--5",
    "+-5", "$", "x", "0x", "-$", "$-5", "$0x5", "2147483648", "-2147483649", "$100000000",
    "12345 ",
};

TEST(StrToInt, AcceptsItsForms) {
    for (const Accepted& row : kAccepted) {
        int value = 0;
        EXPECT_TRUE(TryStrToInt(row.text, value)) << "'" << row.text << "'";
        EXPECT_EQ(value, row.value) << "'" << row.text << "'";
        EXPECT_EQ(StrToInt(row.text), row.value) << "'" << row.text << "'";
    }
}

TEST(StrToInt, RefusesWithTheMessageOfTheTextAsEntered) {
    for (const char* text : kRefused) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "'" << text << "' was taken";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(Cp1251, EveryByteDecodesAndEncodesBackToItself) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    const std::u16string text = cp1251::Decode(all);
    ASSERT_EQ(text.size(), all.size());
    EXPECT_EQ(text[0xC0], u'А');
    EXPECT_EQ(text[0xFF], u'я');
    EXPECT_EQ(text[0xA8], u'Ё');
    EXPECT_EQ(text[0xB9], u'№');
    EXPECT_EQ(cp1251::Encode(text), all);
}

TEST(Cp1251, WhatItCannotHoldBecomesOneQuestionMarkPerCharacter) {
    EXPECT_EQ(cp1251::Encode(u"a\u00E9b"), "a?b");
    EXPECT_EQ(cp1251::Encode(u"\U0001F600"), "?");
    EXPECT_EQ(cp1251::Encode(std::u16string(1, char16_t(0xD800))), "?");
}

// The back end's own conversion for the screen must not depend on the system's ANSI code page.
TEST(ScreenText, WidensAndNarrowsExactlyWhateverTheAnsiCodePage) {
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(char(b));
    const std::wstring wide = gui_detail::Widen(all);
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(char16_t(wide[i]), cp1251::ToUnicode(static_cast<unsigned char>(all[i]))) << "byte " << i + 1;
    EXPECT_EQ(gui_detail::Narrow(wide), all);
    EXPECT_EQ(gui_detail::Widen("Привет"_ansi), L"Привет");
    EXPECT_EQ(gui_detail::Narrow(L"Ж\u4E2D"), "\xC6?");
}

// A system text keeps its words on screen whatever 1251 lacks: the program holds '?', the box
// shows the original wherever the program's text carries it whole, and nothing else changes.
TEST(ScreenText, ASystemTextComesBackOnScreenWhereTheProgramPutsIt) {
    const std::wstring french = L"Acc\u00E8s refus\u00E9.\r\n", polish = L"Odmowa dost\u0119pu.\r\n";
    const std::string frenchBytes = gui_detail::NarrowSystemText(french);
    const std::string polishBytes = gui_detail::NarrowSystemText(polish);
    EXPECT_EQ(frenchBytes, "Acc?s refus?.\r\n");
    EXPECT_EQ(polishBytes, "Odmowa dost?pu.\r\n");
    // What 1251 holds whole is nothing to give back: Russian and English texts pass as they are.
    EXPECT_EQ(gui_detail::NarrowSystemText(L"Отказано в доступе.\r\n"), "Отказано в доступе.\r\n"_ansi);

    const std::string prefix = "Ошибка при отправке сообщения:\r\n"_ansi;
    struct Row {
        std::string text;
        std::wstring shown;
    };
    const Row rows[] = {
        {prefix + frenchBytes, L"Ошибка при отправке сообщения:\r\n" + french},
        {frenchBytes + polishBytes, french + polish},
        {frenchBytes + frenchBytes, french + french},
        // The program's own '?' and a text that only looks like part of one stay as they are.
        {"Acc?s?"_ansi, L"Acc?s?"},
        {"Acc?s refus?."_ansi, L"Acc?s refus?."},
        {"\"Acc?s\" не является IP-адресом"_ansi, L"\"Acc?s\" не является IP-адресом"},
        {"", L""},
    };
    for (const Row& row : rows) EXPECT_EQ(gui_detail::WidenShown(row.text), row.shown) << row.text;
}

// Our FormatMessageA gives 1251 and nothing past the buffer: the system's text for a code, the
// same as its wide text where 1251 holds it, and the system's answer for a code it has no text for.
TEST(SystemMessage, GivesTheSystemsTextAs1251WithinTheBuffer) {
    for (DWORD code : {DWORD(WSAEACCES), DWORD(WSAEADDRINUSE), DWORD(ERROR_ACCESS_DENIED)}) {
        wchar_t wide[2048] = {};
        const DWORD wideLength = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), wide, 2048, nullptr);
        char buffer[2048];
        std::memset(buffer, 'x', sizeof buffer);
        const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                                            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
        if (wideLength == 0) {
            EXPECT_EQ(length, 0u) << code;
            continue;
        }
        ASSERT_GT(length, 0u) << code;
        EXPECT_EQ(buffer[length], '\0') << code;
        const std::string text(buffer, length);
        EXPECT_EQ(text, gui_detail::Narrow(std::wstring_view(wide, wideLength))) << code;
        EXPECT_EQ(gui_detail::WidenShown(text), std::wstring(wide, wideLength)) << code;
    }
    char tiny[4];
    std::memset(tiny, 'x', sizeof tiny);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), tiny, sizeof tiny, nullptr), 0u);
    EXPECT_EQ(std::string(tiny, 4), "xxxx") << "nothing written when the text does not fit";
}

struct Address {
    const char* text;
    unsigned long hostOrder;
};

// Only forms the program's users meet and the failures it relies on; the rest is the system's.
const Address kAddresses[] = {
    {"127.0.0.1", 0x7F000001ul},
    {"192.168.254.1", 0xC0A8FE01ul},
    {"0.0.0.0", 0},
    {"255.255.255.254", 0xFFFFFFFEul},
    {"127.1", 0x7F000001ul},
    {"0x7f.1", 0x7F000001ul},
};

TEST(InetAddr, TakesTheFormsPeopleType) {
    for (const Address& row : kAddresses) EXPECT_EQ(ntohl(inet_addr(row.text)), row.hostOrder) << row.text;
}

TEST(InetAddr, RefusesTheBroadcastAddressAndNames) {
    for (const char* text : {"255.255.255.255", "localhost", "1.2.3.4.5", "256.1.1.1"})
        EXPECT_EQ(inet_addr(text), INADDR_NONE) << text;
}

TEST(ReceivedLine, KeepsEveryPayloadByteAfterTheSender) {
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(40000);
    sender.sin_addr.s_addr = inet_addr("127.0.0.1");
    const std::string payload("\xCF\xF0\xE8\xE2\xE5\xF2\r\n\x00\xFF", 10);
    EXPECT_EQ(ReceivedLine(sender, payload), "Сообщение с адреса 127.0.0.1:40000: "_ansi + payload);
    sender.sin_port = htons(65535);
    EXPECT_EQ(ReceivedLine(sender, ""), "Сообщение с адреса 127.0.0.1:65535: "_ansi);
}

}  // namespace
