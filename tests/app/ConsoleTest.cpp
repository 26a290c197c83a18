// warolin-cli as a user runs it: real trees, its report, its messages and exit status.
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Console.h"
#include "TestSupport.h"
#include "Usage.h"

namespace warolin {
namespace {

// The -1 default lies outside the 0 to 255 a process can exit with, so a run that never exited
// normally can't pass for a real status.
struct CliRun {
    int status = -1;
    std::string out, err;
};

// Makes `text` a single shell word. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Spaces, `$`
// and `*` in paths and options such as `-X$96` thus reach the program untouched.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A file that can't be opened reads as an empty string, not as an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConsoleTest : public test::TempDirTest {
  protected:
    /// Runs warolin-cli with `args` from the test's directory; `prefix` goes
    /// before the program (for instance to drop privileges).
    CliRun Cli(const std::vector<std::string>& args, const std::string& prefix = "") {
        // The `cd` happens in the child shell, so the test process keeps its own working
        // directory. `prefix` and WAROLIN_CLI go in unquoted: the prefix has to split into several
        // words.
        std::string command = "cd " + Quote(root_.string()) + " && " + prefix + " " + WAROLIN_CLI;
        for (const auto& arg : args)
            command += " " + Quote(arg);
        // The shell opens both output files before it starts the command, so they can be written
        // even when `prefix` switches to a user without rights here. They lie in root_ during the
        // run, so keep the trees under test in subdirectories. The empty standard input ends any
        // wait for an answer at once.
        command += " >" + Quote(Path("out.txt")) + " 2>" + Quote(Path("err.txt")) + " </dev/null";
        const int raw = std::system(command.c_str());
        CliRun run;
        // std::system returns a wait status, not the exit code; on Linux an exit with 2 arrives as
        // 512 and has to be unpacked.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = ReadAll(Path("out.txt"));
        run.err = ReadAll(Path("err.txt"));
        ::unlink(Path("out.txt").c_str());
        ::unlink(Path("err.txt").c_str());
        return run;
    }

