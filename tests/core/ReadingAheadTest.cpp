// A reading begun before the windows exist: the control lists take it only
// for what they read themselves, under the run's lock, and a stop or a
// failure ends it as it ends a reading of their own. (A root replaced after
// the lock: RunLockTest.)
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControlLists.h"
#include "Errors.h"
#include "FaultyFileSystem.h"
#include "ReadingAhead.h"
#include "RunLock.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;
using Names = std::vector<std::string>;

class StoppingDisplay : public RecordingDisplay {
  public:
    bool CancelRequested() override { return stop && stop(); }
    std::function<bool()> stop;
};

class Lines : public ActionLog {
  public:
    void Record(const ActionRecord& record) override {
        lines.push_back(record.source + ": " + record.message);
    }
    Names lines;
};

class ReadingAheadTest : public TempDirTest {
  public:
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char* name : {"A", "A/b", "B", "C"})
            fs::create_directories(root_ / name);
        WriteFile(root_ / "A" / "alt.txt", "alt", DaysAgo(400));
        WriteFile(root_ / "A" / "alt.doc", "alt", DaysAgo(400));
        WriteFile(root_ / "A" / "b" / "tief.txt", "alt", DaysAgo(400));
        engine.LockWait = std::chrono::milliseconds(0);
        engine.Threads = 2;
        engine.SetActionLog(&told);
        holder.settings.SourceDir = Dir("A");
        holder.settings.TargetDir = Dir("B");
    }
    std::string Dir(const char* name) const { return (root_ / name).string(); }
    ReadingRequest Request() const { return {holder.settings, false, false, {}}; }
    /// Counts the openings of the source root by name on this thread, where
    /// the control lists read; the reading ahead reads on its own.
    void CountOpenings() {
        const auto here = std::this_thread::get_id();
        fsys.before = [this, here](const Call& call) {
            if (call.op == Op::OpenDirectory && call.name == Dir("A") &&
                std::this_thread::get_id() == here)
                ++sourceOpened;
            return std::error_code();
        };
    }
    bool PairIsFree() {
        RunLock other;
        RunLock::Waiting once;
        once.wait = std::chrono::milliseconds(0);
        try {
            other.Take(fsys, {Dir("A"), Dir("B")}, once);
            return true;
        } catch (const ERunLocked&) {
            return false;
        }
    }

    FaultyFileSystem fsys;
    StoppingDisplay display;
    ScriptedDialogs dialogs;
    FixedSettings holder;
    Lines told;
    ControlLists engine{display, dialogs, fsys};
    int sourceOpened = 0;
};

TEST_F(ReadingAheadTest, TheListsTakeItOnlyForWhatTheyReadThemselves) {
    struct Row {
        const char* name;
        void (*change)(ReadingAheadTest&, ControlLists&); ///< what the lists read differs so
        bool taken;
        Names files;
    };
    const Row rows[] = {
        {"the same settings",
         [](ReadingAheadTest&, ControlLists&) {},
         true,
         {"alt.doc", "alt.txt", "b/tief.txt"}},
        {"another mask",
         [](ReadingAheadTest& t, ControlLists&) { t.holder.settings.Mask = "*.txt"; },
         false,
         {"alt.txt", "b/tief.txt"}},
        {"without subdirectories",
         [](ReadingAheadTest& t, ControlLists&) { t.holder.settings.WithSubdirs = false; },
         false,
         {"alt.doc", "alt.txt"}},
        {"another target",
         [](ReadingAheadTest& t, ControlLists&) { t.holder.settings.TargetDir = t.Dir("C"); },
         false,
         {"alt.doc", "alt.txt", "b/tief.txt"}},
        {"names left out",
         [](ReadingAheadTest&, ControlLists& run) { run.Omitted.Add("b/"); },
         false,
         {"alt.doc", "alt.txt"}},
        {"going on past failures",
         [](ReadingAheadTest&, ControlLists& run) { run.KeepGoing = true; },
         false,
         {"alt.doc", "alt.txt", "b/tief.txt"}},
    };
    CountOpenings();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        holder.settings.Mask = "*.*";
        holder.settings.WithSubdirs = true;
        holder.settings.TargetDir = Dir("B");
        // Each row is a run of its own, which ends and lets go.
        ControlLists run(display, dialogs, fsys);
        run.LockWait = std::chrono::milliseconds(0);
        auto ahead = ReadingAhead::Begin(fsys, Request());
        ASSERT_TRUE(ahead);
        // While it reads, no other run gets the pair.
        EXPECT_FALSE(PairIsFree());
        row.change(*this, run);
        run.TakeReadingAhead(std::move(ahead));
        sourceOpened = 0;
        // A reading that does not fit lets go of the lock first: otherwise
        // this reading would be refused for its own process.
        ASSERT_NO_THROW(run.FormActivate(holder));
        EXPECT_EQ(sourceOpened == 0, row.taken) << "opened " << sourceOpened << " times";
        EXPECT_EQ(Entries(run.State().FDateien1), row.files);
        EXPECT_EQ(run.State().Taken.TargetDir, holder.settings.TargetDir);
        EXPECT_EQ(display.status, "Warte auf Benutzereingabe");
        // The lock of the reading taken stays with the lists.
        EXPECT_FALSE(PairIsFree());
    }
}

