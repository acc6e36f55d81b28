#include "gui/Controls.h"
#include "gui/log/LogControl.h"

using gui_detail::EditorOf;

void TMemoLines::Add(const std::string& line) { EditorOf(FMemo).AppendLine(line); }
std::int64_t TMemoLines::Count() const { return EditorOf(FMemo).LineCount(); }
std::string TMemoLines::operator[](std::int64_t index) const { return EditorOf(FMemo).Line(index); }

TMemo::TMemo(TWinControl* parent) : TControl(parent, gui_detail::CreateLogControl(parent)), Lines(&FLines) {
    SetTabStop(true);
}

TMemo::~TMemo() = default;

std::int64_t TMemo::GetTextLen() const { return EditorOf(*this).GetTextLen(); }
std::string TMemo::Text() const { return EditorOf(*this).Text(); }
std::int64_t TMemo::SelStart() const { return EditorOf(*this).SelStart(); }
std::int64_t TMemo::SelLength() const { return EditorOf(*this).SelLength(); }
void TMemo::SetSelStart(std::int64_t position) { EditorOf(*this).SetCaretPosition(position); }

void TMemo::SetReadOnly(bool) {
    // The log is read-only by construction: it is never edited.
}

void TMemo::SetWordWrap(bool wordWrap) { EditorOf(*this).SetWordWrap(wordWrap); }

void TMemo::SetScrollBars(TScrollStyle style) {
    const bool vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    const bool horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    gui_detail::SetLogScrollBars(*this, vertical, horizontal);
}

void TMemo::SetDesignText(const std::string& text) {
    if (!text.empty()) Lines->Add(text);
}
