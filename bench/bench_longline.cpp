// The log view with lines as long as the largest datagram (65,507 bytes of text after the
// received-line prefix): what one frame costs the UI thread with such lines on screen, with
// and without spaces, at the memo's width and at 40 px; and the worst stall of the UI thread
// while unbroken lines of that size arrive at 10 a second, at 680 px, at 40 px and while the
// width keeps changing. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
//
//   bench_longline [--reps N] [--seconds S]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_table.h"
#include "bench_window.h"
#include "gui/LogView.h"
#include "rtl/Cp1251.h"

namespace {

using bench::Median;
using bench::Print;
using bench::Row;

constexpr int kHeight = 289;  // the memo's designed height
constexpr std::size_t kDatagram = 65507;
constexpr int kArrivalMs = 100;  // 10 lines a second
constexpr int kWatchdogMs = 10;

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// A line as the receive thread builds it around a 65,507-byte datagram.
std::string ReceivedLine(bool withSpaces) {
    std::string text;
    if (withSpaces) {
        const std::string word = "сообщение "_ansi;
        while (text.size() < kDatagram) text += word;
    } else {
        const std::string letters = "абвгдежзийклмнопрстуфхцчшщъыьэюя"_ansi;
        while (text.size() < kDatagram) text += letters;
    }
    text.resize(kDatagram);
    return "Сообщение с адреса 127.0.0.1:40000: "_ansi + text;
}

void AddMessage(LogView& view, const std::string& line) {
    view.AppendLine(line);
    view.SetCaretPosition(view.GetTextLen());
}

void Show(QWidget& widget, int width) { bench::ShowExposed(widget, width, kHeight); }

// Milliseconds the UI thread spends on what `step` does followed by one paint of the view.
double TimedFrame(LogView& view, const std::function<void()>& step) {
    const auto start = Clock::now();
    step();
    view.viewport()->repaint();
    return Millis(start);
}

struct FrameFigures {
    double arrival;  // AddMessage of the long line and the paint that shows its end
    double repaint;  // the same screen painted again
    double middle;   // the caret put in the middle of the long line, brought into view, painted
    double pageUp;   // one page up from there
};

FrameFigures MeasureFrames(int width, const std::string& line, int reps) {
    LogView view;
    Show(view, width);
    for (int i = 0; i < 50; ++i) AddMessage(view, "короткая строка "_ansi + std::to_string(i));
    view.viewport()->repaint();
    std::vector<double> arrival, repaint, middle, pageUp;
    for (int r = 0; r < reps; ++r) {
        arrival.push_back(TimedFrame(view, [&] { AddMessage(view, line); }));
        repaint.push_back(TimedFrame(view, [] {}));
        const std::int64_t mid = view.GetTextLen() - std::int64_t(line.size() / 2);
        middle.push_back(TimedFrame(view, [&] { view.SetCaretPosition(mid); }));
        pageUp.push_back(TimedFrame(view, [&] {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &key);
        }));
    }
    return {Median(arrival), Median(repaint), Median(middle), Median(pageUp)};
}

double ShortLinesFrame(int width, int reps) {
    LogView view;
    Show(view, width);
    std::vector<double> frames;
    for (int r = 0; r < reps; ++r)
        frames.push_back(TimedFrame(view, [&] {
            for (int i = 0; i < 30; ++i)
                AddMessage(view, "Сообщение с адреса 127.0.0.1:40000: привет "_ansi +
                                     std::to_string(r * 100 + i));
        }));
    return Median(frames);
}

struct StallFigures {
    double worstMs;
    int lines;
    int resizes;
};

// Lines arrive from a timer, as hand-overs from the receive thread would, and the view
// repaints on its own schedule; a 10 ms timer measures how late the UI thread answers.
StallFigures MeasureStall(int width, bool changeWidth, const std::string& line, double seconds) {
    LogView view;
    Show(view, width);
    for (int i = 0; i < 50; ++i) AddMessage(view, "короткая строка "_ansi + std::to_string(i));
    QCoreApplication::processEvents();

    StallFigures figures{0, 0, 0};
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        AddMessage(view, line);
        ++figures.lines;
    });
    // A person dragging the window's edge: a new width every 30 ms, wide to very narrow.
    const int widths[] = {680, 520, 300, 160, 80, 40, 24, 12, 40, 120, 400};
    QTimer resize;
    resize.setTimerType(Qt::PreciseTimer);
    QObject::connect(&resize, &QTimer::timeout, [&] {
        view.resize(widths[figures.resizes % std::size(widths)], kHeight);
        ++figures.resizes;
    });
    QElapsedTimer sinceTick;
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        figures.worstMs = std::max(figures.worstMs, double(sinceTick.restart() - kWatchdogMs));
    });

    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    sinceTick.start();
    watchdog.start(kWatchdogMs);
    feed.start(kArrivalMs);
    if (changeWidth) resize.start(30);
    loop.exec();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int reps = 5;
    double seconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--reps") reps = std::max(1, std::stoi(argv[i + 1]));
        else if (key == "--seconds") seconds = std::stod(argv[i + 1]);
    }
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPixelSize(11);  // the form's 8-point font at 96 dpi
    QApplication::setFont(font);
    const auto runStart = Clock::now();
    const std::string spaced = ReceivedLine(true), unbroken = ReceivedLine(false);

    std::vector<Row> rows;
    constexpr double kFrameGoal = 3, kStallGoal = 50;
    for (const int width : {680, 40}) {
        const double shortFrame = ShortLinesFrame(width, reps);
        const std::string at = " at " + std::to_string(width) + " px";
        rows.push_back({"frame of 30 short lines" + at, shortFrame, "ms", kFrameGoal,
                        "goal 3 ms"});
        for (const bool withSpaces : {true, false}) {
            const FrameFigures f = MeasureFrames(width, withSpaces ? spaced : unbroken, reps);
            const std::string kind = withSpaces ? "spaced" : "unbroken";
            rows.push_back({kind + at + ": line arrives, frame", f.arrival, "ms", kFrameGoal,
                            "goal 3 ms"});
            rows.push_back({kind + at + ": same frame again", f.repaint, "ms", kFrameGoal,
                            "goal 3 ms"});
            rows.push_back({kind + at + ": caret to its middle, frame", f.middle, "ms",
                            kFrameGoal, "goal 3 ms"});
            rows.push_back({kind + at + ": Page Up, frame", f.pageUp, "ms", kFrameGoal,
                            "goal 3 ms"});
            std::fprintf(stderr, "%s%s done after %.1f s\n", kind.c_str(), at.c_str(),
                         Millis(runStart) / 1000);
        }
    }
    Print(rows);

    rows.clear();
    struct Scenario {
        const char* name;
        int width;
        bool changeWidth;
    };
    for (const Scenario& s : {Scenario{"worst stall, unbroken lines at 10/s, 680 px", 680, false},
                              Scenario{"worst stall, unbroken lines at 10/s, 40 px", 40, false},
                              Scenario{"worst stall, unbroken at 10/s, width changing", 680,
                                       true}}) {
        const StallFigures f = MeasureStall(s.width, s.changeWidth, unbroken, seconds);
        rows.push_back({s.name, f.worstMs, "ms", kStallGoal, "goal 50 ms"});
        rows.push_back({"  lines that arrived in the run", double(f.lines), "",
                        seconds * 1000 / kArrivalMs, "lines due"});
        if (s.changeWidth)
            rows.push_back({"  width changes in the run", double(f.resizes), "",
                            seconds * 1000 / 30, "changes due"});
    }
    Print(rows);
    std::printf("\nrun took %.1f s\n", Millis(runStart) / 1000);
    return 0;
}
