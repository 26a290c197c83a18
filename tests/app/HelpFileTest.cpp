// Where the program looks for its help file: beside the executable itself,
// also when it was started through a link or from a long path.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "Console.h"
#include "HelpFile.h"
#include "TestSupport.h"

namespace warolin {
namespace {

namespace fs = std::filesystem;

// Checks the help file's path on three levels: the path function against a table, the lookup
// through a FileSystem that either names a fixed executable or fails, and the real warolin-cli
// started from a temporary directory. The two fakes override ExecutablePath, so the lookup and the
// console's version output can be tested without depending on where the test binary lies. The
// installed tests must copy the program in first; they then run it through the shell and take the
// path from the output it left in version.txt.
struct BesideRow {
    const char* name;
    const char* executable;
    const char* helpFile;
};

// None of these directories has to exist, since the rows are compared as text. What follows the
// last slash is replaced, so "/opt/w/warolin (deleted)", the form Linux reports once a running
// binary was unlinked, gives "/opt/w/Warolin.hlp". An empty path has to stay empty and not become
// a relative "Warolin.hlp".
const BesideRow kBesideRows[] = {
    {"installed", "/usr/lib/warolin/warolin", "/usr/lib/warolin/Warolin.hlp"},
    {"umlauts and blanks", "/home/jörg/Meine Programme/Ärger/warolin-cli",
     "/home/jörg/Meine Programme/Ärger/Warolin.hlp"},
    {"leading dot and mixed case", "/home/Anna/.local/Lib/Warolin.d/warolin",
     "/home/Anna/.local/Lib/Warolin.d/Warolin.hlp"},
    {"deleted executable", "/opt/w/warolin (deleted)", "/opt/w/Warolin.hlp"},
    {"file system root", "/warolin", "/Warolin.hlp"},
    {"no directory", "warolin", "Warolin.hlp"},
    {"nothing known", "", ""},
};

TEST(HelpFileBeside, FormsThePathFromTheExecutablesDirectory) {
    for (const auto& row : kBesideRows)
        EXPECT_EQ(HelpFileBeside(row.executable), row.helpFile) << row.name;
}

/// A system that does not tell the executable's path.
class NoProcFileSystem : public FileSystem {
  public:
    std::error_code ExecutablePath(std::string&) override {
        // The output string is left untouched, so a caller learns of the failure from the returned
        // code alone.
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
};

/// A system that names a fixed executable.
class FixedExecutableFileSystem : public FileSystem {
  public:
    explicit FixedExecutableFileSystem(std::string path) : path_(std::move(path)) {}
    std::error_code ExecutablePath(std::string& out) override {
        out = path_;
        return {};
    }

  private:
    std::string path_;
};

TEST(ProgramHelpFile, IsEmptyWhenTheExecutableIsUnknown) {
    NoProcFileSystem noProc;
    EXPECT_EQ(ProgramHelpFile(noProc), "");
}

TEST(ProgramHelpFile, LiesBesideTheExecutableTheSystemNames) {
    FixedExecutableFileSystem fixed("/srv/Große Werkzeuge/warolin");
    EXPECT_EQ(ProgramHelpFile(fixed), "/srv/Große Werkzeuge/Warolin.hlp");
}

TEST(ProgramHelpFile, OfThisProcessLiesBesideItsExecutable) {
    // The kernel's link leads to the running binary, so the expected path does not depend on how
    // the test was started.
    const fs::path self = fs::canonical("/proc/self/exe");
    EXPECT_EQ(ProgramHelpFile(), (self.parent_path() / "Warolin.hlp").string());
}

TEST(ConsoleVersion, NamesTheHelpFileOrSaysItIsUnknown) {
    FixedExecutableFileSystem fixed("/srv/Große Werkzeuge/warolin-cli");
    NoProcFileSystem noProc;
    const struct {
        const char* name;
        // A reference, because a copy into the base type would lose the override that makes each
        // row differ.
        FileSystem& fs;
        const char* line;
    } rows[] = {
        {"known", fixed, "Hilfedatei: /srv/Große Werkzeuge/Warolin.hlp\n"},
        {"unknown", noProc, "Hilfedatei: unbekannt\n"},
    };
    for (const auto& row : rows) {
        std::ostringstream out, err;
        std::istringstream in;
        // An unknown path is no failure here: both rows expect status 0 and an empty error stream.
        EXPECT_EQ(RunConsole({"--version"}, out, err, in, false, row.fs), 0) << row.name;
        EXPECT_NE(out.str().find(row.line), std::string::npos) << row.name << ": " << out.str();
        EXPECT_EQ(err.str(), "") << row.name;
    }
}

/// warolin-cli, copied or linked into the test's directory and run from there.
class InstalledCliTest : public test::TempDirTest {
  protected:
    /// The "Hilfedatei: " line of `program --version`, without its prefix.
    std::string HelpLineOf(const std::string& program) {
        const std::string out = Path("version.txt");
        // The single quotes keep paths with blanks together for the shell. Error output goes into
        // the same file, so it shows up in the failure message below.
        const std::string command = "'" + program + "' --version >'" + out + "' 2>&1";
        const int raw = std::system(command.c_str());
        // std::system returns a wait status and not the exit code, hence the two macros.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << program;
        const std::string text = test::ReadFile(out);
        const std::string prefix = "Hilfedatei: ";
        const auto at = text.find(prefix);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no help line in: " << text;
            return {};
        }
        // For "Hilfedatei: /a/W.hlp\n" at offset 0 the prefix takes 12 bytes and the line end is
        // at 20, which leaves 20 - 0 - 12 = 8 bytes. Without a line end the count is huge and
        // substr stops at the end of the text.
        return text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
    }

    /// A copy of warolin-cli in `relativeDir`, with a help file beside it.
    fs::path CopyOfCli(const std::string& relativeDir) {
        const fs::path dir = MakeDir(relativeDir);
        const fs::path program = dir / "warolin-cli";
        fs::copy_file(WAROLIN_CLI, program);
        MakeFile(relativeDir + "/Warolin.hlp", "<html/>");
        return program;
    }
};

TEST_F(InstalledCliTest, ALinkFindsTheHelpFileBesideItsTarget) {
    const fs::path program = CopyOfCli("lib/Wärolin Programme");
    MakeDir("bin");
    // A relative link target is resolved from the directory that holds the link, here bin, which
    // is why it starts with "..".
    fs::create_symlink("../lib/Wärolin Programme/warolin-cli", Path("bin/warolin-cli"));
    const std::string help = HelpLineOf(Path("bin/warolin-cli"));
    // The expected directory is made canonical because the temporary directory may itself be
    // reached through a link.
    EXPECT_EQ(help, (fs::canonical(program.parent_path()) / "Warolin.hlp").string());
    EXPECT_TRUE(fs::is_regular_file(help)) << help;
    EXPECT_FALSE(fs::exists(Path("bin/Warolin.hlp")));
}

TEST_F(InstalledCliTest, ALongPathIsNotCutShort) {
    std::string deep = ".lang";
    // Each pass adds 32 bytes, as the umlaut takes two in UTF-8. From 5 bytes the loop reaches 613
    // after 19 passes, while each single name stays short enough for the file system.
    while (deep.size() < 600)
        deep += "/Verzeichnis mit längerem Namen";
    const fs::path program = CopyOfCli(deep);
    const std::string help = HelpLineOf(program.string());
    EXPECT_GT(help.size(), 600u);
    EXPECT_EQ(help, (fs::canonical(program.parent_path()) / "Warolin.hlp").string());
    EXPECT_TRUE(fs::is_regular_file(help)) << help;
}

} // namespace
} // namespace warolin