TEST_F(ReadingAheadTest, AListOrderOfAnotherLanguageIsNotTaken) {
    ControlLists other{display, dialogs, fsys, std::make_shared<ListCollator>("sv_SE")};
    other.LockWait = std::chrono::milliseconds(0);
    CountOpenings();
    other.TakeReadingAhead(ReadingAhead::Begin(fsys, Request()));
    ASSERT_NO_THROW(other.FormActivate(holder));
    EXPECT_GT(sourceOpened, 0);
}

TEST_F(ReadingAheadTest, NothingBeginsWhileAnotherRunHoldsThePair) {
    RunLock other;
    other.Take(fsys, {Dir("B")}, {});
    fsys.logging = true;
    EXPECT_EQ(ReadingAhead::Begin(fsys, Request()), nullptr);
    EXPECT_TRUE(fsys.NamesOf(Op::ReadDirectory).empty());
    other.Release();
    EXPECT_TRUE(PairIsFree()) << "the refused reading kept the source locked";
}

TEST_F(ReadingAheadTest, AStopEndsItAsItEndsAReading) {
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "after its end" : "while it reads");
        ControlLists run(display, dialogs, fsys);
        // Held at its first listing until the stop was asked for, or read
        // to its end before: the stop counts either way.
        std::atomic<bool> asked{false};
        fsys.before = [&](const Call& call) {
            while (!ended && call.op == Op::ReadDirectory && !asked)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::error_code();
        };
        display.stop = [&] { return asked = true; };
        auto ahead = ReadingAhead::Begin(fsys, Request());
        while (ended && !ahead->Ended())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        run.TakeReadingAhead(std::move(ahead));
        EXPECT_THROW(run.FormActivate(holder), ECancelled);
        EXPECT_EQ(display.status, "Abgebrochen");
        EXPECT_TRUE(run.State().FDateien1.Empty());
        EXPECT_TRUE(PairIsFree());
    }
}

TEST_F(ReadingAheadTest, WhatItCouldNotReadIsToldAndEndsItAsItEndsAReading) {
    fsys.Fail(Op::OpenSubdirectory, std::errc::permission_denied, "b");
    fsys.Fail(Op::OpenSubdirectoryPath, std::errc::permission_denied, "b");
    // Passed over: told to the log in the order met, the rest listed.
    engine.KeepGoing = true;
    auto request = Request();
    request.keepGoing = true;
    engine.TakeReadingAhead(ReadingAhead::Begin(fsys, request));
    ASSERT_NO_THROW(engine.FormActivate(holder));
    EXPECT_EQ(Entries(engine.State().FDateien1), (Names{"alt.doc", "alt.txt"}));
    ASSERT_EQ(told.lines.size(), 1u);
    EXPECT_EQ(told.lines[0].rfind(Dir("A") + "/b: ", 0), 0u) << told.lines[0];

    // Not passed over: the reading ends with nothing listed and no lock.
    engine.KeepGoing = false;
    engine.TakeReadingAhead(ReadingAhead::Begin(fsys, Request()));
    EXPECT_THROW(engine.FormActivate(holder), EInOutError);
    EXPECT_TRUE(engine.State().FDateien1.Empty());
    EXPECT_TRUE(PairIsFree());
}

} // namespace
} // namespace warolin
