// The unattended runs of the console: -A, -L, both, the terminal question and
// the exit status a script relies on.
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Console.h"
#include "Diagnostic.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;
using test::Call;
using test::Op;
using Names = std::vector<std::string>;

/// The real file system with the failures a test asks for.
class InjectingFileSystem : public FaultyFileSystem {
  public:
    // Set this before the run. The directory is really made on disk, so the program's own attempt
    // meets a genuine name collision instead of an invented error.
    std::optional<std::string> occupyBeforeMaking; ///< created by "someone else" first
    // A bare name, not a path: every directory of that name is refused, in the source as well as
    // in the archive.
    std::optional<std::string> refuseEntering;     ///< a subdirectory that cannot be entered

    InjectingFileSystem() {
        // Installed as the hook that sees each call first: a returned error makes the call fail,
        // an empty one lets it go on. The lambda holds this, so the object has to stay where it
        // was built.
        before = [this](const Call& call) -> std::error_code {
            // The call is matched by its last path component, while the stored full path is needed
            // to create the directory.
            if (call.op == Op::MakeDirectoryAt && occupyBeforeMaking &&
                fs::path(*occupyBeforeMaking).filename() == call.name)
                fs::create_directory(*occupyBeforeMaking);
            // A subdirectory can be opened through either of two operations; refusing one alone
            // would leave the other way in.
            if ((call.op == Op::OpenSubdirectory || call.op == Op::OpenSubdirectoryPath) &&
                refuseEntering && call.name == *refuseEntering)
                return std::make_error_code(std::errc::permission_denied);
            return {};
        };
    }
};

// What a run leaves for the checks, whether it ran inside this process or as a child.
struct Outcome {
    // Not an exit status of the program, so a child that did not end normally cannot pass for a
    // result.
    int status = -1;
    std::string out;
    std::string err;
};

// Builds the same small tree for each test: three files old enough to be archived, one too young,
// and an archive that has Briefe but lacks Akten. Run starts the console code in this process;
// Moved and Untouched compare the disk with what Make noted down.
class ConsoleActionsTest : public TempDirTest {
  protected:
    void SetUp() override {
        // The base has to go first, because the paths below are built from its root_.
        TempDirTest::SetUp();
        src = root_ / "Quelle";
        dst = root_ / "Archiv";
        fs::create_directories(src);
        fs::create_directories(dst);
        for (const char* name :
             {"Briefe/brief an Anna.doc", "Briefe/Übersicht.txt", "Akten/alt.pdf"})
            Make(name, std::string("Inhalt von ") + name);
        // Three days lie below the default minimum age of 365, so this file must stay out of every
        // list. It is not noted in originals and is checked by name where it matters.
        WriteFile(src / "Briefe" / "neu.txt", "zu jung", DaysAgo(3));
        // With Briefe present and Akten absent, a whole run has exactly one directory to create.
        fs::create_directories(dst / "Briefe");
    }

    // 500 days lie between the default limits of 365 and 730, so each file made here is listed by
    // a run with default settings.
    void Make(const std::string& relative, const std::string& content) {
        const std::int64_t mtime = DaysAgo(500);
        WriteFile(src / relative, content, mtime);
        // The time is computed once and used for both the file and the note, so the two cannot
        // differ by a second.
        originals[relative] = {content, mtime};
    }

