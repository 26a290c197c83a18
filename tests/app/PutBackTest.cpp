// --zuruecklegen: what an unattended run moved goes back, byte for byte,
// with its times; what changed since is named and left alone.
#include <map>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Console.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;
using Names = std::vector<std::string>;

// Runs the console on a real temporary tree: a forward run moves old files from Quelle to Archiv
// and writes a protocol, then --zuruecklegen follows that protocol back, and both trees are
// compared with earlier snapshots. Forward has to come before PutBack, which reads the file it
// wrote. Putting back without -A is a preview that changes nothing. The tests expect status 0 when
// no file had to be skipped, 1 when some were, and 2 when the request was refused as a whole.
struct Outcome {
    // No test expects -1, so an outcome that was never filled in cannot pass for a success.
    int status = -1;
    std::string out;
    std::string err;
};

/// What a tree holds: each entry's relative name with its kind, content and
/// last-write time in nanoseconds (directories: the kind only).
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const fs::path& root) {
    Snapshot snapshot;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Names relative to the root let two snapshots be compared as plain maps; an extra,
        // missing or renamed entry makes them differ.
        const std::string relative = fs::relative(it->path(), root).string();
        struct stat st {};
        // lstat describes a link itself and not the file it leads to.
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
        // A directory's own times change whenever an entry is added or removed, so comparing them
        // would make a perfect round trip look different.
        if (S_ISDIR(st.st_mode)) {
            snapshot[relative] = "dir";
            continue;
        }
        // The seconds are widened before they are multiplied, so the product does not depend on
        // the width of time_t.
        const std::int64_t mtime =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        // The mask drops the file type and keeps the permission bits. They are printed in decimal,
        // so mode 0644 reads "file 420".
        snapshot[relative] = "file " + std::to_string(st.st_mode & 07777) + " " +
                             std::to_string(mtime) + " " + ReadFile(it->path());
    }
    return snapshot;
}

