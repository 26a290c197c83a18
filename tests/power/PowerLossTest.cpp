// Power cuts in the middle of a move, on real ext4 file systems. Source and
// archive are small images on loop devices whose backing files lie in a
// tmpfs; the archive is mounted with a journal commit every 600 seconds, so
// that nothing of it reaches its device but what the program flushes. The
// whole job runs in-process once for each crash point: after a copy gets its
// name, after the flush, after each deletion. There the backing files are
// copied as they stand, which is what a power cut leaves (what reached the
// devices, not what waits in the file systems' caches); the copies are
// mounted anew, which replays their journals, and looked at: every original
// must still be in the source or complete in the archive.
//
// The source is looked at twice: as it stood, and after the commit of its
// journal, which its default interval of five seconds may well have made
// before the power went while the archive's waited. A missing flush cannot
// pass that second look: a naive copy-then-delete and the program with its
// flush taken away must fail it, or the test proves nothing.
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "ControlLists.h"
#include "Errors.h"
#include "FaultyFileSystem.h"
#include "LoopImage.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;

struct Original {
    std::string relative;
    std::string content;
    bool readOnly = false;
};

/// `size` bytes that no other file of the test has.
std::string Pattern(const std::string& seed, std::size_t size) {
    std::uint32_t state = 2166136261u;
    for (const unsigned char c : seed)
        state = (state ^ c) * 16777619u;
    std::string bytes = seed + "\n";
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    bytes.resize(size);
    return bytes;
}

/// The source's files; every content is unique, none is empty.
const std::vector<Original>& Originals() {
    static const std::vector<Original> originals = {
        {"brief.doc", "mein Brief\n"},
        {"Bericht März.txt", Pattern("Bericht März", 5000)},
        {".versteckt", "versteckt\n"},
        {"sub/gross.bin", Pattern("gross", 300000)},
        {"sub/Nur Lesen.txt", "nur zu lesen\n", true},
        {"sub/tief/unten.txt", Pattern("unten", 9000)},
    };
    return originals;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += "\n  " + line;
    return text;
}

