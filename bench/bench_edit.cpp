// The edit with a long text in it: how long the UI thread keeps a person waiting while the caret
// blinks in a million or ten million characters, and from a key to its repaint. TEdit's edit is
// measured beside a plain QLineEdit with no length limit, which is what TEdit was before it
// painted only what it can show: the baseline, in the same run.
//
//   bench_edit [--seconds N]    N seconds of blinking per case (default 3)
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "gui/Controls.h"
#include "gui/CaretBlink.h"
#include "gui/Native.h"

namespace {

using bench::Median;

// One frame of a 60 Hz display: a key's effect should be on screen by the next one.
constexpr double kGoalMs = 16;

class Form : public TForm {
public:
    Form() { SetClientSize(680, 60); }
};

QString LongText(qsizetype length) {
    const QString piece = QString::fromUtf8("Съешь ещё these soft rolls, ");
    QString text;
    text.reserve(length + piece.size());
    while (text.size() < length) text += piece;
    text.truncate(length);
    return text;
}

// Events posted every few milliseconds from another thread, stamped, as the receive thread and
// the window system post theirs: how long each waits for the UI thread to serve it.
class Prober : public QObject {
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 1);
    struct Stamped : QEvent {
        explicit Stamped(qint64 at) : QEvent(kType), postedNs(at) {}
        qint64 postedNs;
    };

    explicit Prober(const QElapsedTimer& clock) : FClock(clock) {}

    std::vector<double> Run(int seconds) {
        FWaitsMs.clear();
        std::atomic<bool> stop{false};
        std::thread poster([this, &stop] {
            while (!stop) {
                QCoreApplication::postEvent(this, new Stamped(FClock.nsecsElapsed()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        stop = true;
        poster.join();
        // Whatever was posted last is served too, its wait counted.
        QCoreApplication::sendPostedEvents(this, kType);
        return FWaitsMs;
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != kType) return QObject::event(event);
        FWaitsMs.push_back(double(FClock.nsecsElapsed() - static_cast<Stamped*>(event)->postedNs) / 1e6);
        return true;
    }

private:
    const QElapsedTimer& FClock;
    std::vector<double> FWaitsMs;
};

void Key(QWidget* widget, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// Median milliseconds of `rounds` runs of `step`, each followed by the edit's repaint.
double TimeToRepaint(QLineEdit* edit, int rounds, const std::function<void()>& step) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        step();
        edit->repaint();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    return Median(ms);
}

struct Figures {
    double pasted, paint, worstWait, medianWait, left, typed;
    std::size_t probes;
};

Figures Measure(QLineEdit* edit, qsizetype length, int seconds) {
    QWidget* window = edit->window();
    window->show();
    window->activateWindow();
    edit->setFocus();
    QElapsedTimer wait;
    wait.start();
    while (!edit->hasFocus() && wait.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Figures f{};
    // The text comes as a person brings it: pasted into the empty edit.
    edit->clear();
    QGuiApplication::clipboard()->setText(LongText(length));
    QCoreApplication::processEvents();
    QElapsedTimer pasting;
    pasting.start();
    Key(edit, Qt::Key_V, QString(), Qt::ControlModifier);
    edit->repaint();
    f.pasted = double(pasting.nsecsElapsed()) / 1e6;
    if (edit->text().size() != length) std::printf("  (the paste put in %lld characters)\n", (long long)edit->text().size());
    edit->end(false);
    QCoreApplication::processEvents();

    f.paint = TimeToRepaint(edit, 5, [] {});
    QElapsedTimer clock;
    clock.start();
    Prober prober(clock);
    const std::vector<double> waits = prober.Run(seconds);
    f.probes = waits.size();
    f.worstWait = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    f.medianWait = Median(waits);
    f.left = TimeToRepaint(edit, 5, [edit] { Key(edit, Qt::Key_Left, QString()); });
    f.typed = TimeToRepaint(edit, 5, [edit] { Key(edit, Qt::Key_X, QStringLiteral("x")); });
    window->hide();
    return f;
}

void Row(const char* what, double ours, double baseline) {
    std::printf("  %-44s %10.2f ms %10.2f ms %8.3f %8.2f\n", what, ours, baseline, baseline > 0 ? ours / baseline : 0,
                ours / kGoalMs);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);

    Form ours;
    auto* edit = new TEdit(&ours);
    edit->SetBounds({44, 16, 621, 21});
    QWidget plain;
    plain.resize(680, 60);
    auto* baseline = new QLineEdit(&plain);
    baseline->setGeometry(44, 16, 621, 21);
    baseline->setMaxLength(INT_MAX);
    baseline->setFont(WidgetOf(&ours)->font());

    std::printf("platform %s, caret flash period %d ms, %d s of blinking per case\n",
                qPrintable(QGuiApplication::platformName()), gui_detail::CaretFlashTime(),
                seconds);
    std::printf("  %-44s %13s %13s %8s %8s\n", "", "TEdit", "QLineEdit", "ratio", "/ 16 ms");
    for (const qsizetype length : {qsizetype(1000000), qsizetype(10000000)}) {
        const Figures a = Measure(static_cast<QLineEdit*>(WidgetOf(edit)), length, seconds);
        const Figures b = Measure(baseline, length, seconds);
        std::printf("%lld characters, caret at the end, focused (%zu and %zu probes)\n", (long long)length, a.probes,
                    b.probes);
        Row("paste of the text into the empty edit", a.pasted, b.pasted);
        Row("one paint (what a blink of the caret costs)", a.paint, b.paint);
        Row("posted event: longest wait while blinking", a.worstWait, b.worstWait);
        Row("posted event: median wait while blinking", a.medianWait, b.medianWait);
        Row("Left key to its repaint", a.left, b.left);
        Row("typed character to its repaint", a.typed, b.typed);
    }
    return 0;
}
