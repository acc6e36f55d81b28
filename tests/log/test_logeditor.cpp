// The log editor against a surface with fixed advances and no toolkit: words, keys, mouse,
// wheel, long lines, drops at the budget, copy, set-off continuation rows and frame pacing.
// Built for Linux and as a Windows executable run under Wine, so both back ends' behaviour
// is checked here once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gui/log/LogEditor.h"
#include "rtl/Cp1251.h"

namespace {

using gui_detail::LogEditor;
using gui_detail::LogLayout;
using gui_detail::TLogKey;
using gui_detail::TLogTimer;
using gui_detail::TSpan;
// Short names for the modifier bits KeyDown takes; tests combine them with |, as in kCtrl |
// kShift.
constexpr unsigned kShift = gui_detail::kLogShift, kCtrl = gui_detail::kLogCtrl;

// A UTF-8 text of the table in 1251; the tables hold only characters 1251 has.
std::string Ansi(std::string_view utf8) {
    // Decodes UTF-8 by hand, one character per turn. The lead byte gives the number of
    // continuation bytes, and 0x3F >> extra masks off its length bits. For П, the bytes D0 9F:
    // extra is 1, D0 & 0x1F is 0x10, shifted by 6 is 0x400, and with 0x1F from 9F it is 0x41F,
    // which 1251 holds in the single byte CF. The input must be whole UTF-8, since the
    // continuation bytes are read without a check of the length.
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + std::size_t(k)]) & 0x3F);
        i += std::size_t(extra) + 1;
        unsigned char byte = '?';
        cp1251::FromUnicode(code, byte);
        out.push_back(char(byte));
    }
    return out;
}

// With a fixed advance a byte's place follows from its index: byte i of an unindented row covers
// kLeft + 7i up to kLeft + 7i + 7. The tests work out mouse positions and row widths from this, so
// changing it changes their expected rows.
constexpr float kAdvance = 7;  // every byte
// With the default height of 100 this gives ten rows on screen, with tops at 0, 10 and so on to
// 90. The page, wheel and drag tests count on that ten.
constexpr int kRowHeight = 10;
constexpr float kLeft = float(LogEditor::kMargin);

// One DrawRun call as recorded. Bytes is a copy, because the run comes as a view that need not
// outlive the call.
struct TDrawn {
    float X;
    int Y;
    std::string Bytes;
    bool Selected;
};

// Stands in for the window: it answers the editor's questions with fixed values and records what
// the editor asks of it. Nothing happens by itself here. Time moves when a test changes now, a
// timer fires when a test calls OnTimer, and a requested paint is made when a test calls Paint.
class FakeSurface : public gui_detail::LogSurface {
public:
    // A test that changes these after the editor is built calls editor.Resized() so that the rows
    // are laid out for the new size.
    int width = 300, height = 100;
    std::int64_t now = 1000;
    // Counts requests to paint, not paints. PaintNow does not call back into the editor, so tests
    // can look at the moment between the request and the paint.
    int paintsAsked = 0;
    std::map<TLogTimer, int> timers;  // running ones and their period
    std::vector<TDrawn> drawn;
    std::vector<std::pair<float, int>> marks;
    // The two targets of PutOnClipboard, kept apart so that a test can tell an explicit copy from
    // the X selection that follows the mouse.
    std::string clipboard, primary;
    bool clipboardFails = false;

    void MeasureAdvances(std::string_view run, float* advances) override {
        std::fill(advances, advances + run.size(), kAdvance);
    }
    int RowHeight() override { return kRowHeight; }
    int ClientWidth() override { return width; }
    int ClientHeight() override { return height; }
    void DrawRun(float x, int y, std::string_view run, float, bool selected) override {
        drawn.push_back({x, y, std::string(run), selected});
    }
    void DrawContinuation(float x, int y) override { marks.emplace_back(x, y); }
    void PlaceCaret(float, int, bool) override {}
    void Invalidate() override {}
    void PaintNow() override { ++paintsAsked; }
    std::int64_t NowMs() override { return now; }
    // Starting a timer that already runs only replaces its period, so there is at most one entry
    // per timer, and count() tells whether it is running.
    void StartTimer(TLogTimer timer, int ms) override { timers[timer] = ms; }
    void StopTimer(TLogTimer timer) override { timers.erase(timer); }
    int DoubleClickMs() override { return 500; }
    // Reads the half-open range [from, to) out of the store. The target is cleared first and then
    // appended to, so the result is right however many chunks Read hands over. A forced failure
    // returns before the target is touched, which lets a test see that the old contents survive.
    bool PutOnClipboard(const gui_detail::LogStore& store, std::int64_t from, std::int64_t to, bool isPrimary) override {
        if (clipboardFails) return false;
        std::string& target = isPrimary ? primary : clipboard;
        target.clear();
        store.Read(from, to, [&](const char* p, std::size_t n) { target.append(p, n); });
        return true;
    }
};

// The base of the plain and the parameterised tests. GoogleTest builds a new fixture for each
// test, so no text, time or timer carries over from one to the next.
class Editor : public ::testing::Test {
protected:
    // Must be declared before the editor, which is constructed with it: members are built in this
    // order and destroyed in the reverse one.
    FakeSurface surface;
    // 64 MiB, far more than the tests write, so no entries are dropped unless a test lowers the
    // budget itself.
    LogEditor editor{surface, std::size_t(64) << 20};

