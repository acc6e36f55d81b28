/*
 * Breaks paragraphs into screen rows on demand, caches the row starts, and converts between byte
 * positions, rows and horizontal offsets. A long paragraph is first cut into pieces, and a piece
 * is the unit that is wrapped, cached and dropped, so walking rows from a known one lays out just
 * the pieces it crosses. The row walks and position lookups go through LayoutOf, which wraps a
 * piece the first time it is asked for; a change of metrics, width, wrap or indent empties the
 * cache. WalkRows bypasses the cache and wraps the whole text through the same WrapRows.
 */
#include "gui/log/LogLayout.h"

#include <algorithm>

#include "gui/log/LogStore.h"
#include "gui/log/LogText.h"

namespace gui_detail {
namespace {

constexpr std::size_t kPiecedParasKept = 256;
// Passing this count makes Trim drop layouts even when their bytes are within the budget.
constexpr std::size_t kLayoutsKept = 512;
// What a kept layout costs beyond its row starts: the map's node and the vector's header.
constexpr std::size_t kLayoutOverhead = 96;

// Each piece ends after a blank where the piece has one, else at kPieceBytes.
std::vector<std::int32_t> CutIntoPieces(std::string_view s) {
    std::vector<std::int32_t> starts{0};
    const std::size_t limit = std::size_t(LogLayout::kPieceBytes);
    for (std::size_t pos = 0; s.size() - pos > limit;) {
        // Searches back from the limit for a blank to end on. Were the limit 4, "ab cdef" would be
        // cut at 3, after the blank, and the remaining 4 bytes would form the last piece.
        std::size_t end = pos + limit;
        while (end > pos && !IsBlank(s[end - 1])) --end;
        // Without a blank the search ends at pos; cutting at the full limit keeps the loop moving
        // forward.
        if (end == pos) end = pos + limit;
        starts.push_back(std::int32_t(end));
        pos = end;
    }
    return starts;
}

}  // namespace

void LogLayout::SetMetrics(const std::array<float, 256>& advances) {
    FAdvances = advances;
    // The floor of one pixel keeps the tab stop above zero even when the font reports no width for
    // a space.
    FTabStop = std::max(1.0f, 8 * advances[' ']);
    Clear();
}

void LogLayout::SetWidth(float width) {
    // Clamped before the comparison, so a control shrunk from width 1 to 0 keeps its layouts.
    width = std::max(1.0f, width);
    if (width == FWidth) return;
    FWidth = width;
    Clear();
}

void LogLayout::SetWordWrap(bool on) {
    if (on == FWordWrap) return;
    FWordWrap = on;
    Clear();
}

void LogLayout::SetContinuationIndent(float indent) {
    if (indent == FIndent) return;
    FIndent = indent;
    Clear();
}

void LogLayout::Clear() {
    FLayouts.clear();
    FPieces.clear();
    // Both totals must mirror what FLayouts holds, so they are reset together with it.
    FHeld = FBytesLaidOut = 0;
}

void LogLayout::SetBudget(std::size_t bytes) {
    FBudget = bytes;
    Trim();
}

std::size_t LogLayout::Cost(const TLayout& layout) const {
    // Charges capacity rather than size, as that is what the vector really occupies. The same sum
    // is taken off again when the layout is dropped, so a kept layout's row starts must not be
    // changed.
    return kLayoutOverhead + layout.RowStarts.capacity() * sizeof(std::int32_t);
}

// Drops the least recently used layouts once either limit is passed, and goes on down to half of
// both so that the next few layouts don't set off another sort. With 513 small layouts, 257 go and
// 256 stay.
void LogLayout::Trim() {
    if (FHeld <= FBudget && FLayouts.size() <= kLayoutsKept) return;
    std::vector<std::pair<std::uint64_t, TKey>> byAge;
    byAge.reserve(FLayouts.size());
    for (const auto& [key, layout] : FLayouts) byAge.emplace_back(layout.Used, key);
    std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [used, key] : byAge) {
        // Layouts stamped with the current clock are in use now and stay, even if that leaves the
        // cache over budget. The list is sorted by age, so the rest are just as new.
        if (used == FClock) break;
        if (FHeld <= FBudget / 2 && FLayouts.size() <= kLayoutsKept / 2) break;
        const auto it = FLayouts.find(key);
        FHeld -= Cost(it->second);
        FBytesLaidOut -= std::size_t(it->second.Bytes);
        FLayouts.erase(it);
    }
}

