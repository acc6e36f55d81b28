// How the Win32 back end's controls meet their windows. Platform-internal: only the Win32 back
// end's sources, and tests that look at the windows, include it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "gui/Controls.h"

namespace gui_detail {

// A control's native handle is its window, passed through the neutral headers as an opaque type.
inline HWND AsHwnd(NativeControl* handle) { return reinterpret_cast<HWND>(handle); }
inline NativeControl* AsHandle(HWND window) { return reinterpret_cast<NativeControl*>(window); }

// The one place where the program's 1251 text meets the system's UTF-16: every byte shows as
// some character whatever the system's ANSI code page, and a character 1251 cannot hold becomes
// '?'.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// A text the system wrote in its own language (an error's reason), as 1251 for the program.
// Where 1251 lacks a character the program's text holds '?', and the original is kept for the
// screen: WidenShown gives it back wherever the narrowed text appears whole, so a box shows the
// system's words as the system wrote them. Any thread may call either.
std::string NarrowSystemText(std::wstring_view text);
std::wstring WidenShown(std::string_view text);

// The control a window belongs to, or null for windows that are not controls of ours.
TControl* ControlOf(HWND window);

// The window classes of our own: the form, the group box, the log and the application window.
extern const wchar_t kFormClass[];
extern const wchar_t kGroupBoxClass[];
extern const wchar_t kLogClass[];
extern const wchar_t kApplicationClass[];
void RegisterWindowClasses();
void RegisterLogClass();

// The application's hidden owner of every form: its caption is the title on the taskbar button.
HWND ApplicationWindow();

// Moves a form about to be shown off another copy's form in the default place, as a cascade.
void CascadeFromOtherCopies(HWND window);

// The font of the form a control belongs to (null before SetDesignFont).
HFONT FontOf(const TControl* control);

// The message boxes open now, innermost last, and the end request's effect on them.
void CloseOpenBoxes();

// The synchronised call's window: made on the UI thread by Initialize, closed for good by Run's
// end; pending calls run whenever any loop of the UI thread dispatches messages.
void StartSync();
void EndSync();
bool OnUiThread();

// Threads started and not yet ended: the application ends the process at once over them.
int LiveThreads();

}  // namespace gui_detail

inline HWND HwndOf(const TControl* control) {
    return control ? gui_detail::AsHwnd(control->Handle()) : nullptr;
}