    Outcome Run(Names args, bool interactive = false, const std::string& input = "") {
        // Source and target go in front of the options; a test passes only what it adds to them.
        args.insert(args.begin(), {src.string(), dst.string()});
        std::ostringstream out, err;
        std::istringstream in(input);
        Outcome outcome;
        outcome.status = RunConsole(args, out, err, in, interactive, fsys);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    // Moved means that the original is gone and the copy has the same content and the same
    // modification time, compared in whole seconds.
    bool Moved(const std::string& relative) {
        const auto& original = originals.at(relative);
        struct stat st {};
        // The time is read only if lstat succeeded. lstat does not follow a link, so a link in the
        // archive would be judged by its own time.
        return !EntryExists(src / relative) && ::lstat((dst / relative).c_str(), &st) == 0 &&
               st.st_mtim.tv_sec == original.mtime && ReadFile(dst / relative) == original.content;
    }

    // The counterpart to Moved, but not its negation: a file that was copied and not yet deleted
    // is neither.
    bool Untouched(const std::string& relative) {
        const auto& original = originals.at(relative);
        return ReadFile(src / relative) == original.content && !EntryExists(dst / relative);
    }

    /// As root: everything belongs to nobody, except `rootOnly`, which stays
    /// root's. Makes `logs` and a copy of the program that nobody may run
    /// (the build tree may be out of nobody's reach), into `program`.
    void HandToNobody(const fs::path& logs, const std::vector<fs::path>& rootOnly,
                      fs::path& program) {
        fs::create_directories(logs);
        // Without root rights the files already belong to the user who runs the test, and there is
        // nothing to hand over.
        if (::geteuid() == 0) {
            // Nobody has to be able to pass through the root of the tree to reach anything below
            // it.
            ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
            // lchown changes a link itself and not the file it points to.
            for (const auto& entry : fs::recursive_directory_iterator(root_))
                ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
            for (const fs::path& dir : {src, dst, logs})
                ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
            // Has to come after the handing over, which would otherwise give these paths to nobody
            // again.
            for (const fs::path& kept : rootOnly)
                ASSERT_EQ(::chown(kept.c_str(), 0, 0), 0);
        }
        // Returned through a parameter because the ASSERT macros of GoogleTest need a function
        // that returns void.
        program = root_ / "warolin-cli";
        fs::copy_file(WAROLIN_CLI, program);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }

    struct Original {
        std::string content;
        std::int64_t mtime;
    };

    fs::path src, dst;
    InjectingFileSystem fsys;
    // Keyed by the path relative to the source; the same key finds the copy in the archive.
    std::map<std::string, Original> originals;
};

TEST_F(ConsoleActionsTest, WholeRunMovesEveryListedFile) {
    const Outcome run = Run({"-A"});

    EXPECT_EQ(run.status, 0) << run.err;
    // Covers exactly the three files from Make; the young file is checked apart, as it must
    // neither move nor appear in the archive.
    for (const auto& [relative, original] : originals)
        EXPECT_TRUE(Moved(relative)) << relative;
    EXPECT_EQ(ReadFile(src / "Briefe" / "neu.txt"), "zu jung");
    EXPECT_FALSE(fs::exists(dst / "Briefe" / "neu.txt"));
    EXPECT_NE(run.out.find("Verzeichnisse erzeugt: 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Dateien kopiert: 3\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Dateien gelöscht: 3\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Fehler: 0\n"), std::string::npos) << run.out;
    // The whole run does not ask. The question goes to stderr, so that is where its absence is
    // checked.
    EXPECT_EQ(run.err.find("Wollen Sie"), std::string::npos);
    EXPECT_NE(run.err.find("Status: Fertig"), std::string::npos);
}

TEST_F(ConsoleActionsTest, ReadingAloneChangesNothing) {
    const Outcome run = Run({});
    EXPECT_EQ(run.status, 0);
    // Without -A or -L the run just lists: the files are found, yet none is copied or deleted.
    for (const auto& [relative, original] : originals)
        EXPECT_TRUE(Untouched(relative)) << relative;
    EXPECT_NE(run.out.find("Zu löschende Dateien: 3\n"), std::string::npos) << run.out;
}

struct AnswerRow {
    // Also becomes the name of the test case, so it may hold only letters, digits and underscores.
    const char* label;
    bool interactive;
    const char* input;
    bool asked;
    bool deletes;
};

// GoogleTest finds this overload by its argument and prints the label instead of the bytes of the
// struct.
void PrintTo(const AnswerRow& row, std::ostream* os) {
    *os << row.label;
}

class DeletionRunTest : public ConsoleActionsTest,
                        public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(DeletionRunTest, AsksOnTheTerminalAndCopiesNothing) {
    const AnswerRow& row = GetParam();
    const Outcome run = Run({"-L"}, row.interactive, row.input);

    const std::string question = "Wollen Sie die Dateien wirklich löschen? (j/n)";
    EXPECT_EQ(run.err.find(question) != std::string::npos, row.asked) << run.err;
    if (row.asked) {
        // The user sees what would be deleted, and that no copy of it is
        // in the archive, before answering.
        const std::size_t lists = run.err.find("Zu löschende Dateien: 3\n");
        // The line break in front of the sentence pins it to the start of a line, so the number 3
        // cannot be the end of a larger one.
        const std::size_t uncopied =
            run.err.find("\n3 Dateien werden gelöscht, ohne dass eine Kopie im Archiv liegt.\n");
        // A text that is missing gives npos, the largest value. Since each position has to be
        // smaller than the next and the question is known to be there, a missing list or warning
        // fails one of the two comparisons.
        EXPECT_LT(lists, uncopied) << run.err;
        EXPECT_LT(uncopied, run.err.find(question)) << run.err;
        EXPECT_EQ(run.err.find("Warolin: Nichts gelöscht\n") != std::string::npos, !row.deletes)
            << run.err;
    } else {
        EXPECT_NE(run.err.find("Warolin: Keine Rückfrage möglich (kein Terminal): Dateien nicht "
                               "gelöscht\n"),
                  std::string::npos)
            << run.err;
    }
    // A refused or impossible deletion is not a success for a script: the files are still there,
    // so the status is 1.
    EXPECT_EQ(run.status, row.deletes ? 0 : 1);
    for (const auto& [relative, original] : originals) {
        // All three files share one fate, and in neither case may a copy appear in the archive.
        EXPECT_EQ(EntryExists(src / relative), !row.deletes) << relative;
        EXPECT_FALSE(EntryExists(dst / relative)) << relative;
    }
    EXPECT_TRUE(fs::is_empty(dst / "Briefe"));
    EXPECT_FALSE(fs::exists(dst / "Akten")) << "the deletion run creates no directory";
    EXPECT_TRUE(fs::exists(src / "Briefe" / "neu.txt"));
}

// j and ja count in either case of the first letter, and a blank or carriage return behind them is
// dropped. Everything else means no, including an empty line and the end of the input. The last
// row has a j waiting, which must not be taken as consent when there is no terminal.
INSTANTIATE_TEST_SUITE_P(Answers, DeletionRunTest,
                         ::testing::Values(AnswerRow{"small_j", true, "j\n", true, true},
                                           AnswerRow{"small_ja", true, "ja\n", true, true},
                                           AnswerRow{"capital_J", true, "J\n", true, true},
                                           AnswerRow{"capital_Ja", true, "Ja\n", true, true},
                                           AnswerRow{"Ja_with_cr_and_blank", true, "Ja \r\n", true,
                                                     true},
                                           AnswerRow{"n", true, "n\n", true, false},
                                           AnswerRow{"nein", true, "nein\n", true, false},
                                           AnswerRow{"empty_line", true, "\n", true, false},
                                           AnswerRow{"jaa", true, "jaa\n", true, false},
                                           AnswerRow{"end_of_input", true, "", true, false},
                                           AnswerRow{"no_terminal", false, "j\n", false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConsoleActionsTest, NullWritesOnlyTheFullPathsOfTheFilesToDelete) {
    const Outcome run = Run({"-0"});

    EXPECT_EQ(run.status, 0) << run.err;
    // Stops the test on empty output, because back() on an empty string is undefined.
    ASSERT_FALSE(run.out.empty());
    ASSERT_EQ(run.out.back(), '\0') << "every path ends in NUL, the last one too";
    Names paths;
    std::istringstream entries(run.out);
    // Splits at NUL, so a line break inside a name would not cut a path in two. The closing NUL
    // does not produce an extra empty entry.
    for (std::string path; std::getline(entries, path, '\0');)
        paths.push_back(path);
    // Both lists are sorted, so the test checks which paths are written and not in what order.
    std::sort(paths.begin(), paths.end());
    Names expected;
    for (const auto& [relative, original] : originals)
        expected.push_back((src / relative).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    // The status lines stay on stderr.
    EXPECT_NE(run.err.find("Status: "), std::string::npos) << run.err;
}

TEST_F(ConsoleActionsTest, WholeAndDeletionRunTogetherDeleteWithoutAskingAndCopyNothing) {
    // The waiting answer is no. If the run did ask, the files would stay and the checks below
    // would fail.
    const Outcome run = Run({"-A", "-L"}, true, "n\n");

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Wollen Sie"), std::string::npos);
    for (const auto& [relative, original] : originals) {
        EXPECT_FALSE(EntryExists(src / relative)) << relative;
        EXPECT_FALSE(EntryExists(dst / relative)) << relative;
    }
    // With both options the deletion alone is done: a copying run would have had to create Akten.
    EXPECT_FALSE(fs::exists(dst / "Akten"));
}

TEST_F(ConsoleActionsTest, FailedCopyGivesStatusOneAndKeepsTheOriginal) {
    // A directory under the name of the file blocks the copy at its target.
    fs::create_directories(dst / "Briefe" / "brief an Anna.doc");

    const Outcome run = Run({"-A"});

    EXPECT_EQ(run.status, 1);
    // A file whose copy failed must not be deleted, while the other two still go through.
    EXPECT_EQ(ReadFile(src / "Briefe" / "brief an Anna.doc"),
              originals["Briefe/brief an Anna.doc"].content);
    EXPECT_TRUE(Moved("Briefe/Übersicht.txt"));
    EXPECT_TRUE(Moved("Akten/alt.pdf"));
    EXPECT_NE(run.out.find("Fehler: 1\n"), std::string::npos) << run.out;
    // The failed file does not remain on the list of files to copy; the report shows it in the
    // error count.
    EXPECT_NE(run.out.find("Zu kopierende Dateien: 0\n"), std::string::npos) << run.out;
}

/// The lines of `text` that begin with `prefix`.
Names LinesBeginningWith(const std::string& text, const std::string& prefix) {
    Names lines;
    std::istringstream in(text);
    // rfind with start position 0 tests just the beginning of the line and does not search the
    // rest.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

TEST_F(ConsoleActionsTest, EveryFailureLineCountsInTheReportAndTheProtocol) {
    // A copy that fails (a directory bears its name) and a deletion that
    // fails (the system refuses it): two lines, and the report and the
    // protocol's end count both.
    fs::create_directories(dst / "Briefe" / "brief an Anna.doc");
    // Refuses the deletion of this one file; its copy is made as usual.
    fsys.Fail(Op::DeleteFileAt, std::errc::permission_denied, "alt.pdf");
    const fs::path protocol = root_ / "protokoll.jsonl";

    const Outcome run = Run({"-A", "-q", "--protokoll", protocol.string()});

    EXPECT_EQ(run.status, 1) << run.err;
    const std::string copy = (src / "Briefe" / "brief an Anna.doc").string();
    // The order is part of the check: copying comes before deleting, so the failed copy is named
    // first.
    EXPECT_EQ(LinesBeginningWith(run.err, "Warolin: "),
              (Names{Diagnostic(copy, (dst / "Briefe" / "brief an Anna.doc").string(),
                                "Am Ziel steht ein Verzeichnis dieses Namens"),
                     Diagnostic((src / "Akten" / "alt.pdf").string(),
                                "Dateizugriff verweigert (Quelle nicht löschbar)")}))
        << run.err;
    // Of three files, one copy failed and kept its original, one original could not be deleted,
    // and so one is deleted and two are errors.
    EXPECT_NE(run.out.find("Dateien gelöscht: 1\nFehler: 2\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(src / "Akten" / "alt.pdf"));
    const std::string lines = ReadFile(protocol);
    // The end line of the protocol has to carry the same two numbers as the report.
    EXPECT_NE(lines.find(R"("dateien_geloescht":1,"fehler":2,"status":1,)"), std::string::npos)
        << lines;
}

TEST_F(ConsoleActionsTest, FileChangedSinceTheReadingGivesStatusOne) {
    // The deletion run reads, then a file changes before it is deleted: the
    // terminal question gives the moment to change it.
    class ChangingInput : public std::streambuf {
      public:
        explicit ChangingInput(fs::path file) : file_(std::move(file)) {}

      protected:
        // Called when the stream needs its first character, which is when the answer is read and
        // thus after the list was made. The file is changed first, then the prepared answer is
        // handed out.
        int_type underflow() override {
            // The pointer is null until setg has run, so a second call means that the answer is
            // used up.
            if (gptr() != nullptr)
                return traits_type::eof();
            // Appending changes the size of the file, so the change shows even if the time stamps
            // were too coarse to tell.
            std::ofstream(file_, std::ios::app) << " und mehr";
            setg(answer_, answer_, answer_ + 2);
            return traits_type::to_int_type(answer_[0]);
        }

      private:
        fs::path file_;
        char answer_[2] = {'j', '\n'};
    } buffer(src / "Akten" / "alt.pdf");
    std::istream in(&buffer);
    std::ostringstream out, err;

    // Calls RunConsole directly, because Run builds its own input from a string and has no place
    // for this buffer.
    const int status = RunConsole({src.string(), dst.string(), "-L"}, out, err, in, true, fsys);

    EXPECT_EQ(status, 1) << err.str();
    EXPECT_TRUE(fs::exists(src / "Akten" / "alt.pdf"));
    // One changed file does not hold up the others: they are deleted, and the changed one is left
    // on the list.
    EXPECT_FALSE(fs::exists(src / "Briefe" / "Übersicht.txt"));
    EXPECT_NE(out.str().find("Zu löschende Dateien: 1\n  Akten/alt.pdf\n"), std::string::npos)
        << out.str();
}

TEST_F(ConsoleActionsTest, DirectoryCreatedBySomeoneElseEndsTheRunWithStatusTwo) {
    // Akten is the one directory the run has to create, so the collision is certain to happen.
    fsys.occupyBeforeMaking = (dst / "Akten").string();

    const Outcome run = Run({"-A"});

    // Status 2 stands for a run that was broken off, in contrast to 1 for a run that finished with
    // failed files.
    EXPECT_EQ(run.status, 2);
    // Named once, with its path: the entry's failure ends the run.
    const std::string named =
        "Warolin: " + (dst / "Akten").string() + ": I/O-Fehler 183 (Name schon vorhanden)\n";
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    // The search goes on right behind the line just found, so any second mention of the error is
    // caught.
    EXPECT_EQ(run.err.find("183", run.err.find(named) + named.size()), std::string::npos)
        << run.err;
    // The report still shows where the run stopped.
    EXPECT_NE(run.out.find("Fehlende Verzeichnisse: 1\n  Akten\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Dateien kopiert: 0\n"), std::string::npos) << run.out;
    // The collision comes before the first copy, so no file may have been touched.
    for (const auto& [relative, original] : originals)
        EXPECT_TRUE(Untouched(relative)) << relative;
}

TEST_F(ConsoleActionsTest, FailedReadingGivesStatusTwoAndNoReport) {
    // Briefe exists on both sides; the expected message names the one in the source.
    fsys.refuseEntering = "Briefe";

    const Outcome run = Run({"-A"});

    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Warolin: " + (src / "Briefe").string() +
                           ": Dateizugriff verweigert (Quelle nicht lesbar)\n"),
              std::string::npos)
        << run.err;
    // A list from half a reading would mislead, so stdout has to stay completely empty.
    EXPECT_EQ(run.out, "");
    for (const auto& [relative, original] : originals)
        EXPECT_TRUE(Untouched(relative)) << relative;
}

TEST_F(ConsoleActionsTest, AStopRequestEndsTheRunWithoutLosingAFile) {
    // SIGINT or SIGTERM arrives while the first copy is made. One copy at a
    // time, so that the files after it are certainly not begun.
    ::setenv("WAROLIN_THREADS", "1", 1);
    // The destructor clears the variable even when an ASSERT leaves the test early, so later tests
    // get their usual number of threads.
    struct Unset {
        ~Unset() { ::unsetenv("WAROLIN_THREADS"); }
    } unset;
    // Atomic because the copy may be made on another thread than the one that asks for the stop.
    std::atomic<bool> stop{false};
    // A plain instance, since the hook of the fixture's own file system is already in use.
    FaultyFileSystem faulty;
    faulty.before = [&](const Call& call) -> std::error_code {
        // Opening a file for reading marks the start of a copy. The call itself is let through, so
        // the stop falls into the middle of that copy.
        if (call.op == Op::OpenForReading)
            stop = true;
        return {};
    };
    ConsoleTerminal terminal;
    // The program polls this function, so no real signal has to be sent to the test process.
    terminal.interrupted = [&] { return stop.load(); };
    std::ostringstream out, err;
    std::istringstream in;

    const int status =
        RunConsole({src.string(), dst.string(), "-A", "-q"}, out, err, in, terminal, faulty);

    EXPECT_EQ(status, 2) << err.str();
    ASSERT_TRUE(stop) << "no copy began";
    const std::string last = "Warolin: Abgebrochen\n";
    // Without this check the subtraction below could wrap around on a short output.
    ASSERT_GE(err.str().size(), last.size());
    EXPECT_EQ(err.str().substr(err.str().size() - last.size()), last) << err.str();
    int untouched = 0;
    for (const auto& [relative, original] : originals) {
        // Three states are allowed for each file: not begun, fully moved, or copied with the
        // original still in place. In each of them the content exists somewhere complete.
        EXPECT_TRUE(Untouched(relative) || Moved(relative) ||
                    (EntryExists(src / relative) && ReadFile(dst / relative) == original.content))
            << relative;
        untouched += Untouched(relative);
    }
    // One copy at a time and a stop during the first leaves at least 3 - 1 = 2 files untouched.
    EXPECT_GE(untouched, 2) << "the run went on after the stop";
}

TEST_F(ConsoleActionsTest, AStopRequestDuringTheReadingStartsNoAction) {
    ConsoleTerminal terminal;
    // The stop is already requested when the run begins, so it takes hold before any action.
    terminal.interrupted = [] { return true; };
    std::ostringstream out, err;
    std::istringstream in;

    const int status =
        RunConsole({src.string(), dst.string(), "-A", "-q"}, out, err, in, terminal, fsys);

    EXPECT_EQ(status, 2);
    // Compared as a whole: with -q the closing message is the only thing allowed on stderr.
    EXPECT_EQ(err.str(), "Warolin: Abgebrochen\n");
    EXPECT_EQ(out.str(), "") << "a stopped reading lists nothing";
    for (const auto& [relative, original] : originals)
        EXPECT_TRUE(Untouched(relative)) << relative;
}

TEST_F(ConsoleActionsTest, TheProtocolNamesACopyByItsFinalName) {
    // Occupies the name in the archive, so the copy has to move to another one.
    WriteFile(dst / "Briefe" / "Übersicht.txt", "schon da", DaysAgo(1));
    const fs::path protocol = root_ / "protokoll.jsonl";

    const Outcome run = Run({"-A", "--protokoll", protocol.string(), "-v"});

    EXPECT_EQ(run.status, 0) << run.err;
    // The file that was there first keeps its content; the copy goes beside it with an underscore
    // added to its name.
    EXPECT_EQ(ReadFile(dst / "Briefe" / "Übersicht.txt"), "schon da");
    const std::string source = (src / "Briefe" / "Übersicht.txt").string();
    const std::string target = (dst / "Briefe" / "Übersicht.txt_").string();
    EXPECT_EQ(ReadFile(target), originals["Briefe/Übersicht.txt"].content);
    // Source and target are searched as one piece, so the new name has to stand in the same entry
    // as this source.
    EXPECT_NE(ReadFile(protocol).find("\"aktion\":\"kopie\",\"quelle\":\"" + source +
                                      "\",\"ziel\":\"" + target + "\""),
              std::string::npos)
        << ReadFile(protocol);
    EXPECT_NE(run.err.find("Kopiert: " + source + " -> " + target + "\n"), std::string::npos)
        << run.err;
}

TEST_F(ConsoleActionsTest, TheProtocolsMissingDirectoriesAreCreated) {
    const fs::path protocol = root_ / "neu" / "tief" / "p.jsonl";
    // The mask belongs to the whole process and decides the modes of new directories. It is fixed
    // here so that the result does not depend on the caller, and put back right after the run.
    const mode_t mask = ::umask(022);

    const Outcome run = Run({"-A", "--protokoll", protocol.string()});
    ::umask(mask);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(protocol));
    for (const fs::path& dir : {root_ / "neu", root_ / "neu" / "tief"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        // The mask 022 takes no bit away from 0750, so the mode seen is the one asked for; a
        // default of 0777 would show up as 0755.
        EXPECT_EQ(st.st_mode & 07777, 0750u) << dir;
    }
}

struct RunLinesRow {
    const char* name;
    Names args;
    int status;
    std::string settings; ///< the start line's fields after "pid"
    std::string end;      ///< the end line's "ergebnis" and fields after "errno"
};
// Keeps the long expected strings out of the test names and messages.
void PrintTo(const RunLinesRow& row, std::ostream* os) {
    *os << row.name;
}

class ConsoleRunLinesTest : public ConsoleActionsTest,
                            public ::testing::WithParamInterface<RunLinesRow> {};

TEST_P(ConsoleRunLinesTest, TheProtocolBeginsWithTheRunsStartAndEndsWithItsEnd) {
    const RunLinesRow& row = GetParam();
    const fs::path protocol = root_ / "protokoll.jsonl";
    Names args = row.args;
    // Added behind the row's own arguments; each --ohne in the rows already has its pattern, so
    // none of them swallows this option.
    args.insert(args.end(), {"--protokoll", protocol.string()});

    const Outcome run = Run(args);

    ASSERT_EQ(run.status, row.status) << run.err;
    std::istringstream text(ReadFile(protocol));
    Names lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // Guarantees that the first and the last line are two different ones.
    ASSERT_GE(lines.size(), 2u);
    // What follows the time, which is checked with every line's form.
    const auto afterTime = [](const std::string& line) { return line.substr(38); };
    // Both lines share this middle part. The fragments begin with the quote that closes the value
    // before them, so they fit together only in this order.
    const std::string roots = R"(","quelle":")" + src.string() + R"(","ziel":")" + dst.string() +
                              R"(","groesse":0,"ergebnis":")";
    // The console code runs inside the test process, so its number is the one to expect.
    const std::string pid = std::to_string(::getpid());
    // Compares everything behind the time, so a field that is added, left out or moved fails the
    // test.
    EXPECT_EQ(afterTime(lines.front()),
              R"(","aktion":"start)" + roots +
                  R"(ok","meldung":null,"errno":null,"programm":"warolin-cli","version":")" +
                  WAROLIN_VERSION + R"(","pid":)" + pid + "," + row.settings + "}");
    EXPECT_EQ(afterTime(lines.back()),
              R"(","aktion":"ende)" + roots + row.end + R"(,"pid":)" + pid + "}");
}

// In every_option_flipped all counts are 0: -S- leaves only the top level of the source, and the
// files all lie in subdirectories. The pattern "a\b" with its quotes shows the escaping, since
// each quote and backslash gets a backslash in front. Without a terminal the outcome is fehler and
// the status 1, though no single file failed and the error count stays 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleRunLinesTest,
    ::testing::Values(
        RunLinesRow{"whole_run",
                    {"-A"},
                    0,
                    R"("maske":"*.*","mindestalter":365,"hoechstalter":730,)"
                    R"("unterverzeichnisse":true,"versteckte_dateien":false,"systemdateien":false,)"
                    R"("nur_lese_dateien":false,"alles":true,"nur_loeschen":false,)"
                    R"("weiter":false,"ohne":[])",
                    R"(ok","meldung":null,"errno":null,"verzeichnisse_erzeugt":1,)"
                    R"("dateien_kopiert":3,"dateien_geloescht":3,"fehler":0,"status":0)"},
        RunLinesRow{"going_on_and_omitting",
                    {"-A", "--weiter", "--ohne", "Privat/", "--OHNE=*.tmp", "--ohne", "\"a\\b\""},
                    0,
                    R"("maske":"*.*","mindestalter":365,"hoechstalter":730,)"
                    R"("unterverzeichnisse":true,"versteckte_dateien":false,"systemdateien":false,)"
                    R"("nur_lese_dateien":false,"alles":true,"nur_loeschen":false,)"
                    R"("weiter":true,"ohne":["Privat/","*.tmp","\"a\\b\""])",
                    R"(ok","meldung":null,"errno":null,"verzeichnisse_erzeugt":1,)"
                    R"("dateien_kopiert":3,"dateien_geloescht":3,"fehler":0,"status":0)"},
        RunLinesRow{"every_option_flipped",
                    {"-A", "-L", "-M*.txt", "-S-", "-H+", "-Y+", "-R+", "-I100", "-X1000"},
                    0,
                    R"("maske":"*.txt","mindestalter":100,"hoechstalter":1000,)"
                    R"("unterverzeichnisse":false,"versteckte_dateien":true,"systemdateien":true,)"
                    R"("nur_lese_dateien":true,"alles":true,"nur_loeschen":true,)"
                    R"("weiter":false,"ohne":[])",
                    R"(ok","meldung":null,"errno":null,"verzeichnisse_erzeugt":0,)"
                    R"("dateien_kopiert":0,"dateien_geloescht":0,"fehler":0,"status":0)"},
        RunLinesRow{"question_without_a_terminal",
                    {"-L"},
                    1,
                    R"("maske":"*.*","mindestalter":365,"hoechstalter":730,)"
                    R"("unterverzeichnisse":true,"versteckte_dateien":false,"systemdateien":false,)"
                    R"("nur_lese_dateien":false,"alles":false,"nur_loeschen":true,)"
                    R"("weiter":false,"ohne":[])",
                    R"(fehler","meldung":null,"errno":null,"verzeichnisse_erzeugt":0,)"
                    R"("dateien_kopiert":0,"dateien_geloescht":0,"fehler":0,"status":1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleActionsTest, HelpNamesTheRunsAndTheExitStatus) {
    std::ostringstream out, err;
    std::istringstream in;
    // Called without directories, which Run would put in front: the help has to work with no other
    // argument.
    EXPECT_EQ(RunConsole({"--help"}, out, err, in, false, fsys), 0);
    for (const char* text : {"-A", "-L", "Wollen Sie die Dateien wirklich löschen? (j/n)",
                             "Exit-Status", "  0  ", "  1  ", "  2  ", "Warolin: <Meldung>"})
        EXPECT_NE(out.str().find(text), std::string::npos) << text;
}

