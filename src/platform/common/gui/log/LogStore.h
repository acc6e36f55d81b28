// The log's text and its line indexes, with no widget: what the log editor lays out, shows and
// selects from.
//
// Provides: appending an entry (up to its first NUL, then its own CR LF), the length, the
// lines split at CR LF as an edit control's line list counts them, the paragraphs (split at a
// lone CR or a lone LF too) and which of them start an entry, reading any byte range, and a
// memory budget.
// Does not provide: layout, caret, selection or any conversion of the bytes; no locking (one
// thread owns it).
//
// Text model: a position is a byte offset into the text, one character per byte. "a\r\nb" is
// two lines; the empty remainder after the final CR LF is not a line; an empty log has none.
// Paragraphs (split at any break) are counted the other way round: there is always one after
// the final break, empty until an append fills it, so the view always has a row for the caret.
//
// Memory: the text, plus a mark per entry and one per 256 breaks inside an entry, so whatever
// the bytes are the store holds at most 1.25 times its text and 32 bytes per entry, beyond the
// unused part of the chunk being filled. Lines are found from the nearest mark by scanning; the
// last few scanned stretches are kept, so walking along the lines costs nothing more.
//
// Budget: when an entry would take the store past its budget, or memory runs out while it is
// stored, the oldest entries go, whole, a chunk at a time, and the text starts with one line
// that counts them. Append never throws.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace gui_detail {

class LogStore {
public:
    // What an append did to the text before the new entry: the first Removed characters
    // (paragraphs) gave way to Inserted new ones. All zero when nothing was dropped.
    struct TTrim {
        std::int64_t Removed = 0, Inserted = 0;
        std::int64_t RemovedParas = 0, InsertedParas = 0;
        explicit operator bool() const { return Removed != 0 || Inserted != 0; }
    };

    explicit LogStore(std::size_t budget = SIZE_MAX);
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Appends one entry and its own CR LF; the entry ends at its first NUL byte. Drops the
    // oldest entries first when the budget or the memory asks for it.
    TTrim Append(std::string_view entry);

    // Bytes in the whole text, each entry's CR LF counted.
    std::int64_t Length() const { return Prefix() + FSize - FKeptStart; }
    std::string Text() const;

    // Lines split at CR LF only.
    std::int64_t LineCount() const { return PrefixLines() + FLineTotal - FKeptLine - 1; }
    std::string Line(std::int64_t index) const;  // empty when out of range

    // Paragraphs: split at CR LF, lone CR and lone LF. Never fewer than one.
    std::int64_t ParaCount() const { return PrefixLines() + FParaTotal - FKeptPara; }
    std::int64_t ParaStart(std::int64_t para) const;
    // Where the next line starts: this line's end with its break.
    std::int64_t ParaNext(std::int64_t para) const {
        return para + 1 < ParaCount() ? ParaStart(para + 1) : Length();
    }
    // This line's end before its break.
    std::int64_t ParaEnd(std::int64_t para) const;
    // Whether the paragraph is the first of an entry (or of the notice, or the empty
    // last one that the next entry fills), rather than one a break inside an entry starts.
    bool StartsEntry(std::int64_t para) const;
    // Calls visit(start, next, text, startsEntry) for every paragraph in order, with what
    // ParaStart, ParaNext, ParaText and StartsEntry give, in one pass over the marks: reading
    // the whole text costs no lookup a paragraph.
    template <class Visit>
    void ForEachPara(Visit&& visit) const {
        using TVisit = std::remove_reference_t<Visit>;
        WalkParas(&visit, [](void* v, std::int64_t start, std::int64_t next, std::string_view text, bool entry) {
            (*static_cast<TVisit*>(v))(start, next, text, entry);
        });
    }
    // The paragraph that holds position; the end of the text is on the last one.
    std::int64_t ParaOf(std::int64_t position) const;

    // A paragraph's bytes before its break, in one stretch; valid until the next append.
    std::string_view ParaText(std::int64_t para) const {
        std::string_view text;
        Read(ParaStart(para), ParaEnd(para), [&](const char* p, std::size_t n) { text = {p, n}; });
        return text;
    }

