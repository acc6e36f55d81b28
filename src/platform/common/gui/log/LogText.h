// The log's text rules over 1251 bytes, the same on every back end: which bytes are blanks,
// which make words, where a double-click's word and a Ctrl+arrow's stop lie.
//
// A word is a run of letters (Latin, Cyrillic and the other letters of 1251), digits and "_",
// in which a single "." between two of them joins: "127.0.0.1", "host.example" and "v1.2" are
// one word each, while ":" separates, so in "адреса 127.0.0.1:5000:" the address, the port and
// each colon are apart. That is what a reader of an address-bearing log wants under the mouse.
// A run of blanks (space, tab, no-break space) is one word, and so is a run of other marks.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace gui_detail {

class LogStore;

enum class TCharClass { Blank, Word, Mark, Break };

// Read for every byte a layout measures: inline, so a row costs no call a byte.
extern const std::array<TCharClass, 256> kCharClasses;
inline TCharClass ClassOf(unsigned char c) { return kCharClasses[c]; }
inline bool IsBlank(char c) { return ClassOf(static_cast<unsigned char>(c)) == TCharClass::Blank; }

namespace log_text {

// The word around position, within its paragraph; a position at a paragraph's end gives the
// break; an empty paragraph gives an empty span.
std::pair<std::int64_t, std::int64_t> WordAt(const LogStore& store, std::int64_t position);
// Ctrl+Left and Ctrl+Right: the start of this or the previous word, the start of the next.
// Blanks are skipped, and a break is a stop of its own.
std::int64_t WordLeft(const LogStore& store, std::int64_t position);
std::int64_t WordRight(const LogStore& store, std::int64_t position);
// Left and Right: one byte, a break whole.
std::int64_t CharLeft(const LogStore& store, std::int64_t position);
std::int64_t CharRight(const LogStore& store, std::int64_t position);

}  // namespace log_text
}  // namespace gui_detail
