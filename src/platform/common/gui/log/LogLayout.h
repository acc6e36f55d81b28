// The log's layout: paragraphs cut into pieces, pieces wrapped into rows by measured advances,
// and the kept layouts, within their share of the memory budget.
//
// A paragraph longer than kPieceBytes is laid out in pieces of at most that many bytes, cut
// from its bytes alone (after a blank where it has one), each starting a row, so that a frame
// lays out only the pieces it shows however long the paragraph and however narrow the view.
// A piece wraps after a blank, or inside a word wider than the row; blanks at a break hang
// past the edge. Advances come from the surface once per font, so a row costs an addition per
// byte, and both back ends break rows at the same places for the same advances.
//
// Rows other than an entry's first are set off by the continuation indent, so that nothing a
// peer sends can start a row at the left margin as the program's own lines do.
#pragma once

#include <array>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gui_detail {

class LogStore;

// A row on screen: a paragraph, a piece of it, and a row of that piece's layout.
struct TRowPos {
    std::int64_t Para = 0;
    int Piece = 0;
    int Row = 0;
    friend bool operator==(const TRowPos&, const TRowPos&) = default;
    friend auto operator<=>(const TRowPos&, const TRowPos&) = default;
};

using TSpan = std::pair<std::int64_t, std::int64_t>;  // text positions [from, to)

class LogLayout {
public:
    static constexpr std::int64_t kPieceBytes = 2048;

    explicit LogLayout(const LogStore& store) : FStore(store) {}

    // advances holds one per byte value; tab stops every eight blanks' width.
    void SetMetrics(const std::array<float, 256>& advances);
    void SetWidth(float width);
    float Width() const { return FWidth; }
    void SetWordWrap(bool on);
    bool WordWrap() const { return FWordWrap; }
    void SetContinuationIndent(float indent);
    float ContinuationIndent() const { return FIndent; }
    // Layouts and pieces are kept by paragraph number: renumbered paragraphs drop them.
    void Clear();
    void SetBudget(std::size_t bytes);
    void Tick() { ++FClock; }  // a new frame: what it uses is kept
    void Trim();               // least recently used first, never this frame's

    int PieceCount(std::int64_t para);
    std::int64_t PieceStart(std::int64_t para, int piece);
    std::int64_t PieceEnd(std::int64_t para, int piece);
    int Rows(std::int64_t para, int piece);

    bool NextPiece(TRowPos& row);  // row 0 of the next piece; false at the text's end
    TRowPos Advance(TRowPos row, std::int64_t n);
    TRowPos Retreat(TRowPos row, std::int64_t n);
    TRowPos LastRow();
    // Rows from a down to b, or more than limit when b is further than that.
    std::int64_t RowsBetween(TRowPos a, TRowPos b, std::int64_t limit);

    // The row of a position; where two rows meet the later one holds it.
    TRowPos RowOf(std::int64_t position);
    // The row's positions; the last row of a paragraph ends after its break.
    TSpan RowSpan(TRowPos row);
    // Where the row's text ends: the next row's start, or the paragraph's end.
    std::int64_t RowTextEnd(TRowPos row);
    // How far in the row's text starts: 0, or the continuation indent.
    float RowIndent(TRowPos row);
    // x from the row's text origin to position (clamped to the row's text).
    float XOf(TRowPos row, std::int64_t position);
    float AdvanceAt(TRowPos row, std::int64_t position);  // the byte's box width
    // The position nearest x from the row's text origin; onCharacter: the byte under x.
    std::int64_t PositionAt(TRowPos row, float x, bool onCharacter);

    // Calls run(from, to, x, width, isTab) for the row's stretches, cut at tabs and at cuts.
    template <class Run>
    void ForEachRun(TRowPos row, std::int64_t cut1, std::int64_t cut2, Run&& run);

    // Calls row(bytes, setOff) for every row of the whole text in order, with its bytes (its
    // break too, on a paragraph's last row) and whether it is set off. Laid out afresh and
    // kept nowhere, so reading a long log leaves the kept layouts, and their budget, as they
    // were; it holds one paragraph's piece starts at a time (which may throw bad_alloc). The
    // empty last paragraph has no row to read.
    template <class Row>
    void ForEachRow(Row&& row) const {
        using TRow = std::remove_reference_t<Row>;
        WalkRows(&row, [](void* r, std::string_view bytes, bool setOff) { (*static_cast<TRow*>(r))(bytes, setOff); });
    }

    std::size_t LayoutsKept() const { return FLayouts.size(); }
    std::size_t BytesLaidOut() const { return FBytesLaidOut; }
    std::size_t HeldBytes() const { return FHeld; }

private:
    struct TKey {
        std::int64_t Para;
        int Piece;
        friend bool operator==(const TKey&, const TKey&) = default;
    };
    struct TKeyHash {
        std::size_t operator()(const TKey& k) const {
            return std::hash<std::int64_t>()(k.Para) ^ (std::size_t(k.Piece) * 0x9e3779b97f4a7c15u);
        }
    };
    struct TLayout {
        std::vector<std::int32_t> RowStarts;  // from the piece's start; the first is 0
        std::uint64_t Used;
        std::int64_t Bytes;
        // The last paragraph is the empty one after the final break until an append fills
        // it; its layout is then stale, which a lookup notices, so appends touch nothing here.
        bool WasLast;
    };

    void WalkRows(void* visit, void (*call)(void*, std::string_view, bool)) const;
    const std::vector<std::int32_t>* PiecesOf(std::int64_t para);
    int PieceOf(std::int64_t para, std::int64_t position);
    const TLayout& LayoutOf(std::int64_t para, int piece);
    // Calls rowBreak(offset) where each row after the first starts.
    template <class Break>
    void WrapRows(std::string_view text, bool setOff, Break&& rowBreak) const;
    std::vector<std::int32_t> Wrap(std::string_view text, bool setOff) const;
    float Step(unsigned char c, float x) const {
        return c == '\t' ? FTabStop - std::fmod(x, FTabStop) : FAdvances[c];
    }
    std::string_view RowText(TRowPos row, std::int64_t* start);
    std::size_t Cost(const TLayout& layout) const;

    const LogStore& FStore;
    std::array<float, 256> FAdvances{};
    float FTabStop = 64;
    float FWidth = 1;
    float FIndent = 0;
    bool FWordWrap = true;
    std::unordered_map<TKey, TLayout, TKeyHash> FLayouts;
    std::unordered_map<std::int64_t, std::vector<std::int32_t>> FPieces;  // of long paragraphs
    std::uint64_t FClock = 0;
    std::size_t FHeld = 0, FBytesLaidOut = 0;
    std::size_t FBudget = std::size_t(8) << 20;
};

template <class Run>
void LogLayout::ForEachRun(TRowPos row, std::int64_t cut1, std::int64_t cut2, Run&& run) {
    std::int64_t start = 0;
    const std::string_view text = RowText(row, &start);
    float x = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::int64_t at = start + std::int64_t(i);
        if (text[i] == '\t') {
            const float w = Step('\t', x);
            run(at, at + 1, x, w, true);
            x += w;
            ++i;
            continue;
        }
        // Up to the next tab or cut, whichever comes first.
        std::size_t j = i;
        float w = 0;
        while (j < text.size() && text[j] != '\t') {
            const std::int64_t pos = start + std::int64_t(j);
            if (j > i && (pos == cut1 || pos == cut2)) break;
            w += FAdvances[static_cast<unsigned char>(text[j])];
            ++j;
        }
        run(at, start + std::int64_t(j), x, w, false);
        x += w;
        i = j;
    }
}

}  // namespace gui_detail
