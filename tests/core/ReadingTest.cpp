// Scanning both trees and reading the three control lists, on real directories.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <set>
#include <thread>

#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "ControlLists.h"
#include "Errors.h"
#include "Exclusions.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using test::Entries;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

/// Injects failures by name: a directory that cannot be entered, a file
/// whose time cannot be read any more, and a file system that ignores case.
class InjectingFileSystem : public test::FaultyFileSystem {
  public:
    // The hook is installed once and reads the members through `this` at each call, so a test can
    // change a refused or vanished name between two readings without touching the hook. For the
    // same reason the object has to stay where it was constructed.
    explicit InjectingFileSystem(double clock) {
        now = clock;
        before = [this](const test::Call& call) -> std::error_code {
            // Both ways of opening a subdirectory are covered, so the refusal holds whichever one
            // the reading takes. Only the name counts, not the tree: "b" is refused in the source
            // just as "gesperrt" is in the target.
            if ((call.op == test::Op::OpenSubdirectory ||
                 call.op == test::Op::OpenSubdirectoryPath) &&
                call.name == refuseDirectory)
                return std::error_code(refuseErrno, std::generic_category());
            // A missing file and an unreadable one are kept apart because the reading treats them
            // differently: the first is passed over in silence, the second is told to the log.
            if (call.op == test::Op::StatAt && call.name == vanishedFile)
                return std::make_error_code(std::errc::no_such_file_or_directory);
            if (call.op == test::Op::StatAt && unreadableFiles.contains(call.name))
                return std::make_error_code(std::errc::io_error);
            return {};
        };
    }
    std::error_code OpenBeneath(int dirFd, const std::string& relative, UniqueFd& out,
                                bool list) override {
        // Opening "." gives the directory behind dirFd itself, so a lookup succeeds for any
        // relative path. Calls with `list` set still go the ordinary way, so the walks see the
        // names as they are on the disk.
        if (ignoreCase && !list) // any spelling finds the directory, as on vfat
            return FileSystem::OpenSubdirectoryPath(dirFd, ".", out);
        return FaultyFileSystem::OpenBeneath(dirFd, relative, out, list);
    }
    Storage StorageOf(const std::string& path) override {
        // Compared as plain text, so a test has to insert a root in the very spelling the settings
        // use.
        return remoteRoots.contains(path) ? Storage::Remote : Storage::Local;
    }

    std::string refuseDirectory;
    int refuseErrno = EACCES;
    std::string vanishedFile;
    std::set<std::string> unreadableFiles;
    bool ignoreCase = false;
    std::set<std::string> remoteRoots; ///< said to lie on network storage
};

/// Lowers the soft limit of open descriptors for its lifetime.
class SoftDescriptorLimit {
  public:
    explicit SoftDescriptorLimit(rlim_t soft) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0);
        rlimit lowered = before_;
        // Never asks for more than the hard limit, which setrlimit would refuse: with a hard limit
        // of 512, a wish for 1024 becomes 512. The hard limit itself stays as it was, since an
        // unprivileged process could not raise it again in the destructor.
        lowered.rlim_cur = std::min(soft, before_.rlim_max);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    // The limit holds for the whole process, so it has to be put back before other tests run.
    // Tests create this object after building their trees and let the end of the scope restore the
    // limit.
    ~SoftDescriptorLimit() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &before_), 0); }

  private:
    rlimit before_{};
};

class ReadingTest : public test::TempDirTest {
  protected:
    // Starts with two empty trees beside each other. Tests fill them and change holder.settings
    // before calling Read, and whatever they change stays in force for later readings in the same
    // test.
    void SetUp() override {
        TempDirTest::SetUp();
        source = MakeDir("quelle");
        target = MakeDir("ziel");
        holder.settings.SourceDir = source;
        holder.settings.TargetDir = target;
    }

    /// A file in the source tree, last written at a local date and time.
    std::string OldFile(const std::string& relative, int year = 1999, int month = 1, int day = 1,
                        int hour = 12, int minute = 0, int second = 0) {
        // The default date is 526 days before the fixed clock of 10 June 2000, inside the window
        // of more than 365 and up to 730 days, so a file made without a date is selected.
        const std::string path = MakeFile("quelle/" + relative);
        test::SetMtime(path, test::LocalSeconds(year, month, day, hour, minute, second));
        return path;
    }

    // One complete reading with the settings as they are now. The engine is kept between calls, so
    // a second Read also shows what is left over from the first.
    void Read() { engine.FormActivate(holder); }

    std::string source, target;
    test::FixedSettings holder;
    // The order of these members matters: the engine is built from display, dialogs and platform,
    // so they are declared before it and destroyed after it.
    InjectingFileSystem platform{test::June10th2000Noon()};
    test::RecordingDisplay display;
    test::ScriptedDialogs dialogs;
    // The collation is named here instead of being taken from the environment, because the
    // expected lists below rely on German order, with "Ä" sorted next to "A" and upper and lower
    // case side by side.
    ControlLists engine{display, dialogs, platform, std::make_shared<ListCollator>("de_DE")};
    ControlListState& state = engine.State();
};

TEST_F(ReadingTest, SubdirectoriesComeDepthFirstWithoutDotDirectoriesAndLinks) {
    MakeDir("quelle/A/B/C");
    MakeDir("quelle/D");
    MakeDir("quelle/.cache/inner");
    MakeDir("quelle/Versteckt/.git");
    ASSERT_EQ(::symlink(Path("quelle/A").c_str(), Path("quelle/LinkToA").c_str()), 0);
    MakeFile("quelle/A/datei.txt");
    MakeDir("anderswo");
    // Moves the process into a directory outside both trees, so that the check at the end would
    // notice a reading that changes the current directory.
    ASSERT_EQ(::chdir(Path("anderswo").c_str()), 0);

    Read();

    const Strings& list = state.SourceDirList;
    const std::set<std::string> got(list.begin(), list.end());
    EXPECT_EQ(got, (std::set<std::string>{source + "/A", source + "/A/B", source + "/A/B/C",
                                          source + "/D", source + "/Versteckt"}));
    // Each directory is directly followed by its own subtree.
    auto at = [&](const std::string& rel) {
        // Gives the position in the list, or the list's length for a directory that is absent. The
        // set compared above has already shown that the directories asked for are present.
        return std::find(list.begin(), list.end(), source + "/" + rel) - list.begin();
    };
    // Only the order inside the subtree of "A" is fixed here, at positions +1 and +2; whether "A"
    // or "D" comes first is left open.
    EXPECT_EQ(at("A/B"), at("A") + 1);
    EXPECT_EQ(at("A/B/C"), at("A") + 2);
    // The reading works below its open roots only: the process's current
    // directory, shared by every thread, is left alone.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), Path("anderswo"));
}

