// The widget behind TEdit. Platform-internal.
#pragma once

class QLineEdit;
class QWidget;

namespace gui_detail {

// A single-line edit whose cost follows what it shows, not the length of its text.
QLineEdit* NewEditView(QWidget* parent);

}  // namespace gui_detail
