#include "LogView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <compare>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/LogStore.h"
#include "sysmem/ControlGroups.h"

#include "LogViewAccessible.h"
#include "Text.h"

namespace {

constexpr int kMargin = 2;                      // pixels between the frame and the text
constexpr int kFrameMs = 16;                    // one repaint per display refresh at most
constexpr int kDragScrollMs = 50;
// Layouts kept beyond those on screen; a wrapped line costs some tens of bytes per character.
constexpr qsizetype kCachedCharsBudget = qsizetype(1) << 20;
constexpr std::size_t kCachedLayoutsBudget = 512;
// What a kept layout is taken to cost per character, shaped glyphs and rows included: the
// layouts' share of the log's budget is counted in characters at this rate.
constexpr std::size_t kLayoutBytesPerChar = 64;
// The layouts never get more than this part of the log's budget, the text the rest.
constexpr std::size_t kLayoutShareDivisor = 4;

// The log's share of memory: a quarter of what the process may use, which is the machine's
// memory, or less when an address-space limit or the control group says so. An address-space
// limit counts every mapping, and Qt, its libraries and its threads' reserved stacks and heaps
// take most of a small one before the first line arrives: what counts is what is left.
std::size_t DefaultBudget() {
    std::uint64_t limit = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) limit = std::uint64_t(pages) * std::uint64_t(pageSize);
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        std::uint64_t mapped = 0;
        std::ifstream statm("/proc/self/statm");
        if (statm >> mapped && pageSize > 0) mapped *= std::uint64_t(pageSize);
        limit = std::min<std::uint64_t>(limit, space.rlim_cur > mapped ? space.rlim_cur - mapped : 0);
    }
    limit = std::min(limit, sysmem::ControlGroupMemoryLimit());
    return std::size_t(std::min<std::uint64_t>(limit / 4, SIZE_MAX));
}

int ClampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// A line of the view longer than this is laid out in pieces of at most this many characters,
// each of which starts a row, so that a frame lays out only the pieces it shows however long
// the line and however narrow the view. The pieces follow from the bytes alone, not from the
// width, so a row deep in a line is reached without laying out the rows before it.
constexpr std::int64_t kPieceChars = 2048;
// In a long line, a run without a space longer than this gets pieces of its own, wrapped
// anywhere: in word-boundary mode Qt measures the rest of an unbreakable run again for every
// row it cuts from it, which costs the square of the run at narrow widths.
constexpr std::int64_t kLongRunChars = 128;
constexpr std::size_t kPiecedLinesBudget = 256;

// A piece of a long line: where it starts, from the line's start.
struct Piece {
    std::int64_t start;
    bool breakFree;  // one run without a space, with the spaces after it
};

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Whole words (a run and the spaces after it) up to kPieceChars a piece, a long run on its
// own; a piece is cut inside a run or a row of spaces only where one of them alone is longer
// than a piece.
std::vector<Piece> SplitIntoPieces(std::string_view s) {
    const std::int64_t length = std::int64_t(s.size());
    // Each scan stops at a bound just past what the decision needs, so an unbroken line is
    // read once, not once for every piece cut from it.
    const auto runEnd = [&](std::int64_t i, std::int64_t bound) {
        bound = std::min(bound, length);
        while (i < bound && !IsSpace(s[std::size_t(i)])) ++i;
        return i;
    };
    const auto spacesEnd = [&](std::int64_t i, std::int64_t bound) {
        bound = std::min(bound, length);
        while (i < bound && IsSpace(s[std::size_t(i)])) ++i;
        return i;
    };
    std::vector<Piece> pieces;
    for (std::int64_t pos = 0; pos < length;) {
        const std::int64_t limit = pos + kPieceChars;
        const std::int64_t run = runEnd(pos, limit);
        std::int64_t end;
        if (run - pos > kLongRunChars) {
            pieces.push_back({pos, true});
            end = spacesEnd(run, limit);
        } else {
            pieces.push_back({pos, false});
            end = pos;
            while (end < length) {
                const std::int64_t wordRun = runEnd(end, end + kLongRunChars + 1);
                if (wordRun - end > kLongRunChars) break;
                const std::int64_t wordEnd = spacesEnd(wordRun, limit + 1);
                if (wordEnd > limit) {
                    if (end == pos) end = limit;
                    break;
                }
                end = wordEnd;
            }
        }
        pos = end;
    }
    return pieces;
}

// A row of the view: a line of the view, a piece of it and a row of that piece's layout.
struct RowPos {
    std::int64_t para = 0;
    int piece = 0;
    int row = 0;
    friend bool operator==(const RowPos&, const RowPos&) = default;
    friend auto operator<=>(const RowPos&, const RowPos&) = default;
};

struct PieceKey {
    std::int64_t para;
    int piece;
    friend bool operator==(const PieceKey&, const PieceKey&) = default;
};
struct PieceKeyHash {
    std::size_t operator()(const PieceKey& k) const {
        return std::hash<std::int64_t>()(k.para) ^ (std::size_t(k.piece) * 0x9e3779b97f4a7c15u);
    }
};

}  // namespace

struct LogView::Impl {
    explicit Impl(LogView* view) : q(view) {}

    LogView* q;
    gui_detail::LogStore store;
    qsizetype cachedCharsBudget = kCachedCharsBudget;

    std::int64_t anchor = 0, caret = 0;  // selection is [min, max) of the two
    qreal goalX = -1;                    // kept over a run of vertical moves