    // AppendLine alone leaves the caret and the selection where they are. Moving the caret to the
    // end also collapses the selection, so tests that must keep one call AppendLine directly.
    void Add(const std::string& entry) {
        editor.AppendLine(entry);
        editor.SetCaretPosition(editor.GetTextLen());
    }
    std::string Selected() const {
        return editor.Text().substr(std::size_t(editor.SelStart()), std::size_t(editor.SelLength()));
    }
    // The middle of a byte's box in a row on screen that starts at rowStart with x origin left.
    static float XOf(std::int64_t index, float indent = 0) { return kLeft + indent + (float(index) + 0.5f) * kAdvance; }
    // Empties the records first, so drawn and marks describe this one frame. Tests that do not
    // look at the drawing call editor.Paint() directly.
    void Paint() {
        surface.drawn.clear();
        surface.marks.clear();
        editor.Paint();
    }
};

// ---- the text

struct TextCase {
    const char* name;
    std::vector<std::string> entries;
    // In bytes, with the two of the CR LF that ends each entry: "ab" counts 4.
    std::int64_t length;
    std::vector<std::string> lines;  // split at CR LF, as the memo's Lines count them
};

class TextModel : public Editor, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextModel, LengthTextAndLinesAreTheEntriesWithTheirCrLf) {
    const TextCase& c = GetParam();
    std::string expected;
    for (const std::string& entry : c.entries) {
        editor.AppendLine(entry);
        // An entry ends at its first NUL. Without one, find gives npos and substr takes the whole
        // entry.
        expected += entry.substr(0, entry.find('\0')) + "\r\n";
    }
    EXPECT_EQ(editor.GetTextLen(), c.length);
    EXPECT_EQ(editor.Text(), expected);
    ASSERT_EQ(editor.LineCount(), std::int64_t(c.lines.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(editor.Line(std::int64_t(i)), c.lines[i]);
    // Indexes just outside the range, on both sides, give an empty line. For the empty text, 0 is
    // already past the end.
    EXPECT_EQ(editor.Line(-1), "");
    EXPECT_EQ(editor.Line(std::int64_t(c.lines.size())), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextModel,
    ::testing::Values(TextCase{"Empty", {}, 0, {}}, TextCase{"OneEntry", {"ab"}, 4, {"ab"}},
                      TextCase{"ThenAnEmptyEntry", {"ab", ""}, 6, {"ab", ""}},
                      TextCase{"CrLfInside", {"a\r\nb"}, 6, {"a", "b"}},
                      TextCase{"TrailingCrLfLeavesAnEmptyLine", {"x\r\n", "y"}, 8, {"x", "", "y"}},
                      TextCase{"NulEndsTheEntry", {std::string("ab\0cd", 5)}, 4, {"ab"}},
                      TextCase{"NulFirst", {std::string("\0x", 2), "z"}, 5, {"", "z"}},
                      TextCase{"LoneLfIsNoLineOfItsOwn", {"a\nb"}, 5, {"a\nb"}},
                      TextCase{"LoneCrIsNoLineOfItsOwn", {"a\rb"}, 5, {"a\rb"}},
                      TextCase{"CrBeforeTheOwnCrLf", {"a\r"}, 4, {"a\r"}},
                      TextCase{"LfAfterCrLf", {"\r\n\n"}, 5, {"", "\n"}},
                      TextCase{"Cyrillic", {"Привет, мир"_ansi}, 13, {"Привет, мир"_ansi}}),
    [](const auto& info) { return std::string(info.param.name); });

// Here a lone LF or CR does start a row, while in the TextCase table it starts no line: rows on
// screen and counted lines follow different rules.
struct BreakCase {
    const char* name;
    std::string entry;
    // Byte offsets of the row starts. For CrCrLf the text is "a\r\r\n\r\n": the first CR is not
    // followed by LF, so it breaks alone and a row starts at 2; the CR LF at 2 ends that row,
    // giving 4; the entry's own CR LF gives 6.
    std::vector<std::int64_t> rowStarts;
};

class ViewBreaks : public Editor, public ::testing::WithParamInterface<BreakCase> {};

// Every entry ends with CR LF, so the view ends with the empty row the caret goes to.
TEST_P(ViewBreaks, EveryKindOfBreakStartsARow) {
    editor.AppendLine(GetParam().entry);
    std::vector<std::int64_t> starts;
    for (const TSpan& row : editor.VisibleRows()) starts.push_back(row.first);
    EXPECT_EQ(starts, GetParam().rowStarts);
}

INSTANTIATE_TEST_SUITE_P(Table, ViewBreaks,
                         ::testing::Values(BreakCase{"CrLf", "ab\r\ncd", {0, 4, 8}}, BreakCase{"LoneLf", "ab\ncd", {0, 3, 7}},
                                           BreakCase{"LoneCr", "ab\rcd", {0, 3, 7}},
                                           BreakCase{"LfCrIsTwoBreaks", "a\n\rb", {0, 2, 3, 6}},
                                           BreakCase{"CrCrLf", "a\r\r\n", {0, 2, 4, 6}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, TheCaretClampsToTheTextAndLeavesNoSelection) {
    // The text is "abc\r\nde\r\n", 9 characters.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{-5, 0}, {0, 0}, {2, 2}, {9, 9}, {1000, 9}, {INT64_MAX, 9}};
    editor.AppendLine("abc");
    editor.AppendLine("de");
    for (const auto& [position, expected] : cases) {
        // Something must be selected before each move, or a length of 0 afterwards would prove
        // nothing.
        editor.SelectAll();
        editor.SetCaretPosition(position);
        EXPECT_EQ(editor.CaretPosition(), expected) << position;
        EXPECT_EQ(editor.SelStart(), expected) << position;
        EXPECT_EQ(editor.SelLength(), 0) << position;
    }
}

TEST_F(Editor, AnAppendLeavesTheCaretAndAddMessageMovesItToTheEnd) {
    editor.AppendLine("first");
    editor.SetCaretPosition(2);
    editor.AppendLine("second");
    EXPECT_EQ(editor.CaretPosition(), 2);
    Add("third");
    EXPECT_EQ(editor.CaretPosition(), editor.GetTextLen());
    // Each term is the entry's letters and its CR LF: 5 + 2, 6 + 2 and 5 + 2.
    EXPECT_EQ(editor.GetTextLen(), 7 + 8 + 7);
}

// ---- words

struct WordCase {
    const char* text;  // UTF-8, turned into 1251
    // The first occurrence counts, so the needle may need more than the character meant. ": hi"
    // finds the colon after 5000, where ":" alone would find the one before it.
    const char* under;  // the first occurrence of this is double-clicked, at its first byte
    const char* selects;
};

class Words : public Editor, public ::testing::WithParamInterface<WordCase> {};

TEST_P(Words, DoubleClickSelectsTheWordUnderTheMouse) {
    const WordCase& c = GetParam();
    const std::string text = Ansi(c.text);
    Add(text);
    const std::size_t at = text.find(Ansi(c.under));
    // Without a match, at would be npos and the mouse position below would mean nothing, so the
    // test stops here.
    ASSERT_NE(at, std::string::npos);
    // A double-click comes as the window system sends it: a plain press and release, then a press
    // with the last argument true and its release. The y of 5 is the middle of the first row, and
    // each text in the table is short enough to fit that row.
    editor.MouseDown(XOf(std::int64_t(at)), 5, false, false);
    editor.MouseUp();
    editor.MouseDown(XOf(std::int64_t(at)), 5, false, true);
    editor.MouseUp();
    EXPECT_EQ(Selected(), Ansi(c.selects));
    EXPECT_EQ(surface.primary, Ansi(c.selects)) << "the X selection has what is selected";
}

// What the table fixes: a dot between letters or digits belongs to the word, but the one that ends
// "host.example.com." does not; a colon splits the address from the port; a run of punctuation or
// of no-break spaces is taken whole; the blank after a selected word is left out.
INSTANTIATE_TEST_SUITE_P(
    Table, Words,
    ::testing::Values(WordCase{"Сообщение с адреса 127.0.0.1:5000: hi", "127", "127.0.0.1"},
                      WordCase{"Сообщение с адреса 127.0.0.1:5000: hi", "0.0.1", "127.0.0.1"},
                      WordCase{"Сообщение с адреса 127.0.0.1:5000: hi", "5000", "5000"},
                      WordCase{"Сообщение с адреса 127.0.0.1:5000: hi", ": hi", ":"},
                      WordCase{"Сообщение с адреса 127.0.0.1:5000: hi", "адреса", "адреса"},
                      WordCase{"Сообщение с адреса 127.0.0.1:5000: hi", "hi", "hi"},
                      WordCase{"see host.example.com. now", "example", "host.example.com"},
                      WordCase{"ёлка Ёж Їжак", "Ёж", "Ёж"},
                      WordCase{"a\tb", "\t", "\t"},
                      WordCase{"x\xc2\xa0\xc2\xa0y", "\xc2\xa0", "\xc2\xa0\xc2\xa0"},
                      WordCase{"snake_case!!?", "!", "!!?"}));

struct StopCase {
    const char* text;
    // In "ab  cd" the text is 8 bytes long with its CR LF: 4 is where "cd" starts, 6 is the break,
    // and 8 is the end. The blanks are skipped together with the word before them.
    std::vector<std::int64_t> rightStops;  // Ctrl+Right from 0 until the text's end
};

class WordStops : public Editor, public ::testing::WithParamInterface<StopCase> {};

TEST_P(WordStops, CtrlArrowsStopAtWordStartsBothWays) {
    const StopCase& c = GetParam();
    Add(Ansi(c.text));
    editor.SetCaretPosition(0);
    for (const std::int64_t stop : c.rightStops) {
        ASSERT_TRUE(editor.KeyDown(TLogKey::Right, kCtrl));
        EXPECT_EQ(editor.CaretPosition(), stop);
    }
    // The way back is the same stops reversed, without the last one, where the caret already
    // stands, and with 0 added. For {4, 6, 8} that is {6, 4, 0}. The list of stops must not be
    // empty.
    std::vector<std::int64_t> back(c.rightStops.rbegin() + 1, c.rightStops.rend());
    back.push_back(0);
    for (const std::int64_t stop : back) {
        editor.KeyDown(TLogKey::Left, kCtrl);
        EXPECT_EQ(editor.CaretPosition(), stop);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WordStops,
                         ::testing::Values(StopCase{"ab  cd", {4, 6, 8}},                 // then the break, then the end
                                           StopCase{"from 10.0.0.1:7: x", {5, 13, 14, 15, 17, 18, 20}},
                                           StopCase{"a\r\nb", {1, 3, 4, 6}}));

// ---- keys

TEST_F(Editor, ArrowsStepBytesAndBreaksWhole) {
    Add("ab");
    editor.AppendLine("c\nd\re");  // a lone LF and a lone CR break the picture too
    editor.SetCaretPosition(0);
    // The text is "ab\r\nc\nd\re\r\n", 11 bytes. The steps from 2 to 4 and from 9 to 11 cross a CR
    // LF in one go, while the lone LF at 5 and the lone CR at 7 take one step each.
    const std::vector<std::int64_t> stops{1, 2, 4, 5, 6, 7, 8, 9, 11};
    for (const std::int64_t stop : stops) {
        editor.KeyDown(TLogKey::Right, 0);
        EXPECT_EQ(editor.CaretPosition(), stop);
    }
    for (auto it = stops.rbegin() + 1; it != stops.rend(); ++it) {
        editor.KeyDown(TLogKey::Left, 0);
        EXPECT_EQ(editor.CaretPosition(), *it);
    }
}

TEST_F(Editor, ShiftExtendsAndPlainMovesCollapse) {
    Add("hello world");
    editor.SetCaretPosition(0);
    editor.KeyDown(TLogKey::Right, kShift);
    editor.KeyDown(TLogKey::Right, kCtrl | kShift);
    EXPECT_EQ(Selected(), "hello ");
    editor.KeyDown(TLogKey::End, kShift);
    EXPECT_EQ(Selected(), "hello world");
    editor.KeyDown(TLogKey::Home, 0);
    EXPECT_EQ(editor.SelLength(), 0);
    EXPECT_EQ(editor.CaretPosition(), 0);
    // Ctrl+End goes past the final break to the end of the text, so the selection is all 13 bytes.
    // Plain End above stopped before the CR LF, at 11.
    editor.KeyDown(TLogKey::End, kCtrl | kShift);
    EXPECT_EQ(editor.SelLength(), editor.GetTextLen());
}

TEST_F(Editor, VerticalMovesKeepTheColumnOverShortRows) {
    Add("0123456789");
    Add("ab");
    Add("0123456789");
    // Rows start at 0, 12 and 16. The caret goes from column 7 to the end of "ab" at 14, yet the
    // next Down lands on 16 + 7 and not on 16 + 2: the wanted column is remembered apart from the
    // caret's place, and the short row must not overwrite it.
    editor.SetCaretPosition(7);
    editor.KeyDown(TLogKey::Down, 0);
    EXPECT_EQ(editor.CaretPosition(), 14);  // the end of "ab"
    editor.KeyDown(TLogKey::Down, 0);
    EXPECT_EQ(editor.CaretPosition(), 16 + 7);
    editor.KeyDown(TLogKey::Up, 0);
    editor.KeyDown(TLogKey::Up, 0);
    EXPECT_EQ(editor.CaretPosition(), 7);
}

TEST_F(Editor, HomeAndEndStayOnAWrappedRow) {
    // The 4 is the width not available to text, so 70 pixels remain and ten bytes of 7 fit.
    surface.width = 4 + 10 * 7;  // ten bytes a row
    editor.Resized();
    Add("aaaa bbbb cccc dddd");
    const auto rows = editor.VisibleRows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], TSpan(0, 10)) << "the blank at the edge hangs past it";
    // A continuation row loses 18 more pixels to its indent: 74 - 4 - 18 = 52, which is 7 bytes.
    // "cccc dddd" needs 9, so the row is "cccc " and ends at 15.
    EXPECT_EQ(rows[1], TSpan(10, 15)) << "a continuation row is narrower by its indent";
    editor.SetCaretPosition(11);
    editor.KeyDown(TLogKey::End, 0);
    // Position 15 is both the end of this row and the start of the next. End stops at 14, so that
    // the caret stays on the row it was on.
    EXPECT_EQ(editor.CaretPosition(), 14) << "before the hanging blank";
    editor.KeyDown(TLogKey::Home, 0);
    EXPECT_EQ(editor.CaretPosition(), 10);
}

TEST_F(Editor, PagesMoveViewAndCaretTogether) {
    for (int i = 0; i < 50; ++i) Add("line " + std::to_string(i));
    editor.SetCaretPosition(0);
    editor.Paint();
    editor.KeyDown(TLogKey::PageDown, 0);
    // Ten rows fit, and a page moves by nine, so one row of the old view stays in sight. The caret
    // moves by the same nine and is on the top row again.
    EXPECT_EQ(editor.Store().ParaOf(editor.CaretPosition()), 9);
    EXPECT_EQ(editor.TopPara(), 9);
    editor.KeyDown(TLogKey::PageUp, kShift);
    EXPECT_EQ(editor.CaretPosition(), 0);
    EXPECT_EQ(editor.TopPara(), 0);
}

TEST_F(Editor, CtrlArrowsScrollWithoutMovingTheCaretAndOtherKeysGoOn) {
    for (int i = 0; i < 30; ++i) Add("line " + std::to_string(i));
    editor.SetCaretPosition(0);
    editor.Paint();
    editor.KeyDown(TLogKey::Down, kCtrl);
    EXPECT_EQ(editor.TopPara(), 1);
    EXPECT_EQ(editor.CaretPosition(), 0);
    // KeyDown returns false for a key it does not handle, so the window can pass it on. A bare C
    // is such a key; with Ctrl it copies.
    EXPECT_FALSE(editor.KeyDown(TLogKey::Left, gui_detail::kLogAlt)) << "Alt+Left is not the log's";
    EXPECT_FALSE(editor.KeyDown(TLogKey::C, 0));
}

TEST_F(Editor, CopyAndSelectAllByKeysGiveTheBytesExactly) {
    Add("a\r\nb\nc");
    Add("Сообщение"_ansi);
    EXPECT_TRUE(editor.KeyDown(TLogKey::A, kCtrl));
    EXPECT_TRUE(editor.KeyDown(TLogKey::C, kCtrl));
    EXPECT_EQ(surface.clipboard, "a\r\nb\nc\r\n" + "Сообщение"_ansi + "\r\n");
    surface.clipboard.clear();
    // The range starts between the CR at 1 and the LF at 2. SetSelection does not widen it to the
    // whole break, and the copy gives exactly bytes 2 to 4.
    editor.SetSelection(2, 5);
    editor.KeyDown(TLogKey::Insert, kCtrl);
    EXPECT_EQ(surface.clipboard, "\nb\n");
}

TEST_F(Editor, ACopyThatCannotBeMadeSaysSoAndLeavesTheClipboard) {
    Add("abc");
    editor.SelectAll();
    surface.clipboard = "before";
    surface.clipboardFails = true;
    editor.Copy();
    EXPECT_EQ(surface.clipboard, "before");
    // Paints a new frame and looks for the message on the bottom row, whose top is at 100 - 10 =
    // 90. Each call paints again, so its answer holds for the current time and state.
    const auto said = [&] {
        Paint();
        return std::any_of(surface.drawn.begin(), surface.drawn.end(), [](const TDrawn& d) {
            return d.Bytes.find("Не хватает памяти"_ansi) != std::string::npos && d.Y == 90;
        });
    };
    EXPECT_TRUE(said()) << "the window says it, on its bottom row";
    Add("a line arrives");
    EXPECT_TRUE(said()) << "lines that arrive do not hide it";
    editor.KeyDown(TLogKey::Left, 0);
    EXPECT_FALSE(said()) << "a key does";
    // The Left key above collapsed the selection, so there must be a new one before the second
    // failing copy.
    editor.SelectAll();
    editor.Copy();
    // Pins the limit exactly: at kNoticeMs - 1 after the copy the message is still shown, at
    // kNoticeMs it is gone.
    surface.now += LogEditor::kNoticeMs - 1;
    EXPECT_TRUE(said());
    surface.now += 1;
    EXPECT_FALSE(said()) << "and so does the time";
}

// ---- mouse and wheel

TEST_F(Editor, ClickShiftClickTripleClickAndDrag) {
    Add("first line");
    Add("second line");
    // Byte 3 covers 21 to 28 from the margin and its middle is at 24.5, so this press is at 21.5,
    // in the left half, and the caret goes before the byte. The shift-click below is at 20.5, in
    // the right half of byte 2, and the caret goes after it, to 3 in the second row or 15 in the
    // text. Bytes 3 to 15 are then selected.
    editor.MouseDown(XOf(3) - 3, 5, false, false);  // left half of byte 3
    editor.MouseUp();
    EXPECT_EQ(editor.CaretPosition(), 3);
    editor.MouseDown(XOf(2) + 3, 15, true, false);  // right half of byte 2 of the second row
    editor.MouseUp();
    EXPECT_EQ(Selected(), "st line\r\nsec");
    // A third click soon after a double-click takes the paragraph with its break.
    editor.MouseDown(XOf(8), 15, false, true);
    editor.MouseUp();
    // Well inside the 500 ms of DoubleClickMs. The third press comes without the double-click
    // flag, so the editor has to recognise it by the time.
    surface.now += 100;
    editor.MouseDown(XOf(8), 15, false, false);
    editor.MouseUp();
    EXPECT_EQ(Selected(), "second line\r\n");
    // Dragging from a word extends by words.
    editor.MouseDown(XOf(1), 5, false, true);
    editor.MouseMove(XOf(3), 15);
    editor.MouseUp();
    EXPECT_EQ(Selected(), "first line\r\nsecond");
}

TEST_F(Editor, DragPastTheBottomScrollsOnATimerAndExtends) {
    for (int i = 0; i < 40; ++i) Add("line " + std::to_string(i));
    editor.SetCaretPosition(0);
    editor.Paint();
    editor.MouseDown(kLeft + 1, 5, false, false);
    // 25 pixels below the window. The mouse then rests, with no further moves to drive the
    // scrolling, so the timer has to do it.
    editor.MouseMove(XOf(0), float(surface.height + 25));
    ASSERT_TRUE(surface.timers.count(TLogTimer::Drag));
    const std::int64_t top = editor.TopPara();
    editor.OnTimer(TLogTimer::Drag);
    editor.OnTimer(TLogTimer::Drag);
    EXPECT_GT(editor.TopPara(), top);
    // The caret follows to the last of the ten visible rows, so the selection grows with each
    // tick.
    EXPECT_EQ(editor.Store().ParaOf(editor.CaretPosition()), editor.TopPara() + 9);
    editor.MouseMove(XOf(0), 50);
    EXPECT_FALSE(surface.timers.count(TLogTimer::Drag)) << "back inside, the scrolling stops";
    editor.MouseUp();
    // The anchor is still the byte first pressed, though it has long scrolled out of view.
    EXPECT_EQ(editor.SelStart(), 0);
}

TEST_F(Editor, WheelScrollsWholeRowsAndKeepsTheRest) {
    for (int i = 0; i < 40; ++i) Add("line " + std::to_string(i));
    editor.SetCaretPosition(0);
    editor.Paint();
    // The argument is in rows, and positive is down. Half a row moves nothing but is kept, so 0.5
    // and then 2.5 make exactly 3.
    editor.Wheel(0.5);
    EXPECT_EQ(editor.TopPara(), 0);
    editor.Wheel(2.5);
    EXPECT_EQ(editor.TopPara(), 3);
    editor.Wheel(1000);
    // 41 rows, because the empty row after the last CR LF counts too.
    EXPECT_EQ(editor.TopPara(), 41 - 10) << "stops with the last row at the bottom";
    editor.Wheel(-1000);
    EXPECT_EQ(editor.TopPara(), 0);
}

// ---- long lines

TEST_F(Editor, LongUnbrokenLinesWrapExactlyAndLayOutOnlyWhatIsShown) {
    for (const int width : {680, 40}) {
        SCOPED_TRACE(width);
        // Each width gets its own surface and editor, so that BytesLaidOut does not include the
        // other width's work.
        FakeSurface s;
        s.width = width;
        LogEditor e(s, std::size_t(64) << 20);
        const std::string line(65507, 'x');
        for (int i = 0; i < 3; ++i) e.AppendLine(line);
        e.SetCaretPosition(e.GetTextLen());
        const auto rows = e.VisibleRows();
        ASSERT_EQ(rows.back(), TSpan(e.GetTextLen(), e.GetTextLen()));
        const int room = width - 4 - 18;  // continuation rows give way to the indent
        // The room is 658 pixels or 94 bytes at width 680, and 18 pixels or 2 bytes at width 40.
        // The max keeps at least one byte per row.
        const std::int64_t perRow = std::max(1, int(room / kAdvance));
        // Leaves out the last two rows: the one that ends with the CR LF and the empty one after
        // it. The others must join without a gap or an overlap.
        for (std::size_t i = 0; i + 2 < rows.size(); ++i) {
            EXPECT_EQ(rows[i].second, rows[i + 1].first);
            EXPECT_LE(rows[i].second - rows[i].first, perRow + 2);
        }
        // The text is 3 * 65509 = 196527 bytes, so laying out all of it would go far over this
        // limit.
        EXPECT_LT(e.BytesLaidOut(), std::size_t(3 * LogLayout::kPieceBytes)) << "only the pieces shown";
        // Across a piece's cut: a byte at a time, and copy is exact.
        const std::int64_t cut = 2 * 65509 + LogLayout::kPieceBytes;
        e.SetCaretPosition(cut - 1);
        e.KeyDown(TLogKey::Right, 0);
        EXPECT_EQ(e.CaretPosition(), cut);
        e.KeyDown(TLogKey::Left, kShift);
        EXPECT_EQ(e.SelLength(), 1);
        e.SetSelection(cut - 3, cut + 3);
        e.Copy();
        EXPECT_EQ(s.clipboard, std::string(6, 'x'));
        // A double-click anywhere in the run takes all of it.
        EXPECT_EQ(e.WordAt(cut), TSpan(2 * 65509, 3 * 65509 - 2));
    }
}

TEST_F(Editor, WordMovesCrossPieceCutsAsIfTheParagraphWereOne) {
    // Words of 1 to 3000 letters between runs of blanks: the stops are where each run of letters
    // starts, whatever pieces the paragraph is laid out in.
    std::string line;
    std::vector<std::int64_t> starts;
    for (int i = 0; line.size() < 20000; ++i) {
        starts.push_back(std::int64_t(line.size()));
        // Every seventh word, from i = 3, has 3000 letters, so it is longer than the 2048-byte
        // piece seen in the ReadAloud table and cannot fit in one. The others have 1 to 13, which
        // puts the cuts at varying places in words and blanks.
        line += std::string(std::size_t(i % 7 == 3 ? 3000 : 1 + i % 13), char('a' + i % 26));
        line += std::string(std::size_t(1 + i % 3), ' ');
    }
    Add(line);
    editor.SetCaretPosition(0);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        editor.KeyDown(TLogKey::Right, kCtrl);
        ASSERT_EQ(editor.CaretPosition(), starts[i]);
    }
    // The caret is already on the last start, so the way back begins with the one before it. The
    // decrement in the condition makes the body see size - 2 down to 0 without the unsigned index
    // wrapping inside it.
    for (std::size_t i = starts.size() - 1; i-- > 0;) {
        editor.KeyDown(TLogKey::Left, kCtrl);
        ASSERT_EQ(editor.CaretPosition(), starts[i]);
    }
}

// ---- the budget

TEST_F(Editor, PastTheBudgetTheOldestEntriesGoAndTheCaretStaysAtTheEnd) {
    constexpr std::size_t kBudget = 256 * 1024;
    editor.SetMemoryBudget(kBudget);
    // An entry takes up to 14 bytes, and all of them together about 549000, twice the budget of
    // 262144 before any bookkeeping. Entries therefore have to be dropped again and again.
    for (int i = 0; i < 40000; ++i) {
        Add("строка "_ansi + std::to_string(i));
        // Painting now and then means that layouts exist when entries are dropped, so those have
        // to be kept in step with the text too.
        if (i % 1000 == 0) editor.Paint();
    }
    EXPECT_LE(editor.StoredBytes(), kBudget);
    EXPECT_EQ(editor.Line(0).rfind("Удалено старых сообщений: "_ansi, 0), 0u);
    EXPECT_EQ(editor.Line(editor.LineCount() - 1), "строка 39999"_ansi);
    EXPECT_EQ(editor.CaretPosition(), editor.GetTextLen());
    EXPECT_EQ(editor.VisibleRows().back().first, editor.GetTextLen());
}

TEST_F(Editor, ASelectionStaysOnItsBytesAsOlderEntriesGo) {
    editor.SetMemoryBudget(std::size_t(1) << 20);
    const std::string notice = "Удалено старых сообщений: "_ansi;
    std::vector<std::string> entries;
    int i = 0;
    const auto entry = [&] { return "entry " + std::to_string(i) + std::string(std::size_t(i % 300), 'x'); };
    // Fills the log until the first line becomes the notice, that is, until the first drop. The
    // lambda reads i by reference, so each entry has its own number and length; the assertion ends
    // the loop if nothing is ever dropped.
    for (; editor.Line(0).rfind(notice, 0) != 0; ++i) {
        entries.push_back(entry());
        Add(entries.back());
        ASSERT_LT(i, 100000);
    }
    const std::string last = entries.back();
    // The text ends with the last entry and its CR LF, so that entry starts at length - size - 2.
    // The range covers its first two bytes, the "en" of "entry".
    editor.SetSelection(editor.GetTextLen() - std::int64_t(last.size()) - 2, editor.GetTextLen() - std::int64_t(last.size()));
    ASSERT_EQ(Selected(), "en");
    Paint();
    const std::string firstLine = editor.Line(0);
    // The notice holds the number of dropped entries, so the first line changes when more of them
    // go. This loop therefore runs until one more drop, now with a selection in place.
    for (; editor.Line(0) == firstLine; ++i) {
        entries.push_back(entry());
        // Not Add, which would move the caret and lose the selection this test follows.
        editor.AppendLine(entries.back());
        ASSERT_LT(i, 200000);
    }
    EXPECT_EQ(Selected(), "en");
    const std::string text = editor.Text();
    EXPECT_EQ(text.substr(std::size_t(editor.SelStart()), last.size()), last);
    // The notice, then the newest entries, whole and in order.
    const std::size_t dropped = std::stoul(editor.Line(0).substr(notice.size()));
    EXPECT_EQ(editor.Line(0), notice + std::to_string(dropped) + " (журнал достиг предела памяти)"_ansi);
    std::string expected = editor.Line(0) + "\r\n";
    for (std::size_t k = dropped; k < entries.size(); ++k) expected += entries[k] + "\r\n";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(editor.Store().StartsEntry(0)) << "the notice is an entry of its own, not set off";
    EXPECT_TRUE(editor.Store().StartsEntry(1));
    editor.SetCaretPosition(0);
    Paint();
    EXPECT_EQ(surface.drawn.front().X, kLeft) << "the notice's row is at the margin";
}

// ---- rows that do not start an entry are set off

struct ForgedCase {
    const char* name;
    std::string entry;
};

class Forged : public Editor, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(Forged, OnlyAnEntrysFirstRowStartsAtTheMargin) {
    // Made to look just like the start of a real entry. It is put inside another entry's text,
    // where only its place on screen can tell it from a real one.
    const std::string forged = "Сообщение с адреса 10.1.2.3:4444: hi"_ansi;
    surface.width = 400;
    editor.Resized();
    Add("Сообщение с адреса 127.0.0.1:5000: "_ansi + GetParam().entry + forged);
    Add("Для 127.0.0.1:5000 отправлено сообщение: x"_ansi);
    Paint();
    std::map<int, float> firstX;  // row top -> x of its first run
    // emplace does not replace an existing key, so the first run drawn in each row is the one
    // kept.
    for (const TDrawn& d : surface.drawn) firstX.emplace(d.Y, d.X);
    ASSERT_GE(firstX.size(), 3u);
    const std::string text = editor.Text();
    int atMargin = 0;
    for (const auto& [y, x] : firstX) {
        // An exact comparison is enough, since a first row starts at kLeft itself. All the other
        // rows must be clearly to its right, by more than 10 pixels.
        if (x != kLeft) {
            EXPECT_GT(x, kLeft + 10);
            continue;
        }
        ++atMargin;
    }
    EXPECT_EQ(atMargin, 2) << "the two entries' first rows, and no other";
    EXPECT_EQ(surface.marks.size(), firstX.size() - 2) << "every continuation row has its mark";
    // The forged prefix is on screen only after a mark.
    const std::string shown = editor.ShownText(">>");
    EXPECT_NE(shown.find(">>" + forged.substr(0, 10)), std::string::npos) << shown;
    const std::string read = editor.TextAsRead();
    EXPECT_NE(read.find(std::string(LogEditor::kReadMark) + forged.substr(0, 10)), std::string::npos) << read;
    editor.SelectAll();
    editor.Copy();
    EXPECT_EQ(surface.clipboard, text) << "copy stays byte for byte";
}

INSTANTIATE_TEST_SUITE_P(Table, Forged,
                         ::testing::Values(ForgedCase{"CrLf", "ok\r\n"}, ForgedCase{"Lf", "ok\n"},
                                           ForgedCase{"Cr", "ok\r"},
                                           ForgedCase{"NoBreakSpaces", "ok" + std::string(140, '\xa0')}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the text as a screen reader reads it

struct ReadCase {
    const char* name;
    std::vector<std::string> entries;
    int width;
    bool wordWrap;
    std::string read;  // "|" stands for the mark
};

class ReadAloud : public Editor, public ::testing::WithParamInterface<ReadCase> {};

// Read whole (the Windows log's value) the text has the mark before each row the screen sets
// off and nowhere else, and is what reading it row by row (as the Qt log is) gives end to end.
// Reading it whole keeps no layouts.
TEST_P(ReadAloud, TheWholeTextIsItsRowsReadOneByOne) {
    surface.width = GetParam().width;
    editor.Resized();
    editor.SetWordWrap(GetParam().wordWrap);
    for (const std::string& entry : GetParam().entries) Add(entry);
    Paint();
    std::string expected = GetParam().read;
    // Puts the real mark in place of each "|". The search goes on from the same place, so the mark
    // itself must not contain "|", or the loop would not end. The entries in the table must not
    // contain it either.
    for (std::size_t k = expected.find('|'); k != std::string::npos; k = expected.find('|', k))
        expected.replace(k, 1, LogEditor::kReadMark);
    // Taken after Paint, so the layouts of the visible rows are already counted. Reading the whole
    // text must leave this number as it was.
    const std::size_t kept = editor.LayoutsKept();
    const std::string read = editor.TextAsRead();
    EXPECT_EQ(read, expected);
    EXPECT_EQ(editor.LayoutsKept(), kept);
    EXPECT_EQ(editor.ReadLength(), std::int64_t(read.size()));
    const std::string text = editor.Text();
    std::string rowByRow;
    // Walks the text row by row. Each row must start where the last one ended, and must not be
    // empty, or pos would stand still and the loop would never end.
    for (std::int64_t pos = 0; pos < editor.GetTextLen();) {
        const TSpan row = editor.RowAt(pos);
        ASSERT_EQ(row.first, pos);
        ASSERT_GT(row.second, pos);
        rowByRow += editor.ReadMarkOf(row);
        rowByRow += text.substr(std::size_t(row.first), std::size_t(row.second - row.first));
        pos = row.second;
    }
    EXPECT_EQ(rowByRow, read);
    EXPECT_TRUE(editor.ReadMarkOf(editor.RowAt(editor.GetTextLen())).empty()) << "the empty last row";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadAloud,
    ::testing::Values(
        ReadCase{"BreaksInsideAndAtTheEndOfAnEntry", {"a\r\nb\r\n", "c\nd\re"}, 300, true,
                 "a\r\n|b\r\n|\r\nc\n|d\r|e\r\n"},
        // 10 bytes fit the first row, 7 the indented ones; blanks hang past the edge.
        ReadCase{"Wrapped", {"aaaa bbbb cccc dddd", "ok"}, 4 + 70, true, "aaaa bbbb |cccc |dddd\r\nok\r\n"},
        ReadCase{"PiecesOfALongLineUnwrapped", {std::string(3000, 'x')}, 300, false,
                 std::string(2048, 'x') + "|" + std::string(952, 'x') + "\r\n"},
        ReadCase{"Empty", {}, 300, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- painting

TEST_F(Editor, TabsAreBlanksAndAppendsPaintAtTheFrameRate) {
    Add("a\tb");
    Paint();
    for (const TDrawn& d : surface.drawn) EXPECT_EQ(d.Bytes.find('\t'), std::string::npos);
    // The baseline. The paint that follows sets the time of the last frame to now, so the two
    // appends come 0 ms after it and have to wait.
    const int asked = surface.paintsAsked;
    editor.Paint();
    editor.AppendLine("one");
    editor.AppendLine("two");
    EXPECT_EQ(surface.paintsAsked, asked) << "a paint 0 ms ago: the next waits";
    ASSERT_TRUE(surface.timers.count(TLogTimer::Frame));
    surface.now += LogEditor::kFrameMs;
    editor.OnTimer(TLogTimer::Frame);
    EXPECT_EQ(surface.paintsAsked, asked + 1);
    // The surface only counts the request, so the test makes the paint itself. The next frame is
    // timed from here.
    editor.Paint();
    surface.now += LogEditor::kFrameMs;
    editor.AppendLine("three");
    EXPECT_EQ(surface.paintsAsked, asked + 2) << "a frame is due: it is asked for at once";
    // A paint that comes first, for whatever reason, is the frame the timer waited for.
    editor.Paint();
    editor.AppendLine("four");
    ASSERT_TRUE(surface.timers.count(TLogTimer::Frame));
    editor.Paint();
    EXPECT_FALSE(surface.timers.count(TLogTimer::Frame)) << "a second paint in the same frame";
}

// Under a flood the frame timer fires late: an append finds the frame due first. The frame is
// asked for once, whichever comes first, and the timer's own event, if it still comes (a system
// may have queued it before the stop), asks for nothing more.
TEST_F(Editor, ALateFrameTimerAsksForNoSecondPaint) {
    Add("one");
    editor.Paint();
    editor.AppendLine("two");
    ASSERT_TRUE(surface.timers.count(TLogTimer::Frame));
    const int asked = surface.paintsAsked;
    // The frame's time has passed, but the test has not fired the timer, as when the system
    // delivers it late.
    surface.now += LogEditor::kFrameMs + 1;
    editor.AppendLine("three");
    EXPECT_EQ(surface.paintsAsked, asked + 1) << "the due frame is asked for by the append";
    EXPECT_FALSE(surface.timers.count(TLogTimer::Frame)) << "the timer waited for that frame";
    // Fired although the timer is already stopped, to play the event that was still in the queue.
    editor.OnTimer(TLogTimer::Frame);
    EXPECT_EQ(surface.paintsAsked, asked + 1) << "the timer's queued event asked again";
    editor.Paint();
    editor.AppendLine("four");
    ASSERT_TRUE(surface.timers.count(TLogTimer::Frame)) << "the next frame waits for its time";
    surface.now += LogEditor::kFrameMs;
    editor.OnTimer(TLogTimer::Frame);
    EXPECT_EQ(surface.paintsAsked, asked + 2);
}

}  // namespace
