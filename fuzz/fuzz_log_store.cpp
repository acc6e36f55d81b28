// The log's storage against a model that splits the text by a plain walk over its bytes: for any
// entries and any budget, the text is the notice of dropped entries (when some went) and then the
// newest entries, each up to its first NUL and followed by CR LF; the lines of the view break at
// CR LF, a lone CR and a lone LF; the lines break at CR LF only; every position is on the line
// of the view that holds it; and what stayed over a drop moved by the amounts the append named.
//
// The input: one byte of budget (0: none, else that many 64 KiB), then records. A record's first
// byte says what follows: an even byte 2n is a literal entry of the next n bytes; an odd byte
// 2n+1 is an entry of the next (n % 4 + 1) bytes repeated as often as the two bytes after them
// say, so a short input can make a long entry of line breaks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Report.h"
#include "gui/log/LogStore.h"
#include "rtl/Cp1251.h"

namespace {

struct Input {
    std::string_view bytes;
    std::size_t at = 0;
    bool Empty() const { return at >= bytes.size(); }
    std::string_view Take(std::size_t n) {
        const std::string_view piece = bytes.substr(std::min(at, bytes.size()), n);
        at += n;
        return piece;
    }
    unsigned Byte() { return Empty() ? 0 : static_cast<unsigned char>(bytes[at++]); }
};

std::vector<std::int64_t> ParaStartsOf(const std::string& text) {
    std::vector<std::int64_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        else if (text[i] != '\r' && text[i] != '\n') continue;
        starts.push_back(std::int64_t(i + 1));
    }
    return starts;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0, at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(text.substr(from, at - from));
    return lines;
}

// Enough for a few chunks and many marks, little enough to run thousands of inputs a second.
constexpr std::size_t kMostText = std::size_t(1) << 16;
constexpr std::size_t kEveryPositionUpTo = std::size_t(1) << 14;

