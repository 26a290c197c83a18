// Paths, messages, masks, collation, dates, visible lists, the per-entry
// results of the worker pool and the copies kept for the deletion.
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "AgeWindow.h"
#include "Collation.h"
#include "ControlListState.h"
#include "CopiesMade.h"
#include "DateTime.h"
#include "EntryStore.h"
#include "ErrorCodes.h"
#include "Errors.h"
#include "Mask.h"
#include "TestSupport.h"
#include "VisibleList.h"
#include "WorkerPool.h"

namespace warolin {
namespace {

using test::Entries;

TEST(PathTest, AddSlashAndSubSlashTouchOnlyTheLastCharacter) {
    struct Row {
        const char* name;
        const char* path;
        const char* added;
        const char* removed;
    };
    const Row rows[] = {
        {"plain directory", "/daten", "/daten/", "/daten"},
        {"trailing slash", "/daten/", "/daten/", "/daten"},
        {"root", "/", "/", ""},
        {"two slashes lose one", "/daten//", "/daten//", "/daten/"},
        {"umlaut and blank", "/Bücher alt", "/Bücher alt/", "/Bücher alt"},
        {"backslash is a character", "/a\\", "/a\\/", "/a\\"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AddSlash(row.path), row.added) << row.name;
        EXPECT_EQ(SubSlash(row.path), row.removed) << row.name;
    }
}

TEST(PathTest, RelativeEntryCutsTheRootWithItsSeparator) {
    EXPECT_EQ(RelativeEntry("/", "/a/b"), "a/b");
    EXPECT_EQ(RelativeEntry("/daten", "/daten/a"), "a");
    EXPECT_EQ(RelativeEntry("/daten/", "/daten/sub/a.txt"), "sub/a.txt");
}

TEST(ErrorTest, MessagesFollowTheCodeTable) {
    const std::pair<int, const char*> rows[] = {
        {2, "Datei nicht gefunden"},
        {3, "Ungültiger Dateiname"},
        {4, "Zu viele Dateien geöffnet"},
        {5, "Dateizugriff verweigert"},
        {100, "Lesen nach Dateiende (EOF)"},
        {101, "Kapazität der Diskette/Festplatte erschöpft"},
        {106, "Ungültige numerische Eingabe"},
        {183, "I/O-Fehler 183"},
        {21, "I/O-Fehler 21"},
    };
    for (const auto& [code, message] : rows) {
        EXPECT_EQ(EInOutError(code).what(), std::string(message)) << code;
        EXPECT_EQ(EInOutError(code).ErrorCode(), code);
    }
    EXPECT_STREQ(EListError().what(), "Zeile kann nicht eingefügt werden");
}

TEST(ErrorTest, ReportAppendsAFullStopOnlyAfterCharactersAboveTheDot) {
    const std::pair<const char*, const char*> rows[] = {
        {"I/O-Fehler 183", "I/O-Fehler 183."},
        {"Dateizugriff verweigert", "Dateizugriff verweigert."},
        {"Wirklich?", "Wirklich?."},
        {"Lesen nach Dateiende (EOF)", "Lesen nach Dateiende (EOF)"},
        {"Fertig.", "Fertig."},
        {"Halt!", "Halt!"},
        {"Größe", "Größe."},
        {"", ""},
    };
    for (const auto& [message, report] : rows)
        EXPECT_EQ(ReportText(message), report) << message;
}

TEST(ErrorTest, ErrnoMapsOntoTheMessageCodes) {
    struct Row {
        int error;
        ErrorSubject subject;
        int code;
    };
    const Row rows[] = {
        {ENOENT, ErrorSubject::Directory, 3},     {ENOENT, ErrorSubject::File, 2},
        {ENOTDIR, ErrorSubject::Directory, 3},    {EACCES, ErrorSubject::Directory, 5},
        {EPERM, ErrorSubject::File, 5},           {EMFILE, ErrorSubject::Directory, 4},
        {ENFILE, ErrorSubject::Directory, 4},     {ENOSPC, ErrorSubject::File, 101},
        {EDQUOT, ErrorSubject::File, 101},        {EEXIST, ErrorSubject::Directory, 183},
        {ENAMETOOLONG, ErrorSubject::File, 206},  {ELOOP, ErrorSubject::Directory, 1921},
        {ENOMEDIUM, ErrorSubject::Directory, 21},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ErrorCodeOf(std::error_code(row.error, std::generic_category()), row.subject),
                  row.code)
            << row.error;
    // Whatever is not in the table still gets a number and the generic message.
    const int other = ErrorCodeOf(std::error_code(EPROTO, std::generic_category()));
    EXPECT_EQ(EInOutError(other).what(), "I/O-Fehler " + std::to_string(other));
}

TEST(MaskTest, WildcardsAndCase) {
    struct Row {
        const char* mask;
        const char* name;
        bool matches;
    };
    const Row rows[] = {
        {"*.*", "README", true},
        {"*.*", ".hidden", true},
        {"*", "a.b.c", true},
        {"*.doc", "Brief.DOC", true},
        {"*.doc", "brief.docx", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", "ä.txt", true}, // one character, two bytes
        {"ÄRGER*", "ärgerlich.txt", true},
        {"*straße*", "STRASSE.txt", false}, // simple case folding only
        {"brief*.*", "brief", true},        // ".*" also matches a name without a dot
        {"b*f.t?t", "brief.txt", true},
        {"*a*b", "aaab", true},
        {"*a*b", "aaba", false},
        {"", "a", false},
        {"../*", "x", false},
        {"*/*", "a", false},
        {"a b*", "a b c", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Mask(row.mask).Matches(row.name), row.matches) << row.mask << " ~ " << row.name;
}

TEST(MaskTest, InvalidUtf8MatchesItselfAndWildcards) {
    const std::string latin1Name = "caf\xE9.txt";
    EXPECT_TRUE(Mask("*.txt").Matches(latin1Name));
    EXPECT_TRUE(Mask("caf?.txt").Matches(latin1Name));
    EXPECT_TRUE(Mask(latin1Name).Matches(latin1Name));
    EXPECT_FALSE(Mask("café.txt").Matches(latin1Name));
}

TEST(CollationTest, IgnoresCaseAndSortsLikeAPerson) {
    ListCollator collator("de_DE");
    EXPECT_EQ(collator.Compare("/daten/FOTO", "/daten/foto"), 0);
    EXPECT_LT(collator.Compare("a.txt", "B.txt"), 0);
    EXPECT_LT(collator.Compare("B.txt", "c.txt"), 0);
    EXPECT_NE(collator.Compare("Äpfel", "Apfel"), 0); // accents count

    const std::vector<std::string_view> items = {"c.txt", "Zebra", "B.txt",
                                                 "b.txt", "a.txt", "Äpfel"};
    const auto order = collator.SortOrder(items);
    std::vector<std::string_view> sorted;
    for (auto i : order)
        sorted.push_back(items[i]);
    // Equal under the collator, "B.txt" and "b.txt" stand in byte order.
    EXPECT_EQ(sorted, (std::vector<std::string_view>{"a.txt", "Äpfel", "B.txt", "b.txt", "c.txt",
                                                     "Zebra"}));
}

TEST(CollationTest, SortedListFindsAllEqualEntries) {
    ListCollator collator("de_DE");
    std::vector<std::string> items = {"/z/FOTO", "/z/a", "/z/foto", "/z/Foto/x", "/z/b"};
    SortedList list;
    list.Build(collator, items);
    const auto [first, last] = list.EqualRange(collator, "/z/Foto");
    ASSERT_EQ(last - first, 2u);
    EXPECT_EQ(items[first], "/z/FOTO");
    EXPECT_EQ(items[first + 1], "/z/foto");
    const auto missing = list.EqualRange(collator, "/z/c");
    EXPECT_EQ(missing.first, missing.second);
}

TEST(CollationTest, LocaleComesFromTheEnvironment) {
    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_COLLATE", "de_AT.UTF-8@euro", 1);
    EXPECT_EQ(ListCollator::LocaleFromEnvironment(), "de_AT");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(ListCollator::LocaleFromEnvironment(), "");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_COLLATE");
}

TEST(DateTest, DaysCountFromTheEndOf1899InLocalTime) {
    EXPECT_EQ(DaysFromCivil(1899, 12, 30), 0);
    EXPECT_EQ(DaysFromCivil(1900, 1, 1), 2);
    EXPECT_EQ(DaysFromCivil(2000, 6, 10), 36687);
    // The tests run with TZ=Europe/Berlin: noon in summer is 10:00 UTC.
    const std::int64_t summerNoon = test::LocalSeconds(2000, 6, 10, 12);
    EXPECT_DOUBLE_EQ(LocalDaysFromUnix(summerNoon), 36687.5);
    EXPECT_DOUBLE_EQ(LocalDaysFromUnix(summerNoon, 500), 36687.5 + 0.5 / 86400);
    const std::int64_t winterNoon = test::LocalSeconds(2000, 1, 10, 12);
    EXPECT_DOUBLE_EQ(LocalDaysFromUnix(winterNoon), DaysFromCivil(2000, 1, 10) + 0.5);
    // 1970 is a valid time, long before the two-second file times were invented.
    EXPECT_DOUBLE_EQ(LocalDaysFromUnix(-3600), 25569.0); // 1970-01-01 00:00 in Berlin
}

// Any owner can give a file any 64-bit time; none may overflow, and the far
// ends are very old and very new, always the same way round.
TEST(DateTest, ExtremeTimesAreVeryOldOrVeryNew) {
    const std::int64_t times[] = {
        INT64_MIN, INT64_MIN + 1,         -(std::int64_t{1} << 62), -86400LL * 366 * 40000,
        0,         86400LL * 366 * 40000, std::int64_t{1} << 62,    INT64_MAX - 1,
        INT64_MAX};
    double previous = -1e300;
    for (const auto t : times) {
        const double days = FileTimeToDays(t);
        EXPECT_TRUE(std::isfinite(days)) << t;
        EXPECT_GE(days, previous) << t;
        previous = days;
    }
    EXPECT_LT(FileTimeToDays(INT64_MIN), DaysFromCivil(-30000, 1, 1));
    EXPECT_GT(FileTimeToDays(INT64_MAX), DaysFromCivil(30000, 1, 1));
    EXPECT_LT(LocalDaysFromUnix(INT64_MIN, 999), 0.0);
}

TEST(DateTest, FileTimesDropOddSeconds) {
    const std::int64_t even = test::LocalSeconds(2000, 6, 10, 11, 59, 58);
    EXPECT_DOUBLE_EQ(FileTimeToDays(even + 1), FileTimeToDays(even));
    EXPECT_LT(FileTimeToDays(even), FileTimeToDays(even + 2));
    EXPECT_DOUBLE_EQ(FileTimeToDays(-1), FileTimeToDays(-2));
}

// The window of ages decides most times by their seconds alone; it must
// agree with the age in local days everywhere, across the changes of summer
// time and for bounds in the wrong order or far away.
TEST(AgeWindowTest, AgreesWithTheAgeInLocalDaysEverywhere) {
    struct Row {
        const char* name;
        double minDays, maxDays;
    };
    const Row rows[] = {
        {"the defaults", 365, 730},
        {"one day", 0, 1},
        {"bounds in the wrong order", 730, 365},
        {"equal bounds", 30, 30},
        {"negative: the future", -400, -10},
        {"reaching before 1900", 365, 100000},
    };
    // Noon and a moment just after the night of the change to winter time.
    for (const double now :
         {test::June10th2000Noon(), double(DaysFromCivil(2003, 10, 26)) + 0.125}) {
        for (const auto& row : rows) {
            const AgeWindow window(now, row.minDays, row.maxDays);
            std::int64_t mismatches = 0, inside = 0;
            const auto nowSeconds = static_cast<std::int64_t>((now - 25569.0) * 86400.0);
            // Every 3,599 seconds over four years back and one ahead, and
            // every second within a minute of each bound.
            std::vector<std::int64_t> times;
            for (std::int64_t t = nowSeconds - 1500LL * 86400; t < nowSeconds + 400LL * 86400;
                 t += 3599)
                times.push_back(t);
            for (const double bound : {row.minDays, row.maxDays})
                for (std::int64_t d = -3 * 3600 - 60; d <= 3 * 3600 + 60; ++d)
                    times.push_back(nowSeconds - static_cast<std::int64_t>(bound * 86400) + d);
            for (const std::int64_t t : times) {
                const double written = FileTimeToDays(t);
                const bool exact = now > written + row.minDays && now <= written + row.maxDays;
                mismatches += window.Selects(t) != exact;
                inside += exact;
            }
            EXPECT_EQ(mismatches, 0) << row.name << " at " << now;
            if (row.minDays < row.maxDays && row.maxDays < 10000) {
                EXPECT_GT(inside, 0) << row.name << ": the sweep must reach inside";
            }
        }
    }
}

class RecordingObserver : public VisibleListObserver {
  public:
    void BeforeReset() override { log += "R("; }
    void AfterReset() override { log += ")"; }
    void BeforeInsert(std::size_t f, std::size_t l) override {
        log += "I" + std::to_string(f) + "-" + std::to_string(l) + "(";
    }
    void AfterInsert() override { log += ")"; }
    void BeforeRemove(std::size_t f, std::size_t l) override {
        log += "D" + std::to_string(f) + "-" + std::to_string(l) + "(";
    }
    void AfterRemove() override { log += ")"; }
    void SelectionChanged(int s) override { log += "S" + std::to_string(s); }
    std::string log;
};

// The results of a job's entries live a chunk at a time: each comes back to
// the calling thread as its worker wrote it, and a chunk is gone once all of
// its entries were handed on. With one worker, each entry waits for the one
// before to be handed on, so no more than the chunk at hand and the next are
// ever held.
TEST(InOrderSlotsTest, ResultsComeBackInOrderAndTheirChunksGoOnceHandedOn) {
    constexpr std::size_t count = 3 * InOrderSlots<std::string>::kChunk + 17;
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        WorkerPool pool(threads);
        InOrderSlots<std::string> slots(count);
        std::size_t handed = 0, mostLive = 0;
        pool.ForEachInOrder(
            count, [&](std::size_t i) { slots[i] = "Eintrag " + std::to_string(i); },
            [&](std::size_t i) {
                EXPECT_EQ(slots[i], "Eintrag " + std::to_string(i));
                EXPECT_EQ(i, handed++);
                mostLive = std::max(mostLive, slots.LiveChunks());
                slots.HandedOn(i);
            },
            [] { return true; });
        EXPECT_EQ(handed, count);
        EXPECT_EQ(slots.LiveChunks(), 0u);
        if (threads == 1) {
            EXPECT_LE(mostLive, 2u);
        }
    }
}

// A copy is kept in short form until its original is deleted; whatever name
// it got, it comes back as it was made, with its checksum.
TEST(CopiesMadeTest, GivesBackEachCopyAsItWasMade) {
    auto store = std::make_shared<EntryStore>();
    const auto dir = store->AddDirectory("Kunden");
    struct Case {
        const char* original;
        const char* copy;
        const char* checksum;
    };
    const Case cases[] = {
        {"Rechnung 2023-04-17.pdf", "Rechnung 2023-04-17.pdf", ""},
        {"Brief.doc", "Brief.doc__", "0123456789abcdef0123456789abcdef"},
        {"Angebot.txt", "Angebot.txt_x", ""}, // not of the usual form: kept whole
        {"a", "b", ""},
        {"Notiz_", "Notiz_", ""},
    };
    CopiesMade copies;
    std::vector<EntryStore::Id> ids;
    for (const Case& c : cases) {
        FileStamp stamp;
        stamp.size = static_cast<std::int64_t>(ids.size()) + 1;
        stamp.inode = 1000 + ids.size();
        ids.push_back(store->AddEntry(dir, c.original, {}));
        copies.Add(store, ids.back(), CopiesMade::Copy{c.copy, stamp, c.checksum});
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].original);
        const auto copy = copies.Find(store.get(), ids[i]);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->name, cases[i].copy);
        EXPECT_EQ(copy->checksum, cases[i].checksum);
        EXPECT_EQ(copy->stamp.inode, 1000 + i);
        EXPECT_EQ(copy->stamp.size, static_cast<std::int64_t>(i) + 1);
    }
    // Made again (a later copy of the same entry): the new one counts.
    copies.Add(store, ids[2], CopiesMade::Copy{"Angebot.txt_", {}, ""});
    EXPECT_EQ(copies.Find(store.get(), ids[2])->name, "Angebot.txt_");
    copies.Add(store, ids[1], CopiesMade::Copy{"Brief.doc_x", {}, ""});
    EXPECT_EQ(copies.Find(store.get(), ids[1])->name, "Brief.doc_x");
    EXPECT_EQ(copies.Find(store.get(), ids[1])->checksum, "");
    copies.Forget(store.get(), ids[1]);
    EXPECT_FALSE(copies.Find(store.get(), ids[1]));
    EXPECT_TRUE(copies.AnyFor(store.get()));
}