    RowPos top;
    std::int64_t ensureTarget = -1;  // a position to bring into view before the next paint
    bool clampPending = false;       // the end may have moved up past the bottom
    qreal hscroll = 0;               // without word wrap only

    struct CachedLayout {
        std::unique_ptr<QTextLayout> layout;
        std::uint64_t used;
        // The last line of the view is the empty one after the final break until an append
        // fills it; its layout is then stale, which a lookup notices so that appends never
        // touch the cache.
        bool wasLast;
    };
    std::unordered_map<PieceKey, CachedLayout, PieceKeyHash> cache;
    std::unordered_map<std::int64_t, std::vector<Piece>> pieces;  // of long lines only
    qsizetype cachedChars = 0;
    std::uint64_t clock = 0;
    int rowHeight = 1;
    qreal layoutWidth = 0;
    qreal tabStop = 80;
    bool wordWrap = true;

    QTimer frameTimer, blinkTimer, dragTimer;
    QElapsedTimer sinceLastPaint;
    bool framePending = false;  // asked for and not yet painted: later appends ride along
    bool caretOn = true;
    bool dragging = false;
    bool wordDrag = false;
    std::int64_t wordAnchorStart = 0, wordAnchorEnd = 0;
    QPoint lastMouse;
    qreal wheelRows = 0;
    bool syncingScrollBar = false;

    QAction* copyAction = nullptr;
    QAction* selectAllAction = nullptr;

    // The budget covers the text and the layouts kept of it.
    void SetBudget(std::size_t bytes) {
        const std::size_t layouts = std::min(bytes / kLayoutShareDivisor,
                                             std::size_t(kCachedCharsBudget) * kLayoutBytesPerChar);
        cachedCharsBudget = qsizetype(layouts / kLayoutBytesPerChar);
        store.SetBudget(bytes - layouts);
        TrimCache();
    }

    // Memory ran out on the way to handling an event: let go of what can be laid out again,
    // and paint again once there may be room.
    void OutOfMemory() {
        cache.clear();
        cachedChars = 0;
        pieces.clear();
        framePending = false;
        ScheduleFrame();
    }

    // The range as UTF-8, made straight from the bytes: a QString of a log near its budget
    // would take twice the text again, and converting it on the clipboard's request once more.
    QByteArray Utf8(std::int64_t from, std::int64_t to) const {
        std::size_t size = 0;
        store.Read(from, to, [&](const char* p, std::size_t n) { size += gui_detail::Utf8Size({p, n}); });
        QByteArray out(qsizetype(size), Qt::Uninitialized);
        char* at = out.data();
        store.Read(from, to, [&](const char* p, std::size_t n) { at = gui_detail::EncodeUtf8Into(at, {p, n}); });
        return out;
    }

    // ---- the text

    std::int64_t ParaCount() const { return store.ParaCount(); }
    std::int64_t ParaStart(std::int64_t p) const { return store.ParaStart(p); }
    std::int64_t ParaNext(std::int64_t p) const { return store.ParaNext(p); }
    std::int64_t ParaEnd(std::int64_t p) const { return store.ParaEnd(p); }
    std::int64_t ParaOf(std::int64_t pos) const { return store.ParaOf(pos); }
    std::int64_t Length() const { return store.Length(); }

    QString Decode(std::int64_t from, std::int64_t to) const {
        QString out(qsizetype(std::max<std::int64_t>(0, to - from)), Qt::Uninitialized);
        QChar* at = out.data();
        store.Read(from, to, [&](const char* p, std::size_t n) {
            gui_detail::DecodeInto(at, std::string_view(p, n));
            at += n;
        });
        return out;
    }

    // ---- pieces: what one layout holds

    // Pieces of a line longer than kPieceChars, from its start; a short line is one piece.
    const std::vector<Piece>* PiecesOf(std::int64_t p) {
        const std::int64_t start = ParaStart(p), end = ParaEnd(p);
        if (end - start <= kPieceChars) return nullptr;
        auto it = pieces.find(p);
        if (it != pieces.end()) return &it->second;
        // Only the last line of the view can change, and it is always empty, so a line that
        // is long is final until dropped entries renumber the lines, which clears this; the
        // index is small and cheap to rebuild, so it is dropped whole.
        if (pieces.size() >= kPiecedLinesBudget) pieces.clear();
        std::vector<Piece> split;
        store.Read(start, end, [&](const char* s, std::size_t n) {
            split = SplitIntoPieces(std::string_view(s, n));  // a line is contiguous
        });
        return &pieces.emplace(p, std::move(split)).first->second;
    }
    int PieceCount(std::int64_t p) {
        const std::vector<Piece>* v = PiecesOf(p);
        return v ? int(v->size()) : 1;
    }
    std::int64_t PieceStart(std::int64_t p, int k) {
        const std::vector<Piece>* v = PiecesOf(p);
        return ParaStart(p) + (v ? (*v)[std::size_t(k)].start : 0);
    }
    std::int64_t PieceEnd(std::int64_t p, int k) {
        const std::vector<Piece>* v = PiecesOf(p);
        if (v && std::size_t(k) + 1 < v->size()) return ParaStart(p) + (*v)[std::size_t(k) + 1].start;
        return ParaEnd(p);
    }
    // The piece that holds a position of line p; where two pieces meet, the later one holds
    // it, as the next row holds the position where a line wraps.
    int PieceOf(std::int64_t p, std::int64_t pos) {
        const std::vector<Piece>* v = PiecesOf(p);
        if (!v) return 0;
        const std::int64_t offset = pos - ParaStart(p);
        const auto it = std::upper_bound(v->begin(), v->end(), offset,
                                         [](std::int64_t o, const Piece& piece) { return o < piece.start; });
        return int(it - v->begin()) - 1;
    }
    bool LastPiece(std::int64_t p, int k) { return k + 1 >= PieceCount(p); }