/// Sets a file's last-write time to the nanosecond (and its access time).
void SetNanoTimes(const fs::path& path, std::int64_t seconds, long nanoseconds,
                  std::int64_t atime) {
    // utimensat takes the access time first and the last-write time second. The fixed fraction of
    // the access time differs from the last-write fractions used by Make.
    const timespec times[2] = {{static_cast<time_t>(atime), 250'000'000},
                               {static_cast<time_t>(seconds), nanoseconds}};
    // A failed assertion leaves only this helper; the test that called it goes on, though it is
    // marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class PutBackTest : public TempDirTest {
  protected:
    void SetUp() override {
        // The base class goes first, because the paths below are built on its root_.
        TempDirTest::SetUp();
        src = root_ / "Quelle";
        dst = root_ / "Archiv";
        fs::create_directories(src);
        fs::create_directories(dst);
        // Nested directories, blanks, umlauts and a byte that is no UTF-8.
        Make("Briefe/an Anna.doc", std::string(70000, 'a') + "Anna");
        Make("Briefe/Übersicht 2024.txt", "Übersicht");
        Make("Briefe/Alt/tief/Bericht.pdf", std::string(300000, 'p'));
        Make("Akten/ein \xff Name.txt", "ungültiges UTF-8 im Namen");
        Make("Akten/leer.txt", "");
        Make("oben.txt", "oben");
        // Written without Make, so it is not listed in `moved`: the forward run is expected to
        // leave it where it is.
        WriteFile(src / "Briefe" / "neu.txt", "zu jung", DaysAgo(3));
        // The archive holds things of its own, which must stay as they are.
        WriteFile(dst / "Briefe" / "früher.txt", "schon im Archiv", DaysAgo(900));
        // früher.txt means that the archive has a Briefe directory before any run. Putting back
        // must not remove that one, unlike the directories the run made itself.
        WriteFile(dst / "altes.txt", "alt", DaysAgo(1000));
    }

    // Creates a file old enough to be moved and notes its name. The times are set after the
    // content, since writing would change them again.
    void Make(const std::string& relative, const std::string& content) {
        const fs::path path = src / relative;
        WriteFile(path, content, DaysAgo(500));
        // Last-write times to the nanosecond: they must come back exactly.
        SetNanoTimes(path, DaysAgo(500) + static_cast<std::int64_t>(relative.size()),
                     123456789 + static_cast<long>(relative.size()), DaysAgo(450));
        // SetUp calls Make six times, which is where the counts of 6 in the tests come from.
        moved.push_back(relative);
    }

    // Calls the console inside the test process, with fresh streams for each run, so messages of
    // an earlier run cannot satisfy a later check.
    Outcome Run(Names args) {
        std::ostringstream out, err;
        std::istringstream in;
        Outcome outcome;
        outcome.status = RunConsole(args, out, err, in, false, fsys);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    /// The whole job, with a protocol.
    Outcome Forward(Names more = {}) {
        // The extra arguments go behind the fixed ones, so a test can add an option without
        // repeating the paths.
        Names args{src.string(), dst.string(), "-A", "-q", "--protokoll", protocol()};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }

    Outcome PutBack(Names more = {}) {
        Names args{"--zuruecklegen", protocol()};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }

    // The protocol lies beside the two trees and not in them, so it never appears in a snapshot.
    std::string protocol() const { return (root_ / "lauf.jsonl").string(); }

    fs::path src, dst;
    FaultyFileSystem fsys;
    Names moved;
};

TEST_F(PutBackTest, RoundTripGivesBackTheSourceAndTheArchiveAsTheyWere) {
    const Snapshot sourceBefore = Take(src);
    const Snapshot archiveBefore = Take(dst);

    const Outcome forward = Forward();
    ASSERT_EQ(forward.status, 0) << forward.err;
    // Makes sure that the files really left the source; otherwise the comparison after putting
    // back would pass without anything having been moved.
    for (const auto& relative : moved)
        ASSERT_FALSE(EntryExists(src / relative)) << relative;
    ASSERT_TRUE(fs::exists(dst / "Briefe" / "Alt" / "tief" / "Bericht.pdf"));
    // The state between the two runs, against which the preview is checked.
    const Snapshot sourceMoved = Take(src);
    const Snapshot archiveMoved = Take(dst);

    // The preview names each file and touches nothing.
    const Outcome preview = PutBack();
    EXPECT_EQ(preview.status, 0) << preview.err;
    for (const auto& relative : moved)
        EXPECT_NE(
            preview.out.find((dst / relative).string() + " -> " + (src / relative).string() + "\n"),
            std::string::npos)
            << relative << "\n"
            << preview.out;
    EXPECT_NE(preview.out.find("Zurückzulegen: 6\n"), std::string::npos) << preview.out;
    EXPECT_EQ(Take(src), sourceMoved);
    EXPECT_EQ(Take(dst), archiveMoved);

    const Outcome back = PutBack({"-A"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find("Zurückgelegt: 6\nÜbersprungen: 0\n"), std::string::npos) << back.out;
    // Equality covers names, content, permission bits and last-write times to the nanosecond, and
    // also neu.txt, which never moved.
    EXPECT_EQ(Take(src), sourceBefore);
    // The archive as before the run: its copies gone, the directories the
    // run made gone, its own files untouched.
    EXPECT_EQ(Take(dst), archiveBefore);

    // Once put back, the same protocol has nothing left that it could find.
    const Outcome again = PutBack({"-A"});
    // The put-back above kept no protocol, so the file still lists six files as moved. Their
    // archive copies are gone, each is skipped, and the status is 1.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Die Archivkopie fehlt"), std::string::npos) << again.err;
    EXPECT_EQ(Take(src), sourceBefore);
}

TEST_F(PutBackTest, ItsOwnProtocolInTheSameFileMarksTheFilesPutBack) {
    ASSERT_EQ(Forward().status, 0);
    // The same file is read as the input and then extended as the log of this run. The forward
    // entries have to survive, as the last read below needs them.
    const Outcome back = PutBack({"-A", "--protokoll", protocol()});
    ASSERT_EQ(back.status, 0) << back.err;
    const std::string lines = ReadFile(protocol());
    EXPECT_NE(lines.find("\"aktion\":\"zuruecklegen\",\"quelle\":\"" + (dst / "oben.txt").string() +
                         "\",\"ziel\":\"" + (src / "oben.txt").string() +
                         "\",\"groesse\":4,\"ergebnis\":\"ok\""),
              std::string::npos)
        << lines;
    // The byte that is no UTF-8, escaped as everywhere in the protocol.
    EXPECT_NE(lines.find("ein \\udcff Name.txt"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"zurueckgelegt\":6,\"uebersprungen\":0,\"status\":0"), std::string::npos)
        << lines;
    // Read once more, the file says nothing is moved any longer.
    const Outcome again = PutBack();
    // Here the put-back lines cancel the moves, so nothing is left to do and the status is 0.
    // Without them, as in the round trip above, the missing copies would give 1.
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Zurückzulegen: 0\n"), std::string::npos) << again.out;
}

TEST_F(PutBackTest, ChangedCopyAndTakenNameAreNamedAndSkipped) {
    ASSERT_EQ(Forward().status, 0);
    // One archive copy changed since, one source name taken meanwhile.
    const fs::path changed = dst / "Briefe" / "Übersicht 2024.txt";
    // Taken before the change, because appending moves the last-write time that is restored
    // afterwards.
    const struct stat was = StatOf(changed);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the times are put back.
    std::ofstream(changed, std::ios::app) << " und mehr";
    const timespec keep[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), keep, 0), 0); // the same time, not the size
    // The forward run took oben.txt away, so this creates a new file under the old name.
    WriteFile(src / "oben.txt", "ein neuer Inhalt", DaysAgo(1));
    const Snapshot archiveBefore = Take(dst);

    const Outcome preview = PutBack();
    EXPECT_EQ(preview.status, 1);
    EXPECT_EQ(preview.out.find("oben.txt ->"), std::string::npos) << preview.out;
    // Six files were moved; the changed copy and the taken name leave four.
    EXPECT_NE(preview.out.find("Zurückzulegen: 4\nÜbersprungen: 2\n"), std::string::npos)
        << preview.out;

    const Outcome back = PutBack({"-A"});
    // Skipped files give status 1, but they do not stop the others from going back.
    EXPECT_EQ(back.status, 1);
    EXPECT_NE(back.err.find("Warolin: '" + changed.string() +
                            "': Die Archivkopie wurde verändert: Größe oder Änderungszeit "
                            "weichen vom Protokoll ab\n"),
              std::string::npos)
        << back.err;
    EXPECT_NE(back.err.find("Warolin: " + (src / "oben.txt").string() +
                            ": Der Name in der Quelle ist inzwischen vergeben\n"),
              std::string::npos)
        << back.err;
    EXPECT_NE(back.out.find("Zurückgelegt: 4\nÜbersprungen: 2\n"), std::string::npos) << back.out;
    // Nothing overwritten: both stay as they were, and the rest is back.
    EXPECT_EQ(ReadFile(src / "oben.txt"), "ein neuer Inhalt");
    // A copy whose old name is taken stays in the archive, so both contents still exist.
    EXPECT_EQ(ReadFile(dst / "oben.txt"), "oben");
    EXPECT_EQ(ReadFile(changed), "Übersicht und mehr");
    EXPECT_FALSE(EntryExists(src / "Briefe" / "Übersicht 2024.txt"));
    EXPECT_EQ(ReadFile(src / "Briefe" / "an Anna.doc"), std::string(70000, 'a') + "Anna");
    EXPECT_FALSE(EntryExists(dst / "Briefe" / "an Anna.doc"));
    EXPECT_TRUE(fs::is_directory(dst / "Briefe"));     // still holds the changed copy
    EXPECT_FALSE(EntryExists(dst / "Briefe" / "Alt")); // made by the run, empty again
    (void)archiveBefore;
}

