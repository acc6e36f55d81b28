#include "gui/log/LogText.h"

#include <array>
#include <string_view>

#include "gui/log/LogStore.h"

namespace gui_detail {
namespace {

constexpr std::array<TCharClass, 256> MakeClasses() {
    std::array<TCharClass, 256> classes{};
    for (auto& c : classes) c = TCharClass::Mark;
    for (int c = '0'; c <= '9'; ++c) classes[std::size_t(c)] = TCharClass::Word;
    for (int c = 'A'; c <= 'Z'; ++c) classes[std::size_t(c)] = TCharClass::Word;
    for (int c = 'a'; c <= 'z'; ++c) classes[std::size_t(c)] = TCharClass::Word;
    classes['_'] = TCharClass::Word;
    for (int c = 0xC0; c <= 0xFF; ++c) classes[std::size_t(c)] = TCharClass::Word;  // А..я
    // The other letters of 1251: Ђ Ѓ ѓ Љ Њ Ќ Ћ Џ ђ љ њ ќ ћ џ Ў ў Ј Ґ Ё Є Ї І і ґ ё є ј Ѕ ѕ ї.
    for (int c : {0x80, 0x81, 0x83, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E,
                  0x9F, 0xA1, 0xA2, 0xA3, 0xA5, 0xA8, 0xAA, 0xAF, 0xB2, 0xB3, 0xB4, 0xB8, 0xBA,
                  0xBC, 0xBD, 0xBE, 0xBF})
        classes[std::size_t(c)] = TCharClass::Word;
    classes[' '] = classes['\t'] = classes[0xA0] = TCharClass::Blank;
    classes['\r'] = classes['\n'] = TCharClass::Break;
    return classes;
}

}  // namespace

// The one table: the header declares it for its inline ClassOf.
constexpr std::array<TCharClass, 256> kCharClasses = MakeClasses();

namespace {

bool IsWordByte(std::string_view s, std::size_t i) {
    return kCharClasses[static_cast<unsigned char>(s[i])] == TCharClass::Word;
}

// The class a byte takes in its context: a "." between two word bytes is part of the word.
TCharClass ClassAt(std::string_view s, std::size_t i) {
    const TCharClass c = kCharClasses[static_cast<unsigned char>(s[i])];
    if (c == TCharClass::Mark && s[i] == '.' && i > 0 && i + 1 < s.size() && IsWordByte(s, i - 1) &&
        IsWordByte(s, i + 1))
        return TCharClass::Word;
    return c;
}

}  // namespace

namespace log_text {

std::pair<std::int64_t, std::int64_t> WordAt(const LogStore& store, std::int64_t pos) {
    const std::int64_t p = store.ParaOf(pos);
    const std::int64_t start = store.ParaStart(p), end = store.ParaEnd(p);
    if (end == start) return {pos, pos};
    if (pos >= end) return {end, store.ParaNext(p)};
    const std::string_view s = store.ParaText(p);
    const std::size_t at = std::size_t(pos - start);
    const TCharClass c = ClassAt(s, at);
    std::size_t from = at, to = at + 1;
    while (from > 0 && ClassAt(s, from - 1) == c) --from;
    while (to < s.size() && ClassAt(s, to) == c) ++to;
    return {start + std::int64_t(from), start + std::int64_t(to)};
}

std::int64_t WordLeft(const LogStore& store, std::int64_t pos) {
    const std::int64_t p = store.ParaOf(pos);
    const std::int64_t start = store.ParaStart(p);
    pos = std::min(pos, store.ParaEnd(p));
    if (pos <= start) return p > 0 ? store.ParaEnd(p - 1) : 0;
    const std::string_view s = store.ParaText(p);
    std::size_t i = std::size_t(pos - start);
    while (i > 0 && ClassAt(s, i - 1) == TCharClass::Blank) --i;
    if (i > 0) {
        const TCharClass c = ClassAt(s, i - 1);
        while (i > 0 && ClassAt(s, i - 1) == c) --i;
    }
    return start + std::int64_t(i);
}

std::int64_t WordRight(const LogStore& store, std::int64_t pos) {
    const std::int64_t p = store.ParaOf(pos);
    const std::int64_t start = store.ParaStart(p), end = store.ParaEnd(p);
    if (pos >= end) return p + 1 < store.ParaCount() ? store.ParaStart(p + 1) : store.Length();
    const std::string_view s = store.ParaText(p);
    std::size_t i = std::size_t(pos - start);
    const TCharClass c = ClassAt(s, i);
    if (c != TCharClass::Blank)
        while (i < s.size() && ClassAt(s, i) == c) ++i;
    while (i < s.size() && ClassAt(s, i) == TCharClass::Blank) ++i;
    return start + std::int64_t(i);
}

std::int64_t CharLeft(const LogStore& store, std::int64_t pos) {
    const std::int64_t p = store.ParaOf(pos);
    pos = std::min(pos, store.ParaEnd(p));
    if (pos > store.ParaStart(p)) return pos - 1;
    return p > 0 ? store.ParaEnd(p - 1) : 0;
}

std::int64_t CharRight(const LogStore& store, std::int64_t pos) {
    const std::int64_t p = store.ParaOf(pos);
    if (pos < store.ParaEnd(p)) return pos + 1;
    return p + 1 < store.ParaCount() ? store.ParaStart(p + 1) : store.Length();
}

}  // namespace log_text
}  // namespace gui_detail