    // ---- layout

    void ResetMetrics() {
        const QFontMetricsF fm(q->font(), q->viewport());
        rowHeight = std::max(1, int(std::ceil(fm.height())));
        tabStop = 8 * fm.averageCharWidth();
        InvalidateLayouts();
    }
    void InvalidateLayouts() {
        cache.clear();
        cachedChars = 0;
        layoutWidth = std::max<qreal>(1, q->viewport()->width() - 2 * kMargin);
        clampPending = true;
    }

    QTextLayout* LayoutOf(std::int64_t p, int k) {
        const PieceKey key{p, k};
        auto it = cache.find(key);
        if (it != cache.end()) {
            if (!it->second.wasLast || p + 1 == ParaCount()) {
                it->second.used = clock;
                return it->second.layout.get();
            }
            cachedChars -= it->second.layout->text().size();
            cache.erase(it);
        }
        const std::vector<Piece>* v = PiecesOf(p);
        const bool breakFree = v && (*v)[std::size_t(k)].breakFree;
        auto layout = std::make_unique<QTextLayout>(Decode(PieceStart(p, k), PieceEnd(p, k)),
                                                    q->font(), q->viewport());
        QTextOption option;
        // A piece without a space wraps anywhere, which is what the word-boundary mode comes
        // to there, without its measuring the rest of the run again for every row.
        option.setWrapMode(!wordWrap   ? QTextOption::NoWrap
                           : breakFree ? QTextOption::WrapAnywhere
                                       : QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTabStopDistance(tabStop);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);  // keep the shaped glyphs: a paint must not re-shape
        layout->beginLayout();
        for (int row = 0;; ++row) {
            QTextLine line = layout->createLine();
            if (!line.isValid()) break;
            line.setLineWidth(layoutWidth);
            // Rows are uniform, so the view can count them without looking at their heights.
            line.setPosition(QPointF(0, qreal(row) * rowHeight));
        }
        layout->endLayout();
        cachedChars += layout->text().size();
        QTextLayout* raw = layout.get();
        cache.emplace(key, CachedLayout{std::move(layout), clock, p + 1 == ParaCount()});
        return raw;
    }
    QTextLayout* LayoutOf(RowPos r) { return LayoutOf(r.para, r.piece); }
    int Rows(std::int64_t p, int k) { return std::max(1, LayoutOf(p, k)->lineCount()); }

    // Drops the least recently used layouts beyond the budget, never one used this frame.
    void TrimCache() {
        if (cachedChars <= cachedCharsBudget && cache.size() <= kCachedLayoutsBudget) return;
        std::vector<std::pair<std::uint64_t, PieceKey>> byAge;
        byAge.reserve(cache.size());
        for (const auto& [key, entry] : cache) byAge.emplace_back(entry.used, key);
        std::sort(byAge.begin(), byAge.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [used, key] : byAge) {
            if (used == clock) break;
            if (cachedChars <= cachedCharsBudget / 2 && cache.size() <= kCachedLayoutsBudget / 2)
                break;
            auto it = cache.find(key);
            cachedChars -= it->second.layout->text().size();
            cache.erase(it);
        }
    }

    // ---- rows

    // Row 0 of the next piece or line; false at the end of the text.
    bool NextPiece(RowPos& r) {
        if (!LastPiece(r.para, r.piece)) {
            r = RowPos{r.para, r.piece + 1, 0};
            return true;
        }
        if (r.para + 1 >= ParaCount()) return false;
        r = RowPos{r.para + 1, 0, 0};
        return true;
    }
    RowPos Advance(RowPos r, std::int64_t n) {
        while (n > 0) {
            const int rows = Rows(r.para, r.piece);
            const std::int64_t left = rows - 1 - r.row;
            if (n <= left) {
                r.row += int(n);
                return r;
            }
            RowPos next = r;
            if (!NextPiece(next)) {
                r.row = rows - 1;
                return r;
            }
            n -= left + 1;
            r = next;
        }
        return r;
    }
    RowPos Retreat(RowPos r, std::int64_t n) {
        while (n > 0) {
            if (n <= r.row) {
                r.row -= int(n);
                return r;
            }
            if (r.para == 0 && r.piece == 0) return RowPos{};
            n -= r.row + 1;
            if (r.piece > 0) {
                --r.piece;
            } else {
                --r.para;
                r.piece = PieceCount(r.para) - 1;
            }
            r.row = Rows(r.para, r.piece) - 1;
        }
        return r;
    }
    RowPos LastRow() {
        const std::int64_t p = ParaCount() - 1;
        const int k = PieceCount(p) - 1;
        return RowPos{p, k, Rows(p, k) - 1};
    }
    int FullRows() const { return std::max(1, q->viewport()->height() / rowHeight); }
    RowPos EndTop() { return Retreat(LastRow(), FullRows() - 1); }

