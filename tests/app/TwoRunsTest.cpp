// Two unattended runs on one pair of trees, as two timers or the windows and
// a timer start them: the second waits for the first, is refused when the
// first takes too long, and never archives a file a second time.
#include <chrono>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Console.h"
#include "ControlLists.h"
#include "FaultyFileSystem.h"
#include "RunLock.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

/// A console run of the whole job in a child process that stops in the
/// middle of its first copy until it is told to go on.
class BlockedRun {
  public:
    BlockedRun(const fs::path& src, const fs::path& dst) {
        // Close-on-exec: a program started meanwhile must not keep the
        // pipes open, or the run would never hear that it may go on.
        int ready[2], go[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            FaultyFileSystem fsys;
            bool blocked = false;
            fsys.before = [&](const Call& call) {
                if (!blocked && (call.op == Op::CopyRange || call.op == Op::WriteSome)) {
                    blocked = true;
                    char c = 'x';
                    (void)!::write(ready[1], &c, 1);
                    (void)!::read(go[0], &c, 1);
                }
                return std::error_code();
            };
            std::ostringstream out, err;
            std::istringstream in;
            ::_exit(
                RunConsole({src.string(), dst.string(), "-A", "-q"}, out, err, in, false, fsys));
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char c = 0;
        // Nothing comes when the run ended before its first copy.
        copying_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~BlockedRun() {
        if (go_ >= 0)
            Finish();
    }

    pid_t Pid() const { return pid_; }
    bool Copying() const { return copying_; }

    /// Lets the run go on and gives its exit status.
    int Finish() {
        ::close(go_);
        go_ = -1;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool copying_ = false;
};

/// warolin-cli started in the background, its stdout and stderr to files.
class CliRun {
  public:
    CliRun(const fs::path& outputs, const Names& args)
        : outFile_(outputs / "stdout.txt"), errFile_(outputs / "stderr.txt") {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::dup2(null, 0);
            std::vector<std::string> argv{WAROLIN_CLI};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> raw;
            for (auto& arg : argv)
                raw.push_back(arg.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
    }

    bool Running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    /// Waits for the end; the exit status, -1 when it did not exit.
    int Status() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
    std::string Out() const { return ReadFile(outFile_); }
    std::string Err() const { return ReadFile(errFile_); }

  private:
    fs::path outFile_, errFile_;
    pid_t pid_ = -1;
};

class TwoRunsTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        src = root_ / "Quelle";
        dst = root_ / "Archiv";
        outputs = root_ / "Ausgabe";
        for (const fs::path& dir : {src, dst, outputs})
            fs::create_directories(dir);
        for (const char* name : {"Briefe/an Anna.doc", "Akten/alt.pdf", "liste.txt"})
            WriteFile(src / name, std::string(100000, 'w') + name, DaysAgo(500));
    }

    /// Each file moved: gone from the source and in the archive once, under its name.
    void ExpectMovedOnce(const Names& files) {
        for (const auto& file : files) {
            EXPECT_FALSE(EntryExists(src / file)) << file;
            EXPECT_EQ(ReadFile(dst / file), std::string(100000, 'w') + file) << file;
            EXPECT_FALSE(EntryExists(dst / (file + "_"))) << file << " was archived twice";
        }
    }

    /// The refusal line for the directory `dir` held by `holder`.
    static std::string Refusal(const fs::path& dir, pid_t holder) {
        return "Warolin: " + dir.string() + ": Ein anderer Lauf (PID " + std::to_string(holder) +
               ") arbeitet an diesen Verzeichnissen\n";
    }

    fs::path src, dst, outputs;
    const Names files{"Briefe/an Anna.doc", "Akten/alt.pdf", "liste.txt"};
};

TEST_F(TwoRunsTest, ASecondRunIsRefusedNamingTheFirstAndNothingIsArchivedTwice) {
    BlockedRun first(src, dst);
    ASSERT_TRUE(first.Copying());

    const auto start = std::chrono::steady_clock::now();
    CliRun second(outputs, {src.string(), dst.string(), "-A"});
    const int status = second.Status();
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(status, 2) << second.Err();
    const std::string err = second.Err();
    EXPECT_TRUE(err.find(Refusal(src, first.Pid())) != std::string::npos ||
                err.find(Refusal(dst, first.Pid())) != std::string::npos)
        << err;
    EXPECT_EQ(err.find("Lese "), std::string::npos) << "the second read: " << err;
    EXPECT_TRUE(second.Out().empty()) << second.Out();
    EXPECT_GE(waited, 9s) << "refused without waiting";

    EXPECT_EQ(first.Finish(), 0);
    ExpectMovedOnce(files);

    // Once the first has ended, the next run goes ahead.
    WriteFile(src / "neu.txt", std::string(100000, 'w') + "neu.txt", DaysAgo(500));
    CliRun third(outputs, {src.string(), dst.string(), "-A", "-q"});
    EXPECT_EQ(third.Status(), 0) << third.Err();
    ExpectMovedOnce({"neu.txt"});
}

TEST_F(TwoRunsTest, ASecondRunWaitsForTheFirstAndThenFindsItsWorkDone) {
    BlockedRun first(src, dst);
    ASSERT_TRUE(first.Copying());
    CliRun second(outputs, {src.string(), dst.string(), "-A"});
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(second.Running()) << second.Err();

    EXPECT_EQ(first.Finish(), 0);
    EXPECT_EQ(second.Status(), 0) << second.Err();
    EXPECT_NE(second.Err().find("Status: Warte auf einen anderen Lauf (PID " +
                                std::to_string(first.Pid()) + ")\n"),
              std::string::npos)
        << second.Err();
    EXPECT_NE(second.Out().find("Dateien kopiert: 0\n"), std::string::npos) << second.Out();
    ExpectMovedOnce(files);
}

/// How a console run ends.
enum class Ending { Done, Failure, Stop };
struct EndingRow {
    const char* name;
    Ending ending;
    int status;
};
void PrintTo(const EndingRow& row, std::ostream* os) {
    *os << row.name;
}

class RunEndingTest : public TwoRunsTest, public ::testing::WithParamInterface<EndingRow> {};

// However a run ends, the pair is free again right after it.
TEST_P(RunEndingTest, ThePairIsFreeAfterTheRun) {
    const EndingRow& row = GetParam();
    FaultyFileSystem fsys;
    bool copying = false;
    fsys.before = [&](const Call& call) {
        if (call.op == Op::OpenForReading)
            copying = true;
        if (row.ending == Ending::Failure && call.op == Op::MakeDirectoryAt)
            return std::make_error_code(std::errc::permission_denied);
        return std::error_code();
    };
    ConsoleTerminal terminal;
    terminal.interrupted = [&] { return row.ending == Ending::Stop && copying; };
    std::ostringstream out, err;
    std::istringstream in;
    EXPECT_EQ(RunConsole({src.string(), dst.string(), "-A"}, out, err, in, terminal, fsys),
              row.status)
        << err.str();

    RecordingDisplay display;
    ScriptedDialogs dialogs;
    ControlLists next(display, dialogs);
    next.LockWait = 0ms;
    FixedSettings holder;
    holder.settings.SourceDir = src.string();
    holder.settings.TargetDir = dst.string();
    EXPECT_NO_THROW(next.FormActivate(holder));
}

INSTANTIATE_TEST_SUITE_P(Rows, RunEndingTest,
                         ::testing::Values(EndingRow{"done", Ending::Done, 0},
                                           EndingRow{"failure", Ending::Failure, 2},
                                           EndingRow{"stop", Ending::Stop, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace warolin