TEST_F(PutBackTest, ChecksumCatchesContentChangedBehindSizeAndTime) {
    const Outcome forward = Forward({"--pruefsumme"});
    ASSERT_EQ(forward.status, 0) << forward.err;
    const std::string lines = ReadFile(protocol());
    // Copy and deletion both carry what putting back needs.
    EXPECT_NE(lines.find("\"aktion\":\"kopie\",\"quelle\":\"" + (src / "oben.txt").string() +
                         "\",\"ziel\":\"" + (dst / "oben.txt").string() +
                         "\",\"groesse\":4,\"ergebnis\":\"ok\",\"meldung\":null,\"errno\":null,"
                         "\"mtime_ns\":"),
              std::string::npos)
        << lines;
    // The checksum has to stand in the protocol, since putting back has nothing else to compare
    // the content with.
    EXPECT_NE(lines.find("\"xxh3\":\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"aktion\":\"loeschung\",\"quelle\":\"" + (src / "oben.txt").string() +
                         "\",\"ziel\":null,\"groesse\":4,\"ergebnis\":\"ok\",\"meldung\":null,"
                         "\"errno\":null,\"mtime_ns\":"),
              std::string::npos)
        << lines;

    // The same size and last-write time, another content.
    const fs::path changed = dst / "Briefe" / "an Anna.doc";
    const struct stat was = StatOf(changed);
    {
        // Opening for reading and writing keeps the content, so replacing byte 100, an 'a', leaves
        // the size at 70004. The block closes the stream before the times are restored; a later
        // flush would change them again.
        std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);
        file << 'X';
    }
    const timespec keep[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), keep, 0), 0);

    const Outcome preview = PutBack();
    // The preview already reads the content: with size and time unchanged, it could not know of
    // the difference otherwise.
    EXPECT_EQ(preview.status, 1);
    EXPECT_NE(preview.err.find("Warolin: '" + changed.string() +
                               "': Der Inhalt weicht von der protokollierten Prüfsumme ab\n"),
              std::string::npos)
        << preview.err;

    const Outcome back = PutBack({"-A"});
    EXPECT_EQ(back.status, 1);
    EXPECT_NE(back.err.find("Der Inhalt weicht von der protokollierten Prüfsumme ab"),
              std::string::npos)
        << back.err;
    // The file is left out of the source and its copy stays, while the unchanged oben.txt goes
    // back in the same run.
    EXPECT_FALSE(EntryExists(src / "Briefe" / "an Anna.doc"));
    EXPECT_TRUE(fs::exists(changed));
    EXPECT_EQ(ReadFile(src / "oben.txt"), "oben");
}

