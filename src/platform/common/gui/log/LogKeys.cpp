/*
 * Turns a key and its modifiers into an editor command by searching one constant table, with no
 * state between calls; one short linear scan answers each key press.
 */
#include "gui/log/LogKeys.h"

#include <iterator>

namespace gui_detail {
namespace {

struct TRow {
    TLogKey Key;
    unsigned Modifiers;
    TLogBinding Binding;
};

using C = TLogCommand;
constexpr unsigned S = kLogShift, K = kLogCtrl;

// A combination with no row here is not the log's: Ctrl+Up scrolls, but Ctrl+Shift+Up finds
// nothing. No row has Alt, so a key held with it is passed on.
constexpr TRow kKeys[] = {
    {TLogKey::Left, 0, {C::CharLeft}},       {TLogKey::Left, S, {C::CharLeft, true}},
    {TLogKey::Left, K, {C::WordLeft}},       {TLogKey::Left, K | S, {C::WordLeft, true}},
    {TLogKey::Right, 0, {C::CharRight}},     {TLogKey::Right, S, {C::CharRight, true}},
    {TLogKey::Right, K, {C::WordRight}},     {TLogKey::Right, K | S, {C::WordRight, true}},
    {TLogKey::Up, 0, {C::RowUp}},            {TLogKey::Up, S, {C::RowUp, true}},
    {TLogKey::Up, K, {C::ScrollUp}},         {TLogKey::Down, 0, {C::RowDown}},
    {TLogKey::Down, S, {C::RowDown, true}},  {TLogKey::Down, K, {C::ScrollDown}},
    {TLogKey::PageUp, 0, {C::PageUp}},       {TLogKey::PageUp, S, {C::PageUp, true}},
    {TLogKey::PageDown, 0, {C::PageDown}},   {TLogKey::PageDown, S, {C::PageDown, true}},
    {TLogKey::Home, 0, {C::RowHome}},        {TLogKey::Home, S, {C::RowHome, true}},
    {TLogKey::Home, K, {C::TextStart}},      {TLogKey::Home, K | S, {C::TextStart, true}},
    {TLogKey::End, 0, {C::RowEnd}},          {TLogKey::End, S, {C::RowEnd, true}},
    {TLogKey::End, K, {C::TextEnd}},         {TLogKey::End, K | S, {C::TextEnd, true}},
    {TLogKey::C, K, {C::Copy}},              {TLogKey::Insert, K, {C::Copy}},
    {TLogKey::A, K, {C::SelectAll}},
};

}  // namespace

TLogBinding LookUpKey(TLogKey key, unsigned modifiers) {
    for (const TRow& row : kKeys)
        if (row.Key == key && row.Modifiers == modifiers) return row.Binding;
    // The default binding carries None. Modifiers are compared whole, so Left with Ctrl and Shift
    // (3) gives WordLeft with Extend, never the plain CharLeft row.
    return {};
}

}  // namespace gui_detail
