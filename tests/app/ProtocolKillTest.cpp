// A run killed part-way leaves a protocol that holds exactly the entries it
// carried out before it died, each on a complete line, and names the file
// whose deletion was under way.
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "Console.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;

/// Kills its own process when the step it is told of is about to happen for
/// the `nth` time: a copy opens its source first, moves its bytes with
/// copy_file_range or write, and a deletion removes.
class KillingFileSystem : public FaultyFileSystem {
  public:
    enum class At { Copy, Transfer, Deletion };
    KillingFileSystem(At at, int nth) : left_(nth) {
        before = [this, at](const Call& call) -> std::error_code {
            const bool step = at == At::Copy ? call.op == Op::OpenForReading
                              : at == At::Transfer
                                  ? call.op == Op::CopyRange || call.op == Op::WriteSome
                                  : call.op == Op::DeleteFileAt;
            // The probe of the target before the first copy removes files of
            // its own: the run's deletions come after a copy opened a source.
            copying_ = copying_ || call.op == Op::OpenForReading;
            if (step && copying_ && --left_ == 0)
                ::raise(SIGKILL);
            return {};
        };
    }

  private:
    int left_;
    bool copying_ = false;
};

struct KillRow {
    const char* name;
    KillingFileSystem::At at;
    int nth;
    int copies;    ///< copies done before the kill
    int deletions; ///< deletions done before the kill
    int inFlight;  ///< deletions begun and not done
};
void PrintTo(const KillRow& row, std::ostream* os) {
    *os << row.name;
}

/// The text of a string field of one protocol line ("" for null).
std::string Field(const std::string& line, const std::string& key) {
    const std::string start = "\"" + key + "\":\"";
    const std::size_t at = line.find(start);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + start.size();
    return line.substr(from, line.find('"', from) - from);
}

class ProtocolKillTest : public TempDirTest, public ::testing::WithParamInterface<KillRow> {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        src = root_ / "Quelle";
        dst = root_ / "Archiv";
        protocol = root_ / "protokoll.jsonl";
        for (const auto& file : files)
            WriteFile(src / file, "Inhalt " + file, DaysAgo(500));
        fs::create_directories(dst);
    }

    /// Runs `-A` with a protocol in a child process that the row kills.
    void KilledRun() {
        const KillRow& row = GetParam();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // One thread carries out the entries, so that the kill falls
            // between two of them: with several, an entry done by another
            // thread in the same instant may not have reached the protocol yet.
            ::setenv("WAROLIN_THREADS", "1", 1);
            KillingFileSystem fsys(row.at, row.nth);
            std::ostringstream out, err;
            std::istringstream in;
            RunConsole({src.string(), dst.string(), "-A", "--protokoll", protocol.string()}, out,
                       err, in, false, fsys);
            ::_exit(0); // not killed: the row's action never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed";
    }

    const std::vector<std::string> files = {"Akten/eins.txt", "Akten/zwei.txt", "drei.txt"};
    fs::path src, dst, protocol;
};

TEST_P(ProtocolKillTest, HoldsExactlyWhatWasDone) {
    const KillRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(KilledRun());

    const std::string text = ReadFile(protocol);
    ASSERT_TRUE(text.empty() || text.back() == '\n') << "a line was cut: " << text;
    std::istringstream lines(text);
    int starts = 0, made = 0, copies = 0, deletions = 0;
    std::set<std::string> begun; ///< deletions begun and not yet done
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty()) << "an empty line in the protocol";
        ASSERT_EQ(line.front(), '{') << line;
        ASSERT_EQ(line.back(), '}') << line;
        const std::string action = Field(line, "aktion");
        if (action == "loeschung" && Field(line, "ergebnis") == "begonnen") {
            EXPECT_TRUE(begun.insert(Field(line, "quelle")).second) << line;
            continue;
        }
        EXPECT_EQ(Field(line, "ergebnis"), "ok") << line;
        if (action == "start") {
            EXPECT_EQ(made + copies + deletions, 0) << "the start is not the first line";
            ++starts;
        } else if (action == "verzeichnis") {
            ++made;
            EXPECT_TRUE(fs::is_directory(Field(line, "quelle"))) << line;
        } else if (action == "kopie") {
            ++copies;
            EXPECT_EQ(ReadFile(Field(line, "ziel")),
                      "Inhalt " + RelativeEntry(src.string(), Field(line, "quelle")))
                << line;
        } else if (action == "loeschung") {
            ++deletions;
            EXPECT_FALSE(EntryExists(Field(line, "quelle"))) << line;
            EXPECT_EQ(begun.erase(Field(line, "quelle")), 1u) << "not begun first: " << line;
        } else {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(starts, 1) << text;
    EXPECT_EQ(made, 1) << text;
    EXPECT_EQ(copies, row.copies) << text;
    EXPECT_EQ(deletions, row.deletions) << text;
    // A deletion under way when the program died has its original in the
    // run's private directory beside it (the next run puts it back), or
    // still under its name.
    const auto inFlight = [&](const std::string& file) {
        const fs::path path = src / file;
        for (const auto& name : NamesIn(path.parent_path()))
            if (name.rfind(".warolin-loeschung-", 0) == 0 &&
                EntryExists(path.parent_path() / name / path.filename()))
                return true;
        return false;
    };
    // The kill came before the file in flight was removed: it is still
    // there, and so is its copy.
    EXPECT_EQ(begun.size(), static_cast<std::size_t>(row.inFlight)) << text;
    for (const auto& path : begun) {
        const std::string relative = RelativeEntry(src.string(), path);
        EXPECT_TRUE(EntryExists(path) || inFlight(relative)) << path;
        EXPECT_TRUE(EntryExists(dst / relative)) << path;
    }
    // Nothing was done that the protocol does not hold.
    int inArchive = 0, gone = 0;
    for (const auto& file : files) {
        inArchive += EntryExists(dst / file);
        gone += !EntryExists(src / file) && !inFlight(file);
    }
    EXPECT_EQ(inArchive, row.copies);
    EXPECT_EQ(gone, row.deletions);
}

// The same command again after the kill: the copies the killed run made are
// found in the archive, so every original ends up there exactly once.
TEST_P(ProtocolKillTest, TheSameCommandAgainArchivesEachFileOnce) {
    ASSERT_NO_FATAL_FAILURE(KilledRun());

    FaultyFileSystem fsys;
    std::ostringstream out, err;
    std::istringstream in;
    const int status = RunConsole({src.string(), dst.string(), "-A"}, out, err, in, false, fsys);

    EXPECT_EQ(status, 0) << err.str();
    std::set<std::string> archived;
    for (const auto& entry : fs::recursive_directory_iterator(dst))
        if (entry.is_regular_file())
            archived.insert(RelativeEntry(dst.string(), entry.path().string()));
    EXPECT_EQ(archived, std::set<std::string>(files.begin(), files.end())) << "a second copy";
    for (const auto& file : files) {
        EXPECT_EQ(ReadFile(dst / file), "Inhalt " + file);
        EXPECT_FALSE(EntryExists(src / file)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProtocolKillTest,
    ::testing::Values(KillRow{"at_first_copy", KillingFileSystem::At::Copy, 1, 0, 0, 0},
                      KillRow{"at_third_copy", KillingFileSystem::At::Copy, 3, 2, 0, 0},
                      KillRow{"amid_first_transfer", KillingFileSystem::At::Transfer, 1, 0, 0, 0},
                      KillRow{"at_first_deletion", KillingFileSystem::At::Deletion, 1, 3, 0, 1},
                      KillRow{"at_third_deletion", KillingFileSystem::At::Deletion, 3, 3, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace warolin
