#include "gui/Win32.h"