// Returns null for a paragraph short enough to be a single piece, which the callers treat as one
// piece starting at 0. Use the pointer before asking about another paragraph, since that may clear
// the index it points into.
const std::vector<std::int32_t>* LogLayout::PiecesOf(std::int64_t para) {
    if (FStore.ParaEnd(para) - FStore.ParaStart(para) <= kPieceBytes) return nullptr;
    auto it = FPieces.find(para);
    if (it != FPieces.end()) return &it->second;
    // Only the last paragraph changes, and it is empty until filled, so a long one is final
    // until dropped entries renumber the paragraphs; the index is cheap to rebuild.
    if (FPieces.size() >= kPiecedParasKept) FPieces.clear();
    return &FPieces.emplace(para, CutIntoPieces(FStore.ParaText(para))).first->second;
}

int LogLayout::PieceCount(std::int64_t para) {
    const auto* pieces = PiecesOf(para);
    return pieces ? int(pieces->size()) : 1;
}

std::int64_t LogLayout::PieceStart(std::int64_t para, int piece) {
    const auto* pieces = PiecesOf(para);
    return FStore.ParaStart(para) + (pieces ? (*pieces)[std::size_t(piece)] : 0);
}

std::int64_t LogLayout::PieceEnd(std::int64_t para, int piece) {
    const auto* pieces = PiecesOf(para);
    if (pieces && std::size_t(piece) + 1 < pieces->size())
        return FStore.ParaStart(para) + (*pieces)[std::size_t(piece) + 1];
    return FStore.ParaEnd(para);
}

int LogLayout::PieceOf(std::int64_t para, std::int64_t position) {
    const auto* pieces = PiecesOf(para);
    if (!pieces) return 0;
    const std::int64_t offset = position - FStore.ParaStart(para);
    // Finds the last piece that starts at or before the offset. With starts 0, 4000 and 7990,
    // offset 3999 is in piece 0 and offset 4000 in piece 1.
    return int(std::upper_bound(pieces->begin(), pieces->end(), offset) - pieces->begin()) - 1;
}

template <class Break>
void LogLayout::WrapRows(std::string_view s, bool setOff, Break&& rowBreak) const {
    // No breaks are reported without word wrap, so a piece is then a single row.
    if (!FWordWrap) return;
    float width = FWidth - (setOff ? FIndent : 0);
    const float later = std::max(1.0f, FWidth - FIndent);
    std::size_t rowStart = 0, afterBlank = 0;
    float x = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (IsBlank(char(c))) {  // blanks hang past the edge
            x += Step(c, x);
            afterBlank = ++i;
            continue;
        }
        const float a = FAdvances[c];
        // The first character of a row is taken even if it is too wide; otherwise a very narrow
        // control would never get past it.
        if (x + a <= width || i == rowStart) {
            x += a;
            ++i;
            continue;
        }
        // A word wider than the row breaks where the row is full.
        const std::size_t brk = afterBlank > rowStart ? afterBlank : i;
        rowBreak(std::int32_t(brk));
        rowStart = afterBlank = brk;
        width = later;
        x = 0;
        // The part of the word already passed moves to the new row, so its width is counted again.
        // It holds no blanks, so plain advances do. Character i is then tried again on that row.
        for (std::size_t k = brk; k < i; ++k) x += FAdvances[static_cast<unsigned char>(s[k])];
    }
}

std::vector<std::int32_t> LogLayout::Wrap(std::string_view s, bool setOff) const {
    std::vector<std::int32_t> starts{0};
    WrapRows(s, setOff, [&](std::int32_t row) { starts.push_back(row); });
    return starts;
}

// Returns the cached layout or makes it, stamping it with the current clock either way. It doesn't
// trim, so the cache can exceed its budget until Trim runs.
const LogLayout::TLayout& LogLayout::LayoutOf(std::int64_t para, int piece) {
    const TKey key{para, piece};
    const bool last = para + 1 == FStore.ParaCount();
    auto it = FLayouts.find(key);
    if (it != FLayouts.end()) {
        // A layout made while its paragraph was the last may predate its text. Once another
        // paragraph follows, it is thrown away and made afresh, and from then on it can be reused.
        if (!it->second.WasLast || last) {
            it->second.Used = FClock;
            return it->second;
        }
        FHeld -= Cost(it->second);
        FBytesLaidOut -= std::size_t(it->second.Bytes);
        FLayouts.erase(it);
    }
    const std::int64_t start = PieceStart(para, piece), end = PieceEnd(para, piece);
    const std::string_view text = FStore.ParaText(para).substr(std::size_t(start - FStore.ParaStart(para)),
                                                               std::size_t(end - start));
    // Must agree with RowIndent, or rows would be wrapped to a different width than they are drawn
    // in.
    const bool setOff = piece > 0 || !FStore.StartsEntry(para);
    TLayout layout{Wrap(text, setOff), FClock, end - start, last};
    FHeld += Cost(layout);
    FBytesLaidOut += std::size_t(layout.Bytes);
    return FLayouts.insert_or_assign(key, std::move(layout)).first->second;
}

