// The log view under a flood: UI-thread cost per appended line at a thousand and at a million
// lines, memory at a million lines against the text's own size, a 65,507-byte line, and the
// repaint rate. A read-only, word-wrapped QPlainTextEdit is measured in the same run as the
// baseline a plain text widget gives. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWindow>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_table.h"
#include "bench_window.h"
#include "gui/LogView.h"
#include "logview_probe.h"
#include "rtl/Cp1251.h"

namespace {

using bench::Median;
using bench::Print;
using bench::Row;

// The memo's designed size, and a frame's worth of lines at the flood rate the program aims at
// (20,000 lines a second, 60 frames a second).
constexpr int kWidth = 673, kHeight = 289;
constexpr int kLinesPerFrame = 20000 / 60;
constexpr int kRounds = 7, kLinesPerRound = 3000;
constexpr std::int64_t kMillion = 1000000;
constexpr std::size_t kLineBytes = 80;
constexpr std::size_t kBigLine = 65507;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Pages the kernel had to supply since the start: a first touch of memory never written, or of
// memory given back to the kernel, costs one each.
double MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

std::size_t ResidentBytes() {
    malloc_trim(0);  // count only what is held, not what the allocator keeps in reserve
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// Log lines as the receive thread builds them, exactly kLineBytes long, varied so that no
// cache of shaped text gets them for free.
std::vector<std::string> MakeLines() {
    const std::string head = "Сообщение с адреса 127.0.0.1:40000: "_ansi;
    const std::string words[] = {"привет"_ansi, "как"_ansi, "дела"_ansi, "hello"_ansi,
                                 "test"_ansi,   "данные"_ansi, "UDP"_ansi, "чат"_ansi};
    std::vector<std::string> lines;
    for (int i = 0; i < 1024; ++i) {
        std::string line = head + std::to_string(i) + ' ';
        for (int w = i; line.size() < kLineBytes; w = w * 7 + 3) line += words[w % 8] + ' ';
        line.resize(kLineBytes);
        lines.push_back(line);
    }
    return lines;
}

std::string MakeBigLine() {
    const std::string word = "сообщение "_ansi;
    std::string line;
    while (line.size() < kBigLine) line += word;
    line.resize(kBigLine);
    return line;
}

void AddMessage(LogView& view, const std::string& line) {
    view.AppendLine(line);
    view.SetCaretPosition(view.GetTextLen());
}

// One display frame: the paint the frame timer would ask for, and whatever else is pending.
void Frame(QWidget* viewport) {
    viewport->repaint();
    QCoreApplication::processEvents();
}

// Microseconds of UI-thread time per line: the append, the caret move to the end, and a paint
// every kLinesPerFrame lines.
template <class Append>
double PerLineMicros(QWidget* viewport, const std::vector<std::string>& lines, Append append,
                     int rounds = kRounds, int perRound = kLinesPerRound) {
    std::vector<double> samples;
    std::size_t next = 0;
    for (int r = 0; r < rounds; ++r) {
        Frame(viewport);
        const auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) {
            append(lines[next++ % lines.size()]);
            if ((i + 1) % kLinesPerFrame == 0) Frame(viewport);
        }
        samples.push_back(Seconds(start) * 1e6 / perRound);
    }
    return Median(samples);
}

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* target) { target->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Show(QWidget& widget) { bench::ShowExposed(widget, kWidth, kHeight); }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPixelSize(11);  // the form's 8-point font at 96 dpi
    QApplication::setFont(font);
    const auto runStart = Clock::now();
    const std::vector<std::string> lines = MakeLines();
    std::vector<Row> rows;

    // Memory first, in a process that has not yet freed anything for it to reuse.
    double logRssPerLine = 0, logStoredPerLine = 0;
    {
        const std::size_t before = ResidentBytes();
        LogView view;
        for (std::int64_t i = 0; i < kMillion; ++i)
            view.AppendLine(lines[std::size_t(i) % lines.size()]);
        const double rss = double(ResidentBytes() - before);
        const double stored = double(LogViewProbe::StoredBytes(view));
        const double text = double(kMillion) * kLineBytes;
        const double budget = 1.25 * text + 32.0 * double(kMillion);
        rows.push_back({"memory at 1M lines: RSS growth", rss / 1e6, "MB", budget / 1e6,
                        "goal 1.25 x text + 32 B/line"});
        rows.push_back({"memory at 1M lines: the view's own count", stored / 1e6, "MB",
                        budget / 1e6, "goal 1.25 x text + 32 B/line"});
        rows.push_back({"  text of those lines", text / 1e6, "MB", text / 1e6, "itself"});
        logRssPerLine = rss / double(kMillion);
        logStoredPerLine = stored / double(kMillion);
        std::printf("memory: %.1f B/line resident, %.1f B/line counted, %zu B of text per line\n",
                    logRssPerLine, logStoredPerLine, kLineBytes);
    }

    // Entries of line breaks only, the costliest bytes for a line index: RSS growth and the
    // view's own count against the same budget, per entry of the largest datagram.
    for (const char* breaks : {"\r\n", "\n"}) {
        constexpr int kEntries = 400;  // 26 MB of text
        std::string entry;
        while (entry.size() < kBigLine) entry += breaks;
        entry.resize(kBigLine);
        const std::size_t before = ResidentBytes();
        LogView view;
        for (int i = 0; i < kEntries; ++i) view.AppendLine(entry);
        const double rss = double(ResidentBytes() - before);
        const double stored = double(LogViewProbe::StoredBytes(view));
        const double text = double(view.GetTextLen());
        const double budget = 1.25 * text + 32.0 * kEntries;
        const std::string kind = breaks[0] == '\r' ? "CR LF" : "LF";
        std::printf("memory, %s-only 65,507-byte entries: %.1f MB of text, %.1f MB resident "
                    "before, %.1f MB after, %.1f MB counted\n",
                    kind.c_str(), text / 1e6, double(before) / 1e6,
                    double(before + std::size_t(rss)) / 1e6, stored / 1e6);
        rows.push_back({"memory, " + kind + "-only 64 KB entries: RSS growth", rss / 1e6, "MB",
                        budget / 1e6, "goal 1.25 x text + 32 B/entry"});
        rows.push_back({"  the view's own count", stored / 1e6, "MB", budget / 1e6,
                        "goal 1.25 x text + 32 B/entry"});
    }

    // A flood past the memory budget: what an append costs while the oldest entries go a chunk
    // at a time, against appends below the budget, and what the log holds meanwhile.
    {
        constexpr std::size_t kBudget = std::size_t(64) << 20;
        constexpr int kAppends = 2000000;  // 164 MB of lines, 2.5 budgets
        LogView view;
        LogViewProbe::SetMemoryBudget(view, kBudget);
        const std::size_t before = ResidentBytes();
        std::size_t most = 0;
        const auto start = Clock::now();
        double belowMicros = 0;
        for (int i = 0; i < kAppends; ++i) {
            view.AppendLine(lines[std::size_t(i) % lines.size()]);
            if (i == 400000) belowMicros = Seconds(start) * 1e6 / 400000;
            if (i % 100000 == 0) most = std::max(most, LogViewProbe::StoredBytes(view));
        }
        const auto atLimit = Clock::now();
        for (int i = 0; i < 400000; ++i) view.AppendLine(lines[std::size_t(i) % lines.size()]);
        const double limitMicros = Seconds(atLimit) * 1e6 / 400000;
        const double rss = double(ResidentBytes() - before);
        // The notice's count stands after its 26-byte head.
        std::printf("flood past a %zu MB budget: %lld bytes held at most, %.1f MB resident growth, "
                    "%s entries dropped\n", kBudget >> 20, static_cast<long long>(most), rss / 1e6,
                    view.Line(0).substr(26, view.Line(0).find(' ', 26) - 26).c_str());
        rows.push_back({"append at the memory budget (dropping)", limitMicros, "us", belowMicros,
                        "append below the budget"});
        rows.push_back({"  held at most past a 64 MB budget", double(most) / 1e6, "MB",
                        double(kBudget) / 1e6, "the budget"});
        rows.push_back({"  RSS growth past a 64 MB budget", rss / 1e6, "MB", double(kBudget) / 1e6,
                        "the budget"});
    }

    // The baseline: a plain read-only text widget doing the same work, at a small size.
    double plainPerLine = 0, plainRssPerLine = 0;
    {
        const std::size_t before = ResidentBytes();
        QPlainTextEdit plain;
        plain.setReadOnly(true);
        plain.setUndoRedoEnabled(false);
        plain.setLineWrapMode(QPlainTextEdit::WidgetWidth);
        Show(plain);
        auto append = [&](const std::string& line) {
            QString text(qsizetype(line.size()), Qt::Uninitialized);
            for (std::size_t i = 0; i < line.size(); ++i)
                text[qsizetype(i)] = QChar(cp1251::ToUnicode(static_cast<unsigned char>(line[i])));
            plain.appendPlainText(text);
            QTextCursor cursor = plain.textCursor();
            cursor.movePosition(QTextCursor::End);
            plain.setTextCursor(cursor);
        };
        for (int i = 0; i < 1000; ++i) append(lines[std::size_t(i) % lines.size()]);
        plainPerLine = PerLineMicros(plain.viewport(), lines, append, 3, 1000);
        plainRssPerLine = double(ResidentBytes() - before) / plain.document()->blockCount();
    }

    // Append cost at a thousand lines and at a million, in a shown view.
    LogView view;
    Show(view);
    PaintCounter counter(view.viewport());
    auto append = [&](const std::string& line) { AddMessage(view, line); };
    for (int i = 0; i < 1000; ++i) append(lines[std::size_t(i) % lines.size()]);
    const double at1k = PerLineMicros(view.viewport(), lines, append);
    while (view.LineCount() < kMillion)
        view.AppendLine(lines[std::size_t(view.LineCount()) % lines.size()]);
    const double at1M = PerLineMicros(view.viewport(), lines, append);
    rows.push_back({"UI time per line at 1k lines (append+caret+paint)", at1k, "us", 20,
                    "goal 20 us (hand-over apart)"});
    rows.push_back({"UI time per line at 1M lines (append+caret+paint)", at1M, "us", at1k,
                    "at 1k lines; goal <= 1.2"});
    rows.push_back({"  QPlainTextEdit per line at ~1k lines", plainPerLine, "us", at1k,
                    "ours at 1k (baseline/ours)"});
    rows.push_back({"memory per line, ours (RSS)", logRssPerLine, "B", plainRssPerLine,
                    "QPlainTextEdit, same lines"});

    // Appends without paints, to show where the time goes.
    {
        const auto start = Clock::now();
        for (int i = 0; i < 100000; ++i) AddMessage(view, lines[std::size_t(i) % lines.size()]);
        rows.push_back({"  append+caret alone at 1M lines", Seconds(start) * 1e6 / 100000, "us",
                        at1M, "with paints at 1M"});
    }
    Frame(view.viewport());

    // A 65,507-byte line: from the append until a paint has shown it, through the frame timer
    // as a real window gets it, then the cost of what follows. Medians of a few, since each
    // is one event.
    {
        const std::string big = MakeBigLine();
        std::vector<double> appendMicros, appendFaults, visibleMs, nextMicros, nextFrame, bigPaintMs, paintMs;
        for (int r = 0; r < 5; ++r) {
            QElapsedTimer idle;
            idle.start();
            while (idle.elapsed() < 20) QCoreApplication::processEvents();  // last frame is past
            const int paints = counter.paints;
            const double faults = MinorFaults();
            const auto start = Clock::now();
            AddMessage(view, big);
            appendMicros.push_back(Seconds(start) * 1e6);
            appendFaults.push_back(MinorFaults() - faults);
            while (counter.paints == paints)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            visibleMs.push_back(Seconds(start) * 1e3);

            const auto next = Clock::now();
            AddMessage(view, lines[0]);
            nextMicros.push_back(Seconds(next) * 1e6);
            const auto paint = Clock::now();
            view.viewport()->repaint();  // the big line's tail is still on screen
            bigPaintMs.push_back(Seconds(paint) * 1e3);
            nextFrame.push_back(PerLineMicros(view.viewport(), lines, append, 1, kLinesPerFrame));
            // A paint of ordinary lines, for comparison with the one right after the big line.
            const auto plainPaint = Clock::now();
            view.viewport()->repaint();
            paintMs.push_back(Seconds(plainPaint) * 1e3);
        }
        rows.push_back({"65,507-byte line: the append itself", Median(appendMicros), "us", at1M,
                        "a line at 1M lines"});
        // Whether the line went into memory written before or into fresh pages decides most
        // of the figure above, and that is the allocator's history, not the view's work.
        rows.push_back({"  page faults in that append", Median(appendFaults), "",
                        double(big.size() + 2) / double(sysconf(_SC_PAGESIZE)), "pages the line fills"});
        rows.push_back({"65,507-byte line: append to painted", Median(visibleMs), "ms", 50,
                        "goal 50 ms"});
        rows.push_back({"  first append after it (cold caches)", Median(nextMicros), "us", at1M,
                        "a line at 1M lines"});
        rows.push_back({"  next frame's lines, per line", Median(nextFrame), "us", at1M,
                        "a line at 1M lines"});
        rows.push_back({"  paint with the big line on screen", Median(bigPaintMs), "ms",
                        Median(paintMs), "a paint of short lines"});
    }

    // The repaint rate under a flood: events run after every line, as between hand-overs.
    {
        const int paints = counter.paints;
        const auto start = Clock::now();
        std::size_t i = 0;
        while (Seconds(start) < 1.0) {
            AddMessage(view, lines[i++ % lines.size()]);
            QCoreApplication::processEvents();
        }
        const double seconds = Seconds(start);
        const double refresh = view.screen() ? view.screen()->refreshRate() : 60;
        rows.push_back({"paints per second under a flood", (counter.paints - paints) / seconds,
                        "/s", std::max(60.0, refresh), "goal: the display rate"});
        rows.push_back({"  lines per second the UI thread took", double(i) / seconds, "/s", 20000,
                        "goal flood rate"});
    }

    Print(rows);
    std::printf("\n%lld lines in the view at the end; run took %.1f s\n",
                static_cast<long long>(view.LineCount()), Seconds(runStart));
    return 0;
}
