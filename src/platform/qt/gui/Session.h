// Which of Qt's window-system plugins the application starts on. Platform-internal.
#pragma once

namespace gui_detail {

// Picks the window system before Qt does, so that Qt never aborts on a plugin it cannot load
// and prints nothing on a normal start: X11 when an X server answers (directly or through
// XWayland), else Wayland when a compositor answers and Qt's plugin for it is installed. When
// neither can be had it prints one line that names what is missing and ends the process with
// exit code 1. A QT_QPA_PLATFORM of the user's own is left as it is.
void ChooseWindowSystem();
// Once Qt has connected: closes the connection the choice was tried with.
void EndWindowSystemProbe();

}  // namespace gui_detail
