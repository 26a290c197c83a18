// warolin-cli as a script runs it: one row per parameter list, with the exit
// status, every line on stderr and what changed on disk.
#include <algorithm>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;

/// What a run did to the small tree of the fixture.
enum class Disk {
    Unchanged,  ///< every original in place, nothing in the archive
    Moved,      ///< both old files copied to the archive and gone from the source
    LetterKept, ///< only the old file at the top moved; the letter's directory was not listed
    /// As LetterKept, and no directory was made in the archive for the letter's.
    LetterPassedOver,
    LetterMoved, ///< only the letter moved; the old file at the top stayed
};

/// What a row adds to the fixture's tree.
enum class Extra {
    None,
    Fifo,              ///< an old FIFO "rohr" beside the files
    UnlistableLetters, ///< "Briefe 2024" can be entered but not listed
    LockedLetters,     ///< "Briefe 2024" can neither be entered nor listed
};

struct CaseRow {
    const char* name;
    std::vector<std::string> args;
    int status;
    /// stderr, line by line; "@" stands for the test's directory, and a line
    /// ending in "*" needs only to begin with what comes before the "*".
    std::vector<std::string> err;
    Disk disk;
    bool stdoutFull = false; ///< stdout goes to /dev/full
    Extra extra = Extra::None;
    bool anyOrder = false; ///< stderr's lines in any order: entries done in parallel
};

void PrintTo(const CaseRow& row, std::ostream* os) {
    *os << row.name;
}

const std::string Status = "Status: ";
const std::string NoDirectories =
    "Warolin: Quelle und Ziel müssen als Verzeichnisse angegeben werden";