    // Creates the file and sets its modification time `days` back from now, returning its path.
    // The cast widens before multiplying, so large day counts don't overflow an int.
    std::string AgedFile(const std::string& relative, int days) {
        const std::string path = MakeFile(relative);
        test::SetMtime(path, std::time(nullptr) - static_cast<std::int64_t>(days) * 86400);
        return path;
    }
};

TEST_F(ConsoleTest, ReportsTheThreeListsOfARealTree) {
    AgedFile("quelle/Übersicht.txt", 400);
    AgedFile("quelle/Briefe 2024/an Anna.doc", 500);
    // Too young for the default age limit, so it must appear in neither file list, unlike its
    // neighbour of 500 days.
    AgedFile("quelle/Briefe 2024/Zu Neu.doc", 10);
    // Old enough, but a dot name: without -H+ it stays out, as does everything below .cache.
    AgedFile("quelle/Briefe 2024/.versteckt", 500);
    AgedFile("quelle/BRIEFE 2024/gross.doc", 600);
    AgedFile("quelle/a/b/c/d/e/f/tief.txt", 700);
    AgedFile("quelle/.cache/alt.txt", 500);
    // The pipe and both links must be left out too. Following "zu a" would list tief.txt a second
    // time and add more missing directories.
    ASSERT_EQ(::mkfifo(Path("quelle/Briefe 2024/rohr").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("an Anna.doc", Path("quelle/Briefe 2024/verweis").c_str()), 0);
    ASSERT_EQ(::symlink(Path("quelle/a").c_str(), Path("quelle/zu a").c_str()), 0);
    MakeDir("ziel/briefe 2024");
    // Since a/b exists in the target, the missing directories begin at a/b/c.
    MakeDir("ziel/a/b");

    // The second directory is taken relative to the first, not to the working directory: from
    // quelle, "../ziel" leads to ziel beside it. Other tests pass Path("z") to be independent of
    // this.
    const CliRun run = Cli({"quelle", "../ziel"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string q = Path("quelle"), z = Path("ziel");
    EXPECT_EQ(run.out, "Quellverzeichnis: " + q +
                           "\n"
                           "Zielverzeichnis: " +
                           z +
                           "\n"
                           "Fehlende Verzeichnisse: 6\n"
                           "  a/b/c\n"
                           "  a/b/c/d\n"
                           "  a/b/c/d/e\n"
                           "  a/b/c/d/e/f\n"
                           // Only "briefe 2024" exists: another directory on Linux.
                           // Equal under the list comparison, the two go in byte order.
                           "  BRIEFE 2024\n"
                           "  Briefe 2024\n"
                           "Zu kopierende Dateien: 4\n"
                           "  a/b/c/d/e/f/tief.txt\n"
                           "  Briefe 2024/an Anna.doc\n"
                           "  BRIEFE 2024/gross.doc\n"
                           "  Übersicht.txt\n"
                           "Zu löschende Dateien: 4\n"
                           "  a/b/c/d/e/f/tief.txt\n"
                           "  Briefe 2024/an Anna.doc\n"
                           "  BRIEFE 2024/gross.doc\n"
                           "  Übersicht.txt\n"
                           "Verzeichnisse erzeugt: 0\n"
                           "Dateien kopiert: 0\n"
                           "Dateien gelöscht: 0\n"
                           "Fehler: 0\n")
        << run.out;
    // Progress goes to the error stream, which keeps the report on standard output free of it.
    EXPECT_EQ(run.err, "Status: Lese " + q + " ein\nStatus: Lese " + z +
                           " ein\nStatus: Warte auf Benutzereingabe\n");
}

TEST_F(ConsoleTest, OptionsReachTheReading) {
    AgedFile("q/s/.alt", 100);
    AgedFile("q/s/alt.txt", 100);
    AgedFile("q/root.doc", 100);
    MakeDir("z");
    const CliRun run = Cli({"q", Path("z"), "-I50", "-X$96", "-H+", "-M*.*", "-S-"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Matching the count together with the name proves that nothing from s is listed.
    EXPECT_NE(run.out.find("Zu kopierende Dateien: 1\n  root.doc\n"), std::string::npos) << run.out;

    // Without -M*.* and -S- the two files in s come back, the dot file among them because -H+
    // still applies.
    const CliRun sub = Cli({"q", Path("z"), "-I50", "-X$96", "-H+"});
    EXPECT_NE(sub.out.find("Zu kopierende Dateien: 3\n  root.doc\n  s/.alt\n  s/alt.txt\n"),
              std::string::npos)
        << sub.out;
}

TEST_F(ConsoleTest, NothingChangesOnDiskWithoutAnActionFlag) {
    const std::string file = AgedFile("q/s/alt.txt", 500);
    MakeDir("z");
    const CliRun run = Cli({"q", "z"});
    EXPECT_EQ(run.status, 0);
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_NE(::stat(Path("z/s").c_str(), &st), 0);
}

TEST_F(ConsoleTest, ParametersWithoutEffectAreMentioned) {
    MakeDir("q");
    // Neither the missing directory nor the unknown option turns the status into a failure; each
    // gets its own line with its reason.
    const CliRun run = Cli({"q", "gibt-es-nicht", "-W"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find(
                  "Warolin: Parameter ohne Wirkung: gibt-es-nicht (Verzeichnis nicht gefunden)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Warolin: Parameter ohne Wirkung: -W (unbekannte Option)\n"),
              std::string::npos)
        << run.err;
    // The target stays at the working directory when no second directory applies.
    EXPECT_NE(run.out.find("Zielverzeichnis: " + root_.string() + "\n"), std::string::npos)
        << run.out;
}

TEST_F(ConsoleTest, OneFileSystemLeavesAMountedDirectoryWhereItIsAndNamesIt) {
    AgedFile("q/alt.txt", 500);
    MakeDir("q/Platte");
    MakeDir("z");
    // Mount before creating the file inside: a file made earlier would be hidden beneath the
    // mount.
    const test::TmpfsMount mount(Path("q/Platte"));
    if (!mount.Mounted())
        GTEST_SKIP() << mount.Reason();
    AgedFile("q/Platte/eingehängt.txt", 500);

    // The default is the whole tree.
    const CliRun preview = Cli({"q", Path("z"), "-q"});
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find("  Platte/eingehängt.txt\n"), std::string::npos) << preview.out;

    // The preview had no -A and so left the tree intact for this run. The capitals in the option
    // check that its case doesn't matter, as the help spells it in lower case.
    const CliRun run = Cli({"q", Path("z"), "-A", "-q", "--Ein-Dateisystem"});
    // Left out as asked: named, but the run did everything it was to do.
    EXPECT_EQ(run.status, 0) << run.err;
    // Full equality works because -q silences the status lines, leaving the notice alone.
    EXPECT_EQ(run.err, "Warolin: " + Path("q/Platte") + ": Anderes Dateisystem: nicht betreten\n");
    EXPECT_EQ(run.out.find("Platte"), std::string::npos) << run.out;
    EXPECT_TRUE(test::EntryExists(Path("q/Platte/eingehängt.txt")));
    EXPECT_FALSE(test::EntryExists(Path("z/Platte")));
    // With -A the old file is moved: gone from the source, present in the target.
    EXPECT_FALSE(test::EntryExists(Path("q/alt.txt")));
    EXPECT_TRUE(test::EntryExists(Path("z/alt.txt")));
}

TEST_F(ConsoleTest, AFailedReadingPrintsTheMessageAndExitsWithTwo) {
    AgedFile("q/offen/a.txt", 500);
    // Mode 0700 admits only the owner. When root creates it, user 65534 is refused here but can
    // still pass through the 0755 directories around it.
    MakeDir("q/gesperrt");
    ::chmod(root_.c_str(), 0755);
    ::chmod(Path("q").c_str(), 0755);
    ::chmod(Path("q/offen").c_str(), 0755);
    ::chmod(Path("q/gesperrt").c_str(), 0700);
    MakeDir("z");
    ::chmod(Path("z").c_str(), 0755);
    if (::geteuid() == 0) {
        // Root may enter anything; run as nobody so that the refusal is real.
        const CliRun run =
            Cli({Path("q"), Path("z")}, "setpriv --reuid=65534 --regid=65534 --clear-groups");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("Warolin: " + Path("q/gesperrt") +
                               ": Dateizugriff verweigert (Quelle nicht lesbar)\n"),
                  std::string::npos)
            << run.err;
        // A failed reading yields no partial report.
        EXPECT_EQ(run.out, "");
    } else {
        const CliRun run = Cli({Path("q"), Path("z")});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("Warolin: " + Path("q/gesperrt") +
                               ": Dateizugriff verweigert (Quelle nicht lesbar)\n"),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(ConsoleTest, AnUnexpectedFailureIsAMessageNotACrash) {
    class Throwing : public FileSystem {
      public:
        // Throws rather than returning an error code, so the failure bypasses the ordinary error
        // path and must be caught inside RunConsole. Calling that directly is what lets the test
        // substitute the file system.
        std::error_code ReadDirectory(int, DirListing&) override {
            throw std::runtime_error("Unerwarteter Fehler");
        }
    } throwing;
    MakeDir("q");
    MakeDir("z");
    std::ostringstream out, err;
    std::istringstream in;
    EXPECT_EQ(RunConsole({Path("q"), Path("z"), "-A"}, out, err, in, false, throwing), 2);
    // Starting at the last "Warolin: " skips earlier status lines and requires the message to come
    // last. The exception's text gains a full stop on the way out.
    EXPECT_EQ(err.str().substr(err.str().rfind("Warolin: ")), "Warolin: Unerwarteter Fehler.\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(ConsoleTest, HelpAndVersion) {
    const CliRun help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"-A", "-L", "-MMASKE", "--ein-dateisystem", "--weiter",
                             "--ohne MUSTER", "Exit-Status", "(j/n)"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // The windows program takes the same parameters and tells its own status.
    for (const char* part : {"--ein-dateisystem", "--weiter", "--ohne MUSTER", "Exit-Status"})
        EXPECT_NE(WindowsHelpText().find(part), std::string::npos) << part;
    const CliRun version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 tests for a prefix; the bracket is left open, so whatever follows the
    // number may vary.
    EXPECT_EQ(version.out.rfind("Kastrell 0.9 (0.9.0.0", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("Gleicht Verzeichnisse ab"), std::string::npos);
}

} // namespace
} // namespace warolin
