// Where a new form goes when another copy's form already sits in the system's default place.
#include "Win32.h"

namespace gui_detail {
namespace {

struct PlaceTaken {
    HWND own;
    POINT at;
    bool taken = false;
};

BOOL CALLBACK FindFormAt(HWND window, LPARAM param) {
    auto* place = reinterpret_cast<PlaceTaken*>(param);
    wchar_t name[32] = {};
    RECT rect;
    if (window != place->own && IsWindowVisible(window) && GetClassNameW(window, name, 32) &&
        lstrcmpW(name, kFormClass) == 0 && GetWindowRect(window, &rect) && rect.left == place->at.x &&
        rect.top == place->at.y) {
        place->taken = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Where the system put this window by default and another copy's window already sits, it moves
// on by a caption's height down and right, as the system's own cascade does (some systems, Wine
// among them, give every new window the same place), and back to the corner past the work area.
void CascadeFromOtherCopies(HWND window) {
    RECT rect, work;
    if (!GetWindowRect(window, &rect) || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return;
    const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME) +
                     GetSystemMetrics(SM_CXPADDEDBORDER);
    PlaceTaken place{window, {rect.left, rect.top}};
    for (int tries = 0; tries < 64; ++tries) {
        place.taken = false;
        EnumWindows(&FindFormAt, reinterpret_cast<LPARAM>(&place));
        if (!place.taken) break;
        place.at.x += step;
        place.at.y += step;
        if (place.at.x + (rect.right - rect.left) > work.right || place.at.y + (rect.bottom - rect.top) > work.bottom)
            place.at = {work.left, work.top};
    }
    if (place.at.x != rect.left || place.at.y != rect.top)
        SetWindowPos(window, nullptr, place.at.x, place.at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace gui_detail
