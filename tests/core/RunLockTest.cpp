// One run per pair of trees at a time: a reading locks its source and its
// target while its lists are held, a second run that shares either tree waits
// and is then refused, and every way out of a reading lets go.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "ControlLists.h"
#include "Errors.h"
#include "FaultyFileSystem.h"
#include "ReadingAhead.h"
#include "RunLock.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

/// A display that can ask the running reading to stop.
class StoppingDisplay : public RecordingDisplay {
  public:
    bool CancelRequested() override { return stop; }
    std::atomic<bool> stop{false};
};

/// One engine with its own display and dialogs, as one run of the program.
struct OneRun {
    explicit OneRun(FileSystem& fs, std::chrono::milliseconds wait = 0ms)
        : engine(display, dialogs, fs) {
        engine.LockWait = wait;
        engine.Threads = 2;
    }
    /// Reads the pair; false when the reading was refused for another run.
    bool Read(const std::string& source, const std::string& target) {
        holder.settings.SourceDir = source;
        holder.settings.TargetDir = target;
        try {
            engine.FormActivate(holder);
            return true;
        } catch (const ERunLocked& refusal) {
            refusals.push_back(refusal.Path() + ": " + refusal.what());
            return false;
        }
    }

    StoppingDisplay display;
    ScriptedDialogs dialogs;
    FixedSettings holder;
    ControlLists engine;
    std::vector<std::string> refusals;
};

class RunLockTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char* name : {"A", "B", "C", "D"})
            fs::create_directories(root_ / name);
        WriteFile(root_ / "A" / "alt.txt", "alt", DaysAgo(400));
    }
    std::string Dir(const char* name) const { return (root_ / name).string(); }
    /// The refusal's text for the directory `name`, with this process as the holder.
    std::string Refusal(const char* name) const {
        return Dir(name) + ": Ein anderer Lauf (PID " + std::to_string(::getpid()) +
               ") arbeitet an diesen Verzeichnissen";
    }

    FaultyFileSystem fsys;
};

TEST_F(RunLockTest, ASecondRunOnThePairReadsNothingAndIsRefused) {
    OneRun first(fsys);
    ASSERT_TRUE(first.Read(Dir("A"), Dir("B")));
    ASSERT_EQ(Entries(first.engine.State().FDateien1), Names{"alt.txt"});

    OneRun second(fsys);
    EXPECT_FALSE(second.Read(Dir("A"), Dir("B")));
    ASSERT_EQ(second.refusals.size(), 1u);
    EXPECT_TRUE(second.refusals[0] == Refusal("A") || second.refusals[0] == Refusal("B"))
        << second.refusals[0];
    EXPECT_TRUE(second.engine.State().FDateien1.Empty());
    for (const auto& text : second.display.StatusTexts())
        EXPECT_NE(text.rfind("Lese ", 0), 0u) << "the refused run read: " << text;

    // The first acts undisturbed; once it has ended, the pair is free.
    first.engine.AutoAll = true;
    first.engine.MAllesClick();
    EXPECT_EQ(first.engine.State().FilesCopied, 1u);
    EXPECT_EQ(NamesIn(root_ / "B"), Names{"alt.txt"});
}

TEST_F(RunLockTest, ThePairIsFreeWhenTheRunHoldingItEnds) {
    auto first = std::make_unique<OneRun>(fsys);
    ASSERT_TRUE(first->Read(Dir("A"), Dir("B")));
    first->engine.AutoAll = true;
    first->engine.MAllesClick();
    ASSERT_EQ(first->engine.State().FilesDeleted, 1u);
    first.reset();

    OneRun second(fsys);
    EXPECT_TRUE(second.Read(Dir("A"), Dir("B"))) << second.refusals[0];
    EXPECT_TRUE(second.engine.State().FDateien1.Empty()) << "the file was moved once";
    EXPECT_EQ(NamesIn(root_ / "B"), Names{"alt.txt"});
}