/// Runs warolin-cli, as the user nobody when this process is root, and gives
/// its exit status and its output.
Outcome RunCli(const fs::path& program, const fs::path& dir, const Names& args) {
    std::vector<std::string> argv;
    // Root may read and write regardless of the file modes, so the tests on permissions would
    // prove nothing. setpriv gives up the user, the group and the extra groups before it starts
    // the program.
    if (::geteuid() == 0)
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(program.string());
    argv.insert(argv.end(), args.begin(), args.end());
    // Files instead of pipes, so the parent can simply wait and read afterwards, however much the
    // child writes.
    const fs::path outFile = dir / "stdout.txt", errFile = dir / "stderr.txt";

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened in the child before setpriv runs, so still with the rights of the test itself.
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Input from /dev/null is not a terminal, so the child cannot wait for an answer.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(null, 0);
        std::vector<char*> raw;
        for (auto& arg : argv)
            raw.push_back(arg.data());
        // execvp needs the null pointer as the end of the list. It returns only when it fails; the
        // child then leaves with 127 through _exit, which skips the exit handlers and buffers
        // inherited from the test.
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    // A failed fork or a child ended by a signal leaves the status at -1.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    outcome.out = ReadFile(outFile);
    outcome.err = ReadFile(errFile);
    return outcome;
}