    RowPos RowOf(std::int64_t pos) {
        const std::int64_t p = ParaOf(pos);
        const std::int64_t at = std::min(pos, ParaEnd(p));
        const int k = PieceOf(p, at);
        const QTextLine line = LayoutOf(p, k)->lineForTextPosition(int(at - PieceStart(p, k)));
        return RowPos{p, k, line.isValid() ? line.lineNumber() : Rows(p, k) - 1};
    }
    // The row's text positions [start, end); the last row of a line ends after its break.
    std::pair<std::int64_t, std::int64_t> RowSpan(RowPos r) {
        QTextLayout* layout = LayoutOf(r);
        const std::int64_t start = PieceStart(r.para, r.piece);
        const std::int64_t end = LastPiece(r.para, r.piece) ? ParaNext(r.para)
                                                            : PieceEnd(r.para, r.piece);
        if (layout->lineCount() == 0) return {start, end};
        const QTextLine line = layout->lineAt(r.row);
        const std::int64_t from = start + line.textStart();
        if (r.row + 1 >= layout->lineCount()) return {from, end};
        return {from, start + line.textStart() + line.textLength()};
    }
    // Rows from a to b, or more than limit when b is further than that.
    std::int64_t RowsBetween(RowPos a, RowPos b, std::int64_t limit) {
        if (a.para == b.para && a.piece == b.piece) return b.row - a.row;
        std::int64_t n = Rows(a.para, a.piece) - a.row;
        RowPos u = a;
        while (NextPiece(u) && RowPos{u.para, u.piece, 0} < RowPos{b.para, b.piece, 0}) {
            if (n > limit) return n;
            n += Rows(u.para, u.piece);
        }
        return n + b.row;
    }

    // Brings what is pending into view; called before anything that needs the view's rows.
    void ResolveView() {
        ++clock;
        if (top.para >= ParaCount()) top = RowPos{ParaCount() - 1, 0, 0};
        top.piece = std::min(top.piece, PieceCount(top.para) - 1);
        top.row = std::min(top.row, Rows(top.para, top.piece) - 1);
        if (clampPending) {
            clampPending = false;
            const RowPos endTop = EndTop();
            if (endTop < top) top = endTop;
        }
        if (ensureTarget >= 0) {
            const std::int64_t target = std::min(ensureTarget, Length());
            ensureTarget = -1;
            const RowPos row = RowOf(target);
            const int full = FullRows();
            // Every line has a row at least, so a target that many lines down is out of view
            // without laying out the lines in between.
            if (row < top) {
                top = row;
            } else if (row.para - top.para >= full || RowsBetween(top, row, full) >= full) {
                top = Retreat(row, full - 1);
            }
            if (!wordWrap) {
                const std::int64_t p = row.para;
                const int index = int(std::min(target, ParaEnd(p)) - PieceStart(p, row.piece));
                const qreal x = LayoutOf(row)->lineAt(row.row).cursorToX(index);
                const qreal width = q->viewport()->width() - 2 * kMargin;
                if (x < hscroll) hscroll = x;
                else if (x > hscroll + width - 1) hscroll = x - width + 1;
            }
        }
    }

    void ScrollRows(std::int64_t n) {
        ResolveView();
        if (n > 0) {
            top = std::min(Advance(top, n), std::max(top, EndTop()));
        } else if (n < 0) {
            top = Retreat(top, -n);
        }
        q->viewport()->update();
    }

    // The text position under a point of the viewport; rows above or below the view count on.
    std::int64_t PositionAt(QPointF point, QTextLine::CursorPosition mode =
                                               QTextLine::CursorBetweenCharacters) {
        ResolveView();
        const std::int64_t rowIndex = std::int64_t(std::floor(point.y() / rowHeight));
        const RowPos r = rowIndex >= 0 ? Advance(top, rowIndex) : Retreat(top, -rowIndex);
        const QTextLine line = LayoutOf(r)->lineAt(r.row);
        int index = 0;
        if (line.isValid()) index = line.xToCursor(point.x() - kMargin + hscroll, mode);
        return PieceStart(r.para, r.piece) + index;
    }

    // ---- caret and selection

    std::int64_t SelStart() const { return std::min(anchor, caret); }
    std::int64_t SelEnd() const { return std::max(anchor, caret); }

    void SetSelection(std::int64_t newAnchor, std::int64_t newCaret, bool keepGoalX = false) {
        newAnchor = std::clamp<std::int64_t>(newAnchor, 0, Length());
        newCaret = std::clamp<std::int64_t>(newCaret, 0, Length());
        const bool selectionChanged = newAnchor != anchor || newCaret != caret;
        const bool caretMoved = newCaret != caret;
        anchor = newAnchor;
        caret = newCaret;
        if (!keepGoalX) goalX = -1;
        ensureTarget = caret;
        RestartBlink();
        copyAction->setEnabled(anchor != caret);
        if (QAccessible::isActive()) {
            if (caretMoved) {
                QAccessibleTextCursorEvent event(q, ClampToInt(caret));
                QAccessible::updateAccessibility(&event);
            }
            if (selectionChanged) {
                QAccessibleTextSelectionEvent event(q, ClampToInt(SelStart()),
                                                    ClampToInt(SelEnd()));
                QAccessible::updateAccessibility(&event);
            }
        }
    }
    void MoveCaret(std::int64_t pos, bool extend, bool keepGoalX = false) {
        SetSelection(extend ? anchor : pos, pos, keepGoalX);
        q->viewport()->update();
    }

    void RestartBlink() {
        caretOn = true;
        if (q->hasFocus()) {
            const int flash = QGuiApplication::styleHints()->cursorFlashTime();
            if (flash > 0) blinkTimer.start(flash / 2);
            else blinkTimer.stop();
        }
    }