struct PairRow {
    const char* name;
    const char* source;
    const char* target;
    bool refused;
};
void PrintTo(const PairRow& row, std::ostream* os) {
    *os << row.name;
}

class SharedTreeTest : public RunLockTest, public ::testing::WithParamInterface<PairRow> {};

// While a run from A to B holds its lists, no run that shares A or B may
// read: a run from B to C would archive into a tree the first is filling.
TEST_P(SharedTreeTest, ARunSharingATreeIsRefused) {
    const PairRow& row = GetParam();
    OneRun first(fsys);
    ASSERT_TRUE(first.Read(Dir("A"), Dir("B")));
    OneRun second(fsys);
    EXPECT_EQ(second.Read(Dir(row.source), Dir(row.target)), !row.refused);
    if (row.refused) {
        ASSERT_EQ(second.refusals.size(), 1u);
        EXPECT_NE(second.refusals[0].find("Ein anderer Lauf (PID "), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SharedTreeTest,
                         ::testing::Values(PairRow{"the_same_pair", "A", "B", true},
                                           PairRow{"the_pair_reversed", "B", "A", true},
                                           PairRow{"the_same_source", "A", "C", true},
                                           PairRow{"the_same_target", "C", "B", true},
                                           PairRow{"the_target_as_source", "B", "C", true},
                                           PairRow{"the_source_as_target", "C", "A", true},
                                           PairRow{"another_pair", "C", "D", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without directories on the command line both are the working directory:
// the one directory is locked once, not twice against itself.
TEST_F(RunLockTest, OneDirectoryAsSourceAndTargetIsLockedOnce) {
    OneRun run(fsys);
    EXPECT_TRUE(run.Read(Dir("A"), Dir("A"))) << run.refusals[0];
    OneRun other(fsys);
    EXPECT_FALSE(other.Read(Dir("A"), Dir("C")));
}

// "Neu Einlesen" reads the pair it holds again.
TEST_F(RunLockTest, ANewReadingOfThePairKeepsItsLock) {
    OneRun run(fsys);
    ASSERT_TRUE(run.Read(Dir("A"), Dir("B")));
    EXPECT_TRUE(run.Read(Dir("A"), Dir("B"))) << run.refusals[0];
    EXPECT_EQ(Entries(run.engine.State().FDateien1), Names{"alt.txt"});
    OneRun other(fsys);
    EXPECT_FALSE(other.Read(Dir("B"), Dir("C"))) << "the lock was let go in between";
}

TEST_F(RunLockTest, AReadingOfAnotherPairLetsGoOfTheFirst) {
    OneRun run(fsys);
    ASSERT_TRUE(run.Read(Dir("A"), Dir("B")));
    ASSERT_TRUE(run.Read(Dir("C"), Dir("D")));
    OneRun other(fsys);
    EXPECT_TRUE(other.Read(Dir("A"), Dir("B"))) << other.refusals[0];
    EXPECT_FALSE(other.Read(Dir("C"), Dir("B")));
}

TEST_F(RunLockTest, ARunWaitsForTheOtherAndReadsWhenItEnds) {
    auto first = std::make_unique<OneRun>(fsys);
    ASSERT_TRUE(first->Read(Dir("A"), Dir("B")));
    first->engine.AutoAll = true;
    std::thread finish([&] {
        std::this_thread::sleep_for(300ms);
        first->engine.MAllesClick();
        first.reset();
    });
    OneRun second(fsys, 10s);
    const auto start = std::chrono::steady_clock::now();
    const bool read = second.Read(Dir("A"), Dir("B"));
    const auto waited = std::chrono::steady_clock::now() - start;
    finish.join();
    ASSERT_TRUE(read) << second.refusals[0];
    EXPECT_GE(waited, 300ms) << "the second read beside the first";
    EXPECT_LT(waited, 5s);
    const auto texts = second.display.StatusTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Warte auf einen anderen Lauf (PID " + std::to_string(::getpid()) + ")"),
              texts.end());
    EXPECT_TRUE(second.engine.State().FDateien1.Empty()) << "read before the first had moved it";
    EXPECT_EQ(NamesIn(root_ / "B"), Names{"alt.txt"});
}

TEST_F(RunLockTest, ARefusalComesAfterTheWait) {
    OneRun first(fsys);
    ASSERT_TRUE(first.Read(Dir("A"), Dir("B")));
    OneRun second(fsys, 400ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(second.Read(Dir("A"), Dir("B")));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

// A run from A to B and one from B to A, started at once: each first takes
// the same directory, so one waits for the other instead of both holding
// one directory and waiting for the other's until both are refused.
TEST_F(RunLockTest, RunsInOppositeDirectionsTakeTurns) {
    // Each run's second try comes only after both made their first (or a
    // run gave up without a second).
    std::mutex mutex;
    std::condition_variable arrived;
    int bothTried = 0;
    FaultyFileSystem platforms[2];
    for (auto& platform : platforms) {
        int calls = 0;
        platform.before = [&, calls](const Call& call) mutable {
            if (call.op == Op::LockExclusive && ++calls == 2) {
                std::unique_lock lock(mutex);
                ++bothTried;
                arrived.notify_all();
                arrived.wait_for(lock, 5s, [&] { return bothTried == 2; });
            }
            return std::error_code();
        };
    }
    bool read[2] = {false, false};
    std::thread runs[2];
    for (int i = 0; i < 2; ++i)
        runs[i] = std::thread([&, i] {
            OneRun run(platforms[i], 3s);
            read[i] = i == 0 ? run.Read(Dir("A"), Dir("B")) : run.Read(Dir("B"), Dir("A"));
        });
    for (auto& run : runs)
        run.join();
    EXPECT_TRUE(read[0]);
    EXPECT_TRUE(read[1]);
}

// --- Every way out of a reading lets go ------------------------------------

TEST_F(RunLockTest, AFailedReadingLetsGo) {
    // The target cannot be entered: the source was locked and read first.
    fsys.Fail(Op::OpenDirectory, std::errc::permission_denied, Dir("B"));
    OneRun run(fsys);
    EXPECT_THROW(run.Read(Dir("A"), Dir("B")), EInOutError);
    OneRun other(fsys);
    EXPECT_TRUE(other.Read(Dir("A"), Dir("C"))) << other.refusals[0];
}

TEST_F(RunLockTest, AStoppedFirstReadingLetsGo) {
    OneRun run(fsys);
    fsys.before = [&](const Call& call) {
        if (call.op == Op::ReadDirectory)
            run.display.stop = true;
        return std::error_code();
    };
    EXPECT_THROW(run.Read(Dir("A"), Dir("B")), ECancelled);
    fsys.before = nullptr;
    OneRun other(fsys);
    EXPECT_TRUE(other.Read(Dir("A"), Dir("B"))) << other.refusals[0];
}

// A stopped reading leaves the lists of the one before, and with them its lock.
TEST_F(RunLockTest, AStoppedNewReadingKeepsOnlyTheLockOfTheListsShown) {
    OneRun run(fsys);
    ASSERT_TRUE(run.Read(Dir("A"), Dir("B")));
    fsys.before = [&](const Call& call) {
        if (call.op == Op::ReadDirectory)
            run.display.stop = true;
        return std::error_code();
    };
    EXPECT_THROW(run.Read(Dir("C"), Dir("D")), ECancelled);
    fsys.before = nullptr;
    EXPECT_EQ(Entries(run.engine.State().FDateien1), Names{"alt.txt"});
    OneRun other(fsys);
    EXPECT_TRUE(other.Read(Dir("C"), Dir("D"))) << other.refusals[0];
    EXPECT_FALSE(other.Read(Dir("B"), Dir("D")));
}

TEST_F(RunLockTest, AStopWhileWaitingEndsTheWaitAtOnce) {
    OneRun first(fsys);
    ASSERT_TRUE(first.Read(Dir("A"), Dir("B")));
    OneRun second(fsys, 10s);
    std::thread stop([&] {
        std::this_thread::sleep_for(200ms);
        second.display.stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(second.Read(Dir("A"), Dir("B")), ECancelled);
    stop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(second.display.status, "Abgebrochen");
    second.display.stop = false;
    EXPECT_TRUE(second.Read(Dir("C"), Dir("D"))) << "the stopped wait kept a lock";
}

// --- The lock and the roots the reading opens ----------------------------------

// A directory put in the place of the locked target between the lock and
// the reading would be read, and filled, without the lock; so would one put
// there while a reading begun ahead of the windows locks and reads.
TEST_F(RunLockTest, ATargetReplacedAfterTheLockIsNotRead) {
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read when asked");
        fs::remove_all(root_ / "B.alt");
        int opened = 0;
        fsys.before = [&](const Call& call) {
            if (call.op == Op::OpenDirectory && call.name == Dir("B") && ++opened == 2) {
                fs::rename(root_ / "B", root_ / "B.alt");
                fs::create_directory(root_ / "B");
            }
            return std::error_code();
        };
        OneRun run(fsys);
        if (ahead) {
            ReadingRequest request;
            request.settings.SourceDir = Dir("A");
            request.settings.TargetDir = Dir("B");
            run.engine.TakeReadingAhead(ReadingAhead::Begin(fsys, request));
        }
        EXPECT_THROW(run.Read(Dir("A"), Dir("B")), ERootChanged);
        fsys.before = nullptr;
        EXPECT_TRUE(run.engine.State().FDateien1.Empty());
    }
}

struct LockErrorRow {
    const char* name;
    std::errc error;
    bool reads; ///< the reading goes on without the lock
};
void PrintTo(const LockErrorRow& row, std::ostream* os) {
    *os << row.name;
}

class LockErrorTest : public RunLockTest, public ::testing::WithParamInterface<LockErrorRow> {};

// A file system that locks no directories must not stop every run on it;
// any other failure of the lock ends the reading before it reads.
TEST_P(LockErrorTest, AFailingLockEitherIsDoneWithoutOrEndsTheReading) {
    const LockErrorRow& row = GetParam();
    fsys.Fail(Op::LockExclusive, row.error);
    OneRun run(fsys);
    if (row.reads) {
        EXPECT_TRUE(run.Read(Dir("A"), Dir("B")));
        EXPECT_EQ(Entries(run.engine.State().FDateien1), Names{"alt.txt"});
    } else {
        EXPECT_THROW(run.Read(Dir("A"), Dir("B")), EInOutError);
        EXPECT_TRUE(run.engine.State().FDateien1.Empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LockErrorTest,
    ::testing::Values(LockErrorRow{"no_lock_service", std::errc::no_lock_available, true},
                      LockErrorRow{"locks_only_files_open_for_writing",
                                   std::errc::bad_file_descriptor, true},
                      LockErrorRow{"no_locks_at_all", std::errc::operation_not_supported, true},
                      LockErrorRow{"a_failing_disk", std::errc::io_error, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The holder's number comes from the kernel's table of locks; where it
// cannot be had the refusal stands without it.
TEST_F(RunLockTest, WithoutTheHoldersNumberTheRefusalStands) {
    OneRun first(fsys);
    ASSERT_TRUE(first.Read(Dir("A"), Dir("B")));
    fsys.Fail(Op::LockHolder, std::errc::no_such_file_or_directory);
    OneRun second(fsys);
    EXPECT_FALSE(second.Read(Dir("A"), Dir("B")));
    ASSERT_EQ(second.refusals.size(), 1u);
    EXPECT_NE(second.refusals[0].find(": Ein anderer Lauf arbeitet an diesen Verzeichnissen"),
              std::string::npos)
        << second.refusals[0];
}

} // namespace
} // namespace warolin
