#include "gui/log/LogEditor.h"
