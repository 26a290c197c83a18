// Creating directories, copying and deleting on real trees: nothing is ever
// replaced, and no file is ever lost, also when things go wrong.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

#include "ControlLists.h"
#include "Errors.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;
using test::Call;
using test::Op;

/// The real file system, with failures injected where a test asks for them,
/// and a log of the operations that change the disk.
class InjectingFileSystem : public FaultyFileSystem {
  public:
    // The calls in the order they were tried, as "copy NAME", "delete NAME" or "sync". An entry is
    // written in the hook, before the call itself runs, so an attempt that then fails is in the
    // list too. Tests use this both ways: an empty list proves that nothing was even tried.
    std::vector<std::string> calls;
    // While true, every request for a file without a name answers operation_not_supported, which
    // pushes the engine to its named temporaries.
    bool noAnonymous = false;
    // While set, each directory creation fails with this code, but only after beforeMakeDirectory
    // has run. Empty lets the creation through.
    std::optional<std::errc> mkdirError;
    // While set, a sync is still noted in `calls` and then fails. A test calls reset() on it to
    // let the next sync succeed.
    std::optional<std::errc> syncError;
    // Compared with the last part of a path, as the calls carry it, so a name listed here is busy
    // in every directory.
    std::set<std::string> busyNames;
    /// Names below `renumberedIn` whose files show another inode number
    /// from now on, as an SMB share through FUSE shows them after it reconnected.
    std::set<std::string> renumbered;
    // The beginning of a directory's path, not a whole path. It keeps the renumbering to one tree:
    // a copy in the target has the same name as its original and must go on showing its own
    // number.
    std::string renumberedIn;

    // Lets the base class fill in `out` and then changes the inode number alone. Size and times
    // stay as they are, so the engine sees a file that differs from the one it read in nothing but
    // its number.
    std::error_code StatAt(int dirFd, const std::string& name, FileInfo& out,
                           Attributes attributes = Attributes::Fresh) override {
        // The base version is named outright; a plain call would come back to this override
        // without end.
        const auto ec = FaultyFileSystem::StatAt(dirFd, name, out, attributes);
        // A call carries just a descriptor for its directory, so the path is looked up through
        // /proc/self/fd. The name is tested first, which spares that lookup for files no test
        // listed. rfind(..., 0) == 0 asks whether the path begins with renumberedIn.
        if (!ec && renumbered.count(name) &&
            fs::read_symlink("/proc/self/fd/" + std::to_string(dirFd))
                    .string()
                    .rfind(renumberedIn, 0) == 0)
            out.stamp.inode += 1000000;
        return ec;
    }
    /// Runs before each directory creation, with the name created, as another process might.
    std::function<void(const std::string&)> beforeMakeDirectory;
    /// Runs before every call after the hooks above.
    std::function<std::error_code(const Call&)> extra;

    // Turns the base class's one hook, `before`, into the switches above. An error code returned
    // from it is the injected failure; an empty one lets the call run. The lambda holds `this`, so
    // the object has to stay where it was built, as the member of the fixture does.
    InjectingFileSystem() {
        before = [this](const Call& call) -> std::error_code {
            switch (call.op) {
            case Op::MakeDirectoryAt:
                // The other process acts first and the injected error comes second, so a test may
                // set both and still see the directory made by someone else.
                if (beforeMakeDirectory)
                    beforeMakeDirectory(call.name);
                if (mkdirError)
                    return std::make_error_code(*mkdirError);
                break;
            case Op::OpenAnonymousAt:
                if (noAnonymous)
                    return std::make_error_code(std::errc::operation_not_supported);
                break;
            case Op::SyncFileSystem:
                // Noted before the error is looked at, so a sync that fails is counted like one
                // that succeeds.
                calls.push_back("sync");
                if (syncError)
                    return std::make_error_code(*syncError);
                break;
            case Op::DeleteFileAt:
                calls.push_back("delete " + call.name);
                // By now the attempt is already in `calls`. A busy file therefore appears there as
                // a deletion although it is still on the disk.
                if (busyNames.count(call.name))
                    return std::make_error_code(std::errc::device_or_resource_busy);
                break;
            case Op::LinkAnonymous:
            case Op::RenameNoReplace:
            case Op::LinkAt:
            case Op::SymlinkAt:
                // These four calls can each give an entry its name, and that is what counts as the
                // copy here, not the transfer of the bytes. A deletion also uses RenameNoReplace
                // on the original, so in a run that deletes, a "copy" entry does not have to come
                // from a copy.
                calls.push_back("copy " + call.name);
                break;
            default:
                break;
            }
            // Reached only by calls that no switch above has failed. A creation refused through
            // mkdirError, for example, is not seen by `extra`.
            return extra ? extra(call) : std::error_code();
        };
    }
};

using Names = std::vector<std::string>;

// The common ground of the tests: a source tree, a target tree and an engine working on them
// through the injecting file system. A test fills the trees with Make(), calls Read(), sets its
// hooks and then presses the engine's buttons. ExpectNoLoss() compares the disk afterwards with
// what Make() noted.
class ActionsTest : public TempDirTest {
  protected:
    void SetUp() override {
        // First, because the base class provides root_, below which both trees are laid.
        TempDirTest::SetUp();
        src = root_ / "Quelle";
        dst = root_ / "Archiv";
        fs::create_directories(src);
        fs::create_directories(dst);
        // The settings are handed over in Read(), so a test may still change them after SetUp(),
        // such as WithHidden or another TargetDir, as long as it does so before reading.
        holder.settings.SourceDir = src.string();
        holder.settings.TargetDir = dst.string();
        engine = std::make_unique<ControlLists>(display, dialogs, fsys);
    }

    ControlListState& State() { return engine->State(); }

    /// A source file inside the window of ages, remembered for ExpectNoLoss.
    void Make(const std::string& relative, const std::string& content, int offset = 0) {
        // `offset` makes the file that many seconds older: with 7 the last-write time is 400 days
        // ago less 7 seconds. A time no other file has proves that a copy took its time from this
        // original.
        const std::int64_t mtime = DaysAgo(400) - offset;
        WriteFile(src / relative, content, mtime);
        // A second Make() of the same name replaces the note, so ExpectNoLoss() asks for the
        // latest content and no longer for the earlier one.
        originals[relative] = {content, mtime};
    }

    /// Reads, and asks the target what it can do before any test's hook
    /// looks at the calls: the hooks are meant for the copies.
    void Read() {
        engine->FormActivate(holder);
        engine->AskTarget();
        // Both logs are emptied at the very end. Reading already publishes statuses and numbers,
        // and the tests compare whole sequences from the first entry on. Dialogs are not emptied,
        // so one shown during the reading would still be found.
        display.calls.clear();
        fsys.calls.clear();
    }

    std::vector<std::string> Busy() const { return CallsOf(display, "busy "); }
    // Each entry holds seven numbers in a fixed order: directories still listed, files still to
    // copy, files still to delete, then directories made, files copied, files deleted and errors.
    // "counts 0 2 3 0 1 0 0" thus means two copies to go, three deletions to go and one copy done.
    std::vector<std::string> Counts() const { return CallsOf(display, "counts "); }
    std::vector<std::string> Questions() const {
        std::vector<std::string> found;
        // Information boxes are in `shown` as well, under "info ". They are passed over, since a
        // notice needs no answer.
        for (const auto& shown : dialogs.shown)
            if (shown.rfind("question ", 0) == 0)
                found.push_back(shown);
        return found;
    }

    /// Every original is still in the source, or a copy with its content and
    /// last-write time stands at its place in the target, under its name with
    /// "_" appended as often as needed.
    void ExpectNoLoss() {
        for (const auto& [relative, original] : originals) {
            // lstat and the test for a regular file keep a link from passing as the original it
            // points to. The time is compared in whole seconds, which is the precision Make()
            // noted. The content is read last, once everything cheaper fits.
            const auto holds = [&](const fs::path& path) {
                struct stat st {};
                return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       st.st_mtim.tv_sec == original.mtime && ReadFile(path) == original.content;
            };
            bool kept = holds(src / relative);
            // Tries the plain name and then up to seven underscores, as the length may grow by at
            // most 7. For "brief.doc" that runs from "brief.doc" to "brief.doc_______". The loop
            // ends with the first name that holds the original.
            for (std::string name = relative; !kept && name.size() < relative.size() + 8;
                 name += '_')
                kept = holds(dst / name);
            EXPECT_TRUE(kept) << relative << " was lost";
        }
    }

    std::vector<std::string> TemporariesIn(const fs::path& dir) {
        // Matches both kinds of run directory the tests know, ".warolin-kopie-" and
        // ".warolin-loeschung-". It looks at the names directly in `dir` and does not descend.
        std::vector<std::string> found;
        for (const auto& name : NamesIn(dir))
            if (name.rfind(".warolin-", 0) == 0)
                found.push_back(name);
        return found;
    }

    // What Make() wrote: the bytes and the last-write time in seconds.
    struct Original {
        std::string content;
        std::int64_t mtime;
    };

    fs::path src, dst;
    FixedSettings holder;
    RecordingDisplay display;
    ScriptedDialogs dialogs;
    InjectingFileSystem fsys;
    // Declared after the display, the dialogs and the file system it was given, so it is destroyed
    // before them.
    std::unique_ptr<ControlLists> engine;
    std::map<std::string, Original> originals;
};

// --- Creating directories ---------------------------------------------------

TEST_F(ActionsTest, CreatesParentsBeforeChildrenAndPublishesAfterEachEntry) {
    fs::create_directories(src / "Akten" / "Alt ä" / "Tief");
    // "Vorhanden" is in both trees and must not be listed, since only directories missing from the
    // target are to be made.
    fs::create_directories(dst / "Vorhanden");
    fs::create_directories(src / "Vorhanden");
    Read();
    // Parents come before their children. Creation works through the list from the front, so with
    // another order "Akten/Alt ä" would be tried before "Akten" exists.
    ASSERT_EQ(Entries(State().FVerz1), (Names{"Akten", "Akten/Alt ä", "Akten/Alt ä/Tief"}));

    // The entry leaves the list and the counter rises within one publication: 3 listed and 0 made,
    // then 2 and 1, then 1 and 2, then 0 and 3. The last pair of numbers comes twice, once for the
    // third directory and once for "Fertig".
    engine->MFVerz1Click();

    EXPECT_TRUE(fs::is_directory(dst / "Akten" / "Alt ä" / "Tief"));
    EXPECT_EQ(State().DirsMade, 3u);
    EXPECT_TRUE(State().FVerz1.Empty());
    EXPECT_EQ(display.StatusTexts(), (Names{"Erzeuge Verzeichnisse", "Fertig"}));
    EXPECT_EQ(Busy(), (Names{"busy on", "busy off"}));
    // The start status, one publication after each entry, and "Fertig".
    EXPECT_EQ(Counts(),
              (Names{"counts 3 0 0 0 0 0 0", "counts 2 0 0 1 0 0 0", "counts 1 0 0 2 0 0 0",
                     "counts 0 0 0 3 0 0 0", "counts 0 0 0 3 0 0 0"}));
}

TEST_F(ActionsTest, ActionsOnEmptyListsOnlyShowTheirStatus) {
    Read();
    engine->MFVerz1Click();
    engine->MFDateien1Click();
    EXPECT_EQ(display.StatusTexts(),
              (Names{"Erzeuge Verzeichnisse", "Fertig", "Kopiere Dateien", "Fertig"}));
    EXPECT_EQ(display.counts, (std::array<std::string, 7>{"0", "0", "0", "0", "0", "0", "0"}));

    display.calls.clear();
    engine->MzDateien1Click(); // nothing listed: no question, numbers shown, status kept
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(display.StatusTexts().empty());
    EXPECT_EQ(Counts().size(), 1u);
    // The status is still the one the copying left, because a deletion with nothing to do does not
    // set its own.
    EXPECT_EQ(State().StatusText(), "Fertig");
}

TEST_F(ActionsTest, DirectoryCreatedBySomeoneElseStopsWithError183) {
    fs::create_directories(src / "A" / "B" / "C");
    Read();
    ASSERT_EQ(Entries(State().FVerz1), (Names{"A", "A/B", "A/B/C"}));
    // Someone else creates A/B in the target after the reading.
    const fs::path contested = dst / "A" / "B";
    // Runs just before the engine's own creation of a directory called "B", so that creation finds
    // the name taken. At the second press the directory is already there, and fs::create_directory
    // then returns without an error, so the hook can run again.
    fsys.beforeMakeDirectory = [contested](const std::string& name) {
        if (name == contested.filename().string())
            fs::create_directory(contested);
    };

    // The first press makes A, takes it off the list and stops at A/B. The second starts at A/B
    // and must stop there again, with the same list and still one directory made. A press that had
    // skipped or forgotten the failed entry would show itself here.
    for (int press = 0; press < 2; ++press) {
        display.calls.clear();
        try {
            engine->MFVerz1Click();
            FAIL() << "the creation of an existing directory must fail";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.ErrorCode(), 183);
            EXPECT_EQ(ReportText(error.what()), "I/O-Fehler 183.");
        }
        EXPECT_EQ(Entries(State().FVerz1), (Names{"A/B", "A/B/C"}));
        EXPECT_EQ(State().DirsMade, 1u);
        // The status stays at the step that failed; "Fertig" would claim that the step was
        // completed.
        EXPECT_EQ(State().StatusText(), "Erzeuge Verzeichnisse");
        // "busy off" has to come even though the action left through an exception, or the window
        // would stay locked in its busy look.
        EXPECT_EQ(Busy(), (Names{"busy on", "busy off"}));
    }
    EXPECT_FALSE(fs::exists(dst / "A" / "B" / "C"));
}

// One error of the file system and the text a user reads for it. The error goes in as a plain
// errno value and has to come out as the matching message.
struct MakeFailureRow {
    const char* name;
    std::errc error;
    const char* report;
};

void PrintTo(const MakeFailureRow& row, std::ostream* os) {
    *os << row.name;
}

class MakeVerzFailureTest : public ActionsTest,
                            public ::testing::WithParamInterface<MakeFailureRow> {};