    // Word boundaries and cursor stops come from the characters around a position rather than
    // from a row's layout: a window of the line, grown until the answer lies far enough inside
    // it that the window's edges cannot have changed it, so that a word is found whole however
    // many pieces it spans. A word's rules look a few characters either side.
    static constexpr std::int64_t kWindowChars = 256, kEdgeChars = 4;

    // Word boundaries around a position of a line, within that line.
    std::pair<std::int64_t, std::int64_t> WordAt(std::int64_t pos) const {
        const std::int64_t p = ParaOf(pos);
        const std::int64_t start = ParaStart(p), end = ParaEnd(p);
        if (end == start) return {pos, pos};
        if (pos >= end) return {end, ParaNext(p)};
        for (std::int64_t reach = kWindowChars;; reach *= 4) {
            const std::int64_t from = std::max(start, pos - reach), to = std::min(end, pos + reach);
            const QString text = Decode(from, to);
            const int index = int(pos - from);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
            finder.setPosition(index);
            int lo = index;
            if (!finder.isAtBoundary()) lo = std::max(0, int(finder.toPreviousBoundary()));
            finder.setPosition(index);
            int hi = int(finder.toNextBoundary());
            if (hi < 0) hi = int(text.size());
            if ((from == start || lo >= kEdgeChars) && (to == end || hi <= text.size() - kEdgeChars))
                return {from + lo, from + hi};
        }
    }

    std::int64_t StepLeft(std::int64_t pos, QTextLayout::CursorMode mode) const {
        const std::int64_t p = ParaOf(pos);
        const std::int64_t start = ParaStart(p);
        pos = std::min(pos, ParaEnd(p));
        if (pos == start) return p > 0 ? ParaEnd(p - 1) : 0;
        for (std::int64_t reach = kWindowChars;; reach *= 4) {
            const std::int64_t from = std::max(start, pos - reach);
            QTextLayout window(Decode(from, std::min(ParaEnd(p), pos + kEdgeChars)));
            const std::int64_t stop = from + window.previousCursorPosition(int(pos - from), mode);
            if (from == start || stop >= from + kEdgeChars) return stop;
        }
    }
    std::int64_t StepRight(std::int64_t pos, QTextLayout::CursorMode mode) const {
        const std::int64_t p = ParaOf(pos);
        const std::int64_t start = ParaStart(p), end = ParaEnd(p);
        if (pos >= end) return p + 1 < ParaCount() ? ParaStart(p + 1) : Length();
        for (std::int64_t reach = kWindowChars;; reach *= 4) {
            const std::int64_t from = std::max(start, pos - kEdgeChars), to = std::min(end, pos + reach);
            QTextLayout window(Decode(from, to));
            const std::int64_t stop = from + window.nextCursorPosition(int(pos - from), mode);
            if (to == end || stop <= to - kEdgeChars) return stop;
        }
    }
    qreal CaretX() {
        const RowPos r = RowOf(caret);
        const int index = int(std::min(caret, ParaEnd(r.para)) - PieceStart(r.para, r.piece));
        return LayoutOf(r)->lineAt(r.row).cursorToX(index);
    }
    std::int64_t PositionInRow(RowPos r, qreal x) {
        const QTextLine line = LayoutOf(r)->lineAt(r.row);
        return PieceStart(r.para, r.piece) + (line.isValid() ? line.xToCursor(x) : 0);
    }
    // Vertical moves keep the column the run of moves started in.
    void MoveRows(std::int64_t n, bool extend) {
        ResolveView();
        if (goalX < 0) goalX = CaretX();
        const RowPos from = RowOf(caret);
        const RowPos to = n > 0 ? Advance(from, n) : Retreat(from, -n);
        if (to == from) return;
        MoveCaret(PositionInRow(to, goalX), extend, true);
    }
    std::int64_t RowHome() {
        ResolveView();
        return RowSpan(RowOf(caret)).first;
    }
    std::int64_t RowEnd() {
        ResolveView();
        const RowPos r = RowOf(caret);
        QTextLayout* layout = LayoutOf(r);
        const std::int64_t start = PieceStart(r.para, r.piece);
        if (r.row + 1 >= layout->lineCount() && LastPiece(r.para, r.piece)) return ParaEnd(r.para);
        const QTextLine line = layout->lineAt(r.row);
        // The end of a wrapped row, or of a piece, is the next row's start; stop before its
        // trailing space so the caret stays on this row.
        int end = line.textStart() + line.textLength();
        if (end > line.textStart() && layout->text().at(end - 1).isSpace()) --end;
        return start + end;
    }

    // Dropped entries moved every position and line of the view by the same amounts.
    void ApplyTrim(const gui_detail::LogStore::TTrim& trim) {
        auto moved = [&](std::int64_t pos) {
            return pos < trim.Removed ? 0 : pos - trim.Removed + trim.Inserted;
        };
        anchor = moved(anchor);
        caret = moved(caret);
        if (ensureTarget >= 0) ensureTarget = moved(ensureTarget);
        wordAnchorStart = moved(wordAnchorStart);
        wordAnchorEnd = moved(wordAnchorEnd);
        top = top.para < trim.RemovedParas
                  ? RowPos{}
                  : RowPos{top.para - trim.RemovedParas + trim.InsertedParas, top.piece, top.row};
        InvalidateLayouts();  // they are kept by line number
        pieces.clear();       // and so are the pieces
        copyAction->setEnabled(anchor != caret);
        if (QAccessible::isActive()) {
            // FIXME: tell screen readers what text went, without decoding all of it.
            QAccessibleTextCursorEvent event(q, ClampToInt(caret));
            QAccessible::updateAccessibility(&event);
        }
    }