const CaseRow Rows[] = {
    {"preview",
     {"quelle", "../Archiv"},
     0,
     {"Status: Lese @/quelle ein", "Status: Lese @/Archiv ein",
      "Status: Warte auf Benutzereingabe"},
     Disk::Unchanged},
    {"preview_quiet", {"-q", "quelle", "../Archiv"}, 0, {}, Disk::Unchanged},
    {"preview_quiet_capital", {"quelle", "../Archiv", "-Q"}, 0, {}, Disk::Unchanged},
    {"preview_names_bad_number",
     {"quelle", "../Archiv", "-Iabc", "--quiet"},
     0,
     {"Warolin: Parameter ohne Wirkung: -Iabc (ungültige Zahl)"},
     Disk::Unchanged},
    {"preview_names_missing_directory",
     {"--quiet", "quelle", "../fehlt"},
     0,
     {"Warolin: Parameter ohne Wirkung: ../fehlt (Verzeichnis nicht gefunden)"},
     Disk::Unchanged},
    {"whole_run", {"quelle", "../Archiv", "-A", "-q"}, 0, {}, Disk::Moved},
    // Every entry as it is done, and not a byte of the progress line in a file.
    {"whole_run_verbose",
     {"quelle", "../Archiv", "-A", "-v"},
     0,
     {"Status: Lese @/quelle ein", "Status: Lese @/Archiv ein", "Status: Warte auf Benutzereingabe",
      "Status: Erzeuge Verzeichnisse", "Verzeichnis erzeugt: @/Archiv/Briefe 2024",
      "Status: Fertig", "Status: Kopiere Dateien",
      "Kopiert: @/quelle/Briefe 2024/an Anna.doc -> @/Archiv/Briefe 2024/an Anna.doc",
      "Kopiert: @/quelle/Übersicht.txt -> @/Archiv/Übersicht.txt", "Status: Fertig",
      "Gelöscht: @/quelle/Briefe 2024/an Anna.doc", "Gelöscht: @/quelle/Übersicht.txt"},
     Disk::Moved,
     false,
     Extra::None,
     true},
    {"whole_run_small_letters", {"-a", "quelle", "../Archiv", "--QUIET"}, 0, {}, Disk::Moved},
    {"refused_letters_after_number",
     {"-A", "quelle", "../Archiv", "-Iabc"},
     2,
     {"Warolin: Parameter ohne Wirkung: -Iabc (ungültige Zahl)"},
     Disk::Unchanged},
    {"refused_number_beyond_32_bits",
     {"-A", "quelle", "../Archiv", "-I99999999999"},
     2,
     {"Warolin: Parameter ohne Wirkung: -I99999999999 (ungültige Zahl)"},
     Disk::Unchanged},
    {"refused_long_option",
     {"quelle", "../Archiv", "--foo", "-A"},
     2,
     {"Warolin: Parameter ohne Wirkung: --foo (unbekannte Option)"},
     Disk::Unchanged},
    {"refused_letter",
     {"quelle", "../Archiv", "-Z", "-A"},
     2,
     {"Warolin: Parameter ohne Wirkung: -Z (unbekannte Option)"},
     Disk::Unchanged},
    {"refused_target_missing",
     {"quelle", "Archiv", "-A"},
     2,
     {"Warolin: Parameter ohne Wirkung: Archiv (Verzeichnis nicht gefunden)", NoDirectories},
     Disk::Unchanged},
    {"refused_without_directories", {"-A"}, 2, {NoDirectories}, Disk::Unchanged},
    {"refused_one_directory", {"-L", "quelle"}, 2, {NoDirectories}, Disk::Unchanged},
    {"refused_same_directory",
     {"quelle", ".", "-A"},
     2,
     {"Warolin: Quelle und Ziel sind dasselbe Verzeichnis: @/quelle"},
     Disk::Unchanged},
    {"refused_deletion_run_too",
     {"quelle", "../Archiv", "-L", "-X"},
     2,
     {"Warolin: Parameter ohne Wirkung: -X (ungültige Zahl)"},
     Disk::Unchanged},
    // Only the exact forms of a switch count: "-all" is no "-A", "-list" no "-L".
    {"preview_names_option_word",
     {"quelle", "../Archiv", "-all", "-q"},
     0,
     {"Warolin: Parameter ohne Wirkung: -all (unbekannte Option)"},
     Disk::Unchanged},
    {"refused_option_word",
     {"quelle", "../Archiv", "-A", "-list"},
     2,
     {"Warolin: Parameter ohne Wirkung: -list (unbekannte Option)"},
     Disk::Unchanged},
    {"refused_help_word",
     {"-help", "quelle", "../Archiv", "-L"},
     2,
     {"Warolin: Parameter ohne Wirkung: -help (unbekannte Option)"},
     Disk::Unchanged},
    // A third directory would silently become the target.
    {"preview_names_third_directory",
     {"-q", "quelle", "../Archiv", ".."},
     0,
     {"Warolin: Mehr als zwei Verzeichnisse angegeben: ../Archiv wird durch .. ersetzt"},
     Disk::Unchanged},
    {"refused_third_directory",
     {"quelle", "../Archiv", "..", "-A"},
     2,
     {"Warolin: Mehr als zwei Verzeichnisse angegeben: ../Archiv wird durch .. ersetzt"},
     Disk::Unchanged},
    {"deletion_without_terminal_refuses",
     {"quelle", "../Archiv", "-L", "-q"},
     1,
     {"Warolin: Keine Rückfrage möglich (kein Terminal): Dateien nicht gelöscht"},
     Disk::Unchanged},
    {"protocol_without_name",
     {"quelle", "../Archiv", "-A", "--protokoll"},
     2,
     {"Warolin: --protokoll braucht einen Dateinamen"},
     Disk::Unchanged},
    // A missing directory is made; a file in the way of one is not replaced.
    {"protocol_cannot_be_opened",
     {"--protokoll=quelle/neu.txt/protokoll.jsonl", "quelle", "../Archiv", "-A"},
     2,
     {"Warolin: @/quelle/neu.txt/protokoll.jsonl: Ungültiger Dateiname"},
     Disk::Unchanged},
    // Not even the run's first line fits: nothing is read or done.
    {"protocol_on_full_device",
     {"--protokoll=/dev/full", "quelle", "../Archiv", "-A", "-q"},
     2,
     {"Warolin: /dev/full: Kapazität der Diskette/Festplatte erschöpft"},
     Disk::Unchanged},
    {"help_to_full_device",
     {"--help"},
     2,
     {"Warolin: Standardausgabe: Kapazität der Diskette/Festplatte erschöpft"},
     Disk::Unchanged,
     true},
    {"report_to_full_device",
     {"quelle", "../Archiv", "-A", "-q"},
     2,
     {"Warolin: Standardausgabe: Kapazität der Diskette/Festplatte erschöpft"},
     Disk::Moved,
     true},
    {"failed_copy_named",
     {"quelle", "../Archiv", "-A", "-q", "-Y+"},
     1,
     {"Warolin: @/quelle/rohr -> @/Archiv/rohr: *"},
     Disk::Moved,
     false,
     Extra::Fifo},
    {"unlistable_directory_named",
     {"quelle", "../Archiv", "-A", "-q"},
     1,
     {"Warolin: '@/quelle/Briefe 2024': Dateizugriff verweigert (Quelle nicht lesbar)"},
     Disk::LetterKept,
     false,
     Extra::UnlistableLetters},
    {"locked_directory_ends_the_reading",
     {"quelle", "../Archiv", "-A", "-q"},
     2,
     {"Warolin: '@/quelle/Briefe 2024': Dateizugriff verweigert (Quelle nicht lesbar)"},
     Disk::Unchanged,
     false,
     Extra::LockedLetters},
    // Named, passed over with all it holds, and the rest of the job done.
    {"locked_directory_passed_over",
     {"quelle", "../Archiv", "-A", "-q", "--weiter"},
     1,
     {"Warolin: '@/quelle/Briefe 2024': Dateizugriff verweigert (Quelle nicht lesbar)"},
     Disk::LetterPassedOver,
     false,
     Extra::LockedLetters},
    {"open_tree_with_going_on",
     {"quelle", "../Archiv", "-A", "-q", "--Weiter"},
     0,
     {},
     Disk::Moved},
    {"omitted_directory",
     {"quelle", "../Archiv", "-A", "-q", "--ohne", "briefe 2024/"},
     0,
     {},
     Disk::LetterPassedOver},
    {"omitted_files",
     {"quelle", "../Archiv", "-A", "-q", "--ohne=*.TXT"},
     0,
     {},
     Disk::LetterMoved},
    {"preview_names_omitted_path",
     {"-q", "quelle", "../Archiv", "--ohne=Briefe 2024/an Anna.doc"},
     0,
     {"Warolin: Parameter ohne Wirkung: --ohne=Briefe 2024/an Anna.doc (ein Muster nennt Namen, "
      "keine Pfade)"},
     Disk::Unchanged},
    {"refused_omitted_path",
     {"quelle", "../Archiv", "-A", "--ohne", "Briefe 2024/an Anna.doc"},
     2,
     {"Warolin: Parameter ohne Wirkung: --ohne 'Briefe 2024/an Anna.doc' (ein Muster nennt "
      "Namen, keine Pfade)"},
     Disk::Unchanged},
    {"refused_omission_without_pattern",
     {"quelle", "../Archiv", "-L", "--ohne"},
     2,
     {"Warolin: Parameter ohne Wirkung: --ohne (kein Muster angegeben)"},
     Disk::Unchanged},
    {"preview_names_second_mask",
     {"-q", "quelle", "../Archiv", "-M*.txt", "-M*.doc"},
     0,
     {"Warolin: Mehr als eine Suchmaske angegeben: -M*.txt wird durch -M*.doc ersetzt"},
     Disk::Unchanged},
    {"refused_second_mask",
     {"quelle", "../Archiv", "-M*.txt", "-A", "-M*.doc"},
     2,
     {"Warolin: Mehr als eine Suchmaske angegeben: -M*.txt wird durch -M*.doc ersetzt"},
     Disk::Unchanged},
};

