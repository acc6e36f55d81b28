#include "sysmsg/sysmsg.h"

#include <cstring>
#include <string>

#include "gui/Win32.h"

#undef FormatMessageA

namespace sysmsg {

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments) {
    // Inserts would be read as wide strings by the wide call, and a source string is the caller's
    // own bytes: those are the system's A call's business.
    const bool inserts = arguments && !(flags & FORMAT_MESSAGE_IGNORE_INSERTS);
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER)) ||
        inserts || !buffer || size == 0)
        return ::FormatMessageA(flags, source, messageId, languageId, buffer, size, arguments);
    std::wstring wide(size, L'\0');
    const DWORD length = FormatMessageW(flags, source, messageId, languageId, wide.data(), size, arguments);
    if (length == 0) return 0;
    wide.resize(length);
    // One byte per UTF-16 unit at most, so it fits where the wide text did.
    const std::string narrow = gui_detail::NarrowSystemText(wide);
    std::memcpy(buffer, narrow.data(), narrow.size());
    buffer[narrow.size()] = '\0';
    return DWORD(narrow.size());
}

}  // namespace sysmsg