TEST_F(ReadingTest, UnderTheRootOfTheFileSystemTheNamesHaveOneSeparator) {
    // Only the shape of the names is checked; "/" is never scanned deeply here.
    class ShallowRoot : public InjectingFileSystem {
      public:
        using InjectingFileSystem::InjectingFileSystem;
        // Only the first listing asked for returns something, namely "tmp" out of "/". Later ones,
        // of /tmp itself and of the target, leave `out` untouched, so the real file system is not
        // walked. The test relies on the source root being listed first.
        std::error_code ReadDirectory(int fd, DirListing& out) override {
            if (!first)
                return {};
            first = false;
            DirListing all;
            auto ec = InjectingFileSystem::ReadDirectory(fd, all);
            for (std::size_t i = 0; i < all.Size(); ++i)
                if (all.Name(i) == "tmp")
                    out.Add(all.Name(i), all.Kind(i), all.Inode(i));
            return ec;
        }
        bool first = true;
    } shallow{test::June10th2000Noon()};
    ControlLists rootEngine{display, dialogs, shallow, std::make_shared<ListCollator>("de_DE")};
    holder.settings.SourceDir = "/";
    rootEngine.FormActivate(holder);
    // Root and name are joined without doubling the separator: "/tmp", not "//tmp".
    EXPECT_EQ(rootEngine.State().SourceDirList, Strings{"/tmp"});
}

