// The system message table on Windows: the system's constants, and FormatMessageA as the
// program's own code page sees it.
//
// Provides: whatever <windows.h> declares; FormatMessageA for FORMAT_MESSAGE_FROM_SYSTEM into
// the caller's buffer, with the system's text in the user's language as 1251 bytes. The system's
// own FormatMessageA would give the bytes of the system's ANSI code page, which the window, always
// reading 1251, would garble on any Windows that is not Russian.
// Does not provide: a message table of ours. Other sources, inserts and buffer allocation go to
// the system's own call unchanged.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

namespace sysmsg {

// Asks the system for the text in UTF-16 and writes it as 1251 with its NUL; a character that
// 1251 lacks becomes '?' in the buffer, and the screen shows the system's original. Returns the
// length without the NUL, or 0 as the system's call does.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);

}  // namespace sysmsg

// The system declares FormatMessageA as a plain function, so ours can only take its place by name.
#define FormatMessageA sysmsg::FormatMessageA