bool IsRegular(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

/// Where the power goes: after the `at`-th crash point the job passes
/// (counting from 1; 0: never).
class PowerCut {
  public:
    PowerCut(std::size_t at, std::function<void()> cut) : at_(at), cut_(std::move(cut)) {}

    /// Tells that the job has just passed a crash point; true when the power
    /// went there, and from then on.
    bool Pass(const std::string& point) {
        if (off_)
            return true;
        points.push_back(point);
        if (points.size() == at_) {
            cut_();
            off_ = true;
        }
        return off_;
    }
    bool Off() const { return off_; }

    /// The crash points passed, in order.
    std::vector<std::string> points;

  private:
    std::size_t at_;
    std::function<void()> cut_;
    bool off_ = false;
};

/// The platform with the flush taken away: syncfs succeeds and does nothing.
class WithoutFlush : public FaultyFileSystem {
  public:
    std::error_code SyncFileSystem(int) override { return {}; }
};

/// The calls after which the power goes: each gives a name, takes one away
/// or flushes.
bool IsCrashPoint(Op op) {
    return op == Op::LinkAnonymous || op == Op::RenameNoReplace || op == Op::LinkAt ||
           op == Op::DeleteFileAt || op == Op::SyncFileSystem;
}

class PowerLossTest : public TempDirTest {
  protected:
    /// What the looks after the power cuts found.
    struct Findings {
        std::vector<std::string> lost;    ///< originals neither in the source nor in the archive
        std::vector<std::string> partial; ///< copies under their own name, incomplete
        std::size_t looks = 0;
    };
    struct Sweep {
        std::vector<std::string> points; ///< the crash points of the run without a cut
        Findings findings;
    };

    void SetUp() override {
        TempDirTest::SetUp();
        if (const std::string why = LoopDevicesUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (std::string(WAROLIN_MKFS_EXT4).empty())
            GTEST_SKIP() << "mkfs.ext4 was not found when the build was configured (e2fsprogs)";
        ram_ = root_ / "ram";
        liveSource_ = root_ / "quelle";
        liveArchive_ = root_ / "archiv";
        cutSource_ = root_ / "quelle-nach-schnitt";
        cutArchive_ = root_ / "archiv-nach-schnitt";
        mountedRoot_ = root_ / "vorlage";
        for (const fs::path& dir :
             {ram_, liveSource_, liveArchive_, cutSource_, cutArchive_, mountedRoot_})
            fs::create_directories(dir);
        if (::mount("tmpfs", ram_.c_str(), "tmpfs", 0, "size=512m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted_.push_back(ram_);

        // Two empty file systems; the first mount tells whether this machine
        // can attach loop devices and mount ext4 at all.
        for (const fs::path& image : {SourceTemplate(), ArchiveTemplate()}) {
            UniqueFd fd(::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            ASSERT_TRUE(fd.Valid() && ::ftruncate(fd.Get(), 64 << 20) == 0) << image;
            // Inode tables and journal written now: no background thread
            // writes to a device later.
            ASSERT_EQ(RunProgram({WAROLIN_MKFS_EXT4, "-q", "-F", "-E",
                                  "lazy_itable_init=0,lazy_journal_init=0", image.string()}),
                      0)
                << "mkfs.ext4 " << image;
        }
        std::string step;
        if (const auto ec = MountImage(SourceTemplate(), mountedRoot_, {}, step))
            GTEST_SKIP() << "no ext4 on a loop device here: " << step << ": " << ec.message();
        mounted_.push_back(mountedRoot_);
        const auto old = DaysAgo(500); // within the default window of 365 to 730 days
        for (const auto& original : Originals()) {
            const fs::path path = mountedRoot_ / "Quelle" / original.relative;
            WriteFile(path, original.content, old);
            if (original.readOnly)
                fs::permissions(path, fs::perms::owner_read | fs::perms::group_read |
                                          fs::perms::others_read);
        }
        UnmountDir(mountedRoot_);
        ASSERT_TRUE(MountDir(ArchiveTemplate(), mountedRoot_, {}));
        fs::create_directory(mountedRoot_ / "Archiv");
        UnmountDir(mountedRoot_);
    }

    void TearDown() override {
        while (!mounted_.empty())
            UnmountDir(mounted_.back());
        TempDirTest::TearDown();
    }

    fs::path SourceTemplate() const { return ram_ / "quelle-vorlage.img"; }
    fs::path ArchiveTemplate() const { return ram_ / "archiv-vorlage.img"; }

    bool MountDir(const fs::path& image, const fs::path& dir, const std::string& options) {
        std::string step;
        if (const auto ec = MountImage(image, dir, options, step)) {
            ADD_FAILURE() << step << " (" << image << "): " << ec.message();
            return false;
        }
        mounted_.push_back(dir);
        return true;
    }

    void UnmountDir(const fs::path& dir) {
        EXPECT_FALSE(Unmount(dir)) << "unmounting " << dir;
        std::erase(mounted_, dir);
    }

    /// Fresh images of both file systems, mounted: the source as usual, the
    /// archive with the journal committed only every 600 seconds.
    bool MountLive() {
        return CopyImage(SourceTemplate(), ram_ / "quelle.img") &&
               CopyImage(ArchiveTemplate(), ram_ / "archiv.img") &&
               MountDir(ram_ / "quelle.img", liveSource_, {}) &&
               MountDir(ram_ / "archiv.img", liveArchive_, "commit=600");
    }

    void UnmountLive() {
        UnmountDir(liveSource_);
        UnmountDir(liveArchive_);
        fs::remove(ram_ / "quelle.img");
        fs::remove(ram_ / "archiv.img");
    }

    /// What a power cut leaves: the backing files as they stand now; and the
    /// source once more after the commit of its journal.
    void CutPower() {
        EXPECT_TRUE(CopyImage(ram_ / "quelle.img", ram_ / "schnitt-quelle.img") &&
                    CopyImage(ram_ / "archiv.img", ram_ / "schnitt-archiv.img"));
        EXPECT_FALSE(SyncMounted(liveSource_)) << "committing the source's journal";
        EXPECT_TRUE(CopyImage(ram_ / "quelle.img", ram_ / "schnitt-quelle-fest.img"));
    }

    /// Mounts what the power cut after `point` left, both looks at the source
    /// with the archive, and records what they find.
    void LookAtCut(const std::string& point, Findings& findings) {
        if (MountDir(ram_ / "schnitt-archiv.img", cutArchive_, {})) {
            const std::pair<const char*, const char*> looks[] = {
                {"schnitt-quelle.img", "as it stood"},
                {"schnitt-quelle-fest.img", "source committed"},
            };
            for (const auto& [image, how] : looks) {
                if (!MountDir(ram_ / image, cutSource_, {}))
                    continue;
                Inspect("after " + point + ", " + how, findings);
                UnmountDir(cutSource_);
            }
            UnmountDir(cutArchive_);
        }
        for (const char* image :
             {"schnitt-quelle.img", "schnitt-quelle-fest.img", "schnitt-archiv.img"})
            fs::remove(ram_ / image);
    }

    /// Every original is in the source's file system (the deletion may have
    /// moved it aside before removing it) or complete in the archive, and
    /// every copy under an original's name is complete.
    void Inspect(const std::string& where, Findings& findings) {
        ++findings.looks;
        std::set<std::string> inSource;
        for (const auto& entry : fs::recursive_directory_iterator(cutSource_))
            if (IsRegular(entry.path()))
                inSource.insert(ReadFile(entry.path()));
        for (const auto& original : Originals()) {
            const fs::path copy = cutArchive_ / "Archiv" / original.relative;
            const bool copied = IsRegular(copy);
            const std::string content = copied ? ReadFile(copy) : std::string();
            if (copied && content != original.content)
                findings.partial.push_back(where + ": " + original.relative + " has " +
                                           std::to_string(content.size()) + " of " +
                                           std::to_string(original.content.size()) + " bytes");
            if (!inSource.contains(original.content) && content != original.content)
                findings.lost.push_back(where + ": " + original.relative);
        }
    }

    /// After a run without a cut: every original moved, complete.
    void ExpectEverythingMoved() {
        for (const auto& original : Originals()) {
            EXPECT_FALSE(EntryExists(liveSource_ / "Quelle" / original.relative))
                << original.relative << " was not moved";
            EXPECT_EQ(ReadFile(liveArchive_ / "Archiv" / original.relative), original.content)
                << original.relative;
        }
    }

    /// One run of `job` without a cut, which must move everything and tells
    /// the crash points; then one run for each crash point, cut there.
    Sweep SweepPowerCuts(const std::function<void(PowerCut&)>& job) {
        Sweep sweep;
        if (!MountLive())
            return sweep;
        PowerCut never(0, {});
        job(never);
        sweep.points = never.points;
        ExpectEverythingMoved();
        UnmountLive();
        for (std::size_t at = 1; at <= sweep.points.size(); ++at) {
            if (!MountLive())
                return sweep;
            PowerCut cut(at, [this] { CutPower(); });
            job(cut);
            UnmountLive();
            if (!cut.Off()) {
                ADD_FAILURE() << "the run never came to crash point " << at;
                continue;
            }
            EXPECT_EQ(cut.points.back(), sweep.points[at - 1]) << "the runs took other ways";
            LookAtCut(sweep.points[at - 1], sweep.findings);
        }
        return sweep;
    }

    /// The whole job as the console runs it, one call at a time; a crash
    /// point is passed when the call after it comes, or the run ends. After
    /// the cut every call fails, as on a machine without power.
    void RunWarolin(FaultyFileSystem& platform, PowerCut& cut) {
        std::optional<std::string> passing;
        platform.before = [&](const Call& call) {
            if (passing)
                cut.Pass(*std::exchange(passing, std::nullopt));
            if (cut.Off())
                return std::make_error_code(std::errc::io_error);
            if (IsCrashPoint(call.op))
                passing = std::string(OpName(call.op)) + (call.name.empty() ? "" : " ") + call.name;
            return std::error_code();
        };
        {
            FixedSettings holder;
            holder.settings.SourceDir = (liveSource_ / "Quelle").string();
            holder.settings.TargetDir = (liveArchive_ / "Archiv").string();
            holder.settings.WithHidden = true;
            holder.settings.WithReadOnly = true;
            RecordingDisplay display;
            ScriptedDialogs dialogs;
            ControlLists engine(display, dialogs, platform);
            engine.Threads = 1; // the crash points in one order, the same in every run
            engine.AutoAll = true;
            try {
                engine.FormActivate(holder);
                engine.MAllesClick();
            } catch (const Failure&) {
                // A run that the power cut ends fails; one without a cut is
                // judged by what it moved.
            }
        }
        if (passing)
            cut.Pass(*passing);
    }

    /// Copies the tree with plain writes, then deletes the originals: nothing
    /// is flushed. A crash point after each copy and each deletion.
    void NaiveMove(PowerCut& cut) {
        const fs::path from = liveSource_ / "Quelle";
        const fs::path to = liveArchive_ / "Archiv";
        for (const auto& original : Originals()) {
            fs::create_directories((to / original.relative).parent_path());
            std::ofstream out(to / original.relative, std::ios::binary);
            out << ReadFile(from / original.relative);
            out.close();
            ASSERT_TRUE(out) << original.relative;
            if (cut.Pass("copy of " + original.relative))
                return;
        }
        for (const auto& original : Originals()) {
            ASSERT_EQ(::unlink((from / original.relative).c_str()), 0) << original.relative;
            if (cut.Pass("deletion of " + original.relative))
                return;
        }
    }

    static void Report(const char* job, const Sweep& sweep, double seconds) {
        std::cout << job << ": " << sweep.points.size() << " crash points, " << sweep.findings.looks
                  << " looks, " << seconds << " s" << Joined(sweep.points) << "\n";
        if (!sweep.findings.lost.empty())
            std::cout << "lost:" << Joined(sweep.findings.lost) << "\n";
    }

    static double SecondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    fs::path ram_;         ///< the tmpfs that holds every image
    fs::path liveSource_;  ///< the run's source
    fs::path liveArchive_; ///< the run's archive
    fs::path cutSource_;   ///< what a power cut left of the source
    fs::path cutArchive_;  ///< what a power cut left of the archive
    fs::path mountedRoot_; ///< an image being made
    std::vector<fs::path> mounted_;
};

std::size_t CountOf(const std::vector<std::string>& points, std::initializer_list<Op> ops) {
    std::size_t count = 0;
    for (const auto& point : points)
        for (const Op op : ops)
            count += point.substr(0, point.find(' ')) == OpName(op);
    return count;
}

TEST_F(PowerLossTest, NoPowerCutDuringAMoveLosesAFile) {
    const auto start = std::chrono::steady_clock::now();
    const Sweep sweep = SweepPowerCuts([&](PowerCut& cut) {
        FaultyFileSystem platform;
        RunWarolin(platform, cut);
    });
    Report("Warolin", sweep, SecondsSince(start));
    // The points that matter were all there: every copy got a name, the
    // archive was flushed, every original was deleted.
    const std::size_t files = Originals().size();
    EXPECT_GE(CountOf(sweep.points, {Op::LinkAnonymous, Op::RenameNoReplace, Op::LinkAt}), files);
    EXPECT_GE(CountOf(sweep.points, {Op::SyncFileSystem}), 1u);
    EXPECT_GE(CountOf(sweep.points, {Op::DeleteFileAt}), files);
    EXPECT_EQ(sweep.findings.looks, 2 * sweep.points.size());
    EXPECT_TRUE(sweep.findings.lost.empty()) << "lost:" << Joined(sweep.findings.lost);
    EXPECT_TRUE(sweep.findings.partial.empty()) << Joined(sweep.findings.partial);
}

TEST_F(PowerLossTest, ANaiveCopyThenDeleteLosesAFile) {
    const auto start = std::chrono::steady_clock::now();
    const Sweep sweep = SweepPowerCuts([&](PowerCut& cut) { NaiveMove(cut); });
    Report("naive copy, then delete", sweep, SecondsSince(start));
    EXPECT_EQ(sweep.points.size(), 2 * Originals().size());
    EXPECT_FALSE(sweep.findings.lost.empty())
        << "no power cut lost a file of a move without a flush: the looks cannot see a loss";
}

TEST_F(PowerLossTest, TheRunWithoutItsFlushLosesAFile) {
    const auto start = std::chrono::steady_clock::now();
    const Sweep sweep = SweepPowerCuts([&](PowerCut& cut) {
        WithoutFlush platform;
        RunWarolin(platform, cut);
    });
    Report("Warolin without its flush", sweep, SecondsSince(start));
    EXPECT_GE(CountOf(sweep.points, {Op::DeleteFileAt}), Originals().size());
    EXPECT_FALSE(sweep.findings.lost.empty())
        << "no power cut lost a file without the flush: the looks cannot see a loss";
}

} // namespace
} // namespace warolin