TEST_F(PutBackTest, AcrossFileSystemsTheCopyGoesBackAndIsChecked) {
    // A rename cannot cross from one file system to another, so with the archive on a tmpfs the
    // files have to be copied back.
    const TmpfsMount mount(dst.string());
    if (!mount.Mounted())
        GTEST_SKIP() << mount.Reason();
    // The mount hides what SetUp put into the archive, so a file of the archive's own is written
    // anew before the snapshots are taken.
    WriteFile(dst / "altes.txt", "alt", DaysAgo(1000));
    const Snapshot sourceBefore = Take(src);
    const Snapshot archiveBefore = Take(dst);
    ASSERT_EQ(Forward({"--pruefsumme"}).status, 0);

    // One copy changed in content alone: caught while it is copied back,
    // and nothing of it is left in the source.
    const fs::path changed = dst / "Briefe" / "Alt" / "tief" / "Bericht.pdf";
    const struct stat was = StatOf(changed);
    {
        std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 299999 is the last byte of 300000, so a check that stopped before the end of the
        // file would miss the change.
        file.seekp(299999);
        file << 'q';
    }
    const timespec keep[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), keep, 0), 0);

    const Outcome back = PutBack({"-A"});
    EXPECT_EQ(back.status, 1);
    EXPECT_NE(back.err.find(changed.string() +
                            ": Der Inhalt weicht von der protokollierten Prüfsumme ab"),
              std::string::npos)
        << back.err;
    // Only the file is taken out of the expected tree. Its directory is still expected, and a
    // partial or temporary file left behind would make the maps differ.
    Snapshot expected = sourceBefore;
    expected.erase("Briefe/Alt/tief/Bericht.pdf");
    EXPECT_EQ(Take(src), expected);
    EXPECT_TRUE(fs::exists(changed));
    EXPECT_FALSE(EntryExists(dst / "oben.txt"));
    (void)archiveBefore;
}