void LogLayout::WalkRows(void* visit, void (*call)(void*, std::string_view, bool)) const {
    // The same pieces and rows as LayoutOf makes, so what is read is what is shown; a short
    // paragraph that fits its row allocates nothing.
    FStore.ForEachPara([&](std::int64_t paraStart, std::int64_t next, std::string_view text, bool entry) {
        // An empty last paragraph has neither text nor break, so there is nothing to report.
        if (paraStart == next) return;
        // The paragraph's bytes go on past its text to its break.
        const std::string_view bytes(text.data(), std::size_t(next - paraStart));
        std::size_t rowStart = 0;
        bool rowSetOff = !entry;
        // A row is reported when the next one starts, because its end is not known before. A start
        // equal to the current one reports nothing and just sets the indent flag.
        const auto rowAt = [&](std::size_t at, bool setOff) {
            if (at > rowStart) call(visit, bytes.substr(rowStart, at - rowStart), rowSetOff);
            rowStart = at;
            rowSetOff = setOff;
        };
        const auto piece = [&](std::size_t from, std::size_t to, bool setOff) {
            rowAt(from, setOff);
            WrapRows(text.substr(from, to - from), setOff, [&](std::int32_t row) { rowAt(from + std::size_t(row), true); });
        };
        if (std::int64_t(text.size()) <= kPieceBytes) {
            piece(0, text.size(), !entry);
        } else {
            const std::vector<std::int32_t> pieces = CutIntoPieces(text);
            for (std::size_t k = 0; k < pieces.size(); ++k)
                piece(std::size_t(pieces[k]), k + 1 < pieces.size() ? std::size_t(pieces[k + 1]) : text.size(), k > 0 || !entry);
        }
        // The final row takes the paragraph's break along, so the stretches joined together give
        // back the whole text.
        call(visit, bytes.substr(rowStart), rowSetOff);
    });
}

int LogLayout::Rows(std::int64_t para, int piece) { return int(LayoutOf(para, piece).RowStarts.size()); }

// Moves to the first row of the following piece or paragraph; at the end of the text it returns
// false and leaves r alone.
bool LogLayout::NextPiece(TRowPos& r) {
    if (r.Piece + 1 < PieceCount(r.Para)) {
        r = TRowPos{r.Para, r.Piece + 1, 0};
        return true;
    }
    if (r.Para + 1 >= FStore.ParaCount()) return false;
    r = TRowPos{r.Para + 1, 0, 0};
    return true;
}

// Goes down n rows, stopping at the last row of the text. From row 2 of a 5-row piece, 4 rows down
// uses 3 to reach the next piece's row 0 and 1 more to reach its row 1.
TRowPos LogLayout::Advance(TRowPos r, std::int64_t n) {
    while (n > 0) {
        const int rows = Rows(r.Para, r.Piece);
        const std::int64_t left = rows - 1 - r.Row;
        if (n <= left) {
            r.Row += int(n);
            return r;
        }
        TRowPos next = r;
        if (!NextPiece(next)) {
            r.Row = rows - 1;
            return r;
        }
        n -= left + 1;
        r = next;
    }
    return r;
}

TRowPos LogLayout::Retreat(TRowPos r, std::int64_t n) {
    while (n > 0) {
        if (n <= r.Row) {
            r.Row -= int(n);
            return r;
        }
        if (r.Para == 0 && r.Piece == 0) return TRowPos{};
        // Leaving a piece upwards costs its rows above plus one, which lands on the last row of
        // the piece before.
        n -= r.Row + 1;
        if (r.Piece > 0) {
            --r.Piece;
        } else {
            --r.Para;
            r.Piece = PieceCount(r.Para) - 1;
        }
        r.Row = Rows(r.Para, r.Piece) - 1;
    }
    return r;
}

TRowPos LogLayout::LastRow() {
    // Needs at least one paragraph in the store, as the index would otherwise be -1.
    const std::int64_t p = FStore.ParaCount() - 1;
    const int k = PieceCount(p) - 1;
    return TRowPos{p, k, Rows(p, k) - 1};
}

