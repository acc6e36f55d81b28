// What each back end provides for the memo, which is written once over the log editor:
// the native control that shows an editor, the editor behind it, and its scroll bars.
// Platform-internal.
#pragma once

#include "gui/Controls.h"
#include "gui/log/LogEditor.h"

namespace gui_detail {

NativeControl* CreateLogControl(TWinControl* parent);
LogEditor& EditorOf(const TControl& memo);
void SetLogScrollBars(const TControl& memo, bool vertical, bool horizontal);

}  // namespace gui_detail