    void ScheduleFrame() {
        if (frameTimer.isActive() || framePending) return;
        const qint64 since = sinceLastPaint.isValid() ? sinceLastPaint.elapsed() : kFrameMs;
        frameTimer.start(int(std::max<qint64>(0, kFrameMs - since)));
    }
};

// ---- the widget

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>(this)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LogViewAccessible::Factory);
        return true;
    }();
    (void)factoryInstalled;

    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);

    d->frameTimer.setSingleShot(true);
    d->frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->frameTimer, &QTimer::timeout, this, [this] {
        d->framePending = true;
        viewport()->update();
    });
    connect(&d->blinkTimer, &QTimer::timeout, this, [this] {
        d->caretOn = !d->caretOn;
        viewport()->update();
    });
    connect(&d->dragTimer, &QTimer::timeout, this, [this] {
        const int y = d->lastMouse.y();
        const int h = viewport()->height();
        if (y >= 0 && y < h) return;
        try {
            d->ScrollRows(y < 0 ? -1 - (-y) / d->rowHeight : 1 + (y - h) / d->rowHeight);
            const QPointF clamped(d->lastMouse.x(), y < 0 ? 0.0 : qreal(h - 1));
            d->MoveCaret(d->PositionAt(clamped), true);
        } catch (const std::bad_alloc&) {
            d->OutOfMemory();
        }
    });

    d->copyAction = new QAction(QStringLiteral("&Копировать"), this);
    d->copyAction->setEnabled(false);
    connect(d->copyAction, &QAction::triggered, this, [this] { Copy(); });
    d->selectAllAction = new QAction(QStringLiteral("Выделить &все"), this);
    connect(d->selectAllAction, &QAction::triggered, this, [this] { SelectAll(); });

    d->ResetMetrics();
    d->SetBudget(DefaultBudget());
}

LogView::~LogView() = default;

void LogView::AppendLine(std::string_view entry) {
    const std::int64_t lengthBefore = d->Length();
    // The store never throws; it makes room by dropping its oldest entries.
    const gui_detail::LogStore::TTrim trim = d->store.Append(entry);
    if (trim) d->ApplyTrim(trim);
    if (QAccessible::isActive()) {
        const std::int64_t base = lengthBefore - trim.Removed + trim.Inserted;
        try {
            QAccessibleTextInsertEvent event(this, ClampToInt(base), d->Decode(base, d->Length()));
            QAccessible::updateAccessibility(&event);
        } catch (const std::bad_alloc&) {
            // Screen readers miss this entry's text; the log itself has it.
        }
    }
    d->ScheduleFrame();
}

void LogView::SetMemoryBudget(std::size_t bytes) { d->SetBudget(bytes); }

std::int64_t LogView::TextLength() const { return d->Length(); }

std::int64_t LogView::LineCount() const { return d->store.LineCount(); }
std::string LogView::Line(std::int64_t index) const { return d->store.Line(index); }
std::string LogView::Text() const { return d->store.Text(); }

std::int64_t LogView::CaretPosition() const { return d->caret; }
std::int64_t LogView::SelectionStart() const { return d->SelStart(); }
std::int64_t LogView::SelectionLength() const { return d->SelEnd() - d->SelStart(); }

void LogView::SetCaretPosition(std::int64_t position) {
    d->SetSelection(position, position);
    d->ScheduleFrame();
}

void LogView::SelectAll() {
    d->SetSelection(0, d->Length());
    d->ensureTarget = -1;  // selecting everything leaves the view where it is
    viewport()->update();
}

QString LogView::SelectedText() const { return d->Decode(d->SelStart(), d->SelEnd()); }

namespace {

// Offered as UTF-8 bytes, which the X clipboard hands out as they are; a text set as a QString
// would be converted for each request, inside Qt's event handling, where a failure aborts.
void PutOnClipboard(QByteArray utf8, QClipboard::Mode mode) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("text/plain"), utf8);
    QGuiApplication::clipboard()->setMimeData(data.release(), mode);
}

}  // namespace

void LogView::Copy() const {
    if (d->anchor == d->caret) return;
    try {
        PutOnClipboard(d->Utf8(d->SelStart(), d->SelEnd()), QClipboard::Clipboard);
    } catch (const std::bad_alloc&) {
        // Too large to copy in the memory left: the clipboard keeps what it had.
    }
}

void LogView::SetWordWrap(bool on) {
    if (d->wordWrap == on) return;
    d->wordWrap = on;
    d->hscroll = 0;
    d->InvalidateLayouts();
    d->ensureTarget = d->caret;
    viewport()->update();
}

bool LogView::WordWrap() const { return d->wordWrap; }

QString LogView::TextRange(std::int64_t from, std::int64_t to) const {
    from = std::clamp<std::int64_t>(from, 0, d->Length());
    return d->Decode(from, std::clamp<std::int64_t>(to, from, d->Length()));
}

void LogView::SetSelection(std::int64_t anchor, std::int64_t caret) {
    d->SetSelection(anchor, caret);
    viewport()->update();
}

LogView::Span LogView::WordAt(std::int64_t position) const {
    return d->WordAt(std::clamp<std::int64_t>(position, 0, d->Length()));
}