TEST_F(ConsoleActionsTest, UnreadableFileIsNotCopiedAndNotDeleted) {
    const fs::path secret = src / "Briefe" / "Übersicht.txt";
    const fs::path logs = root_ / "Ausgabe";
    fs::path program;
    // An ASSERT inside the helper ends only the helper; this wrapper ends the test as well, so it
    // does not go on with a tree that is half set up.
    ASSERT_NO_FATAL_FAILURE(HandToNobody(logs, {secret}, program));
    // Root keeps the file to itself; without root rights the owner is shut out.
    ASSERT_EQ(::chmod(secret.c_str(), ::geteuid() == 0 ? 0600 : 0), 0);

    const Outcome run = RunCli(program, logs, {src.string(), dst.string(), "-A"});

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(fs::exists(secret));
    // The one name allowed here also shows that the failed copy left no partial file behind.
    EXPECT_EQ(NamesIn(dst / "Briefe"), (Names{"brief an Anna.doc"}));
    EXPECT_TRUE(Moved("Briefe/brief an Anna.doc"));
    EXPECT_TRUE(Moved("Akten/alt.pdf"));
    EXPECT_NE(run.out.find("Fehler: 1\n"), std::string::npos) << run.out;
    // Withdrawn from the deletion, so nothing is left listed after it.
    EXPECT_NE(run.out.find("Zu löschende Dateien: 0\n"), std::string::npos) << run.out;
}

