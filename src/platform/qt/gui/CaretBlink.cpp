#include "CaretBlink.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <utility>

namespace gui_detail {
namespace {

// GTK's default: a caret blinks for ten seconds after the last input, then stays shown.
constexpr qint64 kBlinkForMs = 10000;

}  // namespace

int CaretFlashTime() {
    static const int flash = [] {
        QStyleHints* hints = QGuiApplication::styleHints();
        const int desktops = hints->cursorFlashTime();
        hints->setCursorFlashTime(0);
        return desktops;
    }();
    return flash;
}

CaretBlink::CaretBlink(std::function<void()> repaint) : FRepaint(std::move(repaint)) {
    // Before any line edit of Qt's has the focus and starts a timer of its own.
    CaretFlashTime();
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        FShown = !FShown;
        if (FShown && FSinceInput.elapsed() >= kBlinkForMs) FTimer.stop();
        FRepaint();
    });
}

void CaretBlink::Restart(bool focused) {
    FShown = true;
    FSinceInput.start();
    const int flash = CaretFlashTime();
    if (focused && flash > 0) FTimer.start(flash / 2);
    else FTimer.stop();
}

void CaretBlink::Stop() {
    FTimer.stop();
    FShown = true;
}

}  // namespace gui_detail
