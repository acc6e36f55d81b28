#include "gui/log/LogStore.h"

#include <charconv>
#include <cstring>
#include <new>

#include "rtl/Cp1251.h"

namespace gui_detail {
namespace {

constexpr std::size_t kLargestChunk = std::size_t(1) << 20;
constexpr std::size_t kSmallestChunk = std::size_t(1) << 12;
constexpr std::size_t kFirstCapacity = std::size_t(1) << 16;
constexpr std::size_t kSmallestBudget = std::size_t(4) << 20;

// Made at start-up, so writing the notice under memory pressure allocates nothing.
const std::string kNoticeHead = "Удалено старых сообщений: "_ansi;
const std::string kNoticeTail = " (журнал достиг предела памяти)\r\n"_ansi;

template <class Range, class Key>
std::int64_t LastNotAbove(const Range& range, std::int64_t from, std::int64_t to, Key key,
                          std::int64_t value) {
    // The answer is in [from, to); key ascends and key(from) <= value.
    while (to - from > 1) {
        const std::int64_t mid = from + (to - from) / 2;
        if (key(range[mid]) <= value) from = mid; else to = mid;
    }
    return from;
}

}  // namespace

// The marks in blocks that never move: growing copies nothing, and the oldest blocks are freed
// as their entries are dropped. Indexes count from the first mark ever made.
class LogStore::TMarks {
public:
    static constexpr std::size_t kShift = 10;
    static constexpr std::int64_t kBlock = std::int64_t(1) << kShift;