LogView::Span LogView::SentenceAt(std::int64_t position) const {
    const std::int64_t pos = std::clamp<std::int64_t>(position, 0, d->Length());
    const std::int64_t p = d->ParaOf(pos);
    const std::int64_t start = d->ParaStart(p), end = d->ParaEnd(p);
    if (pos >= end) return {end, d->ParaNext(p)};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, d->Decode(start, end));
    const int index = int(pos - start);
    finder.setPosition(index);
    const int from = finder.isAtBoundary() ? index : std::max(0, int(finder.toPreviousBoundary()));
    finder.setPosition(index);
    int to = int(finder.toNextBoundary());
    if (to < 0) to = int(end - start);
    return {start + from, start + to};
}

LogView::Span LogView::RowAt(std::int64_t position) const {
    return d->RowSpan(d->RowOf(std::clamp<std::int64_t>(position, 0, d->Length())));
}

LogView::Span LogView::ParagraphAt(std::int64_t position) const {
    const std::int64_t p = d->ParaOf(std::clamp<std::int64_t>(position, 0, d->Length()));
    return {d->ParaStart(p), d->ParaNext(p)};
}

QRect LogView::CharacterRect(std::int64_t position) const {
    const std::int64_t pos = std::clamp<std::int64_t>(position, 0, d->Length());
    d->ResolveView();
    const RowPos r = d->RowOf(pos);
    const std::int64_t rowsDown = r < d->top ? -1 : d->RowsBetween(d->top, r, d->FullRows() + 1);
    if (rowsDown < 0 || rowsDown > d->FullRows()) return QRect();
    const QTextLine line = d->LayoutOf(r)->lineAt(r.row);
    const int index = int(std::min(pos, d->ParaEnd(r.para)) - d->PieceStart(r.para, r.piece));
    const qreal x = line.cursorToX(index);
    const qreal x2 = index < line.textStart() + line.textLength() ? line.cursorToX(index + 1)
                                                                  : x + 1;
    const QRectF local(kMargin + x - d->hscroll, qreal(rowsDown) * d->rowHeight,
                       std::max<qreal>(1, x2 - x), d->rowHeight);
    return local.toAlignedRect();
}

std::int64_t LogView::CharacterAt(QPoint point) const {
    return d->PositionAt(point, QTextLine::CursorOnCharacter);
}

void LogView::ScrollTo(std::int64_t position) {
    d->ensureTarget = std::clamp<std::int64_t>(position, 0, d->Length());
    viewport()->update();
}

std::vector<LogView::Span> LogView::VisibleRows() const {
    d->ResolveView();
    std::vector<Span> rows;
    RowPos r = d->top;
    for (int y = 0; y < viewport()->height(); y += d->rowHeight) {
        rows.push_back(d->RowSpan(r));
        const RowPos next = d->Advance(r, 1);
        if (next == r) break;
        r = next;
    }
    return rows;
}

std::size_t LogView::StoredBytes() const {
    return d->store.AllocatedBytes();
}

std::size_t LogView::LayoutsCached() const { return d->cache.size(); }

std::size_t LogView::CharsLaidOut() const { return std::size_t(d->cachedChars); }

bool LogView::CaretBlinking() const { return d->blinkTimer.isActive(); }

void LogView::paintEvent(QPaintEvent* event) {
    d->sinceLastPaint.start();
    d->framePending = false;
    d->ResolveView();
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QRectF clip = event->rect();
    const std::int64_t selFrom = d->SelStart(), selTo = d->SelEnd();
    RowPos caretRow{-1, 0, 0};
    if (hasFocus() && d->caretOn) {
        caretRow.para = d->ParaOf(d->caret);
        caretRow.piece = d->PieceOf(caretRow.para, std::min(d->caret, d->ParaEnd(caretRow.para)));
    }
    const int height = viewport()->height();
    qreal y = 0;
    for (RowPos r = d->top; y < height;) {
        QTextLayout* layout = d->LayoutOf(r);
        const std::int64_t start = d->PieceStart(r.para, r.piece), end = d->PieceEnd(r.para, r.piece);
        const QPointF origin(kMargin - d->hscroll, y - qreal(r.row) * d->rowHeight);
        QList<QTextLayout::FormatRange> selections;
        if (selFrom < end && selTo > start) {
            QTextLayout::FormatRange range;
            range.start = int(std::max(selFrom, start) - start);
            range.length = int(std::min(selTo, end) - start) - range.start;
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selections.append(range);
        }
        layout->draw(&painter, origin, selections, clip);
        if (r.para == caretRow.para && r.piece == caretRow.piece)
            layout->drawCursor(&painter, origin, int(std::min(d->caret, end) - start), 1);
        y += qreal(d->Rows(r.para, r.piece) - r.row) * d->rowHeight;
        if (!d->NextPiece(r)) break;
    }
    d->TrimCache();
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
        QScrollBar* bar = verticalScrollBar();
        d->syncingScrollBar = true;
        bar->setRange(0, ClampToInt(d->ParaCount() - 1));
        bar->setPageStep(d->FullRows());
        bar->setValue(ClampToInt(d->top.para));
        d->syncingScrollBar = false;
    }
}