class ConsoleCasesTest : public TempDirTest, public ::testing::WithParamInterface<CaseRow> {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const CaseRow& row = GetParam();
        WriteFile(root_ / "quelle" / "Briefe 2024" / "an Anna.doc", "Brief", DaysAgo(500));
        WriteFile(root_ / "quelle" / "Übersicht.txt", "Liste", DaysAgo(400));
        WriteFile(root_ / "quelle" / "neu.txt", "jung", DaysAgo(3));
        fs::create_directories(root_ / "Archiv");
        if (row.extra == Extra::Fifo) {
            ASSERT_EQ(::mkfifo((root_ / "quelle" / "rohr").c_str(), 0644), 0);
            SetTimes(root_ / "quelle" / "rohr", DaysAgo(450), DaysAgo(450));
        }
        // Root may list anything: the program runs as nobody then, on a tree
        // that belongs to nobody, with a copy of itself that nobody can reach.
        program_ = WAROLIN_CLI;
        if (::geteuid() == 0) {
            program_ = (root_ / ".program").string();
            fs::copy_file(WAROLIN_CLI, program_);
            ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
            ASSERT_EQ(::lchown(root_.c_str(), 65534, 65534), 0);
            for (const auto& entry : fs::recursive_directory_iterator(root_)) {
                ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
            }
        }
        if (row.extra == Extra::UnlistableLetters) {
            ASSERT_EQ(::chmod((root_ / "quelle" / "Briefe 2024").c_str(), 0311), 0);
        }
        if (row.extra == Extra::LockedLetters) {
            ASSERT_EQ(::chmod((root_ / "quelle" / "Briefe 2024").c_str(), 0), 0);
        }
    }

    /// Runs warolin-cli in the test's directory without a terminal.
    int Run(const std::vector<std::string>& args, bool stdoutFull, std::string& err) {
        const fs::path errFile = root_ / ".." / (root_.filename().string() + ".err");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::chdir(root_.c_str());
            const int out = ::open(stdoutFull ? "/dev/full" : "/dev/null", O_WRONLY);
            const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(errFd, 2);
            std::vector<std::string> argv;
            if (::geteuid() == 0)
                argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            argv.push_back(program_);
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> raw;
            for (auto& arg : argv)
                raw.push_back(arg.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        err = ReadFile(errFile);
        fs::remove(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> Expected(const std::vector<std::string>& lines) const {
        std::vector<std::string> expected;
        for (std::string line : lines) {
            for (std::size_t at; (at = line.find('@')) != std::string::npos;)
                line.replace(at, 1, root_.string());
            expected.push_back(line);
        }
        return expected;
    }

    std::string program_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

TEST_P(ConsoleCasesTest, StatusMessagesAndDisk) {
    const CaseRow& row = GetParam();
    std::string err;
    const int status = Run(row.args, row.stdoutFull, err);

    EXPECT_EQ(status, row.status) << err;
    auto lines = Lines(err);
    auto expected = Expected(row.err);
    if (row.anyOrder) {
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
    }
    ASSERT_EQ(lines.size(), expected.size()) << err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!expected[i].empty() && expected[i].back() == '*') {
            EXPECT_EQ(lines[i].rfind(expected[i].substr(0, expected[i].size() - 1), 0), 0u)
                << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]);
        }
    }

    ASSERT_EQ(::chmod((root_ / "quelle" / "Briefe 2024").c_str(), 0755), 0);
    const bool moved = row.disk != Disk::Unchanged;
    const bool letterKept = row.disk == Disk::LetterKept || row.disk == Disk::LetterPassedOver;
    for (const char* old : {"Briefe 2024/an Anna.doc", "Übersicht.txt"}) {
        const bool thisMoved = moved && !(letterKept && old[0] == 'B') &&
                               !(row.disk == Disk::LetterMoved && old[0] != 'B');
        EXPECT_EQ(EntryExists(root_ / "quelle" / old), !thisMoved) << old;
        EXPECT_EQ(EntryExists(root_ / "Archiv" / old), thisMoved) << old;
    }
    if (letterKept) {
        EXPECT_EQ(ReadFile(root_ / "quelle" / "Briefe 2024" / "an Anna.doc"), "Brief");
    }
    EXPECT_EQ(EntryExists(root_ / "Archiv" / "Briefe 2024"),
              moved && row.disk != Disk::LetterPassedOver);
    EXPECT_EQ(ReadFile(root_ / "quelle" / "neu.txt"), "jung");
    if (!moved) {
        EXPECT_TRUE(fs::is_empty(root_ / "Archiv"));
    }
    EXPECT_FALSE(EntryExists(root_ / "fehlt"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ConsoleCasesTest, ::testing::ValuesIn(Rows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace warolin