    std::int64_t End() const { return FEnd; }
    const TMark& operator[](std::int64_t i) const {
        return FBlocks[std::size_t((i >> kShift) - FFirstBlock)][i & (kBlock - 1)];
    }
    // Makes room up to index end, so that pushing up to there cannot fail.
    void Reserve(std::int64_t end) {
        while ((FFirstBlock + std::int64_t(FBlocks.size())) * kBlock < end) {
            std::unique_ptr<TMark[]> block(new TMark[kBlock]);
            FBlocks.push_back(std::move(block));
        }
    }
    // What Reserve(end) would allocate.
    std::size_t Growth(std::int64_t end) const {
        const std::int64_t have = (FFirstBlock + std::int64_t(FBlocks.size())) * kBlock;
        if (end <= have) return 0;
        return std::size_t((end - have + kBlock - 1) / kBlock) * (kBlock * sizeof(TMark) + sizeof(FBlocks[0]));
    }
    void PushBack(TMark mark) {  // within what Reserve made room for
        FBlocks[std::size_t((FEnd >> kShift) - FFirstBlock)][FEnd & (kBlock - 1)] = mark;
        ++FEnd;
    }
    // Frees the blocks that hold only marks below index begin.
    void DropBelow(std::int64_t begin) {
        while (!FBlocks.empty() && (FFirstBlock + 1) * kBlock <= begin) {
            FBlocks.pop_front();
            ++FFirstBlock;
        }
        if (FBlocks.empty()) FFirstBlock = FEnd >> kShift;
    }
    std::size_t AllocatedBytes() const {
        return FBlocks.size() * (kBlock * sizeof(TMark) + sizeof(FBlocks[0]));
    }

private:
    std::deque<std::unique_ptr<TMark[]>> FBlocks;
    std::int64_t FFirstBlock = 0, FEnd = 0;
};

LogStore::LogStore(std::size_t budget)
    : FMarks(std::make_unique<TMarks>()),
      FBudget(budget) {
    SetBudget(budget);
    FNotice.reserve(kNoticeHead.size() + 24 + kNoticeTail.size());
}

LogStore::~LogStore() = default;

void LogStore::SetBudget(std::size_t budget) {
    FBudget = budget;
    // Small enough that dropping one chunk leaves most of the budget's worth of entries.
    FChunkBytes = std::clamp(budget / 16, kSmallestChunk, kLargestChunk);
}

LogStore::TTrim LogStore::Append(std::string_view entry) {
    entry = entry.substr(0, std::min(entry.size(), entry.find('\0')));
    const std::int64_t prefix = Prefix(), prefixLines = PrefixLines();
    const std::int64_t keptStart = FKeptStart, keptPara = FKeptPara;
    const std::int64_t dropped = FDroppedEntries;

    while (!FChunks.empty() && AllocatedBytes() + Growth(entry.size() + 2) > FBudget) DropOldest();
    for (;;) {
        try {
            Store(entry);
            break;
        } catch (const std::bad_alloc&) {
            // Memory ran out before the budget did: from now on keep less than was held then,
            // though never so little that each append would cost a whole chunk of entries.
            SetBudget(std::min(FBudget, std::max(kSmallestBudget, AllocatedBytes() / 4 * 3)));
            if (!DropOldest()) {
                ++FDroppedEntries;  // nothing is left to free, so this entry goes as well
                break;
            }
        }
    }

    TTrim trim;
    if (FDroppedEntries == dropped) return trim;
    WriteNotice();
    trim.Removed = prefix + (FKeptStart - keptStart);
    trim.Inserted = Prefix();
    trim.RemovedParas = prefixLines + (FKeptPara - keptPara);
    trim.InsertedParas = PrefixLines();
    return trim;
}

void LogStore::Store(std::string_view entry) {
    const std::size_t size = entry.size(), total = size + 2;
    // Every allocation comes first, so that a failure leaves the store as it was.
    FMarks->Reserve(FMarks->End() + 1 + std::int64_t(total / kMarkEvery));
    char* dest = Extend(total);
    std::memcpy(dest, entry.data(), size);
    dest[size] = '\r';
    dest[size + 1] = '\n';

    TChunk& chunk = FChunks.back();
    const char* const data = chunk.Data.get();
    auto mark = [&](const char* at, std::int64_t para, std::int64_t linesBefore, bool entry) {
        FMarks->PushBack({std::uint32_t(at - data), entry, std::uint32_t(para - chunk.ParaBase),
                          std::uint32_t(linesBefore - chunk.LineBase)});
    };
    std::int64_t para = FParaTotal - 1, line = FLineTotal - 1;  // those that start at dest
    mark(dest, para, line, true);
    // memchr finds the breaks at memory speed, so a 65,507-byte entry costs little more than
    // its copy. The entry's own CR LF guarantees both searches end inside it.
    const char* const end = dest + total;
    const char* nextCr = static_cast<const char*>(std::memchr(dest, '\r', total));
    const char* nextLf = static_cast<const char*>(std::memchr(dest, '\n', total));
    int sinceMark = 0;
    for (;;) {
        const char* at = std::min(nextCr, nextLf);
        const char* after = at + 1;
        const bool crLf = at == nextCr && after < end && *after == '\n';
        if (crLf) {
            ++after;  // one break of both kinds
            ++line;
        }
        ++para;
        if (after == end) break;
        if (++sinceMark == kMarkEvery) {
            sinceMark = 0;
            mark(after, para, crLf ? line : line + 1, false);
        }
        if (nextCr < after)
            nextCr = static_cast<const char*>(std::memchr(after, '\r', std::size_t(end - after)));
        if (nextLf < after)
            nextLf = static_cast<const char*>(std::memchr(after, '\n', std::size_t(end - after)));
        if (!nextCr) nextCr = end;
        if (!nextLf) nextLf = end;
    }
    FParaTotal = para + 1;
    FLineTotal = line + 1;
    chunk.Used += total;
    ++chunk.Entries;
    FSize += std::int64_t(total);
}

char* LogStore::Extend(std::size_t size) {
    if (!FChunks.empty()) {
        TChunk& open = FChunks.back();
        if (open.Capacity - open.Used < size && open.Used + size <= FChunkBytes) {
            // The chunk being filled grows by doubling, so a short log holds little slack.
            const std::size_t capacity = std::min(FChunkBytes, std::max(2 * open.Capacity, open.Used + size));
            std::unique_ptr<char[]> grown(new char[capacity]);
            std::memcpy(grown.get(), open.Data.get(), open.Used);
            open.Data = std::move(grown);
            FCapacity += capacity - open.Capacity;
            open.Capacity = capacity;
        }
        if (open.Capacity - open.Used >= size) return open.Data.get() + open.Used;
        // Closed for good: give back its unused tail, when memory allows the copy.
        if (open.Capacity > open.Used) {
            try {
                std::unique_ptr<char[]> exact(new char[open.Used]);
                std::memcpy(exact.get(), open.Data.get(), open.Used);
                open.Data = std::move(exact);
                FCapacity -= open.Capacity - open.Used;
                open.Capacity = open.Used;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    // Uninitialised on purpose: pages not yet written cost no resident memory.
    const std::size_t capacity = std::max(size, std::min(FChunkBytes, kFirstCapacity));
    TChunk chunk{FSize, FParaTotal - 1, FLineTotal - 1, FMarks->End(), 0, 0, capacity,
                 std::unique_ptr<char[]>(new char[capacity])};
    FChunks.push_back(std::move(chunk));
    FCapacity += capacity;
    return FChunks.back().Data.get();
}

bool LogStore::DropOldest() {
    if (FChunks.empty()) return false;
    const TChunk& oldest = FChunks.front();
    FDroppedEntries += oldest.Entries;
    FCapacity -= oldest.Capacity;
    if (FChunks.size() > 1) {
        const TChunk& next = FChunks[1];
        FKeptStart = next.Start;
        FKeptPara = next.ParaBase;
        FKeptLine = next.LineBase;
        FMarks->DropBelow(next.FirstMark);
    } else {
        FKeptStart = FSize;
        FKeptPara = FParaTotal - 1;
        FKeptLine = FLineTotal - 1;
        FMarks->DropBelow(FMarks->End());
    }
    FChunks.pop_front();
    return true;
}

void LogStore::WriteNotice() {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, FDroppedEntries);
    FNotice.assign(kNoticeHead);
    FNotice.append(digits, written.ptr);
    FNotice.append(kNoticeTail);
}

std::string LogStore::Text() const {
    std::string out;
    out.reserve(std::size_t(Length()));
    Read(0, Length(), [&](const char* p, std::size_t n) { out.append(p, n); });
    return out;
}

std::string LogStore::Line(std::int64_t index) const {
    if (index < 0 || index >= LineCount()) return std::string();
    if (index < PrefixLines()) return FNotice.substr(0, FNotice.size() - 2);
    const std::int64_t line = index - PrefixLines() + FKeptLine;
    const std::int64_t start = AbsLineStart(line);
    const std::int64_t end = AbsLineStart(line + 1) - 2;
    return std::string(At(start), std::size_t(end - start));
}

std::int64_t LogStore::ParaStart(std::int64_t para) const {
    if (para < PrefixLines()) return 0;
    return AbsParaStart(para - PrefixLines() + FKeptPara) - FKeptStart + Prefix();
}

std::int64_t LogStore::ParaEnd(std::int64_t para) const {
    if (para < PrefixLines()) return Prefix() - 2;
    const std::int64_t start = ParaStart(para), next = ParaNext(para);
    if (next == start) return start;
    // The break's bytes are in the paragraph's own chunk, so one lookup finds both.
    const char* last = At(next - 1 - Prefix() + FKeptStart);
    if (*last == '\n' && next - 2 >= start && last[-1] == '\r') return next - 2;
    return next - 1;
}

void LogStore::WalkParas(void* visit, void (*call)(void*, std::int64_t, std::int64_t, std::string_view, bool)) const {
    if (!FNotice.empty()) call(visit, 0, Prefix(), std::string_view(FNotice).substr(0, FNotice.size() - 2), true);
    // Each paragraph is told once the next one's start is known; its bytes, break included,
    // are in its own chunk, since no entry is split over two.
    std::int64_t start = -1;
    const char* bytes = nullptr;
    bool entry = false;
    const auto reached = [&](std::int64_t absolute, const char* at, bool startsEntry) {
        const std::int64_t next = absolute - FKeptStart + Prefix();
        if (start >= 0) {
            std::size_t n = std::size_t(next - start);  // at least its break
            n -= n >= 2 && bytes[n - 1] == '\n' && bytes[n - 2] == '\r' ? 2 : 1;
            call(visit, start, next, std::string_view(bytes, n), entry);
        }
        start = next;
        bytes = at;
        entry = startsEntry;
    };
    for (auto chunk = FChunks.begin(); chunk != FChunks.end(); ++chunk)
        for (std::int64_t mark = chunk->FirstMark; mark < MarksEnd(chunk); ++mark) {
            const TScanned& stretch = Scan(chunk, mark);
            for (int k = 0; k < stretch.Paras; ++k) {
                const std::int64_t at = stretch.ParaStarts[std::size_t(k)];
                reached(at, chunk->Data.get() + (at - chunk->Start), k == 0 && (*FMarks)[mark].Entry);
            }
        }
    reached(FSize, nullptr, true);  // the last one, empty until an append fills it
    call(visit, start, start, std::string_view(), entry);
}

std::int64_t LogStore::ParaOf(std::int64_t position) const {
    if (position < Prefix()) return 0;
    return PrefixLines() + AbsParaOf(position - Prefix() + FKeptStart) - FKeptPara;
}

std::size_t LogStore::AllocatedBytes() const {
    return FCapacity + FChunks.size() * sizeof(TChunk) + FMarks->AllocatedBytes() +
           sizeof(FScanned) + FNotice.capacity();
}

std::size_t LogStore::Growth(std::size_t size) const {
    std::size_t text = std::max(size, std::min(FChunkBytes, kFirstCapacity));
    if (!FChunks.empty()) {
        const TChunk& open = FChunks.back();
        if (open.Capacity - open.Used >= size) text = 0;
        else if (open.Used + size <= FChunkBytes)
            text = std::min(FChunkBytes, std::max(2 * open.Capacity, open.Used + size)) - open.Capacity;
    }
    return text + FMarks->Growth(FMarks->End() + 1 + std::int64_t(size / kMarkEvery)) + sizeof(TChunk);
}

std::deque<LogStore::TChunk>::const_iterator LogStore::ChunkAt(std::int64_t absolute) const {
    // Most of what is read is recent.
    if (absolute >= FChunks.back().Start) return FChunks.end() - 1;
    auto it = std::upper_bound(FChunks.begin(), FChunks.end(), absolute,
                               [](std::int64_t p, const TChunk& c) { return p < c.Start; });
    return --it;
}

std::int64_t LogStore::MarksEnd(std::deque<TChunk>::const_iterator chunk) const {
    return chunk + 1 == FChunks.end() ? FMarks->End() : (chunk + 1)->FirstMark;
}

const LogStore::TScanned& LogStore::Scan(std::deque<TChunk>::const_iterator chunk,
                                         std::int64_t mark) const {
    for (const TScanned& s : FScanned)
        if (s.Mark == mark) return s;
    TScanned& s = FScanned[FNextScanned];
    FNextScanned = (FNextScanned + 1) % FScanned.size();
    const char* const data = chunk->Data.get();
    const std::size_t from = (*FMarks)[mark].Offset;
    const std::size_t to = mark + 1 < MarksEnd(chunk) ? (*FMarks)[mark + 1].Offset : chunk->Used;
    s.Mark = mark;
    s.FirstPara = chunk->ParaBase + (*FMarks)[mark].Para;
    s.Paras = s.Lines = 0;
    s.ParaStarts[s.Paras++] = chunk->Start + std::int64_t(from);
    if (from == 0 || (from >= 2 && data[from - 2] == '\r' && data[from - 1] == '\n'))
        s.LineStarts[s.Lines++] = chunk->Start + std::int64_t(from);
    // Every stretch ends with a whole break, so no pair is split at its end.
    for (std::size_t i = from; i < to; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') continue;
        const bool crLf = c == '\r' && i + 1 < to && data[i + 1] == '\n';
        if (crLf) ++i;
        if (i + 1 == to) break;
        s.ParaStarts[s.Paras++] = chunk->Start + std::int64_t(i + 1);
        if (crLf) s.LineStarts[s.Lines++] = chunk->Start + std::int64_t(i + 1);
    }
    return s;
}

LogStore::TParaMark LogStore::ParaMark(std::int64_t para) const {
    auto chunk = std::upper_bound(FChunks.begin(), FChunks.end(), para,
                                  [](std::int64_t p, const TChunk& c) { return p < c.ParaBase; });
    --chunk;
    const std::int64_t rel = para - chunk->ParaBase;
    const std::int64_t mark = LastNotAbove(*FMarks, chunk->FirstMark, MarksEnd(chunk),
                                           [](const TMark& m) { return std::int64_t(m.Para); }, rel);
    return {chunk, mark, rel};
}

std::int64_t LogStore::AbsParaStart(std::int64_t para) const {
    if (para >= FParaTotal - 1) return FSize;
    // A paint asks for the same few paragraphs over and over: those of a stretch scanned
    // lately need no search. A stretch never changes once scanned, since entries come whole.
    for (const TScanned& s : FScanned)
        if (s.Mark >= 0 && para >= s.FirstPara && para < s.FirstPara + s.Paras)
            return s.ParaStarts[std::size_t(para - s.FirstPara)];
    const TParaMark at = ParaMark(para);
    return Scan(at.Chunk, at.Mark).ParaStarts[std::size_t(at.Rel - (*FMarks)[at.Mark].Para)];
}

bool LogStore::StartsEntry(std::int64_t para) const {
    if (para < PrefixLines()) return true;
    const std::int64_t abs = para - PrefixLines() + FKeptPara;
    if (abs >= FParaTotal - 1) return true;
    const TParaMark at = ParaMark(abs);
    const TMark& m = (*FMarks)[at.Mark];
    return m.Para == at.Rel && m.Entry;
}

std::int64_t LogStore::AbsLineStart(std::int64_t line) const {
    if (line >= FLineTotal - 1) return FSize;
    auto chunk = std::upper_bound(FChunks.begin(), FChunks.end(), line,
                                  [](std::int64_t l, const TChunk& c) { return l < c.LineBase; });
    --chunk;
    const std::int64_t rel = line - chunk->LineBase;
    const std::int64_t mark = LastNotAbove(*FMarks, chunk->FirstMark, MarksEnd(chunk),
                                           [](const TMark& m) { return std::int64_t(m.Line); }, rel);
    return Scan(chunk, mark).LineStarts[std::size_t(rel - (*FMarks)[mark].Line)];
}

std::int64_t LogStore::AbsParaOf(std::int64_t absolute) const {
    if (absolute >= FSize) return FParaTotal - 1;
    const auto chunk = ChunkAt(absolute);
    const std::int64_t rel = absolute - chunk->Start;
    const std::int64_t mark = LastNotAbove(*FMarks, chunk->FirstMark, MarksEnd(chunk),
                                           [](const TMark& m) { return std::int64_t(m.Offset); }, rel);
    const TScanned& s = Scan(chunk, mark);
    const std::int64_t index = std::upper_bound(s.ParaStarts.begin(), s.ParaStarts.begin() + s.Paras,
                                                absolute) - s.ParaStarts.begin() - 1;
    return chunk->ParaBase + (*FMarks)[mark].Para + index;
}

const char* LogStore::At(std::int64_t absolute) const {
    const auto it = ChunkAt(absolute);
    return it->Data.get() + (absolute - it->Start);
}

}  // namespace gui_detail
