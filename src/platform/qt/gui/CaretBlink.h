// The blinking of the carets this back end draws itself (the log's and the edits'): shown at
// once after input, blinking at the desktop's rate while focused, and still after a while with
// no input, as desktop toolkits do, so that a window left alone wakes nothing.
// Platform-internal.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace gui_detail {

// The desktop's caret period in ms (0: no blinking). Qt's own line edits are told not to blink:
// they would repaint the edit at every blink with no end, under the caret drawn here.
int CaretFlashTime();

class CaretBlink {
public:
    explicit CaretBlink(std::function<void()> repaint);

    // Input came or the text or caret changed: the caret shows, then blinks while focused.
    void Restart(bool focused);
    // The focus went: no caret, no timer.
    void Stop();
    bool Shown() const { return FShown; }
    bool Blinking() const { return FTimer.isActive(); }

private:
    std::function<void()> FRepaint;
    QTimer FTimer;
    QElapsedTimer FSinceInput;
    bool FShown = true;
};

}  // namespace gui_detail
