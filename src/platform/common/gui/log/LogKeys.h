// The log's one key table: a key and its modifiers to a command, for every back end.
#pragma once

namespace gui_detail {

enum class TLogKey { Left, Right, Up, Down, PageUp, PageDown, Home, End, Insert, A, C };
enum TLogModifier : unsigned { kLogShift = 1, kLogCtrl = 2, kLogAlt = 4 };

enum class TLogCommand {
    None,
    CharLeft, CharRight, WordLeft, WordRight,
    RowUp, RowDown, PageUp, PageDown,
    RowHome, RowEnd, TextStart, TextEnd,
    ScrollUp, ScrollDown,
    Copy, SelectAll,
};

struct TLogBinding {
    TLogCommand Command = TLogCommand::None;
    bool Extend = false;  // the move takes the selection along
};

// The binding of exactly these modifiers; None when the key is not the log's, so it goes on.
TLogBinding LookUpKey(TLogKey key, unsigned modifiers);

}  // namespace gui_detail