// Entries and names are kept in fixed chunks; what crosses a chunk's edge,
// and a name longer than a chunk, must come back whole.
TEST(EntryStoreTest, GivesBackEveryTextAndStampAcrossItsChunks) {
    EntryStore store;
    const auto root = store.AddDirectory("");
    const auto sub = store.AddDirectory("a/b");
    std::vector<std::string> expected;
    std::vector<EntryStore::Id> ids;
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "datei-" + std::to_string(i) + std::string(i % 13, 'x');
        const FileStamp stamp{i, i % 1000000000, i * 3, -i, 999999999, 7, std::uint64_t(i)};
        ids.push_back(store.AddEntry(i % 2 ? sub : root, name, stamp));
        expected.push_back((i % 2 ? "a/b/" : "") + name);
    }
    const std::string longName(70000, 'n');
    ids.push_back(store.AddText(longName, FileStamp{1}));
    expected.push_back(longName);
    ids.push_back(store.AddText("c/d/kurz.txt"));
    expected.push_back("c/d/kurz.txt");
    ids.push_back(store.AddText("c/d/noch.txt"));
    expected.push_back("c/d/noch.txt");

    ASSERT_EQ(store.Count(), expected.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(store.Text(ids[i]), expected[i]) << i;
    EXPECT_EQ(store.DirectoryPart(ids[1]), "a/b");
    EXPECT_EQ(store.DirectoryPart(ids[0]), "");
    EXPECT_EQ(store.Name(ids[1]), "datei-1x");
    EXPECT_EQ(store.DirectoryOf(ids.end()[-1]), store.DirectoryOf(ids.end()[-2]));
    EXPECT_EQ(store.Stamp(ids[9999]),
              (FileStamp{9999, 9999, 29997, -9999, 999999999, 7, std::uint64_t(9999)}));
    store.SetStamp(ids[5], FileStamp{1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(store.Stamp(ids[5]), (FileStamp{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(store.Text(ids[6]), expected[6]);

    // Any program may set the last-write time to anything; the change time
    // comes from the kernel's clock, before 1970 as well.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        const char* name;
        FileStamp stamp;
    } stamps[] = {
        {"a second before 1970", {-1, 999999999, 0, -1, 999999999, 1, 1}},
        {"the first moment of 1970", {0, 0, 0, 0, 0, 0, 0}},
        {"1601, as an old archive gives it", {-11644473600, 1, 5, -2208988800, 1, 2, 3}},
        {"the year 9999", {253402300799, 999999999, kMax, 4102444800, 999999999, 3, 4}},
        {"the ends of 64 bits", {kMax, 999999999, kMin, 9223372035, 854775807, ~0ULL, ~0ULL}},
        {"the other end", {kMin, 0, -1, -9223372035, 0, 1ULL << 63, 1}},
    };
    for (const auto& row : stamps) {
        const auto id = store.AddEntry(root, row.name, row.stamp);
        EXPECT_EQ(store.Stamp(id), row.stamp) << row.name;
        store.SetStamp(ids[7], row.stamp);
        EXPECT_EQ(store.Stamp(ids[7]), row.stamp) << row.name;
    }
}

// The store tells devices apart by a small number; past as many as that
// number can say, it refuses like a full list instead of mixing them up.
TEST(EntryStoreTest, RefusesAStampOnMoreDevicesThanItCanTellApart) {
    EntryStore store;
    const auto dir = store.AddDirectory("");
    constexpr std::uint64_t kDevices = 1 << 16;
    for (std::uint64_t device = 0; device < kDevices; ++device)
        store.AddEntry(dir, "f", FileStamp{0, 0, 0, 0, 0, device * 7919 + 1, device});
    for (EntryStore::Id id = 0; id < kDevices; ++id)
        ASSERT_EQ(store.Stamp(id).device, id * 7919 + 1) << id;
    EXPECT_THROW(store.AddEntry(dir, "g", FileStamp{0, 0, 0, 0, 0, 5, 1}), std::length_error);
    EXPECT_THROW(store.SetStamp(3, FileStamp{0, 0, 0, 0, 0, 5, 1}), std::length_error);
    EXPECT_EQ(store.Count(), kDevices);
    EXPECT_EQ(store.Stamp(3).device, 3 * 7919 + 1);
    EXPECT_EQ(store.Stamp(store.AddEntry(dir, "h", FileStamp{0, 0, 0, 0, 0, 1, 1})).device, 1u);
}

TEST(VisibleListTest, EditingKeepsOrderSelectionAndTellsTheView) {
    VisibleList list;
    RecordingObserver observer;
    list.SetObserver(&observer);
    for (const char* text : {"a", "b", "c", "d"})
        list.Append(text);
    list.Select(2);
    list.DeleteFirst(); // the selection follows its entry
    EXPECT_EQ(list.Selected(), 1);
    EXPECT_EQ(list.At(1), "c");
    list.Delete(1); // deleting the selected entry leaves none selected
    EXPECT_EQ(list.Selected(), -1);
    list.Delete(7); // out of range: nothing
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(observer.log, "I0-0()I1-1()I2-2()I3-3()S2D0-0()S1D1-1()S-1");
    list.Select(5);
    EXPECT_EQ(list.Selected(), -1);
}

TEST(VisibleListTest, ACopyIsIndependentAndCarriesStamps) {
    VisibleList files, deletions;
    files.Append("x", FileStamp{10, 0, 3});
    files.Append("a/y", FileStamp{20, 999999999, 4, 5, 6, 7, 8});
    files.Select(0);
    deletions.Assign(files);
    EXPECT_EQ(deletions.Selected(), -1);
    files.DeleteFirst();
    files.Append("z");
    EXPECT_EQ(Entries(deletions), (std::vector<std::string>{"x", "a/y"}));
    EXPECT_EQ(Entries(files), (std::vector<std::string>{"a/y", "z"}));
    EXPECT_EQ(deletions.StampAt(1), (FileStamp{20, 999999999, 4, 5, 6, 7, 8}));
    deletions.Clear();
    EXPECT_TRUE(deletions.Empty());
    EXPECT_EQ(files.Count(), 2u);
}

TEST(ControlListStateTest, MakeStatPublishesSevenPlainNumbersAndRepaints) {
    test::RecordingDisplay display;
    ControlListState state(display);
    state.FVerz1.Append("a");
    state.FDateien1.Append("f");
    state.FDateien1.Append("g");
    state.ErrorCount = 65536; // counts on past 16 bits
    state.FilesDeleted = 12345;
    state.ShowStatus("Fertig");
    EXPECT_EQ(state.StatusText(), "Fertig");
    EXPECT_EQ(display.calls, (std::vector<std::string>{"status Fertig",
                                                       "counts 1 2 0 0 0 12345 65536", "repaint"}));
    // A counter that changes without MakeStat keeps showing its old value.
    state.DirsMade = 3;
    EXPECT_EQ(display.counts[3], "0");
    state.MakeStat();
    EXPECT_EQ(display.counts[3], "3");
}

} // namespace
} // namespace warolin