void LogView::scrollContentsBy(int, int) {
    if (d->syncingScrollBar) return;
    d->ResolveView();
    d->top = RowPos{std::clamp<std::int64_t>(verticalScrollBar()->value(), 0, d->ParaCount() - 1), 0, 0};
    d->clampPending = true;
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A log that shows its end keeps showing it as the window changes size.
    d->ResolveView();
    const RowPos caretRow = d->RowOf(d->caret);
    const bool caretInView = !(caretRow < d->top) &&
        caretRow.para - d->top.para <= d->FullRows() &&
        d->RowsBetween(d->top, caretRow, d->FullRows()) <= d->FullRows();
    const qreal width = std::max<qreal>(1, viewport()->width() - 2 * kMargin);
    if (width != d->layoutWidth) d->InvalidateLayouts();
    d->clampPending = true;
    if (caretInView) d->ensureTarget = d->caret;
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {  // Ctrl+C and Ctrl+Insert
        Copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Left:
        d->MoveCaret(d->StepLeft(d->caret, ctrl ? QTextLayout::SkipWords
                                                : QTextLayout::SkipCharacters), shift);
        return;
    case Qt::Key_Right:
        d->MoveCaret(d->StepRight(d->caret, ctrl ? QTextLayout::SkipWords
                                                 : QTextLayout::SkipCharacters), shift);
        return;
    case Qt::Key_Up:
        if (ctrl) d->ScrollRows(-1); else d->MoveRows(-1, shift);
        return;
    case Qt::Key_Down:
        if (ctrl) d->ScrollRows(1); else d->MoveRows(1, shift);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const std::int64_t page = std::max(1, d->FullRows() - 1);
        const std::int64_t n = event->key() == Qt::Key_PageUp ? -page : page;
        d->ResolveView();
        if (d->goalX < 0) d->goalX = d->CaretX();
        // The view moves by a page and the caret with it, as far as the text goes.
        d->ScrollRows(n);
        const RowPos from = d->RowOf(d->caret);
        d->MoveCaret(d->PositionInRow(n > 0 ? d->Advance(from, n) : d->Retreat(from, -n),
                                      d->goalX), shift, true);
        return;
    }
    case Qt::Key_Home:
        d->MoveCaret(ctrl ? 0 : d->RowHome(), shift);
        return;
    case Qt::Key_End:
        d->MoveCaret(ctrl ? d->Length() : d->RowEnd(), shift);
        return;
    default:
        break;
    }
    // Read-only: typing changes nothing, and the keys stop here as in an edit control.
    if (!event->text().isEmpty() && !ctrl && event->key() != Qt::Key_Escape &&
        event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const std::int64_t pos = d->PositionAt(event->position());
    d->dragging = true;
    d->wordDrag = false;
    d->lastMouse = event->position().toPoint();
    d->MoveCaret(pos, event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!d->dragging || !(event->buttons() & Qt::LeftButton)) return;
    d->lastMouse = event->position().toPoint();
    const int y = d->lastMouse.y();
    if (y < 0 || y >= viewport()->height()) {
        if (!d->dragTimer.isActive()) d->dragTimer.start(kDragScrollMs);
    } else {
        d->dragTimer.stop();
    }
    const std::int64_t pos = d->PositionAt(event->position());
    if (d->wordDrag) {
        const auto [from, to] = d->WordAt(pos);
        if (pos < d->wordAnchorStart) d->SetSelection(d->wordAnchorEnd, from);
        else d->SetSelection(d->wordAnchorStart, std::max(to, d->wordAnchorEnd));
        viewport()->update();
    } else {
        d->MoveCaret(pos, true);
    }
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    d->dragging = false;
    d->dragTimer.stop();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (d->anchor != d->caret && clipboard->supportsSelection()) {
        try {
            PutOnClipboard(d->Utf8(d->SelStart(), d->SelEnd()), QClipboard::Selection);
        } catch (const std::bad_alloc&) {
        }
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto [from, to] =
        d->WordAt(d->PositionAt(event->position(), QTextLine::CursorOnCharacter));
    d->wordAnchorStart = from;
    d->wordAnchorEnd = to;
    d->dragging = true;
    d->wordDrag = true;
    d->SetSelection(from, to);
    viewport()->update();
}

void LogView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const bool horizontal = std::abs(angle.x()) > std::abs(angle.y()) ||
                            (event->modifiers() & Qt::ShiftModifier);
    if (horizontal) {
        if (!d->wordWrap) {
            const int delta = angle.x() != 0 ? angle.x() : angle.y();
            d->hscroll = std::max<qreal>(0, d->hscroll - delta / 120.0 * 3 * d->rowHeight);
            viewport()->update();
        }
        event->accept();
        return;
    }
    if (!pixels.isNull()) d->wheelRows -= qreal(pixels.y()) / d->rowHeight;
    else d->wheelRows -= angle.y() / 120.0 * QApplication::wheelScrollLines();
    const std::int64_t rows = std::int64_t(d->wheelRows);
    d->wheelRows -= qreal(rows);
    if (rows != 0) d->ScrollRows(rows);
    event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    d->copyAction->setEnabled(d->anchor != d->caret);
    d->selectAllAction->setEnabled(d->Length() > 0);
    QMenu menu(this);
    menu.addAction(d->copyAction);
    menu.addSeparator();
    menu.addAction(d->selectAllAction);
    menu.exec(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    d->RestartBlink();
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    d->blinkTimer.stop();
    viewport()->update();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        d->ResetMetrics();
        d->ensureTarget = d->caret;
        viewport()->update();
    }
}

bool LogView::event(QEvent* event) {
    // Take the keys this view handles before any window shortcut does.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    // Laying out allocates outside the store's care. Out of memory, an exception that left
    // here would end the program in Qt's event loop; the layouts go instead.
    try {
        return QAbstractScrollArea::event(event);
    } catch (const std::bad_alloc&) {
        d->OutOfMemory();
        return true;
    }
}

bool LogView::viewportEvent(QEvent* event) {
    try {
        return QAbstractScrollArea::viewportEvent(event);
    } catch (const std::bad_alloc&) {
        d->OutOfMemory();
        return true;
    }
}
