// How many calls into the platform archiving one file takes, its copy and
// its deletion together: a bound per kind of file, so that a change that
// adds a call to every file is caught. What a run costs once (the target's
// probe, its directories, the flush) is left out: two runs that differ only
// in the number of files tell the cost of one file.
#include <sys/stat.h>

#include "ControlLists.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;

/// What stands in the archive under each file's name before the run.
enum class Archive {
    Empty,     ///< nothing: every file is copied under its name
    SameFile,  ///< its copy, as a stopped run leaves it: found, not copied again
    OtherFile, ///< another file: the copy gets "_" appended
};

struct CallRow {
    const char* label;
    Archive archive;
    std::size_t atMost; ///< calls per file, copy and deletion together
};

void PrintTo(const CallRow& row, std::ostream* os) {
    *os << row.label;
}

/// Counts the copies found in place and the deletions carried out.
class CountingLog : public ActionLog {
  public:
    void Record(const ActionRecord& record) override {
        if (record.kind == ActionRecord::Kind::Copy && record.existing && !record.Failed())
            ++found;
        if (record.kind == ActionRecord::Kind::Delete && !record.begun && !record.Failed())
            ++deleted;
    }
    std::size_t found = 0;
    std::size_t deleted = 0;
};

class CallsPerFileTest : public TempDirTest, public ::testing::WithParamInterface<CallRow> {
  protected:
    /// Archives `files` old files of 1 KB in one subdirectory, with the
    /// archive as the row says; gives the platform calls after the reading.
    std::size_t CallsToArchive(std::size_t files) {
        const fs::path run = root_ / ("lauf-" + std::to_string(files));
        const fs::path src = run / "Quelle", dst = run / "Archiv";
        fs::create_directories(dst / "Ordner");
        const std::int64_t old = DaysAgo(400);
        for (std::size_t i = 0; i < files; ++i) {
            const std::string name = "Ordner/datei " + std::to_string(i) + ".txt";
            const std::string content(1024, static_cast<char>('a' + i % 26));
            WriteFile(src / name, content, old);
            if (GetParam().archive == Archive::SameFile)
                WriteFile(dst / name, content, old);
            else if (GetParam().archive == Archive::OtherFile)
                WriteFile(dst / name, "fremd", DaysAgo(3));
        }
        FixedSettings holder;
        holder.settings.SourceDir = src.string();
        holder.settings.TargetDir = dst.string();
        RecordingDisplay display;
        ScriptedDialogs dialogs;
        CountingLog log;
        FaultyFileSystem platform;
        ControlLists engine(display, dialogs, platform);
        engine.Threads = 4; // workers that copy in one directory at once
        engine.SetActionLog(&log);
        engine.AutoAll = true;
        engine.FormActivate(holder);
        const std::size_t read = platform.calls;
        engine.MAllesClick();

        // The run did what the row is about, with every file.
        EXPECT_EQ(engine.State().ErrorCount, 0);
        EXPECT_EQ(log.deleted, files);
        EXPECT_EQ(log.found, GetParam().archive == Archive::SameFile ? files : 0);
        EXPECT_EQ(NamesIn(src / "Ordner"), std::vector<std::string>{});
        const std::string suffix = GetParam().archive == Archive::OtherFile ? "_" : "";
        EXPECT_TRUE(EntryExists(dst / ("Ordner/datei 0.txt" + suffix)));
        return platform.calls - read;
    }
};

TEST_P(CallsPerFileTest, ArchivingOneMoreFileTakesNoMoreCallsThanItsBound) {
    const std::size_t few = CallsToArchive(4);
    const std::size_t more = CallsToArchive(12);
    ASSERT_GT(more, few);
    const double perFile = static_cast<double>(more - few) / 8.0;
    EXPECT_LE(perFile, static_cast<double>(GetParam().atMost))
        << few << " calls for 4 files, " << more << " for 12";
}

INSTANTIATE_TEST_SUITE_P(
    Archives, CallsPerFileTest,
    ::testing::Values(
        // A look at the name (nothing but a regular file is opened), open,
        // look, copy, metadata, look again, name, look at the copy, close;
        // then the copy's and the original's look, the move into the
        // deletion's room, the look there and the unlink.
        CallRow{"plain_files", Archive::Empty, 16},
        // The copy is made, its name found taken, the file there compared
        // (open, look, read both) and counted; the copy made goes unnamed.
        CallRow{"copy_of_a_stopped_run_in_place", Archive::SameFile, 20},
        // The name found taken by something else: a look at it, and the next name.
        CallRow{"name_taken_by_another_file", Archive::OtherFile, 18}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace warolin
