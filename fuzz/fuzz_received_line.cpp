// The line built for a received datagram, and what the log keeps of it: for any sender and any
// payload the line is the fixed prefix, the dotted address, ':', the port, ": " and the payload's
// bytes exactly; the log stores that line up to its first NUL, followed by its own CR LF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Report.h"
#include "gui/log/LogStore.h"
#include "sockets/winsock.h"
#include "uReceiveThread.h"

namespace {

// "Сообщение с адреса " in 1251, spelled as bytes so that the check does not lean on the
// literal conversion the program itself uses.
constexpr std::string_view kPrefix =
    "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5\x20\xF1\x20\xE0\xE4\xF0\xE5\xF1\xE0\x20";

// A log is reused for a few appends, so each input meets one that already holds text; a fresh
// one now and then keeps reading the whole text back cheap.
constexpr int kAppendsPerLog = 32;

std::unique_ptr<gui_detail::LogStore> store;
int appendsToLog = 0;

gui_detail::LogStore& Log() {
    if (!store || appendsToLog == kAppendsPerLog) {
        store = std::make_unique<gui_detail::LogStore>();
        appendsToLog = 0;
    }
    return *store;
}

void CheckLine(const std::string& line, const std::string& expected, std::string_view input) {
    if (line == expected) return;
    std::size_t at = 0;
    while (at < line.size() && at < expected.size() && line[at] == expected[at]) ++at;
    fuzz::Fail("for the input " + fuzz::Quoted(input) + " ReceivedLine gave " + fuzz::Quoted(line) +
               ", expected " + fuzz::Quoted(expected) + "; they part at byte " + std::to_string(at));
}

void CheckLog(gui_detail::LogStore& log, const std::string& line) {
    const std::string entry = line.substr(0, line.find('\0'));
    const std::string stored = entry + "\r\n";
    const std::int64_t lengthBefore = log.Length();
    const std::int64_t linesBefore = log.LineCount();

    log.Append(line);
    ++appendsToLog;

    if (log.Length() != lengthBefore + std::int64_t(stored.size()))
        fuzz::Fail("appending " + fuzz::Quoted(line) + " grew the log by " +
                   std::to_string(log.Length() - lengthBefore) + " characters, expected " +
                   std::to_string(stored.size()) + " for " + fuzz::Quoted(stored));
    const std::string text = log.Text();
    if (text.size() < stored.size() || text.compare(text.size() - stored.size(), stored.size(), stored) != 0)
        fuzz::Fail("after appending " + fuzz::Quoted(line) + " the log's text ends in " +
                   fuzz::Quoted(std::string_view(text).substr(text.size() - std::min(text.size(), stored.size()))) +
                   ", expected " + fuzz::Quoted(stored));

    // Read back line by line as well: the new lines, each with the CR LF that ended it, are the
    // stored entry again.
    std::string rejoined;
    for (std::int64_t i = linesBefore; i < log.LineCount(); ++i) rejoined += log.Line(i) + "\r\n";
    if (rejoined != stored)
        fuzz::Fail("after appending " + fuzz::Quoted(line) + " the log's new lines read " + fuzz::Quoted(rejoined) +
                   ", expected " + fuzz::Quoted(stored));
}

}  // namespace

// The input is the sender's address as it stands in the record (4 bytes, network order), its
// port (2 bytes, network order), then the payload; a short input leaves the rest zero.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[6] = {};
    if (size) std::memcpy(header, data, std::min(size, sizeof header));
    const std::string_view payload =
        size > sizeof header ? std::string_view(reinterpret_cast<const char*>(data) + sizeof header, size - sizeof header)
                             : std::string_view();

    winsock::sockaddr_in sender{};
    sender.sin_family = winsock::AF_INET;
    std::memcpy(&sender.sin_addr.s_addr, header, 4);
    std::memcpy(&sender.sin_port, header + 4, 2);

    std::string expected(kPrefix);
    for (int i = 0; i < 4; ++i) expected += (i ? "." : "") + std::to_string(header[i]);
    expected += ":" + std::to_string(header[4] * 256 + header[5]) + ": ";
    expected.append(payload);

    const std::string line = ReceivedLine(sender, payload);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckLine(line, expected, input);
    CheckLog(Log(), line);
    return 0;
}