    // Calls sink(const char*, std::size_t) for the pieces of [from, to), in order.
    template <class Sink>
    void Read(std::int64_t from, std::int64_t to, Sink&& sink) const {
        from = std::max<std::int64_t>(from, 0);
        to = std::min(to, Length());
        if (from < Prefix()) {
            const std::int64_t end = std::min(to, Prefix());
            if (from < end) sink(FNotice.data() + from, std::size_t(end - from));
            from = Prefix();
        }
        if (from >= to) return;
        from += FKeptStart - Prefix();
        to += FKeptStart - Prefix();
        for (auto it = ChunkAt(from); from < to; ++it) {
            const std::int64_t end = std::min(to, it->Start + std::int64_t(it->Used));
            sink(it->Data.get() + (from - it->Start), std::size_t(end - from));
            from = end;
        }
    }

    // What the store holds on the heap: text, marks, chunk records and unused capacity.
    std::size_t AllocatedBytes() const;
    std::size_t Budget() const { return FBudget; }
    void SetBudget(std::size_t budget);
    std::int64_t DroppedEntries() const { return FDroppedEntries; }

private:
    static constexpr int kMarkEvery = 256;  // breaks between marks inside an entry

    // A place where a paragraph starts, relative to its chunk: the first byte of each
    // entry and every kMarkEvery-th break inside one. Para is the index of the paragraph
    // that starts here; Line counts the lines (CR LF) that start before here.
    struct TMark {
        std::uint32_t Offset : 31, Entry : 1;  // Entry: the first byte of an entry
        std::uint32_t Para, Line;
    };
    // Whole entries, never one split over two chunks, so a line is contiguous.
    struct TChunk {
        std::int64_t Start;              // position of byte 0, counted since the first append
        std::int64_t ParaBase, LineBase;  // indexes of the lines that start at byte 0
        std::int64_t FirstMark;          // index of its first mark
        std::int64_t Entries;
        std::size_t Used, Capacity;
        std::unique_ptr<char[]> Data;
    };
    // The line starts between one mark and the next, found by scanning.
    struct TScanned {
        std::int64_t Mark = -1;
        std::int64_t FirstPara = 0;  // absolute index of the paragraph at ParaStarts[0]
        int Paras = 0, Lines = 0;
        std::array<std::int64_t, kMarkEvery> ParaStarts, LineStarts;  // absolute positions
    };
    class TMarks;

    // The notice of dropped entries stands before the kept text: its length and its one line.
    std::int64_t Prefix() const { return std::int64_t(FNotice.size()); }
    std::int64_t PrefixLines() const { return FNotice.empty() ? 0 : 1; }

    void WalkParas(void* visit, void (*call)(void*, std::int64_t, std::int64_t, std::string_view, bool)) const;
    void Store(std::string_view entry);  // strong guarantee: throws bad_alloc, changes nothing
    char* Extend(std::size_t size);
    std::size_t Growth(std::size_t size) const;  // what storing size bytes would allocate
    bool DropOldest();
    void WriteNotice();

    std::deque<TChunk>::const_iterator ChunkAt(std::int64_t absolute) const;
    std::int64_t MarksEnd(std::deque<TChunk>::const_iterator chunk) const;
    const TScanned& Scan(std::deque<TChunk>::const_iterator chunk, std::int64_t mark) const;
    // The chunk that holds absolute paragraph `para`, the last mark at or before it, and the
    // paragraph's index within the chunk.
    struct TParaMark {
        std::deque<TChunk>::const_iterator Chunk;
        std::int64_t Mark;
        std::int64_t Rel;
    };
    TParaMark ParaMark(std::int64_t para) const;
    // Absolute positions and indexes, counted since the first append.
    std::int64_t AbsParaStart(std::int64_t para) const;
    std::int64_t AbsLineStart(std::int64_t line) const;
    std::int64_t AbsParaOf(std::int64_t absolute) const;
    const char* At(std::int64_t absolute) const;

    std::deque<TChunk> FChunks;
    std::unique_ptr<TMarks> FMarks;
    std::int64_t FSize = 0;                        // bytes ever appended
    std::size_t FCapacity = 0;                     // of the chunks
    std::int64_t FParaTotal = 1, FLineTotal = 1;   // line starts ever recorded, the final one's too
    std::int64_t FKeptStart = 0, FKeptPara = 0, FKeptLine = 0;
    std::int64_t FDroppedEntries = 0;
    std::size_t FBudget;
    std::size_t FChunkBytes = 0;
    std::string FNotice;  // capacity kept, so writing it never allocates
    mutable std::array<TScanned, 4> FScanned;
    mutable std::size_t FNextScanned = 0;
};

}  // namespace gui_detail
