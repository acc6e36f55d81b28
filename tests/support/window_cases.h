// Cases of what the window shows that hold the same on every platform, run by both suites: the
// Linux tests over our sockets layer and the Windows tests over the system's own Winsock. The
// texts are the program's, byte for byte in 1251; where a system text follows, each suite asks
// its own system for it.
#pragma once

#include <string>
#include <string_view>

#include "rtl/Cp1251.h"

namespace cases {

inline constexpr std::string_view kRangeError = "Номер порта должен лежать в диапазоне 1-65535"_ansi_sv;
inline constexpr std::string_view kBindErrorPrefix = "Ошибка при привязке сокета к адресу:"_ansi_sv;
inline constexpr std::string_view kSendErrorPrefix = "Ошибка при отправке сообщения:"_ansi_sv;
inline constexpr std::string_view kReceiveErrorPrefix = "Ошибка при получении сообщения: "_ansi_sv;
inline constexpr std::string_view kReceivedPrefix = "Сообщение с адреса "_ansi_sv;

// The bind error box: its prefix, CR LF, then the system's own text for the code.
inline std::string BindError(const std::string& systemText) {
    return std::string(kBindErrorPrefix) + "\r\n" + systemText;
}

// The send error box: the same form as the bind error's.
inline std::string SendError(const std::string& systemText) {
    return std::string(kSendErrorPrefix) + "\r\n" + systemText;
}

// The conversion error as the default error display shows it, full stop added.
inline std::string ConversionError(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value.";
}

inline std::string ReceivedLine(std::string_view address, int port, std::string_view payload) {
    return std::string(kReceivedPrefix) + std::string(address) + ":" + std::to_string(port) + ": " + std::string(payload);
}

struct Named {
    std::string_view name;
    std::string_view text;  // 1251
};

// Port texts the server start refuses with kRangeError, before it makes a socket.
inline constexpr Named kOutOfRangePorts[] = {
    {"0", "0"},
    {"65536", "65536"},
    {"70000", "70000"},
    {"-1", "-1"},
    {"$FFFFFFFF", "$FFFFFFFF"},
    {"$10000", "$10000"},
    {"-65535", "-65535"},
    {"largest integer", "2147483647"},
    {"smallest integer", "-2147483648"},
};

// Port texts that are no whole number: the default error display shows ConversionError.
inline constexpr Named kNotANumberPorts[] = {
    {"trailing blank", "12345 "},
    {"empty", ""},
    {"letters", "abc"},
    {"inner blank", "1 2"},
    {"prefix without digits", "$"},
    {"sign without digits", "+"},
    {"two signs", "--1"},
    {"decimal overflow", "2147483648"},
    {"eleven digits", "99999999999"},
    {"hexadecimal past 32 bits", "$100000000"},
    {"Cyrillic", "порт"_ansi_sv},
};

// Forms of a free port the server start takes: %1 stands for it in decimal, %2 in hexadecimal.
inline constexpr Named kPortForms[] = {
    {"decimal", "%1"},
    {"hexadecimal after $", "$%2"},
    {"hexadecimal after 0x", "0x%2"},
    {"leading blank", " %1"},
    {"sign and zeros", "+000%1"},
};

// One datagram and the log lines it makes: the first after the received line's prefix, the
// others whole. A NUL ends the line; CR LF starts a new one; an empty datagram is a line too.
// Every byte but NUL is kept as it came, a lone CR or LF among the others included.
struct Datagram {
    std::string_view name;
    std::string_view payload;
    std::string_view lines[2];
    int lineCount;
};

inline constexpr std::string_view kEveryByteButNul =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B"
    "\x1C\x1D\x1E\x1F !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrs"
    "tuvwxyz{|}~\x7F\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95"
    "\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"
    "\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9"
    "\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xDF\xE0\xE1\xE2\xE3"
    "\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD"
    "\xFE\xFF";

inline constexpr Datagram kDatagrams[] = {
    {"plain text", "hello there", {"hello there"}, 1},
    {"Cyrillic 1251 bytes", "Привет, Ёж №5"_ansi_sv, {"Привет, Ёж №5"_ansi_sv}, 1},
    {"empty datagram", "", {""}, 1},
    {"CR LF: two lines", "first\r\nsecond", {"first", "second"}, 2},
    {"NUL cuts the line", std::string_view("before\0after", 12), {"before"}, 1},
    {"every other byte, as it came", kEveryByteButNul, {kEveryByteButNul}, 1},
};

// The default error display adds a full stop when the message's last byte is above '.'.
struct FullStop {
    std::string_view name;
    std::string_view raised;
    std::string_view shown;
};

inline constexpr FullStop kFullStops[] = {
    {"a letter", "no such value", "no such value."},
    {"a full stop", "said already.", "said already."},
    {"'-', just below '.'", "dash -", "dash -"},
    {"'/', just above '.'", "slash /", "slash /."},
    {"a comma", "and so,", "and so,"},
    {"an exclamation mark", "stop!", "stop!"},
    {"a blank", "blank ", "blank "},
    {"CR LF", "two lines\r\n", "two lines\r\n"},
    {"a Cyrillic letter, above 127", "ошибка"_ansi_sv, "ошибка."_ansi_sv},
    {"a digit", "code 7", "code 7."},
};

}  // namespace cases
