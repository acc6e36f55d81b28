// What screen readers get for our windows: the system's own accessible object for a window,
// with the name the form gave it, and for a window that draws its own read-only text, that
// text as a reader reads it, with a read-only text's role and state. Platform-internal.
#pragma once

#include "Win32.h"

// Interface identifiers by __uuidof: liboleacc's IID_ symbols are imports, not the GUIDs.
#include <oleacc.h>

namespace gui_detail {

// A window that draws its own read-only text and says it to screen readers.
class TReadableText {
public:
    // The text as a screen reader reads it, in a new string the caller frees; E_OUTOFMEMORY
    // when it cannot be made. Called on the window's thread only.
    virtual HRESULT ReadText(BSTR* text) = 0;

protected:
    ~TReadableText() = default;
};

// The window's readable text, until the window goes or this is called with null.
void SetReadableText(HWND window, TReadableText* text);

// The answer to WM_GETOBJECT for OBJID_CLIENT: the system's object for the window, with the name
// and the text it was given; 0 when the system has no object to wrap.
LRESULT AccessibleObjectOf(HWND window, WPARAM wParam);

}  // namespace gui_detail
