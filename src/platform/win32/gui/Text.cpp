#include "Win32.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "rtl/Cp1251.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's wide text is UTF-16");

namespace gui_detail {

std::wstring Widen(std::string_view text) {
    std::wstring wide(text.size(), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        wide[i] = wchar_t(cp1251::ToUnicode(static_cast<unsigned char>(text[i])));
    return wide;
}

std::string Narrow(std::wstring_view text) {
    return cp1251::Encode(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

namespace {

struct SystemText {
    std::string narrow;
    std::wstring original;
};

// A process meets a handful of distinct system texts; the newest are kept, so the list stays
// short whatever runs for how long.
constexpr std::size_t kKeptSystemTexts = 32;

struct SystemTexts {
    std::mutex lock;
    std::vector<SystemText> kept;
};

// Never destroyed: a receive thread may still fetch an error text while the process exits.
SystemTexts& Kept() {
    static auto* texts = new SystemTexts;
    return *texts;
}

}  // namespace

std::string NarrowSystemText(std::wstring_view text) {
    std::string narrow = Narrow(text);
    if (Widen(narrow) == text) return narrow;  // 1251 holds it all: nothing to give back later
    SystemTexts& texts = Kept();
    std::lock_guard<std::mutex> guard(texts.lock);
    std::erase_if(texts.kept, [&](const SystemText& entry) { return entry.narrow == narrow; });
    if (texts.kept.size() == kKeptSystemTexts) texts.kept.erase(texts.kept.begin());
    texts.kept.push_back({narrow, std::wstring(text)});
    return narrow;
}

std::wstring WidenShown(std::string_view text) {
    std::vector<SystemText> kept;
    {
        SystemTexts& texts = Kept();
        std::lock_guard<std::mutex> guard(texts.lock);
        kept = texts.kept;
    }
    if (kept.empty()) return Widen(text);
    // Longest first, so a text that holds a shorter one comes back whole.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const SystemText& a, const SystemText& b) { return a.narrow.size() > b.narrow.size(); });
    std::wstring shown;
    shown.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto match = std::find_if(kept.begin(), kept.end(), [&](const SystemText& entry) {
            return text.substr(i, entry.narrow.size()) == entry.narrow;
        });
        if (match != kept.end()) {
            shown += match->original;
            i += match->narrow.size();
        } else {
            shown += wchar_t(cp1251::ToUnicode(static_cast<unsigned char>(text[i])));
            ++i;
        }
    }
    return shown;
}

}  // namespace gui_detail
