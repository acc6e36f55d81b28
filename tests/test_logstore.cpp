// The log's storage without any widget: both line indexes against a model that splits the text
// its own way, memory against 1.25 x text + 32 bytes an entry whatever the bytes are, dropping
// the oldest entries at the budget, and appending through allocation failures.
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "gui/log/LogStore.h"
#include "rtl/Cp1251.h"

using gui_detail::LogStore;

namespace {

// Allocations of this size or more fail while armed, as they would near the address-space
// limit, where large requests fail first.
std::atomic<std::size_t> gFailFrom{SIZE_MAX};
std::atomic<int> gFailures{0};  // failures left; negative: without end

void* Allocate(std::size_t size) {
    if (size >= gFailFrom.load(std::memory_order_relaxed) && gFailures.load() != 0) {
        if (gFailures.load() > 0) --gFailures;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

struct FailLargeAllocations {
    FailLargeAllocations(std::size_t from, int times) {
        gFailures = times;
        gFailFrom = from;
    }
    ~FailLargeAllocations() {
        gFailFrom = SIZE_MAX;
        gFailures = 0;
    }
};

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Entries = std::vector<std::string>;

#if defined(__SANITIZE_ADDRESS__)
#define UDPCHAT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UDPCHAT_ASAN 1
#endif
#endif

// Under the address sanitizer each answer of the store costs ten times as much, and the large
// texts here hold millions of lines: there a large text's lines are checked at a prime stride,
// which still meets every mark, chunk and scanned stretch in every position, and the normal
// build checks every one of them.
#ifdef UDPCHAT_ASAN
constexpr std::size_t kLargeTextStride = 97;
#else
constexpr std::size_t kLargeTextStride = 1;
#endif
constexpr std::size_t kLargeText = 200000;

std::string Repeat(const std::string& piece, std::size_t size) {
    std::string out;
    while (out.size() < size) out += piece;
    out.resize(size);
    return out;
}

// The text as the log must hold it, split by a plain walk over its bytes: CR LF is one break,
// a lone CR or LF is one too; lines split at CR LF only.
struct Model {
    std::string text;
    std::vector<std::int64_t> paraStarts{0};  // and the empty line after the final break
    std::vector<std::string> lines;
    std::vector<std::int64_t> entryStarts;  // beside position 0, where the notice is

    void Add(const std::string& entry) {
        entryStarts.push_back(std::int64_t(text.size()));
        text += entry.substr(0, entry.find('\0')) + "\r\n";
    }
    void Split() {
        paraStarts.assign(1, 0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            else if (text[i] != '\r' && text[i] != '\n') continue;
            paraStarts.push_back(std::int64_t(i + 1));
        }
        lines.clear();
        for (std::size_t from = 0, at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
            lines.push_back(text.substr(from, at - from));
    }
};

// Every index answer of the store against the model; the first difference, or empty.
QString Compare(const LogStore& store, Model& model, bool everyPosition = true) {
    model.Split();
    if (store.Length() != std::int64_t(model.text.size()))
        return QString("length %1, expected %2").arg(store.Length()).arg(model.text.size());
    if (store.Text() != model.text) return "the text differs";
    if (store.LineCount() != std::int64_t(model.lines.size()))
        return QString("%1 lines, expected %2").arg(store.LineCount()).arg(model.lines.size());
    const std::size_t stride = model.text.size() >= kLargeText ? kLargeTextStride : 1;
    // Every line at the ends, where the notice and the open chunk are, then at the stride.
    const auto next = [stride](std::size_t i, std::size_t count) {
        return i < 1000 || i + 1000 >= count ? i + 1 : std::min(i + stride, count - 1000);
    };
    for (std::size_t i = 0; i < model.lines.size(); i = next(i, model.lines.size()))
        if (store.Line(std::int64_t(i)) != model.lines[i]) return QString("line %1 differs").arg(i);
    const auto& starts = model.paraStarts;
    if (store.ParaCount() != std::int64_t(starts.size()))
        return QString("%1 lines of the view, expected %2").arg(store.ParaCount()).arg(starts.size());
    for (std::size_t p = 0; p < starts.size(); p = next(p, starts.size())) {
        const std::int64_t next = p + 1 < starts.size() ? starts[p + 1] : std::int64_t(model.text.size());
        std::int64_t end = next;
        if (end > starts[p]) --end;
        if (end > starts[p] && model.text[std::size_t(end)] == '\n' && model.text[std::size_t(end - 1)] == '\r') --end;
        if (store.ParaStart(std::int64_t(p)) != starts[p] || store.ParaNext(std::int64_t(p)) != next ||
            store.ParaEnd(std::int64_t(p)) != end)
            return QString("line of the view %1: [%2, %3) next %4, expected [%5, %6) next %7")
                .arg(p).arg(store.ParaStart(std::int64_t(p))).arg(store.ParaEnd(std::int64_t(p)))
                .arg(store.ParaNext(std::int64_t(p))).arg(starts[p]).arg(end).arg(next);
    }
    // One walk over every line of the view gives what the lookups give, and which lines start an
    // entry: the notice, each entry's first line and the empty one after the final break.
    std::int64_t walked = 0;
    QString walkDifference;
    store.ForEachPara([&](std::int64_t start, std::int64_t next, std::string_view text, bool entry) {
        const std::size_t p = std::size_t(walked++);
        if (!walkDifference.isEmpty()) return;
        if (p >= starts.size()) {
            walkDifference = QString("the walk told more than %1 lines").arg(starts.size());
            return;
        }
        const std::int64_t expectedNext = p + 1 < starts.size() ? starts[p + 1] : std::int64_t(model.text.size());
        std::size_t end = std::size_t(expectedNext);
        if (end > std::size_t(starts[p])) --end;
        if (end > std::size_t(starts[p]) && model.text[end] == '\n' && model.text[end - 1] == '\r') --end;
        const bool expectedEntry = starts[p] == 0 || p + 1 == starts.size() ||
                                   std::binary_search(model.entryStarts.begin(), model.entryStarts.end(), starts[p]);
        if (text != std::string_view(model.text).substr(std::size_t(starts[p]), end - std::size_t(starts[p])))
            walkDifference = QString("the walk's line %1 has other bytes").arg(p);
        else if (start != starts[p] || next != expectedNext || entry != expectedEntry)
            walkDifference = QString("the walk's line %1: %2 next %3 %4, expected %5 next %6 %7")
                                 .arg(p).arg(start).arg(next).arg(entry ? "an entry" : "inside one")
                                 .arg(starts[p]).arg(expectedNext).arg(expectedEntry ? "an entry" : "inside one");
    });
    if (!walkDifference.isEmpty()) return walkDifference;
    if (walked != std::int64_t(starts.size())) return QString("the walk told %1 lines, expected %2").arg(walked).arg(starts.size());
    // Backwards too, which meets the scanned stretches in the other order.
    const std::size_t step = everyPosition ? 1 : 97;
    for (std::int64_t pos = std::int64_t(model.text.size()); pos >= 0; pos -= std::int64_t(step)) {
        const std::int64_t expected =
            std::int64_t(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
        if (store.ParaOf(pos) != expected)
            return QString("position %1 is on line of the view %2, expected %3").arg(pos).arg(store.ParaOf(pos)).arg(expected);
    }
    return QString();
}

std::string Notice(std::int64_t dropped) {
    return "Удалено старых сообщений: "_ansi + std::to_string(dropped) +
           " (журнал достиг предела памяти)"_ansi;
}

}  // namespace

Q_DECLARE_METATYPE(Entries)

class TestLogStore : public QObject {
    Q_OBJECT

private slots:
    void indexesMatchTheModel_data() {
        QTest::addColumn<Entries>("entries");
        QTest::newRow("nothing") << Entries{};
        QTest::newRow("one empty entry") << Entries{""};
        QTest::newRow("plain") << Entries{"ab", "cd"};
        QTest::newRow("CR LF inside") << Entries{"a\r\nb"};
        QTest::newRow("lone LF") << Entries{"a\nb\n"};
        QTest::newRow("lone CR") << Entries{"a\rb\r"};
        QTest::newRow("CR CR LF") << Entries{"a\r\r\nb"};
        QTest::newRow("LF CR") << Entries{"a\n\rb"};
        QTest::newRow("ends in CR LF") << Entries{"a\r\n", "b"};
        QTest::newRow("only breaks") << Entries{"\r\n\n\r\r\r\n\n"};
        QTest::newRow("NUL ends the entry") << Entries{std::string("a\nb\0c\r\nd", 8), std::string("\0", 1)};
        QTest::newRow("255 LF") << Entries{std::string(255, '\n')};
        QTest::newRow("256 LF") << Entries{std::string(256, '\n'), "x"};
        QTest::newRow("257 LF") << Entries{std::string(257, '\n'), "x"};
        QTest::newRow("CR LF-only 65,507") << Entries{Repeat("\r\n", 65507), "after"};
        QTest::newRow("LF-only 65,507") << Entries{"before", Repeat("\n", 65507)};
        QTest::newRow("CR-only 65,507") << Entries{Repeat("\r", 65507)};
        QTest::newRow("mixed 65,507") << Entries{Repeat("ab\r\ncd\ne\rf\r\r\n\n\r", 65507)};
        QTest::newRow("long line, no break") << Entries{std::string(65507, 'x'), "y"};
        Entries many;
        for (int i = 0; i < 30000; ++i) many.push_back(std::string(std::size_t(i % 97), char('a' + i % 26)) + (i % 5 ? "" : "\n"));
        QTest::newRow("chunks of short entries") << many;
        Entries big;
        for (int i = 0; i < 40; ++i) big.push_back(Repeat(i % 2 ? "\r\n" : "q\n", 65507));
        QTest::newRow("chunks of large entries") << big;
    }
    void indexesMatchTheModel() {
        QFETCH(Entries, entries);
        LogStore store;
        Model model;
        std::size_t total = 0;
        for (const std::string& entry : entries) {
            store.Append(entry);
            model.Add(entry);
            total += entry.size();
        }
        const QString difference = Compare(store, model, total < 200000);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(store.DroppedEntries(), std::int64_t(0));
    }

    // Line breaks are the costliest bytes for an index: one mark an entry, one per 256 breaks.
    void memoryWithinBudgetWhateverTheBytes_data() {
        QTest::addColumn<std::string>("entry");
        QTest::addColumn<int>("count");
        QTest::newRow("CR LF only, 65,507 bytes") << Repeat("\r\n", 65507) << 160;
        QTest::newRow("LF only, 65,507 bytes") << Repeat("\n", 65507) << 160;
        QTest::newRow("CR only, 65,507 bytes") << Repeat("\r", 65507) << 160;
        QTest::newRow("80-byte lines") << Repeat("Сообщение с адреса 127.0.0.1:1: текст "_ansi, 80) << 120000;
        QTest::newRow("empty entries") << std::string() << 400000;
        QTest::newRow("one LF") << std::string("\n") << 400000;
        QTest::newRow("100,000 bytes, CR LF") << Repeat("\r\n", 100000) << 100;
    }
    void memoryWithinBudgetWhateverTheBytes() {
        QFETCH(std::string, entry);
        QFETCH(int, count);
        LogStore store;
        for (int i = 0; i < count; ++i) store.Append(entry);
        const double allowed = 1.25 * double(store.Length()) + 32.0 * count;
        QVERIFY2(double(store.AllocatedBytes()) <= allowed,
                 qPrintable(QString("%1 bytes held for %2 of text in %3 entries; allowed %4")
                                .arg(store.AllocatedBytes()).arg(store.Length()).arg(count).arg(allowed)));
    }

    void floodAtTheBudgetKeepsTheNewest_data() {
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<Entries>("entries");  // appended in turn
        const Entries lines{Repeat("line of text ", 80), Repeat("другая строка ", 57), "a\r\nb"};
        const Entries large{Repeat("\r\n", 65507), Repeat("\n", 65507), Repeat("x", 65507)};
        QTest::newRow("1 MiB, short lines") << qint64(1 << 20) << lines;
        QTest::newRow("4 MiB, largest datagrams") << qint64(4 << 20) << large;
        QTest::newRow("16 MiB, both") << qint64(16 << 20) << Entries{large[0], lines[0], lines[1], large[1]};
    }
    void floodAtTheBudgetKeepsTheNewest() {
        QFETCH(qint64, budget);
        QFETCH(Entries, entries);
        LogStore store{std::size_t(budget)};
        std::vector<std::string> appended;
        std::string before;
        // Until the oldest entries have gone several times over.
        for (std::size_t i = 0; store.DroppedEntries() < 5 * std::int64_t(appended.size() - store.DroppedEntries()) + 1; ++i) {
            std::string entry = entries[i % entries.size()] + " #" + std::to_string(i);
            const bool check = i % 61 == 0;
            if (check) before = store.Text();
            const LogStore::TTrim trim = store.Append(entry);
            appended.push_back(entry);
            QVERIFY2(store.AllocatedBytes() <= std::size_t(budget),
                     qPrintable(QString("%1 bytes held, budget %2").arg(store.AllocatedBytes()).arg(budget)));
            if (check && trim) {
                // What stayed moved by the trim's amounts, byte for byte.
                const std::string after = store.Text();
                const std::int64_t kept = std::int64_t(before.size()) - trim.Removed;
                QVERIFY(kept >= 0);
                QCOMPARE(after.substr(std::size_t(trim.Inserted), std::size_t(kept)), before.substr(std::size_t(trim.Removed)));
            }
        }
        const std::int64_t dropped = store.DroppedEntries();
        QVERIFY(dropped > 0);
        Model model;
        model.text = Notice(dropped) + "\r\n";
        for (std::size_t i = std::size_t(dropped); i < appended.size(); ++i) model.Add(appended[i]);
        const QString difference = Compare(store, model, false);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(store.Line(0), Notice(dropped));
        // Dropping goes a chunk at a time, a sixteenth of the budget at most.
        QVERIFY2(double(store.AllocatedBytes()) > 0.75 * double(budget),
                 qPrintable(QString("only %1 bytes kept of a budget of %2").arg(store.AllocatedBytes()).arg(budget)));
    }

    void appendSurvivesAllocationFailure_data() {
        QTest::addColumn<int>("failures");  // negative: every large allocation fails
        QTest::addColumn<bool>("newestKept");
        QTest::newRow("one failure") << 1 << true;
        QTest::newRow("three failures") << 3 << true;
        QTest::newRow("memory gone") << -1 << false;
    }
    void appendSurvivesAllocationFailure() {
        QFETCH(int, failures);
        QFETCH(bool, newestKept);
        LogStore store;
        std::vector<std::string> appended;
        for (int i = 0; i < 200; ++i) {
            appended.push_back(Repeat("\n" + std::to_string(i) + " ", 65507));
            store.Append(appended.back());
        }
        const std::size_t held = store.AllocatedBytes();
        const std::string newest = Repeat("новейшее ", 65507);
        {
            // Whatever the next chunk or index block is, it cannot be had at first.
            FailLargeAllocations fail(4096, failures);
            store.Append(newest);
        }
        appended.push_back(newest);
        auto kept = [&] {
            Model model;
            model.text = Notice(store.DroppedEntries()) + "\r\n";
            for (std::size_t i = std::size_t(store.DroppedEntries()); i < appended.size(); ++i)
                model.Add(appended[i]);
            return model;
        };
        QVERIFY(store.DroppedEntries() > 0);
        QVERIFY2(store.Budget() < held, "the budget did not come down to what memory allowed");
        if (newestKept) QVERIFY(store.DroppedEntries() < std::int64_t(appended.size()));
        else QCOMPARE(store.DroppedEntries(), std::int64_t(appended.size()));
        Model model = kept();
        QString difference = Compare(store, model, false);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // Once memory is back, appending goes on, within the lowered budget.
        for (int i = 0; i < 100; ++i) {
            appended.push_back(Repeat("после ", 65507));
            store.Append(appended.back());
        }
        QVERIFY(store.AllocatedBytes() <= store.Budget());
        model = kept();
        difference = Compare(store, model, false);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(store.DroppedEntries() < std::int64_t(appended.size()));
    }
};

QTEST_APPLESS_MAIN(TestLogStore)
#include "test_logstore.moc"
