// Looks inside the log view, which the platform allows a class of this name to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gui/LogView.h"
#include "gui/log/LogEditor.h"

class LogViewProbe {
public:
    static std::vector<std::pair<std::int64_t, std::int64_t>> Rows(const LogView& view) {
        return view.Editor().VisibleRows();
    }
    static std::int64_t TopRowStart(const LogView& view) { return Rows(view).front().first; }
    static std::size_t LayoutsCached(const LogView& view) { return view.Editor().LayoutsKept(); }
    static bool CaretBlinking(const LogView& view) { return view.CaretBlinking(); }
    static std::size_t CharsLaidOut(const LogView& view) { return view.Editor().BytesLaidOut(); }
    static void SetMemoryBudget(LogView& view, std::size_t bytes) { view.Editor().SetMemoryBudget(bytes); }
    static std::size_t StoredBytes(const LogView& view) { return view.Editor().StoredBytes(); }
};