TEST_F(ReadingTest, OneFileSystemEntersNoOtherFileSystem) {
    OldFile("Briefe/alt.txt");
    OldFile("Ablage/2024/brief.txt");
    MakeDir("quelle/Platte");
    MakeDir("ziel/Ablage");
    // Mounting needs rights that a test run may lack, so a failure here skips the test. Once this
    // mount has worked, the second one is expected to work as well and is asserted.
    const test::TmpfsMount sourceMount(Path("quelle/Platte"));
    if (!sourceMount.Mounted())
        GTEST_SKIP() << sourceMount.Reason();
    const test::TmpfsMount targetMount(Path("ziel/Ablage"));
    ASSERT_TRUE(targetMount.Mounted()) << targetMount.Reason();
    // These files are made after the mount, so they lie on the mounted file system. Made earlier,
    // they would be hidden beneath it and the walk would find an empty directory.
    OldFile("Platte/eingehängt.txt");
    OldFile("Platte/Tief/unten.txt");
    // Exists on the target's other file system, which the walk does not
    // enter: it must not count as missing all the same.
    MakeDir("ziel/Ablage/2024");

    class Told : public ActionLog {
      public:
        void Record(const ActionRecord& record) override {
            lines.push_back(record.source + ": " + record.message);
        }
        Strings lines;
    } told;
    engine.SetActionLog(&told);
    struct Row {
        const char* name;
        bool oneFileSystem;
        Strings sourceDirs, targetDirs, missing, selected, told;
    };
    // In the second row "Platte" vanishes from the source list together with its subtree and is
    // told to the log. On the target side "Ablage" is still listed but not entered, so
    // "Ablage/2024" is absent from the target list and yet does not count as missing; only
    // "Briefe" does.
    const Row rows[] = {
        {"the whole tree",
         false,
         {"Ablage", "Ablage/2024", "Briefe", "Platte", "Platte/Tief"},
         {"Ablage", "Ablage/2024"},
         {"Briefe", "Platte", "Platte/Tief"},
         {"Ablage/2024/brief.txt", "Briefe/alt.txt", "Platte/eingehängt.txt",
          "Platte/Tief/unten.txt"},
         {}},
        {"one file system",
         true,
         {"Ablage", "Ablage/2024", "Briefe"},
         {"Ablage"},
         {"Briefe"},
         {"Ablage/2024/brief.txt", "Briefe/alt.txt"},
         {source + "/Platte: Anderes Dateisystem: nicht betreten"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        told.lines.clear();
        engine.OneFileSystem = row.oneFileSystem;
        Read();
        Strings sourceDirs, targetDirs;
        // Cuts off the root and the slash behind it, which leaves the path as the expected rows
        // write it, such as "Ablage/2024". The target list below needs the length of its own root.
        for (const auto& dir : state.SourceDirList)
            sourceDirs.push_back(dir.substr(source.size() + 1));
        for (const auto& dir : state.TargetDirList)
            targetDirs.push_back(dir.substr(target.size() + 1));
        EXPECT_EQ(sourceDirs, row.sourceDirs);
        EXPECT_EQ(targetDirs, row.targetDirs);
        EXPECT_EQ(Entries(state.FVerz1), row.missing);
        EXPECT_EQ(Entries(state.FDateien1), row.selected);
        EXPECT_EQ(told.lines, row.told);
    }
}

/// The source directories of the reading, relative to the source root.
Strings RelativeDirs(const Strings& dirs, const std::string& root) {
    // Each path must lie below `root`, with one separator between them. For the root itself the
    // start would be past the end of the string and substr would throw.
    Strings relative;
    for (const auto& dir : dirs)
        relative.push_back(dir.substr(root.size() + 1));
    return relative;
}

/// Every record the engine tells, as "<path>: <message>".
class ToldLines : public ActionLog {
  public:
    void Record(const ActionRecord& record) override {
        lines.push_back(record.source + ": " + record.message);
    }
    Strings lines;
};

TEST_F(ReadingTest, ADirectoryThatCannotBeEnteredIsPassedOverWhenToldToGoOn) {
    OldFile("oben.txt");
    OldFile("a/x.txt");
    OldFile("b/y.txt");
    OldFile("b/tief/z.txt");
    OldFile("c/w.txt");
    ToldLines told;
    engine.SetActionLog(&told);
    struct Row {
        const char* name;
        bool keepGoing;
        int refused;         ///< errno of entering "b"
        const char* failure; ///< the reading ends with this, or nullptr
        Strings sourceDirs, selected, told;
    };
    // When the reading ends at "b", the source list keeps "a" and "b", the names met so far, while
    // "c" never arrives. When it goes on, "b" disappears with everything beneath it, "b/tief"
    // included, and the log gets one line for the whole subtree. EMFILE shows that passing over is
    // not limited to missing rights.
    const Row rows[] = {
        {"ends the reading", false, EACCES, "Dateizugriff verweigert", {"a", "b"}, {}, {}},
        {"passed over",
         true,
         EACCES,
         nullptr,
         {"a", "c"},
         {"a/x.txt", "c/w.txt", "oben.txt"},
         {source + "/b: Dateizugriff verweigert (Quelle nicht lesbar)"}},
        {"passed over, any reason",
         true,
         EMFILE,
         nullptr,
         {"a", "c"},
         {"a/x.txt", "c/w.txt", "oben.txt"},
         {source + "/b: Zu viele Dateien geöffnet"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One log serves all rows, so the lines of the row before must go first.
        told.lines.clear();
        engine.KeepGoing = row.keepGoing;
        platform.refuseDirectory = "b";
        platform.refuseErrno = row.refused;
        std::string failure;
        try {
            Read();
        } catch (const EInOutError& error) {
            failure = error.what();
        }
        // A row without an expected failure compares against the empty text, so an unexpected
        // exception shows up here with its message.
        EXPECT_EQ(failure, row.failure ? row.failure : "");
        EXPECT_EQ(RelativeDirs(state.SourceDirList, source), row.sourceDirs);
        // No directory is made in the archive for what was passed over; a
        // reading that ended lists nothing.
        EXPECT_EQ(Entries(state.FVerz1), row.failure ? Strings{} : row.sourceDirs);
        EXPECT_EQ(Entries(state.FDateien1), row.selected);
        EXPECT_EQ(told.lines, row.told);
    }
    // The source root itself still ends the reading.
    holder.settings.SourceDir = Path("fehlt");
    // KeepGoing is still on from the last row, so this shows that it covers directories below the
    // root but not the root itself.
    EXPECT_THROW(Read(), EInOutError);
}

TEST_F(ReadingTest, APathTooLongIsPassedOverWhenToldToGoOn) {
    // Each level by its name alone: the whole path is beyond what the
    // system takes in one piece.
    OldFile("kurz/a.txt");
    const std::string level(250, 'v');
    std::string deep = source + "/tief";
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Works from one open directory to the next, since mkdir with the full path would fail near
    // the end. Each level adds 251 characters: starting from a path of 40, sixteen levels give
    // 4056, still below a PATH_MAX of 4096, and the seventeenth gives 4307, where the loop stops.
    while (deep.size() < PATH_MAX) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        deep += "/" + level;
    }
    ::close(fd);
    const std::string tooLong = deep;
    // Removes the last level and its slash. The loop went round once more from this length, so the
    // parent is still shorter than PATH_MAX.
    const std::string parent = deep.substr(0, deep.size() - level.size() - 1);

    // KeepGoing is off at this point, so the one path that is too long ends the whole reading.
    EXPECT_THROW(Read(), EInOutError);

    ToldLines told;
    engine.SetActionLog(&told);
    engine.KeepGoing = true;
    Read();
    EXPECT_EQ(Entries(state.FDateien1), Strings{"kurz/a.txt"});
    ASSERT_FALSE(state.SourceDirList.empty());
    // The deepest directory that can still be named is listed, and it comes last because "kurz"
    // sorts before "tief". The one below it must not appear at all.
    EXPECT_EQ(state.SourceDirList.back(), parent);
    EXPECT_EQ(std::count(state.SourceDirList.begin(), state.SourceDirList.end(), tooLong), 0);
    ASSERT_EQ(told.lines.size(), 1u);
    // Finding the text at position 0 means that the line begins with it. The message behind the
    // path is left open.
    EXPECT_EQ(told.lines[0].rfind(tooLong + ": ", 0), 0u);
    // Deeper than a single path can name: rm takes it apart level by level.
    EXPECT_EQ(std::system(("rm -rf '" + source + "/tief'").c_str()), 0);
}

TEST_F(ReadingTest, OmittedNamesAreNeitherListedNorEntered) {
    OldFile("oben.txt");
    OldFile("Notiz.TMP");
    OldFile("Privat/geheim.txt");
    OldFile("Privat/Tief/x.txt");
    OldFile("Briefe/an Anna.doc");
    OldFile("Briefe/privat");
    OldFile("Briefe/PRIVAT/alt.doc");
    OldFile("Ordner.tmp/drin.txt");
    OldFile("Übersicht/Ärger.tmp");
    struct Row {
        const char* name;
        Strings patterns;
        Strings sourceDirs, selected;
    };
    const Strings allDirs = {"Briefe", "Briefe/PRIVAT", "Ordner.tmp",
                             "Privat", "Privat/Tief",   "Übersicht"};
    // Both lists are written in the order the reading gives, so rows can reuse them whole.
    // "Übersicht/Ärger.tmp" has to stay last, because the row about case beyond ASCII drops it by
    // taking everything except the final entry.
    const Strings allFiles = {"Briefe/an Anna.doc", "Briefe/privat",     "Briefe/PRIVAT/alt.doc",
                              "Notiz.TMP",          "oben.txt",          "Ordner.tmp/drin.txt",
                              "Privat/geheim.txt",  "Privat/Tief/x.txt", "Übersicht/Ärger.tmp"};
    const Row rows[] = {
        {"none", {}, allDirs, allFiles},
        // Files only, in any case; the directory "Ordner.tmp" stays.
        {"file pattern",
         {"*.tmp"},
         allDirs,
         {"Briefe/an Anna.doc", "Briefe/privat", "Briefe/PRIVAT/alt.doc", "oben.txt",
          "Ordner.tmp/drin.txt", "Privat/geheim.txt", "Privat/Tief/x.txt"}},
        // Directories only, at every depth, with everything below them; the
        // file "Briefe/privat" stays.
        {"directory pattern",
         {"privat/"},
         {"Briefe", "Ordner.tmp", "Übersicht"},
         {"Briefe/an Anna.doc", "Briefe/privat", "Notiz.TMP", "oben.txt", "Ordner.tmp/drin.txt",
          "Übersicht/Ärger.tmp"}},
        {"case beyond ASCII",
         {"ÄRGER.*", "übersicht"},
         allDirs,
         {allFiles.begin(), allFiles.end() - 1}},
        {"matches nothing", {"*.xyz", "Fehlt/"}, allDirs, allFiles},
        {"several",
         {"*.tmp", "privat/", "o*/", "*.doc"},
         {"Briefe", "Übersicht"},
         {"Briefe/privat", "oben.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Patterns add up, so each row starts from an empty set.
        engine.Omitted = Exclusions();
        for (const auto& pattern : row.patterns)
            ASSERT_TRUE(engine.Omitted.Add(pattern)) << pattern;
        Read();
        EXPECT_EQ(RelativeDirs(state.SourceDirList, source), row.sourceDirs);
        // The target is empty, so each directory listed in the source is also missing there.
        // Equality therefore shows that no omitted directory would be made in the archive.
        EXPECT_EQ(Entries(state.FVerz1), row.sourceDirs);
        EXPECT_EQ(Entries(state.FDateien1), row.selected);
    }
}

TEST(ExclusionsTest, APatternNamesNamesNotPaths) {
    // Of these only "/a" is refused, which the comparison with the first character expresses. A
    // pattern is a single name with at most one slash, and that slash stands at the end.
    for (const char* pattern : {"a", "*.tmp", "Privat/", "?/", "/a"})
        EXPECT_EQ(Exclusions::Valid(pattern), pattern[0] != '/') << pattern;
    for (const char* pattern : {"", "/", "a/b", "a/b/", "a//", "/a/"})
        EXPECT_FALSE(Exclusions::Valid(pattern)) << pattern;
    Exclusions omitted;
    // A refused pattern leaves nothing behind, so the set still counts as empty.
    EXPECT_FALSE(omitted.Add("a/b"));
    EXPECT_TRUE(omitted.Empty());
}

// A leading dot makes an entry hidden, and being a fifo or a link makes it a system file. An entry
// with both properties, ".hiddenlink", needs both options, while the missing write permission
// neither adds nor removes anything.
TEST_F(ReadingTest, FilesAreListedByTheAttributeRule) {
    MakeFile("quelle/plain.txt");
    MakeFile("quelle/.versteckt");
    const std::string readOnly = MakeFile("quelle/nurlesen.txt");
    ::chmod(readOnly.c_str(), 0444);
    const std::string hiddenReadOnly = MakeFile("quelle/.nurlesen");
    ::chmod(hiddenReadOnly.c_str(), 0444);
    ASSERT_EQ(::mkfifo(Path("quelle/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("plain.txt", Path("quelle/link").c_str()), 0);
    ASSERT_EQ(::symlink("plain.txt", Path("quelle/.hiddenlink").c_str()), 0);
    MakeDir("quelle/dir.txt"); // a directory matching the mask is never a file

    struct Row {
        const char* name;
        bool hidden, system, readOnly;
        std::set<std::string> files;
    };
    const Row rows[] = {
        {"none", false, false, false, {"plain.txt", "nurlesen.txt"}},
        {"read-only changes nothing", false, false, true, {"plain.txt", "nurlesen.txt"}},
        {"hidden", true, false, false, {"plain.txt", "nurlesen.txt", ".versteckt", ".nurlesen"}},
        {"system", false, true, false, {"plain.txt", "nurlesen.txt", "fifo", "link"}},
        {"hidden and system",
         true,
         true,
         false,
         {"plain.txt", "nurlesen.txt", ".versteckt", ".nurlesen", "fifo", "link", ".hiddenlink"}},
    };
    for (const auto& row : rows) {
        holder.settings.WithHidden = row.hidden;
        holder.settings.WithSystem = row.system;
        holder.settings.WithReadOnly = row.readOnly;
        holder.settings.WithSubdirs = false;
        // The files were written just now, years after the fixed clock of 2000, so their age in
        // days is negative. The lower bound has to reach far below zero to let them in.
        holder.settings.MinDays = -100000; // every file qualifies by age
        holder.settings.MaxDays = 100000;
        Read();
        const auto entries = Entries(state.FDateien1);
        // Compared as sets, because this test is about which files qualify and not about their
        // order.
        EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), row.files) << row.name;
    }
}

// With subdirectories a missing source root ends the reading with EInOutError; without them it
// only yields empty lists, and the reading reaches its normal final status.
TEST_F(ReadingTest, WithoutSubdirectoriesAMissingSourceAddsNothing) {
    holder.settings.SourceDir = Path("gibt-es-nicht");
    holder.settings.WithSubdirs = false;
    EXPECT_NO_THROW(Read());
    EXPECT_TRUE(state.FDateien1.Empty());
    EXPECT_EQ(display.status, "Warte auf Benutzereingabe");
}

TEST_F(ReadingTest, TheAgeWindowIsAboveTheLowerAndUpToTheUpperBound) {
    struct Row {
        const char* name;
        int year, month, day, hour, minute, second;
        bool selected;
    };
    // The clock stands at 10 June 2000, 12:00, and 2000 is a leap year, so 365 days before is 11
    // June 1999. Times are taken in steps of two seconds: 11:59:59 counts as 11:59:58, two seconds
    // beyond the bound, and is selected. The lower bound itself is excluded, the upper one
    // included.
    const Row rows[] = {
        {"exactly 365 days", 1999, 6, 11, 12, 0, 0, false},
        {"two seconds more than 365 days", 1999, 6, 11, 11, 59, 58, true},
        {"odd second counts as the even one before", 1999, 6, 11, 11, 59, 59, true},
        {"exactly 730 days", 1998, 6, 11, 12, 0, 0, true},
        {"two seconds more than 730 days", 1998, 6, 11, 11, 59, 58, false},
        {"in the future", 2001, 1, 1, 0, 0, 0, false},
        {"from 1970 is old, not an error", 1970, 1, 1, 0, 0, 0, false},
    };
    // Each file carries the name of its row, so the loop below can look up its outcome by that
    // name.
    for (const auto& row : rows)
        OldFile(std::string("tage/") + row.name, row.year, row.month, row.day, row.hour, row.minute,
                row.second);
    Read();
    for (const auto& row : rows) {
        const auto entries = Entries(state.FDateien1);
        const bool listed = std::find(entries.begin(), entries.end(),
                                      std::string("tage/") + row.name) != entries.end();
        EXPECT_EQ(listed, row.selected) << row.name;
    }

    // A wide window takes the file from 1970 like any other.
    holder.settings.MaxDays = 20000;
    // The file from 1970 is 11118 days old by the fixed clock, far above 730 but below the 20000
    // now allowed.
    Read();
    const auto entries = Entries(state.FDateien1);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "tage/from 1970 is old, not an error"),
              entries.end());
}

TEST_F(ReadingTest, ARegularReadingFillsAllThreeListsInOrder) {
    OldFile("a.txt");
    OldFile("Foto/B.txt");
    OldFile("Foto/c.txt");
    OldFile("Foto/Urlaub 2019/Bild ä.jpg");
    OldFile("Foto/neu.txt", 2000, 6, 1); // too young
    MakeDir("quelle/Musik");
    MakeDir("ziel/Musik");
    MakeFile("ziel/Foto"); // a file is no counterpart of a directory

    Read();

    // "Musik" exists in the target and is therefore not missing. "Foto" counts as missing although
    // the target has a file of that name, and its subdirectory is missing along with it.
    EXPECT_EQ(Entries(state.FVerz1), (Strings{"Foto", "Foto/Urlaub 2019"}));
    // Within "Foto" the files come before those of its subdirectory, and "B" stands before "c"
    // because case does not decide the order. "neu.txt" is only nine days old and left out.
    EXPECT_EQ(Entries(state.FDateien1),
              (Strings{"a.txt", "Foto/B.txt", "Foto/c.txt", "Foto/Urlaub 2019/Bild ä.jpg"}));
    EXPECT_EQ(Entries(state.ZDateien1), Entries(state.FDateien1));
    EXPECT_EQ(state.ZDateien1.StampAt(0).mtimeSec, test::LocalSeconds(1999, 1, 1));
    EXPECT_EQ(state.FDateien1.Selected(), -1);
    EXPECT_EQ(display.StatusTexts(), (Strings{"Lese " + source + " ein", "Lese " + target + " ein",
                                              "Warte auf Benutzereingabe"}));
    ASSERT_FALSE(display.calls.empty());
    EXPECT_EQ(display.calls.front(), "roots " + source + " | " + target);
    // The first three numbers are the lengths of the three lists: two missing directories, four
    // source files and four target files. The other four are still zero, since nothing has been
    // carried out.
    EXPECT_EQ(display.counts, (std::array<std::string, 7>{"2", "4", "4", "0", "0", "0", "0"}));
    EXPECT_FALSE(display.busy);
    EXPECT_EQ(engine.SearchAttr, AttrDirectory);
}

// The option limits only the source side. The target is walked in full all the same, which the
// second half proves: a target directory that cannot be entered still ends the reading.
TEST_F(ReadingTest, WithoutSubdirectoriesOnlyRootFilesCountButTheTargetIsStillScanned) {
    OldFile("root.txt");
    OldFile("sub/deep.txt");
    MakeDir("ziel/gesperrt");
    holder.settings.WithSubdirs = false;
    Read();
    EXPECT_EQ(Entries(state.FDateien1), Strings{"root.txt"});
    EXPECT_TRUE(state.FVerz1.Empty());
    EXPECT_TRUE(state.SourceDirList.empty());

    platform.refuseDirectory = "gesperrt";
    EXPECT_THROW(Read(), EInOutError);
}

TEST_F(ReadingTest, DirectoriesDifferingOnlyInCaseAreDifferentUnlessTheFileSystemSaysOtherwise) {
    MakeDir("quelle/Foto/Alt");
    MakeDir("ziel/FOTO/ALT");
    MakeDir("ziel/foto");
    Read();
    // Neither "FOTO" nor "foto" stands in for "Foto" here, so both source directories are missing.
    EXPECT_EQ(Entries(state.FVerz1), (Strings{"Foto", "Foto/Alt"}));

    // From now on OpenBeneath answers a lookup in any spelling. The names listed are unchanged, so
    // the empty result comes from asking the file system and not from comparing names.
    platform.ignoreCase = true; // as on a vfat stick
    Read();
    EXPECT_TRUE(state.FVerz1.Empty());
}

// A file would have to be older than 730 days and at most 365 days old at once. The one made here,
// 526 days old, would be selected with the bounds the other way round.
TEST_F(ReadingTest, BoundsInTheWrongOrderSelectNothing) {
    OldFile("x/a.txt");
    holder.settings.MinDays = 730;
    holder.settings.MaxDays = 365;
    Read();
    EXPECT_TRUE(state.FDateien1.Empty());
    EXPECT_TRUE(state.ZDateien1.Empty());
    EXPECT_EQ(display.status, "Warte auf Benutzereingabe");
}

TEST_F(ReadingTest, SourceAndTargetMayBeTheSameOrNested) {
    OldFile("sub/a.txt");
    holder.settings.TargetDir = source;
    Read();
    // With one tree on both sides every directory finds itself as its counterpart, so none is
    // missing, while the files are selected as usual.
    EXPECT_TRUE(state.FVerz1.Empty());
    EXPECT_EQ(Entries(state.FDateien1), Strings{"sub/a.txt"});

    // A target inside the source is no part of the source tree: neither it
    // nor what lies in it is listed, so an archive never moves into itself.
    OldFile("archiv/2019/alt.txt");
    OldFile("archiv/b.txt");
    holder.settings.TargetDir = source + "/archiv";
    Read();
    EXPECT_EQ(Entries(state.FVerz1), Strings{"sub"});
    EXPECT_EQ(Entries(state.FDateien1), Strings{"sub/a.txt"});
    EXPECT_EQ(state.SourceDirList, Strings{source + "/sub"});
}

TEST_F(ReadingTest, MaskSelectsByNameOnly) {
    OldFile("a/Brief.DOC");
    OldFile("a/brief.txt");
    MakeDir("quelle/a/ordner.doc");
    holder.settings.Mask = "*.doc";
    Read();
    // The mask ignores case, so "Brief.DOC" fits "*.doc". The directory "ordner.doc" fits too but
    // is never listed as a file.
    EXPECT_EQ(Entries(state.FDateien1), Strings{"a/Brief.DOC"});
    // The mask is compared with bare names. No name contains a slash, so this one selects nothing
    // and does not lead out of the tree.
    holder.settings.Mask = "../*";
    Read();
    EXPECT_TRUE(state.FDateien1.Empty());
}

TEST_F(ReadingTest, AHiddenDirectoryIsScannedButItsHiddenFilesNeedTheOption) {
    OldFile(".config/.secret");
    OldFile(".config/visible.txt");
    Read();
    // Names beginning with "." are never entered, hidden or not.
    EXPECT_TRUE(state.FDateien1.Empty());
    EXPECT_TRUE(state.FVerz1.Empty());

    // A directory that is hidden by attribute only does not exist on Linux;
    // below an ordinary directory, hidden files follow the option.
    OldFile("Daten/.secret");
    OldFile("Daten/visible.txt");
    Read();
    EXPECT_EQ(Entries(state.FDateien1), Strings{"Daten/visible.txt"});
    // The option brings in "Daten/.secret", but not ".config/.secret", because the directory
    // holding it is still not entered.
    holder.settings.WithHidden = true;
    Read();
    EXPECT_EQ(Entries(state.FDateien1), (Strings{"Daten/.secret", "Daten/visible.txt"}));
}

// The listing still names the file, but the look at its attributes finds it gone. The reading
// drops it without an error and goes on with its neighbour.
TEST_F(ReadingTest, AVanishedCandidateIsPassedOver) {
    OldFile("a/weg.txt");
    OldFile("a/da.txt");
    platform.vanishedFile = "weg.txt";
    Read();
    EXPECT_EQ(Entries(state.FDateien1), Strings{"a/da.txt"});
}

TEST_F(ReadingTest, AFailedReadingLeavesEmptyListsAndReportsTheCode) {
    OldFile("a/x.txt");
    OldFile("b/y.txt");
    Read();
    ASSERT_EQ(state.FDateien1.Count(), 2u);
    // Stands for the count an earlier action left behind. Together with the filled lists it shows
    // that a reading which fails has already cleared the old results.
    state.DirsMade = 7;

    struct Row {
        const char* name;
        int error;
        const char* message;
    };
    // The message depends on the system's error. ENOENT and EMFILE have texts of their own, while
    // ENOMEDIUM comes out as a bare number, 21.
    const Row rows[] = {
        {"access denied", EACCES, "Dateizugriff verweigert"},
        {"vanished", ENOENT, "Ungültiger Dateiname"},
        {"no medium", ENOMEDIUM, "I/O-Fehler 21"},
        {"too many open files", EMFILE, "Zu viele Dateien geöffnet"},
    };
    for (const auto& row : rows) {
        platform.refuseDirectory = "b";
        platform.refuseErrno = row.error;
        try {
            Read();
            // Records the failure without leaving the test, so the checks below and the remaining
            // rows still run.
            ADD_FAILURE() << row.name << ": no failure";
        } catch (const EInOutError& error) {
            EXPECT_STREQ(error.what(), row.message) << row.name;
        }
        EXPECT_TRUE(state.FVerz1.Empty()) << row.name;
        EXPECT_TRUE(state.FDateien1.Empty()) << row.name;
        EXPECT_TRUE(state.ZDateien1.Empty()) << row.name;
        EXPECT_EQ(state.DirsMade, 0u);
        // The status stays at the step that failed; "Warte auf Benutzereingabe" appears only after
        // a reading that came to its end.
        EXPECT_EQ(display.status, "Lese " + source + " ein") << row.name;
        EXPECT_EQ(display.counts[1], "0") << row.name;
        EXPECT_FALSE(display.busy) << row.name;
    }
}

TEST_F(ReadingTest, TheTargetRootThatCannotBeOpenedEndsTheReading) {
    holder.settings.TargetDir = Path("fehlt");
    try {
        Read();
        FAIL() << "no failure";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), 3);
    }
    // The source was read first without trouble, so the status names the target as the place of
    // the failure.
    EXPECT_EQ(display.status, "Lese " + Path("fehlt") + " ein");
}

TEST_F(ReadingTest, ASocketIsASystemFile) {
    MakeDir("quelle/s");
    const std::string path = Path("quelle/s/sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path of a Unix socket has to fit into a small fixed array. Strictly less leaves room for
    // the terminating zero, which the zero-initialised struct already holds.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // bind made the entry in the directory, and it stays there after the descriptor is closed, so
    // it can be dated like a file to bring it into the window of ages.
    test::SetMtime(path, test::LocalSeconds(1999, 1, 1));
    Read();
    EXPECT_TRUE(state.FDateien1.Empty());
    holder.settings.WithSystem = true;
    Read();
    EXPECT_EQ(Entries(state.FDateien1), Strings{"s/sock"});
}

TEST_F(ReadingTest, ASecondReadingStartsFromScratch) {
    OldFile("a/x.txt");
    Read();
    state.FilesCopied = 5;
    state.ErrorCount = 2;
    // Leaves the two file lists with different lengths. After the next reading both must again
    // hold the same single entry, so each is rebuilt from the disk and nothing is added to the old
    // content.
    state.FDateien1.DeleteFirst();
    ::unlink(Path("quelle/a/x.txt").c_str());
    OldFile("a/y.txt");
    Read();
    EXPECT_EQ(state.FilesCopied, 0u);
    EXPECT_EQ(state.ErrorCount, 0u);
    EXPECT_EQ(Entries(state.FDateien1), Strings{"a/y.txt"});
    EXPECT_EQ(Entries(state.ZDateien1), Strings{"a/y.txt"});
}

TEST_F(ReadingTest, DelItemDropsTheSelectedEntryOfOneListOnly) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        OldFile(std::string("x/") + name);
    Read();
    // Positions count from zero, so this selects "c.txt", the third of four.
    state.FDateien1.Select(2);
    engine.DelItem(state.FDateien1);
    EXPECT_EQ(Entries(state.FDateien1), (Strings{"x/a.txt", "x/b.txt", "x/d.txt"}));
    EXPECT_EQ(state.ZDateien1.Count(), 4u);
    // One missing directory, "x", then three source files and four target files: the lists are
    // counted separately and may differ in length after a deletion.
    EXPECT_EQ(display.counts, (std::array<std::string, 7>{"1", "3", "4", "0", "0", "0", "0"}));
    // Nothing selected: nothing dropped, the numbers are shown again.
    display.calls.clear();
    engine.DelItem(state.ZDateien1);
    EXPECT_EQ(state.ZDateien1.Count(), 4u);
    EXPECT_EQ(display.calls, (Strings{"counts 1 3 4 0 0 0 0", "repaint"}));
}

struct PermissionRow {
    const char* label;
    unsigned mode;       ///< of the subdirectory "Ordner"
    const char* outcome; ///< what an unprivileged reading gives
};

// GoogleTest finds this function by the type of its argument and prints the label in its messages
// instead of the raw bytes of the struct.
void PrintTo(const PermissionRow& row, std::ostream* os) {
    *os << row.label;
}

class PermissionTest : public ReadingTest, public ::testing::WithParamInterface<PermissionRow> {};

// Entering a directory needs its search (x) right, listing it the read (r)
// right. Root has both everywhere, so the reading runs as another user.
TEST_P(PermissionTest, EnteringNeedsSearchAndListingNeedsRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take on another user";
    OldFile("Ordner/drin.txt");
    OldFile("Ordner/Unter/tief.txt");
    OldFile("offen.txt");
    ::chmod(root_.c_str(), 0755);
    // The whole tree is given to the user the child will become, so the owner's bits of the mode
    // decide: 0311 lets it enter but not list, 0644 lets it list but not enter.
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + root_.string() + "'").c_str()), 0);
    ASSERT_EQ(::chmod(Path("quelle/Ordner").c_str(), GetParam().mode), 0);

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The reading runs in a child process because giving up root cannot be taken back. The parent
    // stays root, receives the result as text through the pipe, and can still clean up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        // The child reports through this text alone and leaves by _exit, so it runs neither the
        // rest of the test nor the fixture's clean-up, which would delete the tree under the
        // parent.
        std::string result;
        // Groups go first and the user last: once the user id is given up, the process no longer
        // has the right to change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            result = "no other user";
        } else {
            // The child works with objects of its own and takes only the settings from the
            // fixture.
            test::FixedSettings settings = holder;
            test::RecordingDisplay shown;
            test::ScriptedDialogs asked;
            test::FixedClockFileSystem platform{test::June10th2000Noon()};
            ControlLists reader{shown, asked, platform, std::make_shared<ListCollator>("de_DE")};
            try {
                reader.FormActivate(settings);
                result = "gelesen:";
                for (const auto& entry : Entries(reader.State().FDateien1))
                    result += " " + entry;
            } catch (const Failure& failure) {
                result = failure.what();
            }
        }
        (void)!::write(channel[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[256];
    // Reads until the pipe reports its end. That end comes only when no writer is left, which is
    // why the parent closes its own writing side before this loop.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    ::chmod(Path("quelle/Ordner").c_str(), 0755);
    EXPECT_EQ(result, GetParam().outcome);
}

// In the second row the files below "Ordner" are absent without an error, "Unter" included,
// because its name cannot be learned without listing. In the third row the names are visible but
// entering fails, and the message of that failure is the whole result.
INSTANTIATE_TEST_SUITE_P(
    Rights, PermissionTest,
    ::testing::Values(PermissionRow{"open", 0755,
                                    "gelesen: offen.txt Ordner/drin.txt Ordner/Unter/tief.txt"},
                      // Enterable, not listable: contributes no entries and ends nothing.
                      PermissionRow{"search_without_read", 0311, "gelesen: offen.txt"},
                      // Listable, not enterable: the reading ends.
                      PermissionRow{"read_without_search", 0644, "Dateizugriff verweigert"}),
    [](const auto& info) { return std::string(info.param.label); });

struct OrderRow {
    const char* label;
    const char* base; ///< where the tree is made: the test's directory or a tmpfs
    bool reversed;    ///< the directories are created in reverse order
};

void PrintTo(const OrderRow& row, std::ostream* os) {
    *os << row.label;
}

class DirectoryOrderTest : public ReadingTest, public ::testing::WithParamInterface<OrderRow> {};

// Whatever order a file system keeps its entries in, the missing directories
// read alphabetically within each level, parents before children.
TEST_P(DirectoryOrderTest, MissingDirectoriesReadAlphabeticallyOnEveryFileSystem) {
    fs::path base = root_;
    if (std::string(GetParam().base) == "tmpfs") {
        std::error_code ec;
        // The variant with an error code does not throw, so a system without this directory skips
        // the test.
        if (!fs::is_directory("/dev/shm", ec))
            GTEST_SKIP() << "no tmpfs at hand";
        std::string pattern = "/dev/shm/warolin-order-XXXXXX";
        // mkdtemp replaces the six X in place, so `pattern` has to be writable and afterwards
        // holds the name of the new directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
    }
    // Works in either direction, because create_directories makes missing parents: in reverse,
    // "Projekte Alt/2018/Q1" comes first and brings both directories above it along.
    std::vector<std::string> made = {"Projekte Alt",
                                     "Übersicht",
                                     "Rechnungen",
                                     "archiv",
                                     "Zeta",
                                     "Zeta/b",
                                     "Zeta/A",
                                     "Zeta/Ärger",
                                     "Projekte Alt/2019",
                                     "Projekte Alt/2018",
                                     "Projekte Alt/2018/Q1"};
    if (GetParam().reversed)
        std::reverse(made.begin(), made.end());
    for (const auto& dir : made)
        fs::create_directories(base / "quelle" / dir);
    fs::create_directories(base / "ziel");
    holder.settings.SourceDir = (base / "quelle").string();
    holder.settings.TargetDir = (base / "ziel").string();

    Read();

    // Plain byte order would put "archiv" behind "Zeta" and "Übersicht" last. The expected order
    // follows German collation within each level, and each directory is followed by its own
    // subtree before its next sibling.
    EXPECT_EQ(Entries(state.FVerz1),
              (Strings{"archiv", "Projekte Alt", "Projekte Alt/2018", "Projekte Alt/2018/Q1",
                       "Projekte Alt/2019", "Rechnungen", "Übersicht", "Zeta", "Zeta/A",
                       "Zeta/Ärger", "Zeta/b"}));
    // A tree in /dev/shm lies outside the fixture's own directory and is removed here.
    if (base != root_)
        fs::remove_all(base);
}

// The labels become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(FileSystems, DirectoryOrderTest,
                         ::testing::Values(OrderRow{"disk", "disk", false},
                                           OrderRow{"disk_created_in_reverse", "disk", true},
                                           OrderRow{"tmpfs", "tmpfs", false},
                                           OrderRow{"tmpfs_created_in_reverse", "tmpfs", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// However many threads read the trees, the lists, their order, the status
// texts and what the log is told come out the same, also when a directory
// ends the reading half-way.
TEST_F(ReadingTest, AnyNumberOfThreadsGivesTheSameReading) {
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 5; ++b) {
            const std::string dir = "Ordner " + std::to_string(a) + "/Ünter" + std::to_string(b);
            OldFile(dir + "/datei.txt");
            OldFile(dir + "/Datei " + std::to_string(a * b) + ".doc", 1999, 3, 1);
            if (b % 2)
                OldFile(dir + "/tief/" + std::to_string(b) + "/x.txt");
        }
    OldFile("oben.txt");
    MakeDir("ziel/Ordner 1/Ünter3");
    MakeDir("quelle/ziel-drin/.versteckt");
    // A directory large enough to be looked at in stretches by several
    // threads, with files inside and outside the window of ages, and files
    // whose stamp cannot be read, which the log is told in the entries' order.
    for (int i = 0; i < 9000; ++i) {
        // 7919 and 9000 have no common factor, so each number from 0 to 8999 occurs exactly once,
        // but in scattered order: 0, 7919, 6838 and so on. The files are therefore not created in
        // the order in which they must be listed.
        const std::string name = "Ordner 2/groß/f" + std::to_string(i * 7919 % 9000);
        if (i % 3)
            OldFile(name);
        else
            MakeFile("quelle/" + name);
    }
    // Picks 17, 517 and so on up to 8517, which makes 18 files, the number of log lines expected
    // below.
    for (int i = 17; i < 9000; i += 500)
        platform.unreadableFiles.insert("f" + std::to_string(i));
    class Told : public ActionLog {
      public:
        void Record(const ActionRecord& record) override {
            lines.push_back(record.source + " " + record.error.message());
        }
        Strings lines;
    } told;
    engine.SetActionLog(&told);
    struct Outcome {
        Strings sources, targets, missing, selected, calls, told;
        std::string failure;
    };
    // Runs one reading and copies everything it shows or tells into an Outcome, a failure
    // included, so that readings with different numbers of threads can be compared field by field.
    const auto readWith = [&](unsigned threads) {
        engine.Threads = threads;
        // Each reading starts from the same screen: the lists of a reading
        // stay shown while the next one scans.
        state.FVerz1.Clear();
        state.FDateien1.Clear();
        state.ZDateien1.Clear();
        display.calls.clear();
        told.lines.clear();
        Outcome outcome;
        try {
            Read();
        } catch (const Failure& failure) {
            // The path is part of the comparison: with several refused directories, any number of
            // threads has to report the same one.
            outcome.failure = std::string(failure.what()) + ": " + failure.Path();
        }
        outcome.sources = state.SourceDirList;
        outcome.targets = state.TargetDirList;
        outcome.missing = Entries(state.FVerz1);
        outcome.selected = Entries(state.FDateien1);
        outcome.calls = display.calls;
        outcome.told = told.lines;
        return outcome;
    };
    for (const char* refused : {"", "Ünter2"}) {
        SCOPED_TRACE(std::string("refused: ") + refused);
        platform.refuseDirectory = refused;
        // The reading with one thread sets the standard for the others. The checks on it make sure
        // that it failed only when a directory was refused, and that there is enough in it to
        // compare.
        const Outcome single = readWith(1);
        EXPECT_EQ(single.failure.empty(), std::string(refused).empty()) << single.failure;
        EXPECT_GT(single.sources.size(), 5u);
        // A reading ended by the refused directory tells the log nothing about unreadable files,
        // not even about some of them.
        EXPECT_EQ(single.told.size(), std::string(refused).empty() ? 18u : 0u);
        for (unsigned threads : {2u, 8u}) {
            const Outcome many = readWith(threads);
            EXPECT_EQ(many.failure, single.failure) << threads << " threads";
            EXPECT_EQ(many.sources, single.sources) << threads << " threads";
            EXPECT_EQ(many.targets, single.targets) << threads << " threads";
            EXPECT_EQ(many.missing, single.missing) << threads << " threads";
            EXPECT_EQ(many.selected, single.selected) << threads << " threads";
            EXPECT_EQ(many.calls, single.calls) << threads << " threads";
            EXPECT_EQ(many.told, single.told) << threads << " threads";
        }
    }
}

// The reading takes the attributes its lookups brought; they must be the
// very ones a fresh look gives, for every kind of entry.
TEST_F(ReadingTest, AttributesFromTheLookupAreThoseOfAFreshLook) {
    test::SetMtime(MakeFile("quelle/datei.txt", "inhalt"), test::LocalSeconds(1999, 1, 1));
    ASSERT_EQ(::symlink("datei.txt", Path("quelle/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Path("quelle/fifo").c_str(), 0600), 0);
    MakeDir("quelle/ordner");
    UniqueFd dir;
    // An error code counts as true when it holds an error, so ASSERT_FALSE here means that the
    // call succeeded.
    ASSERT_FALSE(platform.OpenDirectory(source, dir));
    for (const char* name : {"datei.txt", "link", "fifo", "ordner"}) {
        FileInfo fresh, looked;
        ASSERT_FALSE(platform.StatAt(dir.Get(), name, fresh)) << name;
        ASSERT_FALSE(platform.StatAt(dir.Get(), name, looked, FileSystem::Attributes::FromLookup))
            << name;
        EXPECT_EQ(looked.stamp, fresh.stamp) << name;
        EXPECT_EQ(looked.kind, fresh.kind) << name;
        EXPECT_EQ(looked.mode, fresh.mode) << name;
        EXPECT_EQ(looked.uid, fresh.uid) << name;
        EXPECT_EQ(looked.gid, fresh.gid) << name;
    }
    FileInfo gone;
    // Attributes from a lookup must not hide a missing entry: the error is reported in this mode
    // as well.
    EXPECT_EQ(platform.StatAt(dir.Get(), "fehlt", gone, FileSystem::Attributes::FromLookup),
              std::errc::no_such_file_or_directory);
}

// A tree deeper than the descriptors a process may hold is read all the same.
TEST_F(ReadingTest, ATreeDeeperThanTheDescriptorLimitIsRead) {
    std::string deep = "quelle";
    for (int i = 0; i < 300; ++i)
        deep += "/d";
    test::SetMtime(MakeFile(deep + "/alt.txt"), test::LocalSeconds(1999, 1, 1));
    // Set only after the tree is built. Its 300 levels are far more than the 64 descriptors now
    // allowed, so a walk that kept each parent open would run out on the way down.
    const SoftDescriptorLimit low(64);
    for (unsigned threads : {1u, 4u}) {
        engine.Threads = threads;
        EXPECT_NO_THROW(Read()) << threads;
        EXPECT_EQ(state.SourceDirList.size(), 300u);
        EXPECT_EQ(state.FDateien1.Count(), 1u);
    }
}

// Descriptors depend on neither the width nor the depth of a tree: a
// directory is opened when a worker takes it, not when its parent is read.
TEST_F(ReadingTest, WideDirectoriesAreReadUnderTheUsualLimitOfDescriptors) {
    for (int i = 0; i < 5000; ++i)
        MakeDir("quelle/breit/d" + std::to_string(i));
    for (int i = 0; i < 1500; ++i) {
        MakeDir("quelle/eins/e" + std::to_string(i));
        MakeDir("quelle/zwei/z" + std::to_string(i));
    }
    test::SetMtime(MakeFile("quelle/zwei/z1499/alt.txt"), test::LocalSeconds(1999, 1, 1));
    // The 5000 directories in "breit" alone exceed this limit, so opening all children when their
    // parent is listed would fail.
    const SoftDescriptorLimit usual(1024);
    for (unsigned threads : {1u, 32u}) {
        engine.Threads = threads;
        EXPECT_NO_THROW(Read()) << threads << " threads";
        // 5000 in "breit", 1500 each in "eins" and "zwei", and these three themselves make 8003.
        EXPECT_EQ(state.SourceDirList.size(), 8003u) << threads << " threads";
        EXPECT_EQ(Entries(state.FDateien1), Strings{"zwei/z1499/alt.txt"}) << threads;
    }
}

// Few threads where the processor is the limit, many where every request
// waits for a network; a number asked for holds either way.
TEST_F(ReadingTest, TheThreadsFollowTheStorageOfTheRoots) {
    OldFile("d/alt.txt");
    // The choice by storage is what is tested: a number from the
    // environment (a test run may set one) would decide instead.
    struct Unset {
        // getenv returns a null pointer for a variable that is not set, which a std::string must
        // not be built from, hence the test before the value is used.
        Unset() : saved(std::getenv("WAROLIN_THREADS") ? std::getenv("WAROLIN_THREADS") : "") {
            ::unsetenv("WAROLIN_THREADS");
        }
        // Runs at the end of the test, also when an assertion leaves it early, so later tests find
        // the variable as it was.
        ~Unset() {
            if (!saved.empty())
                ::setenv("WAROLIN_THREADS", saved.c_str(), 1);
        }
        std::string saved;
    } unset;
    // hardware_concurrency may return 0 when the number is unknown, and the upper bound of the
    // local row would then be 0 too.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // An `asked` of 0 leaves the choice to the storage, and one remote root is enough to raise the
    // number. With a number asked for, both bounds are equal, so it has to be met exactly.
    const struct {
        const char* what;
        bool sourceRemote, targetRemote;
        unsigned asked;
        unsigned least, most;
    } rows[] = {
        {"both local", false, false, 0, 1, 2 * cores},
        {"source on a share", true, false, 0, 64, 256},
        {"target on a share", false, true, 0, 64, 256},
        {"asked for, on a share", true, true, 3, 3, 3},
        {"asked for, local", false, false, 40, 40, 40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        platform.remoteRoots.clear();
        if (row.sourceRemote)
            platform.remoteRoots.insert(source);
        if (row.targetRemote)
            platform.remoteRoots.insert(target);
        engine.Threads = row.asked;
        Read();
        EXPECT_GE(engine.Workers(), row.least);
        EXPECT_LE(engine.Workers(), row.most);
        EXPECT_EQ(Entries(state.FDateien1), Strings{"d/alt.txt"});
    }
}

// Esc in the windows or Ctrl+C in the console stops a reading soon, and
// everything stays as the reading before left it.
TEST_F(ReadingTest, AReadingCanBeStoppedAndLeavesTheListsAsTheyWere) {
    for (int i = 0; i < 400; ++i)
        OldFile("d" + std::to_string(i) + "/alt.txt");

    class StoppingDisplay : public test::RecordingDisplay {
      public:
        // The flag is set in the file system hook, which may run on a reading thread, and is read
        // here by whoever asks the display; hence the atomic.
        bool CancelRequested() override { return stop; }
        void ShowEntriesSeen(std::uint64_t count) override { seen = count; }
        std::atomic<bool> stop{false};
        std::uint64_t seen = 0;
    } stopping;
    ControlLists stopped{stopping, dialogs, platform, std::make_shared<ListCollator>("de_DE")};
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        stopping.stop = false;
        stopped.Threads = threads;
        stopped.FormActivate(holder);
        const auto listed = Entries(stopped.State().FDateien1);
        ASSERT_EQ(listed.size(), 400u);
        // A reading that completes sets this number to zero, so finding 7 afterwards shows that
        // the stopped one did not touch the state.
        stopped.State().FilesCopied = 7; // as an action before would have left it

        // Each directory takes a while, so the walk is still under way when
        // the stop comes after the first few.
        std::atomic<int> reads{0};
        // The hook already installed is kept and called from the new one, so the injected failures
        // still work. It is put back after the reading because the new hook refers to variables
        // that live for one round of this loop only.
        const auto inner = platform.before;
        platform.before = [&](const test::Call& call) {
            if (call.op == test::Op::ReadDirectory) {
                // Equality holds for one call only, the tenth listing, whichever thread makes it.
                if (++reads == 10)
                    stopping.stop = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return inner(call);
        };
        EXPECT_THROW(stopped.FormActivate(holder), ECancelled);
        platform.before = inner;
        // Leaves room for listings already under way when the stop came, yet is far below the 400
        // directories a full walk would list.
        EXPECT_LT(reads, 100) << "the walk went on after the stop";
        EXPECT_EQ(Entries(stopped.State().FDateien1), listed);
        EXPECT_EQ(Entries(stopped.State().ZDateien1), listed);
        EXPECT_EQ(stopped.State().FilesCopied, 7u);
        EXPECT_EQ(stopping.status, "Abgebrochen");
        EXPECT_FALSE(stopping.busy);
        ASSERT_FALSE(stopping.calls.empty());
        EXPECT_GT(stopping.seen, 0u) << "the entries seen were shown while it read";
    }
}

// After the walks the trees are compared and the files sorted, which takes a
// while on a large reading: the stop is heard then too, and the lists stay.
TEST_F(ReadingTest, AStopAfterTheWalksIsHeardWhileTheTreesAreCompared) {
    OldFile("nur-hier/alt.txt");
    class StoppingDisplay : public test::RecordingDisplay {
      public:
        bool CancelRequested() override {
            // Counting the questions lets the hook below notice that the display was asked again
            // after the stop was set.
            ++asked;
            return stop;
        }
        std::atomic<bool> stop{false};
        std::atomic<int> asked{0};
    } stopping;
    ControlLists stopped{stopping, dialogs, platform, std::make_shared<ListCollator>("de_DE")};
    stopped.OneFileSystem = true; // so that the comparison looks the missing directory up
    stopped.FormActivate(holder);
    const auto listed = Entries(stopped.State().FDateien1);
    ASSERT_EQ(listed, Strings{"nur-hier/alt.txt"});

    // The one look the comparison makes: the stop comes now, and the window
    // must be asked about it while the look is still under way.
    bool heard = false;
    const auto inner = platform.before;
    platform.before = [&](const test::Call& call) {
        // During the walk of the source the status names the source, so the name alone is not
        // enough; only the lookup made after the target's status appeared is meant. The last
        // condition keeps the hook from firing a second time.
        if (call.name.find("nur-hier") != std::string::npos &&
            stopping.status == "Lese " + target + " ein" && !stopping.stop) {
            stopping.stop = true;
            const int before = stopping.asked;
            // Holds the lookup for up to five seconds, 500 times 10 milliseconds, until the number
            // of questions rises. Since this thread is waiting here, the question has to come from
            // another one.
            for (int i = 0; i < 500 && !heard; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                heard = stopping.asked > before;
            }
        }
        return inner(call);
    };
    EXPECT_THROW(stopped.FormActivate(holder), ECancelled);
    // The new hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    platform.before = inner;
    EXPECT_TRUE(heard) << "nobody asked for a stop while the trees were compared";
    // The stopped reading had already walked both trees, yet the lists still show the result of
    // the reading before.
    EXPECT_EQ(Entries(stopped.State().FDateien1), listed);
    EXPECT_EQ(stopping.status, "Abgebrochen");
}

} // namespace
} // namespace warolin