TEST_F(PutBackTest, MissingSourceDirectoriesAreMadeAgain) {
    ASSERT_EQ(Forward().status, 0);
    fs::remove(src / "Briefe" / "neu.txt");
    // Takes the whole branch away, so Briefe, Alt and tief all have to be created before their
    // files can return.
    fs::remove_all(src / "Briefe");
    ::chmod((dst / "Briefe" / "Alt").c_str(), 0750);

    const Outcome back = PutBack({"-A"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(ReadFile(src / "Briefe" / "Alt" / "tief" / "Bericht.pdf"), std::string(300000, 'p'));
    // The new directory takes its mode from its counterpart in the archive, set to 0750 above.
    // That mode has to be read before the emptied archive directory is removed.
    EXPECT_EQ(StatOf(src / "Briefe" / "Alt").st_mode & 07777, 0750u);
    EXPECT_FALSE(EntryExists(dst / "Briefe" / "Alt"));
}

TEST_F(PutBackTest, WhatCannotRunEndsWithStatusTwo) {
    ASSERT_EQ(Forward().status, 0);
    const Snapshot archiveMoved = Take(dst);
    // Each refusal must give status 2 and the expected words on the error stream; the words also
    // serve as the label of a failed row.
    const auto refused = [&](const Names& args, const std::string& says) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.status, 2) << says;
        EXPECT_NE(outcome.err.find(says), std::string::npos) << outcome.err;
    };
    refused({"--zuruecklegen", Path("fehlt.jsonl"), "-A"}, "fehlt.jsonl: Datei nicht gefunden");
    // Valid JSON alone is not enough: a line without the protocol's fields is refused.
    MakeFile("kein.jsonl", "{\"ein\":\"anderes Format\"}\n");
    refused({"--zuruecklegen", Path("kein.jsonl"), "-A"},
            "Zeile 1 ist kein Eintrag eines Warolin-Protokolls");
    MakeFile("leer.jsonl", "");
    refused({"--zuruecklegen", Path("leer.jsonl")}, "Kein Warolin-Protokoll");
    refused({"--zuruecklegen", protocol(), "-A", "-M*.txt"},
            "Parameter passt nicht zu --zuruecklegen: -M*.txt");
    refused({"--zuruecklegen", protocol(), "-A", src.string()}, "beide Verzeichnisse");
    // The run's two directories are given in reverse order. A run is looked up by source and
    // target in their roles, so this pair matches none.
    refused({"--zuruecklegen", protocol(), "-A", dst.string(), src.string()},
            "verzeichnet keinen Lauf von");
    refused({"--zuruecklegen", protocol(), "--pruefsumme"}, "--pruefsumme gilt nicht");
    refused({"--zuruecklegen"}, "--zuruecklegen braucht einen Dateinamen");
    // One comparison at the end is enough, since a refused call that moved anything would still
    // show here.
    EXPECT_EQ(Take(dst), archiveMoved);

    // The two directories of the run pick it out.
    const Outcome chosen = Run({"--zuruecklegen", protocol(), src.string(), dst.string()});
    // The right order finds the run. Without -A it is a preview, so the files stay in the archive.
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_NE(chosen.out.find("Zurückzulegen: 6\n"), std::string::npos) << chosen.out;
}

// A protocol decides where files go: one that another user wrote or may
// change is not followed, and nothing is touched.
TEST_F(PutBackTest, AProtocolOthersMayChangeIsNotFollowed) {
    ASSERT_EQ(Forward().status, 0);
    const Snapshot archiveMoved = Take(dst);
    const fs::path other = Path("fremd.jsonl");
    // A copy is used, so the protocol of the forward run keeps its own owner and permissions.
    fs::copy_file(protocol(), other);
    struct Case {
        const char* label;
        uid_t owner;
        fs::perms perms;
        const char* says;
    };
    // In these rows the owner is the user running the test, so the permission bits alone can cause
    // the refusal.
    std::vector<Case> cases = {
        {"writable by others", ::geteuid(), fs::perms(0666), "Andere Benutzer dürfen"},
        {"writable by the group", ::geteuid(), fs::perms(0660), "Andere Benutzer dürfen"}};
    // Giving a file to another user normally takes root, so this row is added only then. Mode 0640
    // lets neither group nor others write, which leaves the owner as the reason.
    if (::geteuid() == 0)
        cases.push_back(
            {"another user's", 65534, fs::perms(0640), "gehört einem anderen Benutzer"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A group of -1 leaves the group as it is.
        ASSERT_EQ(::chown(other.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        fs::permissions(other, c.perms);
        const Outcome outcome = Run({"--zuruecklegen", other.string(), "-A"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_EQ(Take(dst), archiveMoved);
    }
}

TEST_F(PutBackTest, ATornLastLineIsSkippedWithAWarning) {
    ASSERT_EQ(Forward().status, 0);
    const std::string lines = ReadFile(protocol());
    // Cut in the middle of the deletion's line of the last file, as a kill
    // while writing leaves it; its copy alone does not make it moved.
    const auto last = lines.rfind("{\"zeit\"", lines.rfind("\"aktion\":\"loeschung\""));
    // `last` is the start of the line that holds the last deletion: the inner search finds the
    // action, the outer one goes back to where its line begins. The first 40 bytes of that line
    // are kept, and everything after them is dropped, including its line end.
    std::ofstream(protocol(), std::ios::trunc) << lines.substr(0, last + 40);

    const Outcome back = PutBack({"-A"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.err.find("ist unvollständig (ein abgebrochener Lauf) und wird übersprungen"),
              std::string::npos)
        << back.err;
    // Five of the six: the file whose deletion was cut off no longer counts as moved. It is not
    // counted as skipped either, so the status stays 0 and the warning is the only sign.
    EXPECT_NE(back.out.find("Zurückgelegt: 5\n"), std::string::npos) << back.out;
}

} // namespace
} // namespace warolin