// Expects a not to come after b. Once the count passes limit it stops laying out pieces, so a
// result above limit means just "more than that". From row 1 of a 3-row piece, over a 4-row piece,
// to row 2 of the next is 2 + 4 + 2 = 8.
std::int64_t LogLayout::RowsBetween(TRowPos a, TRowPos b, std::int64_t limit) {
    if (a.Para == b.Para && a.Piece == b.Piece) return b.Row - a.Row;
    std::int64_t n = Rows(a.Para, a.Piece) - a.Row;
    TRowPos u = a;
    while (NextPiece(u) && TRowPos{u.Para, u.Piece, 0} < TRowPos{b.Para, b.Piece, 0}) {
        if (n > limit) return n;
        n += Rows(u.Para, u.Piece);
    }
    return n + b.Row;
}

TRowPos LogLayout::RowOf(std::int64_t pos) {
    const std::int64_t p = FStore.ParaOf(pos);
    // A position inside the line break counts as the end of the text before it, and so falls on
    // the paragraph's last row.
    const std::int64_t at = std::min(pos, FStore.ParaEnd(p));
    const int k = PieceOf(p, at);
    const auto& starts = LayoutOf(p, k).RowStarts;
    const std::int64_t offset = at - PieceStart(p, k);
    // A position where two rows meet belongs to the row that starts there, not to the one that
    // ends there.
    const int row = int(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    return TRowPos{p, k, std::max(0, row)};
}

std::int64_t LogLayout::RowTextEnd(TRowPos r) {
    const auto& starts = LayoutOf(r.Para, r.Piece).RowStarts;
    if (std::size_t(r.Row) + 1 < starts.size()) return PieceStart(r.Para, r.Piece) + starts[std::size_t(r.Row) + 1];
    return PieceEnd(r.Para, r.Piece);
}

TSpan LogLayout::RowSpan(TRowPos r) {
    const std::int64_t start = PieceStart(r.Para, r.Piece) + LayoutOf(r.Para, r.Piece).RowStarts[std::size_t(r.Row)];
    const bool lastRow = r.Row + 1 >= Rows(r.Para, r.Piece) && r.Piece + 1 >= PieceCount(r.Para);
    // The paragraph's last row includes the break and other rows end where the next begins, so row
    // spans leave no gaps in the text.
    return {start, lastRow ? FStore.ParaNext(r.Para) : RowTextEnd(r)};
}

float LogLayout::RowIndent(TRowPos r) {
    return (r.Row > 0 || r.Piece > 0 || !FStore.StartsEntry(r.Para)) ? FIndent : 0;
}

std::string_view LogLayout::RowText(TRowPos r, std::int64_t* start) {
    *start = RowSpan(r).first;
    const std::int64_t paraStart = FStore.ParaStart(r.Para);
    return FStore.ParaText(r.Para).substr(std::size_t(*start - paraStart), std::size_t(RowTextEnd(r) - *start));
}

// Measures from the start of the row's text, without the indent. Widths are summed from there
// because Step depends on the x reached so far; positions outside the row are clamped to its ends.
float LogLayout::XOf(TRowPos r, std::int64_t position) {
    std::int64_t start = 0;
    const std::string_view text = RowText(r, &start);
    const std::size_t n = std::size_t(std::clamp<std::int64_t>(position - start, 0, std::int64_t(text.size())));
    float x = 0;
    for (std::size_t i = 0; i < n; ++i) x += Step(static_cast<unsigned char>(text[i]), x);
    return x;
}

float LogLayout::AdvanceAt(TRowPos r, std::int64_t position) {
    std::int64_t start = 0;
    const std::string_view text = RowText(r, &start);
    // A position on the break or outside the row has no character to measure and gets a width of 1
    // instead of 0.
    if (position < start || position - start >= std::int64_t(text.size())) return 1;
    return Step(static_cast<unsigned char>(text[std::size_t(position - start)]), XOf(r, position));
}

std::int64_t LogLayout::PositionAt(TRowPos r, float x, bool onCharacter) {
    std::int64_t start = 0;
    std::string_view text = RowText(r, &start);
    // A wrapped row ends before its hanging blanks, so a click past its end stays on it.
    const bool lastRow = r.Row + 1 >= Rows(r.Para, r.Piece);
    if (!lastRow)
        while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    float at = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const float w = Step(static_cast<unsigned char>(text[i]), at);
        // With 8-pixel characters, x = 13 lies in the second one (8 to 16) but past its middle at
        // 12: onCharacter gives start + 1, while a caret goes to the nearer edge, start + 2.
        if (onCharacter ? x < at + w : x < at + w / 2) return start + std::int64_t(i);
        at += w;
    }
    // Past the end, a character query settles for the last character; a caret, or an empty row,
    // gets the end of the text.
    if (onCharacter && !text.empty()) return start + std::int64_t(text.size()) - 1;
    return start + std::int64_t(text.size());
}

}  // namespace gui_detail