// The explanation is only put together when the property fails.
template <class Explain>
void Check(bool holds, Explain&& what, std::string_view input) {
    if (!holds) fuzz::Fail(std::string(what()) + " for the input " + fuzz::Quoted(input.substr(0, 512)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Input input{bytes};
    const unsigned budget = input.Byte();
    gui_detail::LogStore store(budget ? std::size_t(budget) << 16 : SIZE_MAX);

    std::vector<std::string> entries;
    std::string before;
    std::size_t total = 0;
    while (!input.Empty()) {
        const unsigned op = input.Byte();
        std::string entry;
        if (op % 2 == 0) {
            entry = std::string(input.Take(op / 2));
        } else {
            const std::string pattern(input.Take(op / 2 % 4 + 1));
            const unsigned count = input.Byte() << 8 | input.Byte();
            for (unsigned i = 0; i < count && !pattern.empty() && total + entry.size() < kMostText; ++i)
                entry += pattern;
        }
        entries.push_back(entry);
        if (budget) before = store.Text();
        const auto trim = store.Append(entry);
        if (trim) {
            const std::string after = store.Text();
            const std::int64_t kept = std::int64_t(before.size()) - trim.Removed;
            Check(kept >= 0 && std::int64_t(after.size()) >= trim.Inserted + kept &&
                      after.compare(std::size_t(trim.Inserted), std::size_t(kept), before,
                                    std::size_t(trim.Removed), std::string::npos) == 0, [&] { return "what stayed over a drop did not move by the amounts the append named"; }, bytes);
            const std::vector<std::int64_t> starts = ParaStartsOf(before);
            Check(std::lower_bound(starts.begin(), starts.end(), trim.Removed) - starts.begin() == trim.RemovedParas &&
                      trim.InsertedParas == (trim.Inserted > 0 ? 1 : 0), [&] { return "the lines of the view that a drop replaced are miscounted"; }, bytes);
        }
        // Only an entry too large for the budget by itself may take the store past it.
        if (budget) Check(store.AllocatedBytes() <= store.Budget() ||
                              std::int64_t(entries.size()) - store.DroppedEntries() <= 1, [&] { return "the store holds more than its budget"; }, bytes);
        if ((total += entry.size()) > kMostText) break;
    }

    // The text the store must hold.
    const std::int64_t dropped = store.DroppedEntries();
    Check(dropped >= 0 && dropped <= std::int64_t(entries.size()), [&] { return "more entries dropped than appended"; }, bytes);
    std::string text;
    if (dropped > 0)
        text = "Удалено старых сообщений: "_ansi + std::to_string(dropped) +
               " (журнал достиг предела памяти)\r\n"_ansi;
    for (std::size_t i = std::size_t(dropped); i < entries.size(); ++i)
        text += entries[i].substr(0, entries[i].find('\0')) + "\r\n";
    Check(store.Length() == std::int64_t(text.size()), [&] { return "the length is " + std::to_string(store.Length()) +
              ", expected " + std::to_string(text.size()); }, bytes);
    Check(store.Text() == text, [&] { return "the text differs from the newest entries"; }, bytes);

    const std::vector<std::string> lines = LinesOf(text);
    Check(store.LineCount() == std::int64_t(lines.size()), [&] { return "the line count is " + std::to_string(store.LineCount()) +
              ", expected " + std::to_string(lines.size()); }, bytes);
    for (std::size_t i = 0; i < lines.size(); ++i)
        Check(store.Line(std::int64_t(i)) == lines[i], [&] { return "line " + std::to_string(i) + " reads " +
                  fuzz::Quoted(store.Line(std::int64_t(i))) + ", expected " + fuzz::Quoted(lines[i]); }, bytes);
    Check(store.Line(std::int64_t(lines.size())).empty() && store.Line(-1).empty(), [&] { return "a line out of range is not empty"; }, bytes);

    const std::vector<std::int64_t> starts = ParaStartsOf(text);
    Check(store.ParaCount() == std::int64_t(starts.size()), [&] { return "there are " + std::to_string(store.ParaCount()) +
              " lines of the view, expected " + std::to_string(starts.size()); }, bytes);
    for (std::size_t p = 0; p < starts.size(); ++p) {
        const std::int64_t next = p + 1 < starts.size() ? starts[p + 1] : std::int64_t(text.size());
        std::int64_t end = next;
        if (end > starts[p]) --end;
        if (end > starts[p] && text[std::size_t(end)] == '\n' && text[std::size_t(end - 1)] == '\r') --end;
        const auto q = std::int64_t(p);
        Check(store.ParaStart(q) == starts[p] && store.ParaEnd(q) == end && store.ParaNext(q) == next, [&] { return "line of the view " + std::to_string(p) + " is [" + std::to_string(store.ParaStart(q)) + ", " +
                  std::to_string(store.ParaEnd(q)) + ") next " + std::to_string(store.ParaNext(q)) +
                  ", expected [" + std::to_string(starts[p]) + ", " + std::to_string(end) + ") next " +
                  std::to_string(next); },
              bytes);
    }
    // From the end back, so the scanned stretches are met in the other order as well: every
    // position of a short text, and of a long one a sample and both sides of every break.
    auto checkPosition = [&](std::int64_t pos) {
        const std::int64_t expected =
            std::int64_t(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
        Check(store.ParaOf(pos) == expected, [&] { return "position " + std::to_string(pos) + " is on line of the view " +
                  std::to_string(store.ParaOf(pos)) + ", expected " + std::to_string(expected); }, bytes);
    };
    const std::int64_t step = text.size() <= kEveryPositionUpTo ? 1 : 61;
    for (std::int64_t pos = std::int64_t(text.size()); pos >= 0; pos -= step) checkPosition(pos);
    // Both sides of the breaks near the marks (every 256th break) and of a sample of the rest.
    if (step > 1)
        for (std::size_t p = starts.size(); p-- > 0;)
            if (p < 512 || p % 256 < 2 || p % 256 == 255 || p % 89 == 0)
                for (std::int64_t pos : {starts[p] - 1, starts[p]})
                    if (pos >= 0) checkPosition(pos);
    return 0;
}