TEST_P(MakeVerzFailureTest, ReportsTheMessageOfItsCode) {
    fs::create_directories(src / "Neu");
    Read();
    // Set after Read(), so the reading itself and the questions put to the target run undisturbed.
    fsys.mkdirError = GetParam().error;
    try {
        engine->MFVerz1Click();
        FAIL() << "expected a failure";
    } catch (const EInOutError& error) {
        EXPECT_EQ(ReportText(error.what()), GetParam().report);
    }
    // A directory that could not be made stays listed whatever the reason was, so the same button
    // tries it again.
    EXPECT_EQ(Entries(State().FVerz1), (Names{"Neu"}));
    EXPECT_EQ(Busy(), (Names{"busy on", "busy off"}));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MakeVerzFailureTest,
    ::testing::Values(MakeFailureRow{"exists", std::errc::file_exists, "I/O-Fehler 183."},
                      MakeFailureRow{"parent_missing", std::errc::no_such_file_or_directory,
                                     "Ungültiger Dateiname."},
                      MakeFailureRow{"access_denied", std::errc::permission_denied,
                                     "Dateizugriff verweigert."},
                      MakeFailureRow{"disk_full", std::errc::no_space_on_device,
                                     "Kapazität der Diskette/Festplatte erschöpft."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActionsTest, CombinedRunStopsAtAnExistingDirectoryAndTouchesNoFile) {
    Make("A/eins.txt", "eins");
    Make("A/B/zwei.txt", "zwei");
    Make("A/B/C/drei.txt", "drei");
    Read();
    ASSERT_EQ(Entries(State().FVerz1), (Names{"A", "A/B", "A/B/C"}));
    // Someone else creates A/B in the target after the reading.
    const fs::path contested = dst / "A" / "B";
    fsys.beforeMakeDirectory = [contested](const std::string& name) {
        if (name == contested.filename().string())
            fs::create_directory(contested);
    };

    // The combined run makes directories first, then copies, then deletes. The exception from the
    // first step has to end the whole run; going on would copy files into a directory somebody
    // else has just made.
    EXPECT_THROW(engine->MAllesClick(), EInOutError);

    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(State().FilesCopied, 0u);
    EXPECT_EQ(State().FilesDeleted, 0u);
    EXPECT_EQ(State().FDateien1.Count(), 3u);
    EXPECT_EQ(State().ZDateien1.Count(), 3u);
    EXPECT_EQ(State().DirsMade, 1u);
    EXPECT_EQ(Entries(State().FVerz1), (Names{"A/B", "A/B/C"}));
    // A was made before the failure and remains. A/B is the other process's directory and is
    // neither filled nor removed.
    EXPECT_EQ(NamesIn(dst / "A"), (Names{"B"}));
    EXPECT_TRUE(fs::is_empty(dst / "A" / "B"));
    for (const char* file : {"A/eins.txt", "A/B/zwei.txt", "A/B/C/drei.txt"})
        EXPECT_TRUE(fs::exists(src / file)) << file;
    EXPECT_EQ(Busy(), (Names{"busy on", "busy off"}));
    EXPECT_TRUE(fsys.calls.empty()) << "no copy, sync or deletion may have been tried";
}

// --- What a created directory keeps -------------------------------------------

/// A POSIX ACL in the form the kernel keeps in system.posix_acl_*: owner,
/// the named user 65534, group, mask and others, each with its rwx bits.
std::string AclValue(unsigned owner, unsigned named, unsigned group, unsigned mask,
                     unsigned other) {
    std::string value;
    // Writes a number with its lowest byte first, as the kernel's format asks: put(2, 4) gives the
    // bytes 2, 0, 0, 0. Built by shifts, the result does not depend on the byte order of the
    // machine.
    const auto put = [&](std::uint32_t number, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            value += static_cast<char>((number >> (8 * i)) & 0xff);
    };
    put(2, 4); // version
    // Stands in the id field of entries that belong to no particular user or group. Just the entry
    // for the named user carries a real id.
    const std::uint32_t none = 0xffffffff;
    // Five entries of 8 bytes each follow the 4 bytes of the version, 44 bytes in all. They stand
    // in rising order of their tags, and the kernel refuses an ACL whose entries are in another
    // order.
    for (const auto& [tag, perm, id] : {std::tuple{0x01u, owner, none},
                                        {0x02u, named, 65534u},
                                        {0x04u, group, none},
                                        {0x10u, mask, none},
                                        {0x20u, other, none}}) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return value;
}

/// The value of an extended attribute, or "-" where it has none.
std::string AttributeOf(const fs::path& path, const char* name) {
    std::string value(4096, '\0');
    // Asks the link itself, should the path be one. Any error gives "-": the attribute is missing,
    // the file system knows no such attributes, or the value is longer than the 4096 bytes of the
    // buffer.
    const ssize_t length = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (length < 0)
        return "-";
    value.resize(static_cast<std::size_t>(length));
    return value;
}

/// Runs `body` in a child process, as root or as user 65534 (no other
/// groups), and gives what it returned.
std::string RunAs(bool asUser, const std::function<std::string()>& body) {
    // A child process is needed because giving up root with setresuid cannot be undone. The child
    // has its own memory, so whatever `body` changes in the test's objects is lost; the string
    // sent through the pipe is the only result.
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string result;
        // The order matters: the groups go first, then the group id, then the user id. Once the
        // user id is no longer root's, the process may not change its groups. If one step fails,
        // `body` is not run at all, so it cannot run with root's rights by mistake.
        if (asUser && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                       ::setresuid(65534, 65534, 65534) != 0))
            result = "no other user";
        else
            result = body();
        (void)!::write(channel[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[256];
    // Reads until the end of the pipe, which comes when the child is gone, since the parent has
    // closed its own writing end above. Reading comes before waiting: a child with more text than
    // the pipe holds would otherwise wait for a reader while the parent waits for the child.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

// A source directory with its rights, who runs the archiving, and what the directory made from it
// must look like. `mode` and `made` differ where a bit may not be carried over, as with 04755,
// which becomes 0755.
struct DirectoryRow {
    const char* label;
    bool asUser;            ///< the run takes on user 65534 (else it runs as root)
    std::uint32_t uid, gid; ///< owner and group of the source directory
    unsigned mode;          ///< its permission bits
    bool acls;              ///< it has an access and a default ACL
    bool readable;          ///< the run may list it: its file and attributes arrive
    unsigned made;          ///< the permission bits of the directory made
    std::uint32_t madeGid;  ///< its group; its owner is the source's, or the user's
};

void PrintTo(const DirectoryRow& row, std::ostream* os) {
    *os << row.label;
}

class DirectoryMetadataTest : public ActionsTest,
                              public ::testing::WithParamInterface<DirectoryRow> {};

TEST_P(DirectoryMetadataTest, ACreatedDirectoryKeepsModeOwnerAttributesAndTimes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the tree owners and to take on another user";
    const DirectoryRow& row = GetParam();
    const fs::path dir = src / "Akten";
    Make("Akten/akte.txt", "akte");
    if (::setxattr(dir.c_str(), "user.warolin.test", "wert", 4, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    if (row.acls) {
        // The two values differ, so an access ACL written to the place of the default one, or the
        // other way round, would be noticed.
        const std::string access = AclValue(7, 5, 5, 5, 0), inherited = AclValue(7, 7, 5, 7, 0);
        if (::setxattr(dir.c_str(), "system.posix_acl_access", access.data(), access.size(), 0) !=
                0 ||
            ::setxattr(dir.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(),
                       0) != 0)
            GTEST_SKIP() << "no POSIX ACLs here";
    }
    ASSERT_EQ(::chown((dir / "akte.txt").c_str(), row.uid, row.gid), 0);
    ASSERT_EQ(::chown(dir.c_str(), row.uid, row.gid), 0);
    // Comes after the ACLs on purpose. On a directory with an access ACL, chmod also rewrites the
    // entries for the owner, the mask and the others. With 02770 the mask changes from 5 to 7, and
    // the ACL compared at the end is the one after that change.
    ASSERT_EQ(::chmod(dir.c_str(), row.mode), 0);
    // Without this the child running as user 65534 might not get through the directory above the
    // two trees.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    // Gives the target to the user as well, so that the run without root's rights may create
    // something in it.
    ASSERT_EQ(::chown(dst.c_str(), 65534, 65534), 0);
    // The first value is the access time and the second the last-write time. They lie 100 days
    // apart and have their own nanoseconds, so swapped or rounded times are noticed. They are set
    // last, because putting the file into the directory changed its times.
    const timespec times[2] = {{DaysAgo(700), 123456789}, {DaysAgo(600), 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);

    // The engine is built inside the child, after the change of user, with a display and dialogs
    // of its own. The copying is part of it because a directory's times and default ACL arrive
    // only after the files in it. Whatever happens comes back as one line, either the counts or
    // the message of the failure.
    const std::string outcome = RunAs(row.asUser, [&] {
        RecordingDisplay shown;
        ScriptedDialogs asked;
        ControlLists run(shown, asked);
        try {
            run.FormActivate(holder);
            run.MFVerz1Click();
            run.MFDateien1Click();
        } catch (const Failure& failure) {
            return std::string(failure.what());
        }
        const auto& s = run.State();
        return std::to_string(s.DirsMade) + " made, " + std::to_string(s.FilesCopied) +
               " copied, " + std::to_string(s.ErrorCount) + " failed";
    });

    // In the row with 0711 the user may pass through the directory but not list it. The directory
    // is made all the same, no file is found to copy, and this is not counted as an error.
    EXPECT_EQ(outcome, row.readable ? "1 made, 1 copied, 0 failed" : "1 made, 0 copied, 0 failed");
    const fs::path made = dst / "Akten";
    const struct stat source = StatOf(dir), copy = StatOf(made);
    EXPECT_EQ(copy.st_mode & 07777, row.made);
    // A user cannot give files away, so what they make belongs to them whoever owns the source.
    // Root hands the directory on to the source's owner.
    EXPECT_EQ(copy.st_uid, row.asUser ? 65534u : row.uid);
    EXPECT_EQ(copy.st_gid, row.madeGid);
    EXPECT_EQ(AttributeOf(made, "user.warolin.test"), row.readable ? "wert" : "-");
    // Holds for rows without ACLs too, where both sides are "-". A directory must not gain an ACL
    // its source does not have.
    EXPECT_EQ(AttributeOf(made, "system.posix_acl_access"),
              AttributeOf(dir, "system.posix_acl_access"));
    EXPECT_EQ(AttributeOf(made, "system.posix_acl_default"),
              AttributeOf(dir, "system.posix_acl_default"));
    // The copy inside took nothing from the directory's default ACL: that
    // came once the copy was in place, as the directory's times did.
    EXPECT_EQ(AttributeOf(made / "akte.txt", "system.posix_acl_access"), "-");
    EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
    EXPECT_EQ(copy.st_atim.tv_sec, source.st_atim.tv_sec);
    EXPECT_EQ(copy.st_atim.tv_nsec, source.st_atim.tv_nsec);
}

// The group decides what becomes of the set-group-id bit. The user in group 65534 keeps 02750
// whole. For the user outside group 0 the directory falls to group 65534, and 02775 becomes 0775,
// as the bit would otherwise pass on a group the source never named.
INSTANTIATE_TEST_SUITE_P(
    Directories, DirectoryMetadataTest,
    ::testing::Values(
        DirectoryRow{"private_directory_of_a_user", false, 65534, 65534, 0700, false, true, 0700,
                     65534},
        DirectoryRow{"group_directory_with_acls", false, 65534, 100, 02770, true, true, 02770, 100},
        DirectoryRow{"sticky_and_open_to_all", false, 0, 0, 01777, false, true, 01777, 0},
        DirectoryRow{"set_user_id_is_dropped", false, 65534, 65534, 04755, false, true, 0755,
                     65534},
        DirectoryRow{"read_only", false, 65534, 65534, 0555, false, true, 0555, 65534},
        // A user keeps a group they belong to, and with it the set-group-id bit.
        DirectoryRow{"user_with_acls_and_set_group_id", true, 65534, 65534, 02750, true, true,
                     02750, 65534},
        // A user outside the group keeps neither.
        DirectoryRow{"user_outside_the_group", true, 65534, 0, 02775, false, true, 0775, 65534},
        // A user fills a directory that is read-only in the end.
        DirectoryRow{"user_read_only", true, 65534, 65534, 0555, false, true, 0555, 65534},
        DirectoryRow{"user_under_another_owner", true, 0, 0, 0755, false, true, 0755, 65534},
        DirectoryRow{"user_cannot_list_another_owners", true, 0, 0, 0711, false, false, 0711,
                     65534}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ActionsTest, ANewDirectoryIsNoMoreOpenThanItsSourceBeforeOwnerAndAttributesAreSet) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the source another owner";
    Make("Akten/akte.txt", "akte");
    const fs::path dir = src / "Akten", made = dst / "Akten";
    if (::setxattr(dir.c_str(), "user.warolin.test", "wert", 4, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
    Read();
    // Looked at before every call into the platform, while it is made and filled.
    std::vector<std::string> seen;
    // Samples the directory before every call, so a state that lasts only from one call to the
    // next is caught too. Looking at it after the run could show the final state alone.
    fsys.extra = [&](const Call& call) {
        struct stat st {};
        if (::lstat(made.c_str(), &st) != 0)
            return std::error_code();
        // Two things are reported. The first is any right for group or others beyond 0750: a
        // directory with 0755 leaves 0005 after the mask. The second is a directory open to its
        // group while the owner or the attribute is still missing. A private 0700 passes at any
        // moment.
        if ((st.st_mode & 077 & ~0750u) != 0)
            seen.push_back("more open than its source before " + std::string(OpName(call.op)));
        else if ((st.st_mode & 077) != 0 &&
                 (st.st_uid != 65534 || AttributeOf(made, "user.warolin.test") != "wert"))
            seen.push_back("open before its owner and attributes, at " +
                           std::string(OpName(call.op)));
        return std::error_code();
    };

    engine->MFVerz1Click();
    engine->MFDateien1Click();

    // Compared as a list, so a failure prints which call came upon which state.
    EXPECT_EQ(seen, Names{});
    EXPECT_EQ(StatOf(made).st_mode & 07777, 0750u);
}

// One call that is made to fail while a directory is fitted out, with the error it gives and the
// ErrorCode() the run must report for it.
struct DirectoryFailureRow {
    const char* label;
    Op op;
    std::errc error;
    int code;
    bool asOwner = false; ///< the process believes it is the source's owner, not root
};

void PrintTo(const DirectoryFailureRow& row, std::ostream* os) {
    *os << row.label;
}

class DirectoryFailureTest : public ActionsTest,
                             public ::testing::WithParamInterface<DirectoryFailureRow> {};

// Where the process may set a directory's metadata, a failure to do so is a
// failure of its creation: the run stops before any copy, and the directory
// is taken back, so that the next run makes it again.
TEST_P(DirectoryFailureTest, StopsTheRunAndTakesTheDirectoryBack) {
    // Root may set any owner, so here a refusal is a real failure. For a plain user the owner
    // would simply not be carried over.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the source another owner";
    const DirectoryFailureRow& row = GetParam();
    Make("Akten/akte.txt", "akte");
    const fs::path dir = src / "Akten";
    if (::setxattr(dir.c_str(), "user.warolin.test", "wert", 4, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    Read();
    // Just the engine's idea of its user changes; the process keeps its real rights. The source
    // belongs to 65534, so the engine now takes the way for a directory's own owner.
    if (row.asOwner)
        fsys.effectiveUser = 65534;
    // `failing` lets the same hook stand aside for the second run. `fired` proves that the call
    // was made at all, for otherwise a run that stopped for another reason could pass.
    bool failing = true, fired = false;
    fsys.extra = [&](const Call& call) {
        if (!failing || call.op != row.op)
            return std::error_code();
        fired = true;
        return std::make_error_code(row.error);
    };
    engine->AutoAll = true;

    try {
        engine->MAllesClick();
        ADD_FAILURE() << "the run must stop";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), row.code);
        EXPECT_EQ(error.Path(), (dst / "Akten").string());
    }
    EXPECT_TRUE(fired);
    EXPECT_EQ(NamesIn(dst), Names{}) << "the directory was left";
    // The entry is still listed and the counter still 0, because the directory was taken away
    // again. List, counter and disk agree, and that is what makes the second attempt possible.
    EXPECT_EQ(Entries(State().FVerz1), Names{"Akten"});
    EXPECT_EQ(State().DirsMade, 0u);
    ExpectNoLoss();
    EXPECT_TRUE(fs::exists(dir / "akte.txt"));

    failing = false;
    fsys.effectiveUser.reset();
    // No new reading in between: the engine goes on from the lists it kept. That the owner arrives
    // this time shows that the directory was made afresh and not taken over half finished.
    engine->MAllesClick();
    EXPECT_EQ(State().FilesDeleted, 1u);
    EXPECT_EQ(StatOf(dst / "Akten").st_uid, 65534u);
    ExpectNoLoss();
}

// The codes come from the errors: 5 for a refused owner, 101 for a full disk, 23 for an input or
// output error. The last row fails with the error of the disk and not with a refusal, since an
// owner outside the group may be refused without this being a failure.
INSTANTIATE_TEST_SUITE_P(
    Failures, DirectoryFailureTest,
    ::testing::Values(
        DirectoryFailureRow{"owner", Op::SetOwner, std::errc::operation_not_permitted, 5},
        DirectoryFailureRow{"setting_an_attribute", Op::SetAttribute, std::errc::no_space_on_device,
                            101},
        DirectoryFailureRow{"mode", Op::SetMode, std::errc::io_error, 23},
        // An owner may give the directory their group; EPERM would only say
        // they are not in it.
        DirectoryFailureRow{"group_of_the_owner", Op::SetOwner, std::errc::io_error, 23, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ActionsTest, AFailedDirectoryIsTakenBackOnlyWhileItIsTheOneMade) {
    Make("Akten/akte.txt", "akte");
    Read();
    // Its mode fails, after someone else put an empty directory in its place.
    fsys.extra = [&](const Call& call) {
        // The swap happens inside the failing call, so the engine learns of the failure when the
        // name already belongs to another directory. That one is empty, and a removal by name
        // would succeed. It has to compare which directory it is before it removes anything.
        if (call.op != Op::SetMode)
            return std::error_code();
        fs::rename(dst / "Akten", root_ / "alt");
        fs::create_directory(dst / "Akten");
        return std::make_error_code(std::errc::io_error);
    };

    EXPECT_THROW(engine->MFVerz1Click(), EInOutError);

    EXPECT_TRUE(fs::is_directory(dst / "Akten")) << "another's directory was removed";
}

// --- The guard ---------------------------------------------------------------

TEST_F(ActionsTest, CopyingIsRefusedWhileDirectoriesAreListed) {
    Make("Neu/brief.doc", "Inhalt");
    Read();
    ASSERT_EQ(State().FVerz1.Count(), 1u);

    // Copying before the directories exist is turned down with a notice and has no effect: the
    // list is kept, no status, no busy sign, no call to the disk.
    engine->MFDateien1Click();

    EXPECT_EQ(dialogs.shown, (Names{"info Sie müssen erst die Verzeichnisse erzeugen"}));
    EXPECT_EQ(Entries(State().FDateien1), (Names{"Neu/brief.doc"}));
    EXPECT_EQ(State().FilesCopied, 0u);
    EXPECT_TRUE(display.StatusTexts().empty());
    EXPECT_TRUE(Busy().empty());
    EXPECT_TRUE(fsys.calls.empty());
}

// --- Copying -----------------------------------------------------------------

struct NameRow {
    const char* label;
    const char* name;
};

void PrintTo(const NameRow& row, std::ostream* os) {
    *os << row.label;
}

class CollisionTest : public ActionsTest, public ::testing::WithParamInterface<NameRow> {};

// With "brief.doc" and "brief.doc_" taken, the copy becomes "brief.doc__". The underscore goes to
// the very end, after the extension, and each further try adds one more. The three contents
// differ, so a replaced or mixed-up file is found.
TEST_P(CollisionTest, CopyGetsUnderscoresUntilTheNameIsFree) {
    // Needed for the row with the leading dot, as hidden files are otherwise not read.
    holder.settings.WithHidden = true;
    const std::string name = GetParam().name;
    // The 7 seconds give the original a last-write time of its own, which the copy must show.
    Make("Briefe/" + name, "neuer Inhalt", 7);
    WriteFile(dst / "Briefe" / name, "erste Fassung", DaysAgo(10));
    WriteFile(dst / "Briefe" / (name + "_"), "zweite Fassung", DaysAgo(5));
    Read();
    ASSERT_EQ(Entries(State().FDateien1), (Names{"Briefe/" + name}));

    engine->MFDateien1Click();

    EXPECT_EQ(ReadFile(dst / "Briefe" / name), "erste Fassung");
    EXPECT_EQ(ReadFile(dst / "Briefe" / (name + "_")), "zweite Fassung");
    const fs::path copy = dst / "Briefe" / (name + "__");
    EXPECT_EQ(ReadFile(copy), "neuer Inhalt");
    EXPECT_EQ(StatOf(copy).st_mtim.tv_sec, originals["Briefe/" + name].mtime);
    EXPECT_EQ(NamesIn(dst / "Briefe"), (Names{name, name + "_", name + "__"}));
    EXPECT_EQ(State().FilesCopied, 1u);
    EXPECT_EQ(State().ErrorCount, 0u);
    EXPECT_TRUE(State().FDateien1.Empty());
    EXPECT_EQ(display.StatusTexts(), (Names{"Kopiere Dateien", "Fertig"}));
    ExpectNoLoss();
}

INSTANTIATE_TEST_SUITE_P(Names, CollisionTest,
                         ::testing::Values(NameRow{"plain", "brief.doc"},
                                           NameRow{"umlauts_and_blank", "Brief an Müller.doc"},
                                           NameRow{"leading_dot", ".profil"},
                                           NameRow{"mixed_case", "ReadMe.TXT"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file's size and permission bits. The sizes include the edges: nothing at all, a single byte,
// and 3 MiB and 17 bytes, which ends in the middle of a block.
struct ContentRow {
    const char* label;
    std::size_t size;
    unsigned mode;
};

void PrintTo(const ContentRow& row, std::ostream* os) {
    *os << row.label;
}

class CopyContentTest : public ActionsTest, public ::testing::WithParamInterface<ContentRow> {};

TEST_P(CopyContentTest, CopyKeepsContentTimesAndPermissionBits) {
    // The pattern shifts from one block of 4096 bytes to the next: the byte at the same place is
    // higher by 190, modulo 251. A block left out, doubled or exchanged with its neighbour
    // therefore changes the content.
    std::string content(GetParam().size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131 + i / 4096) % 251);
    Make("Daten/datei.bin", content);
    const fs::path source = src / "Daten" / "datei.bin";
    // The last-write time is 400 days ago and the access time 3 days ago. If the copy got them the
    // wrong way round, both comparisons below would fail.
    SetTimes(source, originals["Daten/datei.bin"].mtime, DaysAgo(3));
    ASSERT_EQ(::chmod(source.c_str(), GetParam().mode), 0);
    // Taken before the run, because copying reads the source and may move its access time.
    const struct stat before = StatOf(source);
    fs::create_directories(dst / "Daten");
    Read();

    engine->MFDateien1Click();

    const fs::path copy = dst / "Daten" / "datei.bin";
    ASSERT_TRUE(fs::exists(copy));
    const struct stat after = StatOf(copy); // before reading it changes the access time
    EXPECT_TRUE(ReadFile(copy) == content);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_mode & 07777, GetParam().mode);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_TRUE(TemporariesIn(dst / "Daten").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, CopyContentTest,
    ::testing::Values(ContentRow{"empty", 0, 0644}, ContentRow{"one_byte", 1, 0640},
                      ContentRow{"three_mebibytes_executable", 3 * 1024 * 1024 + 17, 0755},
                      ContentRow{"read_only", 5000, 0444},
                      // Bits that the usual umask takes away must still arrive.
                      ContentRow{"writable_for_all", 10, 0666}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ActionsTest, SetIdBitsAreNotCarriedOver) {
    Make("Daten/programm", "#!/bin/sh\n");
    // The set-user-id bit is left behind and the other bits stay: 04755 arrives as 0755. A program
    // in the archive must not run with its owner's rights.
    ASSERT_EQ(::chmod((src / "Daten" / "programm").c_str(), 04755), 0);
    fs::create_directories(dst / "Daten");
    Read();
    engine->MFDateien1Click();
    EXPECT_EQ(StatOf(dst / "Daten" / "programm").st_mode & 07777, 0755u);
}

TEST_F(ActionsTest, NumbersAfterEachCopyIncludeThatCopy) {
    Make("Briefe/a.txt", "a");
    Make("Briefe/B.txt", "b");
    Make("Briefe/c.txt", "c");
    fs::create_directories(dst / "Briefe");
    Read();

    // Each publication moves one file from the second number to the fifth. The third stays at 3
    // throughout, since a copied file still waits for its deletion.
    engine->MFDateien1Click();

    // The start, one publication after each entry, and "Fertig".
    EXPECT_EQ(Counts(),
              (Names{"counts 0 3 3 0 0 0 0", "counts 0 2 3 0 1 0 0", "counts 0 1 3 0 2 0 0",
                     "counts 0 0 3 0 3 0 0", "counts 0 0 3 0 3 0 0"}));
    EXPECT_EQ(NamesIn(dst / "Briefe"), (Names{"B.txt", "a.txt", "c.txt"}));
}

TEST_F(ActionsTest, DirectoryBearingTheNameIsAFailedCopyThatIsNeverDeleted) {
    Make("Briefe/a.txt", "a");
    Make("Briefe/brief.doc", "wichtig");
    Make("Briefe/z.txt", "z");
    // A directory in the way is handled differently from a file. Beside a file the copy gets an
    // underscore; here it fails, and the directory stays empty.
    fs::create_directories(dst / "Briefe" / "brief.doc");
    Read();

    engine->MFDateien1Click();

    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(State().FilesCopied, 2u);
    EXPECT_EQ(Entries(State().FDateien1), (Names{"Briefe/brief.doc"}));
    // A file whose copy failed is taken off the deletion list. This protects the original more
    // than the question does, because even "Yes" deletes only what is listed there.
    EXPECT_EQ(Entries(State().ZDateien1), (Names{"Briefe/a.txt", "Briefe/z.txt"}));
    // The last of the seven numbers is the count of errors.
    EXPECT_EQ(display.counts[6], "1");
    EXPECT_TRUE(fs::is_directory(dst / "Briefe" / "brief.doc"));
    EXPECT_TRUE(fs::is_empty(dst / "Briefe" / "brief.doc"));
    EXPECT_EQ(NamesIn(dst / "Briefe"), (Names{"a.txt", "brief.doc", "z.txt"}));

    // The copy list is not empty, so the button asks; even Yes spares the file.
    dialogs.answers = {true};
    engine->MzDateien1Click();
    EXPECT_EQ(Questions().size(), 1u);
    EXPECT_EQ(State().FilesDeleted, 2u);
    EXPECT_TRUE(fs::exists(src / "Briefe" / "brief.doc"));
    EXPECT_FALSE(fs::exists(src / "Briefe" / "a.txt"));
    ExpectNoLoss();
}

TEST_F(ActionsTest, CombinedRunNeverDeletesAFileWhoseCopyFailed) {
    Make("Briefe/brief.doc", "wichtig");
    Make("Briefe/notiz.txt", "notiz");
    fs::create_directories(dst / "Briefe" / "brief.doc");
    Read();
    engine->AutoAll = true;

    // With AutoAll there is no question to stop anything, so the missing entry in the deletion
    // list alone keeps brief.doc.
    engine->MAllesClick();

    EXPECT_TRUE(fs::exists(src / "Briefe" / "brief.doc"));
    EXPECT_FALSE(fs::exists(src / "Briefe" / "notiz.txt"));
    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_TRUE(State().ZDateien1.Empty());
    ExpectNoLoss();
}

TEST_F(ActionsTest, NameTakenBetweenTestAndCopyIsNeverReplaced) {
    Make("Briefe/brief.doc", "meins");
    fs::create_directories(dst / "Briefe");
    Read();
    const std::string contested = (dst / "Briefe" / "brief.doc").string();
    bool appeared = false;
    // The name was free when the engine looked and is taken when the copy is linked, which only
    // the call that gives the name can find out. `appeared` limits this to the first attempt, so
    // the next name stays free.
    fsys.extra = [&](const Call& call) -> std::error_code {
        if (call.op == Op::LinkAnonymous && call.name == "brief.doc" && !appeared) {
            // Someone else's file appears right before the copy gets its name.
            appeared = true;
            WriteFile(contested, "fremd", DaysAgo(1));
        }
        return {};
    };

    engine->MFDateien1Click();

    EXPECT_TRUE(appeared);
    EXPECT_EQ(ReadFile(contested), "fremd");
    EXPECT_EQ(ReadFile(contested + "_"), "meins");
    EXPECT_EQ(State().FilesCopied, 1u);
    EXPECT_EQ(State().ErrorCount, 0u);
    // Two attempts and no more: "brief.doc" failed on the new file, "brief.doc_" was free. A test
    // of the name followed by an overwriting call would have shown a single entry.
    EXPECT_EQ(fsys.calls, (Names{"copy brief.doc", "copy brief.doc_"}));
}

// The error that breaks a copy off, and whether the half-written data then has a name in the
// target that must be cleared away.
struct BrokenCopyRow {
    const char* label;
    std::errc error;
    bool named; ///< the file system offers no temporary without a name
};

void PrintTo(const BrokenCopyRow& row, std::ostream* os) {
    *os << row.label;
}

class BrokenCopyTest : public ActionsTest, public ::testing::WithParamInterface<BrokenCopyRow> {};

TEST_P(BrokenCopyTest, LeavesNoPartialCopyAndKeepsTheOriginal) {
    const std::string big(200000, 'x');
    Make("Daten/erste.txt", "erste");
    Make("Daten/gross.bin", big);
    Make("Daten/letzte.txt", "letzte");
    fs::create_directories(dst / "Daten");
    Read();
    fsys.noAnonymous = GetParam().named;
    const std::errc error = GetParam().error;
    // Half of the large file reaches the disk before the failure. The hooks
    // follow one sequence of calls: one copy at a time.
    engine->Threads = 1;
    bool halfDone = false;
    // The hook decides how many bytes one call may move. Only the request for all 200000 bytes is
    // cut, to 100000; the two small files ask for 5 and 6 bytes and pass. The next CopyRange then
    // fails in `extra`.
    fsys.transfer = [&](const Call&, std::size_t length) {
        if (length != big.size())
            return length;
        halfDone = true;
        return length / 2;
    };
    fsys.extra = [&](const Call& call) -> std::error_code {
        if (call.op == Op::CopyRange && halfDone) {
            // Reset, so that just one call fails each time. A fresh attempt asks for all 200000
            // bytes again, is cut again and meets the same error, so trying once more does not
            // save this copy.
            halfDone = false;
            return std::make_error_code(error);
        }
        return {};
    };

    engine->MFDateien1Click();

    EXPECT_EQ(NamesIn(dst / "Daten"), (Names{"erste.txt", "letzte.txt"}));
    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(State().FilesCopied, 2u);
    // The broken file is in the copy list for another press and no longer in the deletion list,
    // while for its two neighbours it is just the other way round.
    EXPECT_EQ(Entries(State().FDateien1), (Names{"Daten/gross.bin"}));
    EXPECT_EQ(Entries(State().ZDateien1), (Names{"Daten/erste.txt", "Daten/letzte.txt"}));

    engine->AutoAll = true;
    // The deletion that follows is the real test: it takes the two copied files and has to leave
    // gross.bin, whose copy does not exist.
    engine->MzDateien1Click();
    EXPECT_TRUE(State().ZDateien1.Empty());
    EXPECT_EQ(ReadFile(src / "Daten" / "gross.bin"), big);
    EXPECT_FALSE(fs::exists(src / "Daten" / "erste.txt"));
    ExpectNoLoss();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BrokenCopyTest,
    ::testing::Values(BrokenCopyRow{"disk_full", std::errc::no_space_on_device, false},
                      BrokenCopyRow{"disk_full_named_temporary", std::errc::no_space_on_device,
                                    true},
                      BrokenCopyRow{"read_error", std::errc::io_error, false},
                      BrokenCopyRow{"read_error_named_temporary", std::errc::io_error, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ActionsTest, FailedCopyStaysInTheCopyListAfterTheOthersInOrder) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        Make(std::string("Daten/") + name, name);
    // Directories with the names of two files make just these two copies fail, one of them between
    // files that succeed. The copying has to go on after each failure.
    fs::create_directories(dst / "Daten" / "b.txt");
    fs::create_directories(dst / "Daten" / "d.txt");
    Read();

    engine->MFDateien1Click();

    EXPECT_EQ(Entries(State().FDateien1), (Names{"Daten/b.txt", "Daten/d.txt"}));
    EXPECT_EQ(Entries(State().ZDateien1), (Names{"Daten/a.txt", "Daten/c.txt", "Daten/e.txt"}));
    EXPECT_EQ(State().ErrorCount, 2u);
    const auto texts = display.StatusTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Fertig");

    // A second press tries the failures once more and moves on past them.
    engine->MFDateien1Click();
    EXPECT_EQ(Entries(State().FDateien1), (Names{"Daten/b.txt", "Daten/d.txt"}));
    // The errors add up: two from the first press and two from the second, in which both files
    // were tried once more. The list does not grow by it.
    EXPECT_EQ(State().ErrorCount, 4u);
}

TEST_F(ActionsTest, NamedTemporaryIsUsedWhereNoAnonymousOneExists) {
    Make("Daten/a.txt", "alpha");
    Make("Daten/b.txt", std::string(100000, 'b'));
    fs::create_directories(dst / "Daten");
    Read();
    // Set after Read() has asked the target, so the refusal first shows at the copies themselves.
    fsys.noAnonymous = true;

    engine->MFDateien1Click();

    EXPECT_EQ(NamesIn(dst / "Daten"), (Names{"a.txt", "b.txt"}));
    EXPECT_EQ(ReadFile(dst / "Daten" / "a.txt"), "alpha");
    EXPECT_EQ(StatOf(dst / "Daten" / "b.txt").st_mtim.tv_sec, originals["Daten/b.txt"].mtime);
}

TEST_F(ActionsTest, ReadWriteFallbackCopiesExactly) {
    // 786437 bytes: three full pieces of 256 KiB and a rest of 5. The pattern repeats every 253
    // bytes, which does not fit evenly into a piece, so a piece written twice or in the wrong
    // place changes the content.
    std::string content(3 * 256 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 253);
    Make("Daten/gross.bin", content);
    fs::create_directories(dst / "Daten");
    Read();
    // With this error copy_file_range says that it cannot serve these two files, and the engine
    // has to read and write the bytes itself.
    fsys.Fail(Op::CopyRange, std::errc::cross_device_link);

    engine->MFDateien1Click();

    EXPECT_TRUE(ReadFile(dst / "Daten" / "gross.bin") == content);
}

/// Where a sparse file holds data, and which way its copy goes.
struct SparseRow {
    const char* label;
    bool head, tail;        ///< 4 KiB of data before and after the 64 MiB hole
    bool readWrite;         ///< no copy_file_range: read and write
    bool noAnonymous;       ///< a named temporary
    bool holesKnown = true; ///< false: lseek cannot tell data from holes, all is copied
};

void PrintTo(const SparseRow& row, std::ostream* os) {
    *os << row.label;
}

class SparseCopyTest : public ActionsTest, public ::testing::WithParamInterface<SparseRow> {};

TEST_P(SparseCopyTest, HolesStayHolesAndTheContentIsIdentical) {
    const SparseRow& row = GetParam();
    // The hole is 67108864 bytes, far larger than the 8 KiB of data around it, so a copy that
    // writes it out cannot be missed in the blocks.
    constexpr std::size_t kPiece = 4096, kHole = 64 << 20;
    std::string content;
    if (row.head)
        content.append(kPiece, 'k');
    content.append(kHole, '\0');
    if (row.tail)
        content.append(kPiece, 'f');
    const std::int64_t mtime = DaysAgo(400);
    const std::int64_t blocks = WriteSparseFile(src / "Daten" / "duenn.bin", content, mtime);
    // Blocks are counted in units of 512 bytes. The source must take less than 1 MiB on the disk,
    // otherwise it has no hole and the comparison further down would prove nothing.
    ASSERT_LT(blocks * 512, 1 << 20) << "the file system keeps no holes";
    // Make() would write every byte, so the file is created by another helper and noted here by
    // hand for ExpectNoLoss().
    originals["Daten/duenn.bin"] = {content, mtime};
    fs::create_directories(dst / "Daten");
    Read();
    if (row.readWrite)
        fsys.Fail(Op::CopyRange, std::errc::cross_device_link);
    fsys.noAnonymous = row.noAnonymous;
    if (!row.holesKnown)
        fsys.Fail(Op::Seek, std::errc::invalid_argument, "data");

    engine->MFDateien1Click();

    const fs::path copy = dst / "Daten" / "duenn.bin";
    ASSERT_EQ(State().FilesCopied, 1u);
    // A hole at the end leaves nothing to write, so the length has to be set separately. A copy
    // that stops after the last data would be too short.
    EXPECT_EQ(StatOf(copy).st_size, static_cast<off_t>(content.size()));
    // The data's blocks, and a few the file system may add for its bookkeeping.
    if (row.holesKnown) {
        // The allowance of 64 units is 32 KiB. A hole written out would add 131072 units.
        EXPECT_LE(StatOf(copy).st_blocks, blocks + 64) << "holes were written out";
    }
    EXPECT_TRUE(ReadFile(copy) == content) << "the content differs";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SparseCopyTest,
    ::testing::Values(
        SparseRow{"data_at_both_ends", true, true, false, false},
        SparseRow{"hole_at_the_end", true, false, false, false},
        SparseRow{"hole_at_the_start", false, true, false, false},
        SparseRow{"nothing_but_a_hole", false, false, false, false},
        SparseRow{"data_at_both_ends_read_write", true, true, true, false},
        SparseRow{"hole_at_the_end_named_temporary", true, false, false, true},
        SparseRow{"hole_at_the_end_read_write_named_temporary", true, false, true, true},
        SparseRow{"holes_unknown_to_the_file_system", true, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ActionsTest, NameBeyondTheLimitIsAFailedCopyAndNeverShortened) {
    // 255 bytes is the longest name common Linux file systems hold. The name is taken, and with an
    // underscore it would have 256 bytes, so there is no name left to give. The copy fails and the
    // original stays.
    const std::string longName(255, 'n');
    Make("Daten/" + longName, "neu");
    WriteFile(dst / "Daten" / longName, "alt", DaysAgo(1));
    Read();
    ASSERT_EQ(State().FDateien1.Count(), 1u);

    engine->MFDateien1Click();

    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(State().FilesCopied, 0u);
    EXPECT_EQ(NamesIn(dst / "Daten"), (Names{longName}));
    EXPECT_EQ(ReadFile(dst / "Daten" / longName), "alt");
    EXPECT_TRUE(State().ZDateien1.Empty());
    ExpectNoLoss();
}

TEST_F(ActionsTest, SymbolicLinkIsCopiedAsALinkWithTheSameTarget) {
    // Switched on in the tests whose source holds links, FIFOs or devices.
    holder.settings.WithSystem = true;
    WriteFile(root_ / "draussen.txt", "draussen", DaysAgo(1));
    fs::create_directories(src / "Links");
    fs::create_symlink(root_ / "draussen.txt", src / "Links" / "absolut");
    // A relative target that does not exist. It has to arrive letter for letter, though it means
    // another place when seen from the archive; a copy that resolved it would fail or change it.
    fs::create_symlink("../fehlt/nirgends", src / "Links" / "haengend");
    const auto written = DaysAgo(400); // once: the clock may pass a second meanwhile
    for (const char* name : {"absolut", "haengend"})
        SetTimes(src / "Links" / name, written, DaysAgo(399));
    fs::create_directories(dst / "Links");
    Read();
    ASSERT_EQ(Entries(State().FDateien1), (Names{"Links/absolut", "Links/haengend"}));
    engine->AutoAll = true;

    engine->MAllesClick();

    for (const char* name : {"absolut", "haengend"}) {
        const fs::path copy = dst / "Links" / name;
        ASSERT_TRUE(fs::is_symlink(copy)) << name;
        EXPECT_EQ(StatOf(copy).st_mtim.tv_sec, written) << name;
        // EntryExists() looks at the link itself. fs::exists() follows it and would call the
        // dangling one missing even while it is still there.
        EXPECT_FALSE(EntryExists(src / "Links" / name)) << name;
    }
    EXPECT_EQ(fs::read_symlink(dst / "Links" / "absolut"), root_ / "draussen.txt");
    EXPECT_EQ(fs::read_symlink(dst / "Links" / "haengend"), fs::path("../fehlt/nirgends"));
    EXPECT_EQ(ReadFile(root_ / "draussen.txt"), "draussen"); // the link went, not its target
    EXPECT_TRUE(TemporariesIn(dst / "Links").empty());
    EXPECT_EQ(State().ErrorCount, 0u);
}

TEST_F(ActionsTest, DanglingLinkAtTheTargetNameCountsAsTaken) {
    Make("Briefe/brief.doc", "meins");
    fs::create_directories(dst / "Briefe");
    // A test that follows links would report this name as free, since nothing is behind it.
    // Writing to it could then create "nirgendwo" through the link, which is what the two checks
    // below rule out.
    fs::create_symlink("nirgendwo", dst / "Briefe" / "brief.doc");
    Read();

    engine->MFDateien1Click();

    EXPECT_EQ(fs::read_symlink(dst / "Briefe" / "brief.doc"), fs::path("nirgendwo"));
    EXPECT_FALSE(fs::exists(dst / "nirgendwo"));
    EXPECT_FALSE(fs::exists(dst / "Briefe" / "nirgendwo"));
    EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc_"), "meins");
}

TEST_F(ActionsTest, FifoIsAFailedCopyAndNeverBlocks) {
    holder.settings.WithSystem = true;
    fs::create_directories(src / "Rohre");
    // Opening a FIFO for reading waits until somebody writes to it, and here nobody does. The
    // engine has to recognise it by its type before it opens it.
    ASSERT_EQ(::mkfifo((src / "Rohre" / "rohr").c_str(), 0644), 0);
    SetTimes(src / "Rohre" / "rohr", DaysAgo(400), DaysAgo(400));
    Make("Rohre/text.txt", "text");
    fs::create_directories(dst / "Rohre");
    Read();
    ASSERT_EQ(State().FDateien1.Count(), 2u);
    engine->AutoAll = true;

    engine->MAllesClick(); // blocks forever if the FIFO is opened for a plain read

    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(NamesIn(dst / "Rohre"), (Names{"text.txt"}));
    // Counted as an error and left in place, while the ordinary file beside it is moved as usual.
    EXPECT_TRUE(S_ISFIFO(StatOf(src / "Rohre" / "rohr").st_mode));
    EXPECT_FALSE(fs::exists(src / "Rohre" / "text.txt"));
    ExpectNoLoss();
}

// --- Deleting ------------------------------------------------------------------

TEST_F(ActionsTest, QuestionAnsweredNoChangesNothing) {
    Make("Briefe/a.txt", "a");
    Make("Neu/b.txt", "b");
    Read();
    const auto status = State().StatusText();
    // The copy list is not empty at this point, so the deletion would take files without a copy,
    // and that calls for the question. After "No" everything has to be as before, including the
    // status and the display, which gets no call at all.
    dialogs.answers = {false};

    engine->MzDateien1Click();

    EXPECT_EQ(dialogs.shown,
              (Names{"question Achtung! | Wollen Sie die Dateien wirklich löschen?"}));
    EXPECT_TRUE(fs::exists(src / "Briefe" / "a.txt"));
    EXPECT_TRUE(fs::exists(src / "Neu" / "b.txt"));
    EXPECT_EQ(State().FVerz1.Count(), 2u);
    EXPECT_EQ(State().FDateien1.Count(), 2u);
    EXPECT_EQ(State().ZDateien1.Count(), 2u);
    EXPECT_EQ(State().FilesDeleted, 0u);
    EXPECT_EQ(State().StatusText(), status);
    EXPECT_TRUE(Busy().empty());
    EXPECT_TRUE(display.calls.empty());
    EXPECT_TRUE(fsys.calls.empty());
}

TEST_F(ActionsTest, QuestionAnsweredYesDeletesWithoutCopying) {
    Make("Briefe/a.txt", "a");
    Make("Neu/b.txt", "b");
    Read();
    dialogs.answers = {true};

    // "Yes" deletes the originals although none was copied, and the target stays empty: no
    // directory is made for them either.
    engine->MzDateien1Click();

    EXPECT_EQ(Questions().size(), 1u);
    EXPECT_FALSE(fs::exists(src / "Briefe" / "a.txt"));
    EXPECT_FALSE(fs::exists(src / "Neu" / "b.txt"));
    EXPECT_TRUE(fs::is_empty(dst));
    // When the originals are gone there is nothing left to copy or to make a directory for. The
    // last publication therefore goes from "2 2 0" to "0 0 0" in the first three numbers.
    EXPECT_TRUE(State().FVerz1.Empty());
    EXPECT_TRUE(State().FDateien1.Empty());
    EXPECT_TRUE(State().ZDateien1.Empty());
    EXPECT_EQ(State().FilesDeleted, 2u);
    EXPECT_EQ(State().StatusText(), "Warte auf Benutzereingabe");
    EXPECT_TRUE(display.StatusTexts().empty());
    // One publication after each directory's files, and one at the end.
    EXPECT_EQ(Counts(),
              (Names{"counts 2 2 1 0 0 1 0", "counts 2 2 0 0 0 2 0", "counts 0 0 0 0 0 2 0"}));
    EXPECT_EQ(Busy(), (Names{"busy on", "busy off"}));
    EXPECT_EQ(std::count(fsys.calls.begin(), fsys.calls.end(), "sync"), 0)
        << "nothing was copied, so nothing needs syncing";
}

// The two ways past the question: AutoAll is on, or no file is waiting to be copied.
struct NoQuestionRow {
    const char* label;
    bool autoAll;
    bool dropCopyList;
};

void PrintTo(const NoQuestionRow& row, std::ostream* os) {
    *os << row.label;
}

class NoQuestionTest : public ActionsTest, public ::testing::WithParamInterface<NoQuestionRow> {};

TEST_P(NoQuestionTest, DeletesWithoutAsking) {
    Make("Briefe/a.txt", "a");
    Make("Briefe/b.txt", "b");
    Read();
    engine->AutoAll = GetParam().autoAll;
    if (GetParam().dropCopyList) {
        // Takes the first entry off the copy list until none is left. The deletion list keeps both
        // files, so they are deleted without a copy. The question depends on the copy list alone.
        while (!State().FDateien1.Empty()) {
            State().FDateien1.Select(0);
            engine->DelItem(State().FDateien1);
        }
    }

    engine->MzDateien1Click(); // an unexpected question fails the test

    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(State().FilesDeleted, 2u);
    EXPECT_TRUE(fs::is_empty(src / "Briefe"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoQuestionTest,
                         ::testing::Values(NoQuestionRow{"auto_all", true, false},
                                           NoQuestionRow{"copy_list_dropped", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ActionsTest, ReadOnlyFilesAreDeleted) {
    Make("Briefe/nur lesen.txt", "r");
    Make("Briefe/.versteckt", "v");
    holder.settings.WithHidden = true;
    // Mode 0444 forbids writing to the file, which must not keep it from being removed.
    for (const char* name : {"nur lesen.txt", ".versteckt"})
        ASSERT_EQ(::chmod((src / "Briefe" / name).c_str(), 0444), 0);
    Read();
    engine->AutoAll = true;

    engine->MzDateien1Click();

    EXPECT_EQ(State().FilesDeleted, 2u);
    EXPECT_TRUE(fs::is_empty(src / "Briefe"));
}

TEST_F(ActionsTest, FailedDeletionStaysListedWithItsWriteBitRestored) {
    Make("Briefe/a.txt", "a");
    Make("Briefe/gesperrt.txt", "g");
    Make("Briefe/z.txt", "z");
    ASSERT_EQ(::chmod((src / "Briefe" / "gesperrt.txt").c_str(), 0444), 0);
    Read();
    engine->AutoAll = true;
    fsys.busyNames = {"gesperrt.txt"};

    engine->MzDateien1Click();

    // One failure does not stop the deletion: the files before and after it are gone, and the
    // failed one is still listed. It is not counted among the errors here.
    EXPECT_EQ(Entries(State().ZDateien1), (Names{"Briefe/gesperrt.txt"}));
    EXPECT_EQ(State().FilesDeleted, 2u);
    EXPECT_EQ(State().ErrorCount, 0u);
    // The owner's write bit was added for the deletion and stays after its failure, so 0444 has
    // become 0644.
    EXPECT_EQ(StatOf(src / "Briefe" / "gesperrt.txt").st_mode & 0777, 0644u);
    EXPECT_EQ(display.counts[2], "1");

    // A later press tries it again, without a question.
    engine->AutoAll = false;
    fsys.busyNames.clear();
    engine->MzDateien1Click();
    EXPECT_TRUE(State().ZDateien1.Empty());
    EXPECT_FALSE(fs::exists(src / "Briefe" / "gesperrt.txt"));
    EXPECT_EQ(State().FilesDeleted, 3u);
}

TEST_F(ActionsTest, DeletionKeepsFailuresInOrderAndSelectsTheEntryAtHand) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        Make(std::string("Daten/") + name, name);
    Read();
    // Files that vanished after the reading cannot be deleted, so b and d are the entries that
    // remain, from places 1 and 3 of five.
    fs::remove(src / "Daten" / "b.txt");
    fs::remove(src / "Daten" / "d.txt");
    State().ZDateien1.Select(3);
    engine->AutoAll = true;

    engine->MzDateien1Click();

    EXPECT_EQ(Entries(State().ZDateien1), (Names{"Daten/b.txt", "Daten/d.txt"}));
    // Before the deletion d was selected at index 3. Afterwards the selection is on index 0, the
    // first survivor, and not on d, which now has index 1.
    EXPECT_EQ(State().ZDateien1.Selected(), 0);
    EXPECT_EQ(State().FilesDeleted, 3u);

    // The selected entry deleted: no selection remains.
    Make("Daten/f.txt", "f");
    Read();
    State().ZDateien1.Select(0);
    engine->MzDateien1Click();
    EXPECT_EQ(State().ZDateien1.Selected(), -1);
}

// Deletions run on several threads at once; whatever their number, the
// survivors keep their order and the counters agree.
TEST_F(ActionsTest, ParallelDeletionKeepsTheSurvivorsInOrder) {
    // 600 names in the order in which a reading lists them. The three digits with leading zeros
    // make the order of the letters the same as that of the numbers.
    Names names;
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 150; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "Ordner%d/f%03d", d, f);
            names.push_back(name);
        }
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // The files of the round before are gone or have another time, so each round writes all of
        // them again. The reading that follows starts the counters from zero.
        for (const auto& name : names)
            Make(name, name);
        Read();
        ASSERT_EQ(Entries(State().ZDateien1), names);
        // Changed since the reading: these stay, in their order.
        Names survivors;
        // Picks 5, 42, 79 and so on up to 597, which are 17, and the very last file, 599. That
        // gives 18 survivors and 582 deletions. They are spread over all four directories, and the
        // last entry is a survivor because the end of a list is easily lost when results are put
        // together.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (i % 37 == 5 || i == names.size() - 1) {
                survivors.push_back(names[i]);
                // Another last-write time marks the file as changed since the reading, so its
                // deletion is refused, whatever thread comes to it.
                SetTimes(src / names[i], DaysAgo(401), DaysAgo(401));
            }
        engine->Threads = threads;
        engine->AutoAll = true;

        engine->MzDateien1Click();

        EXPECT_EQ(Entries(State().ZDateien1), survivors);
        EXPECT_EQ(State().FilesDeleted, names.size() - survivors.size());
        EXPECT_EQ(State().ErrorCount, 0u);
    }
}

// One way in which a file may change between the reading and the deletion.
struct ChangeRow {
    const char* label;
    std::string content;
    int mtimeShift; ///< seconds added to the last-write time after the change
};

void PrintTo(const ChangeRow& row, std::ostream* os) {
    *os << row.label;
}

class ChangedFileTest : public ActionsTest, public ::testing::WithParamInterface<ChangeRow> {};

TEST_P(ChangedFileTest, FileChangedSinceTheReadingIsNotDeleted) {
    Make("Briefe/a.txt", "unveraendert");
    Make("Briefe/brief.doc", "Fassung eins");
    Read();
    const fs::path changed = src / "Briefe" / "brief.doc";
    const std::int64_t mtime = originals["Briefe/brief.doc"].mtime + GetParam().mtimeShift;
    WriteFile(changed, GetParam().content, mtime);
    // From here on the new content is the one that must not be lost, so the note follows the
    // change.
    originals["Briefe/brief.doc"] = {GetParam().content, mtime};
    engine->AutoAll = true;

    engine->MAllesClick();

    // The combined run may copy the file, but the original is no longer the one that was listed
    // and has to stay. Its entry stays in the deletion list too.
    EXPECT_EQ(ReadFile(changed), GetParam().content);
    EXPECT_EQ(Entries(State().ZDateien1), (Names{"Briefe/brief.doc"}));
    EXPECT_EQ(State().FilesDeleted, 1u);
    EXPECT_FALSE(fs::exists(src / "Briefe" / "a.txt"));
    ExpectNoLoss();
}

// Each row leaves one sign of the change unused. In the first the time is the same and only the
// size tells. In the second both texts have 12 characters and only the time tells. In the third
// the content is the same and one second is enough.
INSTANTIATE_TEST_SUITE_P(Changes, ChangedFileTest,
                         ::testing::Values(ChangeRow{"size_changed_same_time",
                                                     "Fassung eins, ergaenzt", 0},
                                           ChangeRow{"same_size_rewritten", "Fassung ZWEI", 60},
                                           ChangeRow{"only_touched", "Fassung eins", 1}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ActionsTest, DeletionNeverActsThroughADirectoryReplacedByALink) {
    Make("Briefe/a.txt", "a");
    Read();
    // After the reading the directory is moved away and a link takes its
    // place, pointing to a look-alike outside the source tree.
    fs::rename(src / "Briefe", src / "Alt");
    // The other file has the same name, size and last-write time as the one that was read, so
    // comparing the file cannot help. The deletion has to notice that the way to it now leads
    // through a link.
    WriteFile(root_ / "fremd" / "a.txt", "a", originals["Briefe/a.txt"].mtime);
    fs::create_symlink(root_ / "fremd", src / "Briefe");
    engine->AutoAll = true;

    engine->MzDateien1Click();

    EXPECT_TRUE(fs::exists(root_ / "fremd" / "a.txt"));
    EXPECT_TRUE(fs::exists(src / "Alt" / "a.txt"));
    EXPECT_EQ(Entries(State().ZDateien1), (Names{"Briefe/a.txt"}));
    EXPECT_EQ(State().FilesDeleted, 0u);
}

TEST_F(ActionsTest, LinkedRootIsFollowedButLinksBelowItAreNot) {
    Make("Briefe/a.txt", "a");
    // The source given in the settings may itself be a link, since the user chose that path. The
    // refusal to follow links holds only for what lies below it.
    fs::create_symlink(src, root_ / "Verweis");
    holder.settings.SourceDir = (root_ / "Verweis").string();
    Read();
    engine->AutoAll = true;

    engine->MzDateien1Click();

    EXPECT_FALSE(fs::exists(src / "Briefe" / "a.txt"));
    EXPECT_EQ(State().FilesDeleted, 1u);
}

TEST_F(ActionsTest, CopiesReachStableStorageOnceBeforeTheFirstDeletion) {
    Make("Briefe/a.txt", "a");
    Make("Briefe/b.txt", "b");
    Make("Akten/c.txt", "c");
    Read();
    engine->AutoAll = true;

    engine->MAllesClick();

    // The rule is that copies are on stable storage before the first original goes. A power
    // failure in between would otherwise lose both.
    const auto sync = std::find(fsys.calls.begin(), fsys.calls.end(), "sync");
    ASSERT_NE(sync, fsys.calls.end());
    // One sync for three copies in two directories: it covers the whole file system, so one per
    // file would just cost time.
    EXPECT_EQ(std::count(fsys.calls.begin(), fsys.calls.end(), "sync"), 1);
    // Searches only the part before the sync. find_if returns the end of its range when nothing
    // matches, and that end is `sync` itself, so equality means that no deletion came earlier.
    EXPECT_EQ(std::find_if(fsys.calls.begin(), sync,
                           [](const std::string& c) { return c.rfind("delete", 0) == 0; }),
              sync);
    EXPECT_EQ(std::count_if(sync, fsys.calls.end(),
                            [](const std::string& c) { return c.rfind("delete", 0) == 0; }),
              3);
    EXPECT_EQ(State().FilesDeleted, 3u);

    // Nothing copied since: a further deletion needs no sync.
    Make("Briefe/d.txt", "d");
    Read();
    fsys.calls.clear();
    // d.txt was never copied, and AutoAll lets it be deleted all the same. With no copy made since
    // the last reading, there is nothing to bring to the disk.
    engine->MzDateien1Click();
    EXPECT_EQ(std::count(fsys.calls.begin(), fsys.calls.end(), "sync"), 0);
    EXPECT_EQ(State().FilesDeleted, 1u);
}

TEST_F(ActionsTest, NothingIsDeletedWhenTheCopiesCannotBeMadeDurable) {
    Make("Briefe/a.txt", "a");
    Make("Briefe/b.txt", "b");
    Read();
    engine->AutoAll = true;
    // The copies seem complete, but the disk has not confirmed them. They must not count as a
    // reason to delete the originals.
    fsys.syncError = std::errc::io_error;

    engine->MAllesClick();

    EXPECT_EQ(State().FilesCopied, 2u);
    EXPECT_EQ(State().FilesDeleted, 0u);
    // The failed sync is one error, not one for each file that was kept.
    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(State().ZDateien1.Count(), 2u);
    EXPECT_TRUE(fs::exists(src / "Briefe" / "a.txt"));
    EXPECT_TRUE(fs::exists(src / "Briefe" / "b.txt"));
    EXPECT_EQ(std::count_if(fsys.calls.begin(), fsys.calls.end(),
                            [](const std::string& c) { return c.rfind("delete", 0) == 0; }),
              0);

    // Once the sync succeeds, the deletion goes ahead.
    fsys.syncError.reset();
    // The copies are still waiting for their sync, so this press tries it again before it deletes.
    engine->MzDateien1Click();
    EXPECT_EQ(State().FilesDeleted, 2u);
    ExpectNoLoss();
}

// --- The combined run ----------------------------------------------------------

TEST_F(ActionsTest, CombinedRunRightAfterAReadingMovesEveryFileWithoutAQuestion) {
    Make("Akten/2019/bericht.pdf", "bericht");
    Make("Akten/Übersicht.ods", "übersicht");
    Make("Briefe/brief an Anna.doc", "anna");
    fs::create_directories(dst / "Briefe");
    Read();
    // Briefe is already in the target, so two directories are missing. The files lie in an
    // existing directory, in a new one and in a new one below that.
    ASSERT_EQ(Entries(State().FVerz1), (Names{"Akten", "Akten/2019"}));

    engine->MAllesClick(); // AutoAll is false: still no question, the copy list is empty by then

    EXPECT_TRUE(dialogs.shown.empty());
    for (const auto& [relative, original] : originals) {
        EXPECT_FALSE(fs::exists(src / relative)) << relative;
        EXPECT_EQ(ReadFile(dst / relative), original.content) << relative;
        EXPECT_EQ(StatOf(dst / relative).st_mtim.tv_sec, original.mtime) << relative;
    }
    EXPECT_EQ(State().DirsMade, 2u);
    EXPECT_EQ(State().FilesCopied, 3u);
    EXPECT_EQ(State().FilesDeleted, 3u);
    EXPECT_EQ(State().ErrorCount, 0u);
    EXPECT_EQ(State().StatusText(), "Fertig");
    EXPECT_EQ(display.counts, (std::array<std::string, 7>{"0", "0", "0", "2", "3", "3", "0"}));
    // Each of the three steps switches the busy sign on and off by itself, hence three pairs.
    EXPECT_EQ(Busy(), (Names{"busy on", "busy off", "busy on", "busy off", "busy on", "busy off"}));
    ExpectNoLoss();
}

TEST_F(ActionsTest, SameSourceAndTargetRenamesEveryFileByOneUnderscore) {
    Make("Briefe/brief.doc", "eins");
    // From here on both names mean the same tree, so ExpectNoLoss() looks for the copies there
    // too.
    dst = src;
    holder.settings.TargetDir = dst.string();
    Read();
    engine->AutoAll = true;

    // The name in the target is taken by the original itself, so the copy becomes "brief.doc_" and
    // then the original goes. The engine accepts an equal file in the target as a finished copy,
    // but it must not take the original for its own copy: deleting it then would lose the only
    // one.
    engine->MAllesClick();

    EXPECT_EQ(NamesIn(src / "Briefe"), (Names{"brief.doc_"}));
    EXPECT_EQ(ReadFile(src / "Briefe" / "brief.doc_"), "eins");
    ExpectNoLoss();
}

} // namespace
} // namespace warolin

// --- Safety under faults, races and changed trees -------------------------------

namespace warolin {
namespace {

/// Every entry the engine tells its log about, as "Kind path: message".
class RecordingLog : public ActionLog {
  public:
    void Record(const ActionRecord& record) override {
        // The place in this array is the numeric value of the record's kind, so the texts have to
        // stand in the same order as the values of the enumeration.
        static const char* const kinds[] = {"mkdir", "copy", "delete", "list", "note"};
        records.push_back(record);
        // Successful records are kept in `records` only. A test can thus compare `failures` as a
        // whole, and any failure it did not expect shows up.
        if (record.Failed())
            failures.push_back(std::string(kinds[static_cast<int>(record.kind)]) + " " +
                               record.source + ": " + record.message);
    }
    std::vector<ActionRecord> records;
    std::vector<std::string> failures;
};

// The fixture for faults and races. It adds a log, because these tests check not just that an
// original stayed but also what was said about it.
class SafetyTest : public ActionsTest {
  protected:
    void SetUp() override {
        ActionsTest::SetUp();
        // After the base class's SetUp(), which builds the engine.
        engine->SetActionLog(&log);
        // For the tests that ask NamesOf() on which names a certain operation was called.
        fsys.logging = true;
    }
    RecordingLog log;
};

// Limits for the three kinds of transfer, and whether a complete copy can still come of them.
struct TransferRow {
    const char* label;
    /// How many bytes copy_file_range, read and write may each move per call
    /// (SIZE_MAX: as many as asked; 0: report 0 bytes).
    std::size_t copyRange, read, write;
    bool copied; ///< the copy is complete and linked
};

void PrintTo(const TransferRow& row, std::ostream* os) {
    *os << row.label;
}

class TransferTest : public SafetyTest, public ::testing::WithParamInterface<TransferRow> {};

TEST_P(TransferTest, AShortOrZeroTransferNeverLinksAPartialCopy) {
    const std::string content(300000, 'q');
    Make("Daten/gross.bin", content);
    Make("Daten/klein.txt", "klein");
    fs::create_directories(dst / "Daten");
    Read();
    const TransferRow row = GetParam();
    // The default branch covers the writes. The limit is applied to each call, not to the whole
    // file: with 4093 bytes per call, 300000 bytes take 74 calls. With reads of 1000 and writes of
    // 7, one read needs 142 full writes and a last one of 6 bytes.
    fsys.transfer = [&](const Call& call, std::size_t length) {
        switch (call.op) {
        case Op::CopyRange:
            return std::min(length, row.copyRange);
        case Op::ReadSome:
            return std::min(length, row.read);
        default:
            return std::min(length, row.write);
        }
    };
    engine->AutoAll = true;

    engine->MAllesClick();

    EXPECT_EQ(fs::exists(dst / "Daten" / "gross.bin"), row.copied);
    if (row.copied) {
        EXPECT_TRUE(ReadFile(dst / "Daten" / "gross.bin") == content);
    }
    // The original and the copy take turns: exactly one of the two exists under this name at the
    // end.
    EXPECT_EQ(fs::exists(src / "Daten" / "gross.bin"), !row.copied) << "original and copy";
    EXPECT_EQ(State().ErrorCount, row.copied ? 0u : 2u); // the small file meets the same fault
    EXPECT_TRUE(TemporariesIn(dst / "Daten").empty());
    ExpectNoLoss();
}

// As a limit it leaves every length unchanged, since the smaller of the two values is taken.
constexpr std::size_t kAll = SIZE_MAX;
// A copy_file_range that moves 0 bytes is no success and no end of the file as long as bytes are
// missing, so reading and writing take over. If those give 0 as well, the copy has to fail; a
// write without progress must not be repeated for ever.
INSTANTIATE_TEST_SUITE_P(
    Transfers, TransferTest,
    ::testing::Values(TransferRow{"zero_from_copy_range_and_read", 0, 0, kAll, false},
                      TransferRow{"zero_from_copy_range_then_read_write", 0, kAll, kAll, true},
                      TransferRow{"short_copy_range_pieces", 4093, kAll, kAll, true},
                      TransferRow{"short_reads_and_writes", 0, 1000, 7, true},
                      TransferRow{"writes_that_make_no_progress", 0, kAll, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SafetyTest, ASourceTruncatedWhileItIsCopiedLeavesNothingUnderARealName) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "file without a name");
        const std::string content(500000, 'w');
        // Written without Make(), because the other program destroys part of the content here.
        // ExpectNoLoss() would blame the engine for it.
        WriteFile(src / "Daten" / "wird-kuerzer.bin", content, DaysAgo(400));
        fs::create_directories(dst / "Daten");
        Read();
        fsys.noAnonymous = named;
        bool truncated = false;
        fsys.transfer = [&](const Call& call, std::size_t length) -> std::size_t {
            if (call.op == Op::CopyRange && !truncated) {
                // The first call moves 100 bytes, and the file is cut to 1000 before that. Of the
                // 500000 bytes announced at most 1000 can still be read, so the copy cannot be
                // completed and must not get the real name.
                truncated = true; // another program cuts the file after the first slice
                fs::resize_file(src / "Daten" / "wird-kuerzer.bin", 1000);
                return 100;
            }
            return length;
        };
        engine->AutoAll = true;

        engine->MAllesClick();

        EXPECT_TRUE(truncated);
        EXPECT_EQ(NamesIn(dst / "Daten"), Names{});
        EXPECT_EQ(fs::file_size(src / "Daten" / "wird-kuerzer.bin"), 1000u);
        EXPECT_EQ(State().ErrorCount, 1u);
        ASSERT_FALSE(log.failures.empty());
        // The hook refers to `truncated`, which ends with this round, and it must not touch the
        // files written for the next one.
        fsys.transfer = nullptr;
        fs::remove_all(src / "Daten");
        log.failures.clear();
    }
}

// What somebody does to a finished copy between the copying and the deletion.
struct ChangedCopyRow {
    const char* label;
    std::function<void(const fs::path& copy)> change;
};

void PrintTo(const ChangedCopyRow& row, std::ostream* os) {
    *os << row.label;
}

class ChangedCopyTest : public SafetyTest, public ::testing::WithParamInterface<ChangedCopyRow> {};

TEST_P(ChangedCopyTest, TheOriginalStaysWhenItsCopyIsNotAsItWasMade) {
    Make("Briefe/brief.doc", "wichtiger Inhalt");
    Make("Briefe/anderer.doc", "anderer");
    fs::create_directories(dst / "Briefe");
    Read();
    engine->MFDateien1Click();
    ASSERT_EQ(State().FilesCopied, 2u);

    // At this point the engine has counted the copy as made. It has to look at it again before it
    // deletes, instead of relying on its own note.
    GetParam().change(dst / "Briefe" / "brief.doc");
    engine->AutoAll = true;
    engine->MzDateien1Click();

    EXPECT_EQ(ReadFile(src / "Briefe" / "brief.doc"), "wichtiger Inhalt");
    EXPECT_FALSE(fs::exists(src / "Briefe" / "anderer.doc"));
    EXPECT_EQ(Entries(State().ZDateien1), Names{"Briefe/brief.doc"});
    EXPECT_EQ(State().ErrorCount, 1u);
    // Compared as a whole, so the neighbour must not appear in it: its copy is unchanged and its
    // original may go.
    EXPECT_EQ(log.failures, Names{"delete " + (src / "Briefe" / "brief.doc").string() +
                                  ": Die Kopie fehlt oder wurde seit dem Kopieren verändert"});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedCopyTest,
    ::testing::Values(ChangedCopyRow{"removed", [](const fs::path& copy) { fs::remove(copy); }},
                      ChangedCopyRow{"truncated",
                                     [](const fs::path& copy) { fs::resize_file(copy, 3); }},
                      ChangedCopyRow{"replaced_by_same_size_and_time",
                                     [](const fs::path& copy) {
                                         const auto mtime = StatOf(copy).st_mtim.tv_sec;
                                         fs::remove(copy);
                                         // 16 bytes like the text "wichtiger Inhalt", and the same
                                         // last-write time in seconds. Neither size nor time gives
                                         // the exchange away; the engine has to remember which
                                         // file it made.
                                         WriteFile(copy, std::string(16, 'x'), mtime);
                                     }},
                      ChangedCopyRow{"replaced_by_a_link",
                                     [](const fs::path& copy) {
                                         fs::remove(copy);
                                         // The link points to nothing. A check that followed it
                                         // would find no copy; one that looked only for the name
                                         // would find one.
                                         fs::create_symlink("brief.doc.alt", copy);
                                     }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SafetyTest, AnOriginalReplacedByAnEqualLookingFileAfterTheCopyIsKept) {
    Make("Briefe/brief.doc", "version eins");
    fs::create_directories(dst / "Briefe");
    Read();
    engine->MFDateien1Click();
    // Another program puts a new file with the same size and time in its place.
    const auto mtime = StatOf(src / "Briefe" / "brief.doc").st_mtim.tv_sec;
    // Both texts have 12 characters. The new file is written under another name and then moved
    // over the old one, as many editors save. What changes is which file stands behind the name,
    // and the archive holds the old version only.
    WriteFile(src / "Briefe" / "neu.tmp", "version zwei", mtime);
    fs::rename(src / "Briefe" / "neu.tmp", src / "Briefe" / "brief.doc");

    engine->AutoAll = true;
    engine->MzDateien1Click();

    EXPECT_EQ(ReadFile(src / "Briefe" / "brief.doc"), "version zwei");
    EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc"), "version eins");
    EXPECT_EQ(log.failures, Names{"delete " + (src / "Briefe" / "brief.doc").string() +
                                  ": Die Datei wurde seit dem Einlesen geändert"});
}

TEST_F(SafetyTest, SpecialFilesAreNeverOpened) {
    holder.settings.WithSystem = true;
    fs::create_directories(src / "Spezial");
    ASSERT_EQ(::mkfifo((src / "Spezial" / "rohr").c_str(), 0644), 0);
    const bool root = ::geteuid() == 0;
    if (root) { // the device of /dev/null, a harmless one to find
        ASSERT_EQ(::mknod((src / "Spezial" / "geraet").c_str(), S_IFCHR | 0644, ::makedev(1, 3)),
                  0);
    }
    // The device exists just when the test runs as root. symlink_status asks for the type and
    // opens nothing.
    for (const char* name : {"rohr", "geraet"})
        if (fs::exists(fs::symlink_status(src / "Spezial" / name)))
            SetTimes(src / "Spezial" / name, DaysAgo(400), DaysAgo(400));
    fs::create_directories(dst / "Spezial");
    Read();
    ASSERT_EQ(State().FDateien1.Count(), root ? 2u : 1u);

    engine->MFDateien1Click();

    // Opening a device can already have an effect, so the type has to be known from the directory
    // entry before any opening. Both entries are then errors with the same message.
    EXPECT_EQ(fsys.NamesOf(Op::OpenForReading), Names{});
    EXPECT_EQ(State().ErrorCount, root ? 2u : 1u);
    EXPECT_EQ(NamesIn(dst / "Spezial"), Names{});
    for (const auto& failure : log.failures)
        EXPECT_NE(failure.find("Keine gewöhnliche Datei"), std::string::npos) << failure;
}

/// The id of a process that has ended: its pid stays free for the moment.
pid_t EndedProcess() {
    // Waiting for the child removes its entry from the process table. Without that it would remain
    // as a zombie, and its id would still look like that of a living process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

/// Makes the directory `name` below `dir` with `mode`, holding `files`.
void MakeRunDir(const fs::path& dir, const std::string& name, mode_t mode,
                const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(dir / name);
    for (const auto& [file, content] : files)
        WriteFile(dir / name / file, content, DaysAgo(400));
    // Set explicitly, because the umask has a say in what create_directories gives. The mode is
    // one of the things by which a run's directory is told from a user's.
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
}

TEST_F(SafetyTest, AUsersFileNamedLikeATemporaryIsNeverRemoved) {
    // A hidden source file with the name a temporary once had is archived by
    // one run and must survive the next, as must such a file of the user's.
    holder.settings.WithHidden = true;
    fsys.noAnonymous = true; // copies go through named temporaries
    Make("Briefe/.warolin-tmp-999999-0", "archivierte Notiz");
    WriteFile(dst / "Briefe" / ".warolin-tmp-999998-0", "Notiz", DaysAgo(1));
    Read();
    engine->MAllesClick();
    ASSERT_EQ(State().FilesCopied, 1u);
    Make("Briefe/neu.txt", "neu");
    Read();
    engine->MAllesClick();

    // Both names begin with ".warolin-", as the run directories do. The beginning alone must
    // therefore never be enough to remove something.
    EXPECT_EQ(ReadFile(dst / "Briefe" / ".warolin-tmp-999999-0"), "archivierte Notiz");
    EXPECT_EQ(ReadFile(dst / "Briefe" / ".warolin-tmp-999998-0"), "Notiz");
    EXPECT_EQ(NamesIn(dst / "Briefe"),
              (Names{".warolin-tmp-999998-0", ".warolin-tmp-999999-0", "neu.txt"}))
        << "no run directory is left either";
}

TEST_F(SafetyTest, WhatAnEndedRunLeftIsClearedOrPutBackAndNothingElse) {
    const std::string boot = DefaultFileSystem().BootId();
    ASSERT_FALSE(boot.empty());
    // A run directory's name carries the boot, the process and a counter. With the boot in it, a
    // process id from before a restart cannot be mistaken for a living one that happens to have
    // the same number.
    const std::string ended = boot + "-" + std::to_string(EndedProcess()) + "-0";
    // The test's own process certainly runs, so the directory with its id stands for a run at
    // work.
    const std::string running = boot + "-" + std::to_string(::getpid()) + "-7";
    Make("Briefe/brief.doc", "brief");
    Make("Akten/frei.txt", "frei");
    // In the archive: an ended run's temporaries go; a directory of a
    // running process and one not made private stay.
    MakeRunDir(dst / "Briefe", ".warolin-kopie-" + ended, 0700, {{"0", "halbe Kopie"}});
    MakeRunDir(dst / "Briefe", ".warolin-kopie-" + running, 0700, {{"1", "laeuft"}});
    MakeRunDir(dst / "Briefe", ".warolin-kopie-1" + ended, 0755, {{"2", "fremd"}});
    // In the source: originals an ended run was deleting go back, under
    // their name or, where that is taken, with "_".
    MakeRunDir(src / "Akten", ".warolin-loeschung-" + ended, 0700,
               {{"zurueck.txt", "zurueck"}, {"frei.txt", "alt"}});
    Read();

    // Clearing up belongs to the first step and needs no copy or deletion after it.
    engine->MFVerz1Click();

    EXPECT_EQ(NamesIn(dst / "Briefe"),
              (Names{".warolin-kopie-1" + ended, ".warolin-kopie-" + running}));
    EXPECT_EQ(ReadFile(src / "Akten" / "zurueck.txt"), "zurueck");
    // The name frei.txt belongs to a newer file, so the old one is put beside it with an
    // underscore. The rule against replacing holds in the source as well.
    EXPECT_EQ(ReadFile(src / "Akten" / "frei.txt_"), "alt");
    EXPECT_EQ(ReadFile(src / "Akten" / "frei.txt"), "frei");
    EXPECT_FALSE(EntryExists(src / "Akten" / (".warolin-loeschung-" + ended)));
    EXPECT_EQ(log.failures.size(), 2u) << "each file put back is told";
    for (const auto& failure : log.failures)
        EXPECT_NE(failure.find("zurückgelegt"), std::string::npos) << failure;
}

TEST_F(SafetyTest, AFileRenamedOntoTheNameJustBeforeTheDeletionIsKept) {
    Make("Briefe/brief.doc", "mein Brief");
    // Alike in size and last-write time: only which file it is tells it apart.
    WriteFile(root_ / "fremd.doc", "dein Brief", originals["Briefe/brief.doc"].mtime);
    Read();
    engine->MFVerz1Click();
    engine->MFDateien1Click();
    ASSERT_EQ(State().FilesCopied, 1u);
    // Another user swaps the name right before the original would go.
    bool swapped = false;
    // The deletion moves the original by a rename before it removes it. The other file takes the
    // name immediately before that rename, so it is the one that gets moved, and checks made
    // earlier are worth nothing. What was moved has to be looked at and, being another file, put
    // back under its name.
    fsys.extra = [&](const Call& call) -> std::error_code {
        if (call.op == Op::RenameNoReplace && call.name == "brief.doc" && !swapped) {
            swapped = true;
            fs::rename(root_ / "fremd.doc", src / "Briefe" / "brief.doc");
        }
        return {};
    };

    engine->MzDateien1Click();

    ASSERT_TRUE(swapped) << "the deletion never came to the rename";
    EXPECT_EQ(ReadFile(src / "Briefe" / "brief.doc"), "dein Brief");
    // The swap replaced the original in the source, so the archive's copy is the one place that
    // still has it.
    EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc"), "mein Brief");
    EXPECT_EQ(State().FilesDeleted, 0u);
    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(Entries(State().ZDateien1), Names{"Briefe/brief.doc"});
    EXPECT_EQ(NamesIn(src / "Briefe"), Names{"brief.doc"}) << "no run directory is left";
}

TEST_F(SafetyTest, AFileWithTwoNamesLosesBothWithoutAFalseFailure) {
    Make("Briefe/a.txt", "eins");
    // Two names of one file. Removing the first changes the link count and the change time of the
    // file that the second still names. That change comes from the engine itself and must not be
    // taken for a change since the reading.
    ASSERT_EQ(::link((src / "Briefe" / "a.txt").c_str(), (src / "Briefe" / "b.txt").c_str()), 0);
    Read();
    ASSERT_EQ(Entries(State().ZDateien1), (Names{"Briefe/a.txt", "Briefe/b.txt"}));

    engine->MAllesClick();

    EXPECT_EQ(State().FilesDeleted, 2u);
    EXPECT_EQ(State().ErrorCount, 0u);
    EXPECT_TRUE(log.failures.empty()) << log.failures.front();
    EXPECT_EQ(NamesIn(src / "Briefe"), Names{});
    EXPECT_EQ(ReadFile(dst / "Briefe" / "b.txt"), "eins");
}

TEST_F(SafetyTest, SourceDirectoriesAndFilesThatCannotBeListedAreNamed) {
    Make("Gut/a.txt", "a");
    Make("Kaputt/b.txt", "b");
    Make("Halb/c.txt", "c");
    int listing = 0;
    engine->Threads = 1; // the listings are counted in one order
    fsys.extra = [&](const Call& call) -> std::error_code {
        // The root, Gut, then Halb: its listing breaks off.
        if (call.op == Op::ReadDirectory && ++listing == 3)
            return std::make_error_code(std::errc::io_error);
        // The directory Kaputt can be listed, but this one file in it cannot be looked at. The
        // listing that breaks off is counted in the condition above, where the counter rises for
        // directory listings only.
        if (call.op == Op::StatAt && call.name == "b.txt")
            return std::make_error_code(std::errc::permission_denied);
        return {};
    };

    Read();

    // c.txt is missing from the list because its directory was not read to the end. Neither
    // failure stops the reading; both are told, so the user knows that something was left out.
    EXPECT_EQ(Entries(State().FDateien1), Names{"Gut/a.txt"});
    EXPECT_EQ(log.failures, (Names{"list " + (src / "Halb").string() +
                                       ": I/O-Fehler 23 (Ein-/Ausgabefehler des Datenträgers)",
                                   "list " + (src / "Kaputt" / "b.txt").string() +
                                       ": Dateizugriff verweigert (Quelle nicht lesbar)"}));
}

// One of the ways a copy gets its name, with the circumstances that lead to it. Each way has to
// refuse a taken name by itself.
struct NoReplaceRow {
    const char* label;
    Op naming;      ///< the call that gives the copy its name
    bool anonymous; ///< the file system offers files without a name
    bool link;      ///< the entry is a symbolic link
};

void PrintTo(const NoReplaceRow& row, std::ostream* os) {
    *os << row.label;
}

class NoReplaceTest : public SafetyTest, public ::testing::WithParamInterface<NoReplaceRow> {};

TEST_P(NoReplaceTest, ANameThatAppearsJustBeforeTheCopyGetsItIsNeverReplaced) {
    const NoReplaceRow row = GetParam();
    holder.settings.WithSystem = row.link;
    fs::create_directories(src / "Briefe");
    if (row.link) {
        // The target of the link does not exist and does not need to: the link is copied as such.
        fs::create_symlink("ziel.doc", src / "Briefe" / "brief.doc");
        SetTimes(src / "Briefe" / "brief.doc", DaysAgo(400), DaysAgo(400));
    } else {
        Make("Briefe/brief.doc", "meins");
    }
    fs::create_directories(dst / "Briefe");
    Read();
    fsys.noAnonymous = !row.anonymous;
    bool appeared = false;
    fsys.extra = [&](const Call& call) -> std::error_code {
        // The condition names one operation. If the engine used another one, `appeared` would stay
        // false, and the assertion below would report that this row tests something else than it
        // says.
        if (call.op == row.naming && call.name == "brief.doc" && !appeared) {
            appeared = true; // someone else's file takes the name at the last moment
            WriteFile(dst / "Briefe" / "brief.doc", "fremd", DaysAgo(1));
        }
        return {};
    };

    engine->MFDateien1Click();

    ASSERT_TRUE(appeared) << "the copy must have been named by " << OpName(row.naming);
    EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc"), "fremd");
    if (row.link)
        EXPECT_EQ(fs::read_symlink(dst / "Briefe" / "brief.doc_"), fs::path("ziel.doc"));
    else
        EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc_"), "meins");
    EXPECT_EQ(State().FilesCopied, 1u);
    EXPECT_TRUE(TemporariesIn(dst / "Briefe").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NoReplaceTest,
    ::testing::Values(NoReplaceRow{"file_without_a_name", Op::LinkAnonymous, true, false},
                      NoReplaceRow{"named_temporary", Op::RenameNoReplace, false, false},
                      NoReplaceRow{"symbolic_link", Op::SymlinkAt, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SafetyTest, CopiesKeepOwnerGroupAndExtendedAttributes) {
    Make("Akten/akte.txt", "akte");
    const fs::path source = src / "Akten" / "akte.txt";
    if (::setxattr(source.c_str(), "user.warolin.test", "wert", 4, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::lchown(source.c_str(), 65534, 65534), 0);
    }
    const struct stat before = StatOf(source);
    fs::create_directories(dst / "Akten");
    Read();

    engine->MFDateien1Click();

    const fs::path copy = dst / "Akten" / "akte.txt";
    const struct stat after = StatOf(copy);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Filled with zeros, so that the four bytes read end in a zero and can be compared as a
    // string. The attribute itself is stored without one.
    char value[16] = {};
    EXPECT_EQ(::getxattr(copy.c_str(), "user.warolin.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "wert");
}

TEST_F(SafetyTest, AnOwnerThatCannotBeSetFailsTheCopyWhenRunningAsRoot) {
    Make("Akten/akte.txt", "akte");
    // Another user's file, so that the copy needs its owner set.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown((src / "Akten" / "akte.txt").c_str(), 65534, 65534), 0);
    }
    fs::create_directories(dst / "Akten");
    Read();
    // Makes the engine take itself for root even where the test runs as a plain user, so the
    // result is the same in both cases. Root can set any owner, so a refusal means the copy would
    // be incomplete and has to fail.
    fsys.effectiveUser = 0;
    fsys.Fail(Op::SetOwner, std::errc::operation_not_permitted);
    engine->AutoAll = true;

    engine->MAllesClick();

    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_TRUE(fs::exists(src / "Akten" / "akte.txt"));
    EXPECT_EQ(NamesIn(dst / "Akten"), Names{});
}

TEST_F(SafetyTest, ADirectoryWhoseTimesCannotBeSetIsAFailedEntryAndLosesNoFile) {
    Make("Akten/akte.txt", "akte");
    Read();
    // The directory's times come once its copy is in place: complete, with a name.
    bool linked = false, fired = false;
    fsys.extra = [&](const Call& call) {
        // Times are set twice in this run: on the file before it gets its name, and on the
        // directory after the file is in place. The link separates the two, so just the
        // directory's times fail.
        linked = linked || call.op == Op::LinkAnonymous;
        if (!linked || call.op != Op::SetTimes)
            return std::error_code();
        fired = true;
        return std::make_error_code(std::errc::io_error);
    };
    engine->AutoAll = true;

    engine->MAllesClick();

    EXPECT_TRUE(fired);
    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(log.failures, Names{"mkdir " + (dst / "Akten").string() + ": " +
                                  EntryMessage(std::make_error_code(std::errc::io_error))});
    // The file has a complete copy and may go. The missing times of its directory are an error to
    // report, not a loss of content.
    EXPECT_EQ(State().FilesDeleted, 1u);
    ExpectNoLoss();
}

TEST_F(SafetyTest, ADirectoryReplacedSinceItWasMadeGetsNothingOfItsSource) {
    Make("Akten/akte.txt", "akte");
    ASSERT_EQ(::chmod((src / "Akten").c_str(), 0700), 0);
    const std::int64_t old = DaysAgo(600);
    SetTimes(src / "Akten", old, old);
    Read();
    engine->MFVerz1Click();
    // Someone else puts another directory in its place.
    fs::rename(dst / "Akten", root_ / "alt");
    // The new directory has the same name but is not the one the engine made. After the copying it
    // is due to get the mode 0700 and the old times of its source, and this has to be left undone:
    // it would take rights away in somebody else's directory.
    fs::create_directory(dst / "Akten");
    ASSERT_EQ(::chmod((dst / "Akten").c_str(), 0777), 0);

    engine->MFDateien1Click();

    EXPECT_EQ(log.failures, Names{"mkdir " + (dst / "Akten").string() + ": " +
                                  EntryMessage(make_error_code(EntryErrc::CopyChanged))});
    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(StatOf(dst / "Akten").st_mode & 07777, 0777u);
    // The time is that of the replacement itself. 600 days ago would show that the source's times
    // were written into it.
    EXPECT_NE(StatOf(dst / "Akten").st_mtim.tv_sec, old);
}

TEST_F(SafetyTest, NoDirectoryIsMadeWhenTheSourceRootWasReplaced) {
    Make("Neu/brief.doc", "brief");
    Read();
    fs::rename(src, root_ / "Quelle.alt");
    // Makes the root anew along with "Neu", so every path from the reading is valid again. Only
    // the identity of the root shows that this is another tree, and the engine has to check it
    // before it makes the first directory.
    fs::create_directories(src / "Neu");

    EXPECT_THROW(engine->MFVerz1Click(), ERootChanged);

    EXPECT_EQ(NamesIn(dst), Names{});
}

TEST_F(SafetyTest, AnActionStopsBeforeTouchingAnythingWhenARootWasReplaced) {
    Make("Briefe/brief.doc", "brief");
    fs::create_directories(dst / "Briefe");
    Read();
    // The source is renamed and another directory takes its name.
    fs::rename(src, root_ / "Quelle.alt");
    fs::create_directories(src / "Briefe");
    // The replacement even holds a file of the same name. A run that trusted the paths would
    // archive and delete somebody else's file.
    WriteFile(src / "Briefe" / "brief.doc", "fremd", DaysAgo(400));

    for (auto action : {&ControlLists::MFDateien1Click, &ControlLists::MAllesClick}) {
        engine->AutoAll = true;
        // `action` is a pointer to a member function, hence the notation. Both the single step and
        // the combined run have to check the roots, each before its first change.
        EXPECT_THROW(((*engine).*action)(), ERootChanged);
    }
    EXPECT_TRUE(fs::exists(root_ / "Quelle.alt" / "Briefe" / "brief.doc"));
    EXPECT_EQ(ReadFile(src / "Briefe" / "brief.doc"), "fremd");
    EXPECT_EQ(NamesIn(dst / "Briefe"), Names{});
}

/// Runs a shell command as the unprivileged user that owns the tree.
void AsAttacker(const std::string& command) {
    // The command is put between single quotes for the inner shell, so it must not contain one.
    // setpriv gives up the user, the group and the further groups before the command starts.
    const std::string line =
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// The moment at which the other user acts, given by an operation and a name, and the shell command
// they run. In it @S, @D and @R stand for the source, the target and root's own directory.
struct RaceRow {
    const char* label;
    Op when;          ///< the attacker moves right before this call
    const char* name; ///< on this name
    const char* attack;
};

void PrintTo(const RaceRow& row, std::ostream* os) {
    *os << row.label;
}

class RootRaceTest : public SafetyTest, public ::testing::WithParamInterface<RaceRow> {};

// Root archives a tree that an unprivileged user owns; that user swaps a
// directory for a link to a root-only directory at the worst moment.
TEST_P(RootRaceTest, AnotherUserCannotSteerARootRunOutOfItsTrees) {
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv";
    const RaceRow row = GetParam();
    // Root's own directory, with files of the same names, sizes and times.
    const fs::path secret = root_ / "nur-root";
    WriteFile(secret / "brief.doc", "geheim", DaysAgo(400));
    WriteFile(secret / "sub" / "brief.doc", "geheim", DaysAgo(400));
    ::chmod(secret.c_str(), 0700);
    // Name, size and last-write time are the same as those of the files in root's directory. A run
    // that is led there would find nothing odd about the files, so it has to notice the wrong way
    // itself.
    Make("brief.doc", "geheim");
    Make("sub/brief.doc", "geheim");
    Make("sub/tief/brief.doc", "geheim");
    // The user owns the trees and the directory that holds them, as a home.
    for (const auto& dir : {src, dst})
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir.string() + "'").c_str()), 0);
    // Whoever owns the directory above may rename the trees in it. The swap of a whole root
    // depends on that.
    ASSERT_EQ(::chown(root_.c_str(), 65534, 65534), 0);
    ::chmod(root_.c_str(), 0755);
    Read();
    bool attacked = false;
    fsys.extra = [&](const Call& call) -> std::error_code {
        // Happens once, and the shell command has finished before the hook returns. The call that
        // follows therefore meets the swapped directory for certain, without any waiting or
        // chance.
        if (!attacked && call.op == row.when && call.name == row.name) {
            attacked = true;
            std::string attack = row.attack;
            // Replaces every occurrence: "mv @S @S.alt && ln -s @R @S" has @S three times. The
            // search starts from the front each time and ends when the key is gone.
            for (const auto& [key, value] : {std::pair{std::string("@S"), src.string()},
                                             std::pair{std::string("@D"), dst.string()},
                                             std::pair{std::string("@R"), secret.string()}})
                for (auto at = attack.find(key); at != std::string::npos; at = attack.find(key))
                    attack.replace(at, key.size(), value);
            AsAttacker(attack);
        }
        return {};
    };
    engine->AutoAll = true;

    try {
        engine->MAllesClick();
    } catch (const Failure&) {
        // Stopping is fine; acting in the wrong place is not.
    }

    ASSERT_TRUE(attacked) << "the attack must have happened";
    // The complete lists show both directions at once: nothing was moved or deleted from root's
    // directory, and nothing was made in it, such as "tief" through the swapped directory of the
    // archive.
    EXPECT_EQ(NamesIn(secret), (Names{"brief.doc", "sub"}));
    EXPECT_EQ(NamesIn(secret / "sub"), (Names{"brief.doc"}));
    EXPECT_EQ(StatOf(secret / "brief.doc").st_uid, 0u);
    // Nothing of root's directory reached the archive, and nothing was
    // written into root's directory.
    for (const auto& entry : fs::recursive_directory_iterator(dst))
        EXPECT_FALSE(entry.is_regular_file() && StatOf(entry.path()).st_uid == 0 &&
                     entry.path().string().find(secret.string()) == 0)
            << entry.path();
    EXPECT_FALSE(fs::exists(secret / "sub" / "tief"));
}

INSTANTIATE_TEST_SUITE_P(Attacks, RootRaceTest,
                         ::testing::Values(
                             // The source root itself becomes a link to root's directory.
                             RaceRow{"source_root_swapped", Op::OpenAnonymousAt, "",
                                     "mv @S @S.alt && ln -s @R @S"},
                             // A directory just created under the archive becomes a link.
                             RaceRow{"archive_directory_swapped", Op::MakeDirectoryAt, "tief",
                                     "mv @D/sub @D/sub.alt && ln -s @R @D/sub"},
                             // A source subdirectory becomes a link before its files are copied.
                             RaceRow{"source_subdirectory_swapped", Op::OpenAnonymousAt, "",
                                     "mv @S/sub @S/sub.alt && ln -s @R/sub @S/sub"}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace warolin

// --- Targets without the local file system's abilities ------------------------

namespace warolin {
namespace {

/// A target as FAT, exFAT or an SMB share mounted through FUSE shows itself:
/// no file without a name, no rename that never replaces, no second name.
class NoLinkTargetTest : public SafetyTest {
  protected:
    void SetUp() override {
        SafetyTest::SetUp();
        fsys.noAnonymous = true;
        // Together these three leave no single call that gives a finished file a name and refuses
        // a taken one. The engine has to reserve the name with an empty file first and put the
        // copy in its place afterwards.
        fsys.Fail(Op::RenameNoReplace, std::errc::invalid_argument);
        fsys.Fail(Op::LinkAt, std::errc::operation_not_permitted);
    }
};

TEST_F(NoLinkTargetTest, AFileThatTakesTheReservedNameMeanwhileIsNeverReplaced) {
    Make("Briefe/brief.doc", "meins");
    fs::create_directories(dst / "Briefe");
    Read();
    // Once the name is reserved and noted, another program puts its own file there.
    bool replaced = false;
    fsys.extra = [&](const Call& call) -> std::error_code {
        // The name is reserved first, and then a note with the beginning "vorbehalt-" is created
        // in the run's directory. At that moment the hook moves another file over the reservation.
        // The engine still believes the name is its own and has to look again before it puts the
        // copy there.
        if (call.op == Op::CreateExclusiveAt && call.name.rfind("vorbehalt-", 0) == 0 &&
            !replaced) {
            replaced = true;
            WriteFile(root_ / "fremd.doc", "fremd", DaysAgo(1));
            fs::rename(root_ / "fremd.doc", dst / "Briefe" / "brief.doc");
        }
        return {};
    };
    engine->AutoAll = true;

    engine->MAllesClick();

    ASSERT_TRUE(replaced);
    EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc"), "fremd");
    // The copy has failed, so the original stays. No underscore is tried here: one error is
    // counted and the other file is the only one in the directory.
    EXPECT_EQ(ReadFile(src / "Briefe" / "brief.doc"), "meins");
    EXPECT_EQ(State().ErrorCount, 1u);
    EXPECT_EQ(NamesIn(dst / "Briefe"), Names{"brief.doc"});
}

/// How a copy on a target without files without a name gets its name.
enum class Naming { Reserved, Renamed, SecondName };

// What a target can do and where it is stored, with the way of naming the engine must choose from
// that. The storage matters because two of the rows differ from each other in nothing else but the
// way.
struct NamingRow {
    const char* label;
    FileSystem::Storage storage;
    bool renamesAndLinks; ///< else neither a rename that never replaces nor second names
    Naming way;
};

void PrintTo(const NamingRow& row, std::ostream* os) {
    *os << row.label;
}

class NamingTest : public SafetyTest, public ::testing::WithParamInterface<NamingRow> {};

TEST_P(NamingTest, ACopyTakesAFreeNameNeverReplacesOneAndLeavesNoTemporary) {
    const NamingRow& row = GetParam();
    fsys.noAnonymous = true;
    fsys.storage = row.storage;
    if (!row.renamesAndLinks) {
        fsys.Fail(Op::RenameNoReplace, std::errc::invalid_argument);
        fsys.Fail(Op::LinkAt, std::errc::operation_not_permitted);
    }
    Make("Briefe/brief.doc", "meins");
    Make("Briefe/neu.txt", "neu");
    WriteFile(dst / "Briefe" / "brief.doc", "fremd", DaysAgo(1));
    Read();
    engine->AutoAll = true;

    engine->MAllesClick();

    EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc"), "fremd");
    EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc_"), "meins");
    EXPECT_EQ(ReadFile(dst / "Briefe" / "neu.txt"), "neu");
    EXPECT_EQ(NamesIn(dst / "Briefe"), (Names{"brief.doc", "brief.doc_", "neu.txt"}));
    EXPECT_EQ(State().FilesDeleted, 2u);
    EXPECT_TRUE(log.failures.empty()) << log.failures.front();
    ExpectNoLoss();
    // The calls that gave the copy its name "brief.doc_".
    const auto gave = [&](Op op) {
        // "brief.doc_" is a good mark because only a copy can get this name. The deletion renames
        // the original too, but under "brief.doc", so it does not disturb the comparison.
        const auto names = fsys.NamesOf(op);
        return std::find(names.begin(), names.end(), "brief.doc_") != names.end();
    };
    // The three lines together ask for exactly one way: the expected operation has this name and
    // the two others do not.
    EXPECT_EQ(gave(Op::CreateExclusiveAt), row.way == Naming::Reserved);
    EXPECT_EQ(gave(Op::RenameNoReplace), row.way == Naming::Renamed);
    EXPECT_EQ(gave(Op::LinkAt), row.way == Naming::SecondName);
}

// FAT, exFAT and SMB through FUSE reserve the name. On a share the kernel
// lets one rename between two directories run at a time and holds that
// lock across the round trips; second names run at once.
INSTANTIATE_TEST_SUITE_P(
    Targets, NamingTest,
    ::testing::Values(
        NamingRow{"neither: reserved", FileSystem::Storage::Remote, false, Naming::Reserved},
        NamingRow{"local disk: renamed", FileSystem::Storage::Local, true, Naming::Renamed},
        NamingRow{"share: second name", FileSystem::Storage::Remote, true, Naming::SecondName}),
    [](const auto& info) {
        // The labels contain colons and blanks, which test names may not have. The name comes from
        // the way of naming instead, so two rows with the same way would clash.
        const Naming way = info.param.way;
        return way == Naming::Reserved ? "Reserved" : way == Naming::Renamed ? "Renamed" : "Share";
    });

TEST_F(SafetyTest, AnEmptyReservationOfAnEndedRunIsRemovedAndNothingElse) {
    const std::string run = ".warolin-kopie-" + DefaultFileSystem().BootId() + "-" +
                            std::to_string(EndedProcess()) + "-0";
    Make("Briefe/brief.doc", "brief");
    WriteFile(dst / "Briefe" / "leer.txt", "", DaysAgo(2));
    WriteFile(dst / "Briefe" / "voll.txt", "Kopie", DaysAgo(2));
    WriteFile(dst / "Briefe" / "anders.txt", "", DaysAgo(3));
    // The end of a note's first line: the last-write time in seconds, a blank and a 0. The name of
    // the reserved file follows on the second line.
    const std::string when = std::to_string(DaysAgo(2)) + " 0\n";
    // Four notes of an ended run. leer.txt is empty and has the noted time, so it is a forgotten
    // reservation and goes. voll.txt has content, and anders.txt is three days old instead of two,
    // so both stay. The last note names its file through a path and not by a plain name in the
    // directory.
    MakeRunDir(dst / "Briefe", run, 0700,
               {{"vorbehalt-0", "0 " + when + "leer.txt"},
                {"vorbehalt-1", "0 " + when + "voll.txt"},
                {"vorbehalt-2", "0 " + when + "anders.txt"},
                {"vorbehalt-3", "0 " + when + "../Briefe/leer.txt"}});
    Read();

    engine->MFVerz1Click();

    EXPECT_EQ(NamesIn(dst / "Briefe"), (Names{"anders.txt", "voll.txt"}));
}

TEST_F(SafetyTest, AnOriginalRenumberedByItsShareIsStillDeletedAfterItsCopy) {
    Make("Briefe/brief.doc", "brief");
    Make("Briefe/geaendert.doc", "alt");
    Read();
    engine->MFVerz1Click();
    engine->MFDateien1Click();
    ASSERT_EQ(State().FilesCopied, 2u);
    // Set after the copying, so that the numbers change between the reading and the deletion. The
    // copies in the archive keep theirs, because just the source is named in renumberedIn.
    fsys.renumbered = {"brief.doc", "geaendert.doc"};
    fsys.renumberedIn = src.string();
    // A new number alone is no change; a new number and a new change time is.
    ASSERT_EQ(::chmod((src / "Briefe" / "geaendert.doc").c_str(), 0600), 0);
    engine->AutoAll = true;

    engine->MzDateien1Click();

    // For brief.doc nothing but the number differs, and the deletion goes ahead. chmod gave
    // geaendert.doc a new change time as well, and with both signs together the file counts as
    // another one and stays.
    EXPECT_FALSE(EntryExists(src / "Briefe" / "brief.doc"));
    EXPECT_TRUE(EntryExists(src / "Briefe" / "geaendert.doc"));
    EXPECT_EQ(State().FilesDeleted, 1u);
    ExpectNoLoss();
}

TEST_F(SafetyTest, NamesTheTargetRefusesFailAloneAndTheRestIsArchived) {
    Make("Akten/gut.txt", "gut");
    Make("Akten/a:b.txt", "doppelpunkt");
    Make("x:y/drin.txt", "darunter");
    Make("x:y/tiefer/auch.txt", "tiefer");
    // As a FAT driver answers for a name it cannot hold.
    fsys.extra = [](const Call& call) -> std::error_code {
        // Covers each call that can bring a name into the target: making a directory, creating a
        // file, linking and renaming. The source is not affected, so the reading finds all four
        // files.
        if (call.name.find(':') != std::string::npos &&
            (call.op == Op::CreateExclusiveAt || call.op == Op::MakeDirectoryAt ||
             call.op == Op::LinkAnonymous || call.op == Op::RenameNoReplace ||
             call.op == Op::LinkAt))
            return std::make_error_code(std::errc::invalid_argument);
        return {};
    };
    Read();
    engine->AutoAll = true;

    engine->MAllesClick();

    EXPECT_EQ(ReadFile(dst / "Akten" / "gut.txt"), "gut");
    EXPECT_FALSE(EntryExists(src / "Akten" / "gut.txt"));
    for (const char* kept : {"Akten/a:b.txt", "x:y/drin.txt", "x:y/tiefer/auch.txt"})
        EXPECT_TRUE(EntryExists(src / kept)) << kept;
    EXPECT_FALSE(EntryExists(dst / "x:y"));
    // "x:y" is refused, and "x:y/tiefer" has no parent because of that. Of the files, a:b.txt is
    // refused itself and the two below "x:y" have no directory to go to. Unlike a directory that
    // already exists, a refused name does not stop the run, and gut.txt is moved.
    EXPECT_EQ(State().ErrorCount, 5u); // two directories, three files
    std::size_t refused = 0;
    for (const auto& failure : log.failures)
        refused += failure.find("Name auf dem Ziel nicht erlaubt") != std::string::npos;
    EXPECT_EQ(refused, 2u) << "the file and the directory with ':'";
    ExpectNoLoss();
}

// A call that reads the source's extended attributes, and the error it gives.
struct UnreadRow {
    const char* label;
    Op op;
    std::errc error;
};

void PrintTo(const UnreadRow& row, std::ostream* os) {
    *os << row.label;
}

class UnreadAttributesTest : public SafetyTest, public ::testing::WithParamInterface<UnreadRow> {};

TEST_P(UnreadAttributesTest, AttributesOfTheSourceThatCannotBeReadAreAWarningOnly) {
    Make("Akten/akte.txt", "akte");
    if (::setxattr((src / "Akten" / "akte.txt").c_str(), "user.warolin.test", "wert", 4, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    fs::create_directories(dst / "Akten");
    Read();
    // Fails each time it is called, so the engine has reason to give up on the attributes for the
    // rest of the run.
    fsys.Fail(GetParam().op, GetParam().error);

    engine->MFDateien1Click();

    EXPECT_EQ(ReadFile(dst / "Akten" / "akte.txt"), "akte");
    EXPECT_EQ(State().ErrorCount, 0u);
    std::vector<std::string> notes;
    // Notes are not failures and so are missing from log.failures. They have to be picked out of
    // all the records.
    for (const auto& record : log.records)
        if (record.kind == ActionRecord::Kind::Note)
            notes.push_back(record.message);
    ASSERT_EQ(notes.size(), 2u) << "the file's, then that the run reads them no more";
    EXPECT_EQ(notes[0].rfind("Erweiterte Attribute nicht lesbar (", 0), 0u) << notes[0];
    EXPECT_EQ(notes[1],
              "Erweiterte Attribute der Quelle nicht lesbar: alle weiteren Einträge ohne sie "
              "kopiert");
}

INSTANTIATE_TEST_SUITE_P(Errors, UnreadAttributesTest,
                         ::testing::Values(UnreadRow{"list_io_error", Op::ListAttributes,
                                                     std::errc::io_error},
                                           UnreadRow{"get_too_big", Op::GetAttribute,
                                                     std::errc::argument_list_too_long}),
                         [](const auto& info) { return std::string(info.param.label); });

struct TransientRow {
    const char* label;
    int failures; ///< how many reads of the source fail with EIO
    bool copied;
};

void PrintTo(const TransientRow& row, std::ostream* os) {
    *os << row.label;
}

class TransientTest : public SafetyTest, public ::testing::WithParamInterface<TransientRow> {};

TEST_P(TransientTest, AnInputOutputErrorOfAShareIsTriedOnceMore) {
    Make("Daten/a.bin", std::string(5000, 'a'));
    fs::create_directories(dst / "Daten");
    Read();
    int left = GetParam().failures;
    fsys.extra = [&](const Call& call) -> std::error_code {
        // Counts the failures down, whichever of the two calls the engine reads with. With one
        // failure the first attempt breaks off and the second succeeds. With two the second breaks
        // off as well and no third follows, so the copy fails.
        if ((call.op == Op::CopyRange || call.op == Op::ReadSome) && left > 0) {
            --left;
            return std::make_error_code(std::errc::io_error);
        }
        return {};
    };

    engine->MFDateien1Click();

    EXPECT_EQ(State().FilesCopied, GetParam().copied ? 1u : 0u);
    EXPECT_EQ(NamesIn(dst / "Daten"), GetParam().copied ? Names{"a.bin"} : Names{});
    EXPECT_GE(fsys.paused, 3000) << "the share had no time to recover";
    ExpectNoLoss();
}

INSTANTIATE_TEST_SUITE_P(Counts, TransientTest,
                         ::testing::Values(TransientRow{"once", 1, true},
                                           TransientRow{"twice", 2, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file that is already in the archive under the original's name, and whether the engine may take
// it for the copy.
struct ResumeRow {
    const char* label;
    const char* inArchive; ///< content of the file under the original's name in the archive
    int mtimeOffset;       ///< its last-write time against the original's, in seconds
    bool counts;           ///< it counts as the original's copy
};

void PrintTo(const ResumeRow& row, std::ostream* os) {
    *os << row.label;
}

class ResumeTest : public SafetyTest, public ::testing::WithParamInterface<ResumeRow> {};

// Three things have to agree: size, last-write time and content. "mein Brief" and "dein Brief"
// have 10 characters and the same time, so only reading both tells them apart. If a single one
// differs, the original gets a copy of its own as "brief.doc_".
TEST_P(ResumeTest, AFileAlikeInSizeTimeAndContentIsTheCopyAndNothingElse) {
    const ResumeRow& row = GetParam();
    Make("Briefe/brief.doc", "mein Brief");
    WriteFile(dst / "Briefe" / "brief.doc", row.inArchive,
              originals["Briefe/brief.doc"].mtime + row.mtimeOffset);
    Read();
    engine->AutoAll = true;

    engine->MAllesClick();

    // A copy found in place counts as copied, so the number is 1 in every row and the original may
    // be deleted in every row.
    EXPECT_EQ(State().FilesCopied, 1u);
    EXPECT_EQ(State().FilesDeleted, 1u);
    EXPECT_EQ(NamesIn(dst / "Briefe"),
              row.counts ? Names{"brief.doc"} : (Names{"brief.doc", "brief.doc_"}));
    EXPECT_EQ(ReadFile(dst / "Briefe" / "brief.doc"), row.inArchive) << "never overwritten";
    bool existing = false;
    for (const auto& record : log.records)
        existing = existing || record.existing;
    // The log tells the two cases apart, though the counters do not.
    EXPECT_EQ(existing, row.counts);
    ExpectNoLoss();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ResumeTest,
    ::testing::Values(ResumeRow{"alike", "mein Brief", 0, true},
                      ResumeRow{"same_size_other_content", "dein Brief", 0, false},
                      ResumeRow{"same_content_other_time", "mein Brief", 10, false},
                      ResumeRow{"other_size", "mein langer Brief", 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SafetyTest, ARunStoppedBeforeItsDeletionIsResumedWithoutASecondCopy) {
    Make("Briefe/brief.doc", "Brief");
    Make("Briefe/zwei.doc", "zwei");
    Make("Akten/akte.txt", "Akte");
    Read();
    engine->MFVerz1Click();
    // Stopped after the first copy: the next run finds one copy made and
    // the other files not copied yet.
    int copied = 0;
    fsys.extra = [&](const Call& call) -> std::error_code {
        // The first file is opened and copied, every later opening fails. Which file comes first
        // is left open; the test just needs one finished copy and two missing ones.
        if (call.op == Op::OpenForReading && ++copied > 1)
            return std::make_error_code(std::errc::interrupted);
        return {};
    };
    engine->MFDateien1Click();
    // Taken away before the second reading, or the files would go on failing.
    fsys.extra = nullptr;
    Read();
    engine->AutoAll = true;

    engine->MAllesClick();

    // All three originals are gone, and no name in the archive has an underscore. The copy from
    // the first run was recognised and not made again, and the two missing ones were made now.
    EXPECT_EQ(State().FilesDeleted, 3u);
    EXPECT_EQ(NamesIn(dst / "Briefe"), (Names{"brief.doc", "zwei.doc"}));
    EXPECT_EQ(NamesIn(dst / "Akten"), Names{"akte.txt"});
    ExpectNoLoss();
}

} // namespace
} // namespace warolin