TEST_F(ConsoleActionsTest, AnUnreadableSourceAndAnUnwritableTargetAreToldApart) {
    // One file nobody may read in the source, one directory of the target
    // nobody may write: both copies fail, each naming the side refused.
    const fs::path secret = src / "Briefe" / "Übersicht.txt";
    const fs::path closed = dst / "Akten";
    const fs::path logs = root_ / "Ausgabe";
    // Has to exist before the handing over, which gives it back to root by name.
    fs::create_directories(closed);
    fs::path program;
    ASSERT_NO_FATAL_FAILURE(HandToNobody(logs, {secret, closed}, program));
    ASSERT_EQ(::chmod(secret.c_str(), ::geteuid() == 0 ? 0600 : 0), 0);
    // Read and enter, but no writing, for the owner too; so the test also works without root
    // rights.
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);

    // The directory becomes writable again right after the run, before any check can end the test,
    // so that the tree can be removed.
    const Outcome run = RunCli(program, logs, {src.string(), dst.string(), "-A", "-q"});
    ::chmod(closed.c_str(), 0755);

    EXPECT_EQ(run.status, 1) << run.err;
    // The workers copy at once: the lines come in any order.
    Names failures = LinesBeginningWith(run.err, "Warolin: ");
    // Sorting makes the order fixed: the paths are equal up to Quelle, and Akten comes before
    // Briefe.
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures,
              (Names{Diagnostic((src / "Akten" / "alt.pdf").string(),
                                (dst / "Akten" / "alt.pdf").string(),
                                "Dateizugriff verweigert (Ziel nicht beschreibbar)"),
                     Diagnostic(secret.string(), (dst / "Briefe" / "Übersicht.txt").string(),
                                "Dateizugriff verweigert (Quelle nicht lesbar)")}))
        << run.err;
    EXPECT_NE(run.out.find("Fehler: 2\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(secret));
    EXPECT_TRUE(fs::exists(src / "Akten" / "alt.pdf"));
    // The third file has a readable source and a writable target, so the two failures beside it
    // must not keep it from being moved.
    EXPECT_TRUE(Moved("Briefe/brief an Anna.doc"));
}

} // namespace
} // namespace warolin
