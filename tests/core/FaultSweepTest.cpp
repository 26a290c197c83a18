// One small run of the whole job, repeated with a fault at the N-th call
// into the platform for every N and a few kinds of fault. After each run:
// no original is gone whose identical copy is not in the archive, no partial
// file stands under a real name, and a run that did not move everything
// does not end as a success.
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "ControlLists.h"
#include "Errors.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;

enum class How { Error, Short, Zero };

struct FaultKind {
    const char* label;
    How how;
    std::errc error = std::errc::io_error;
    bool named = false; ///< the file system offers no file without a name
    /// Links count too; without them each file must be the one the reading
    /// saw, and the link stays where it is.
    bool withSystem = true;
    /// On a share: copies are named by a second name before a rename.
    bool share = false;
};

void PrintTo(const FaultKind& kind, std::ostream* os) {
    *os << kind.label;
}

/// Remembers whether anything failed, as the console does for its exit status.
class FailureLog : public ActionLog {
  public:
    void Record(const ActionRecord& record) override { failed = failed || record.Failed(); }
    bool failed = false;
};

class FaultSweepTest : public TempDirTest, public ::testing::WithParamInterface<FaultKind> {
  protected:
    struct Original {
        std::string content; ///< or the link's target
        bool link = false;
    };

    /// A fresh tree: five old files (one sparse) and a link in the source,
    /// most in a subdirectory the archive lacks, and a name taken in the archive.
    void MakeTree() {
        fs::remove_all(root_ / "run");
        src = root_ / "run" / "Quelle";
        dst = root_ / "run" / "Archiv";
        originals.clear();
        const auto old = DaysAgo(500);
        const std::pair<const char*, std::string> files[] = {
            {"brief.doc", "mein Brief"},
            {"sub/gross.bin", std::string(70000, 'g')},
            {"sub/leer.txt", ""},
            {"sub/zwei.txt", "zwei"},
        };
        for (const auto& [name, content] : files) {
            WriteFile(src / name, content, old);
            originals[name] = {content, false};
        }
        // A sparse file: data at both ends of a hole, and a hole at its end.
        std::string sparse(128 * 1024, '\0');
        sparse.replace(0, 4096, 4096, 'k');
        sparse.replace(64 * 1024, 4096, 4096, 'f');
        WriteSparseFile(src / "sub" / "duenn.bin", sparse, old);
        originals["sub/duenn.bin"] = {sparse, false};
        fs::create_symlink("brief.doc", src / "verweis");
        SetTimes(src / "verweis", old, old);
        if (GetParam().withSystem)
            originals["verweis"] = {"brief.doc", true};
        WriteFile(dst / "brief.doc", "fremd", DaysAgo(3));
        ASSERT_EQ(::chmod((src / "sub").c_str(), 0750), 0);
    }

    /// Runs the whole job; gives the exit status the console would give.
    int Run(FaultyFileSystem& platform) {
        FixedSettings holder;
        holder.settings.SourceDir = src.string();
        holder.settings.TargetDir = dst.string();
        holder.settings.WithSystem = GetParam().withSystem;
        RecordingDisplay display;
        ScriptedDialogs dialogs;
        FailureLog log;
        ControlLists engine(display, dialogs, platform);
        engine.Threads = 1; // the calls are counted in one order
        engine.SetActionLog(&log);
        engine.AutoAll = true;
        try {
            engine.FormActivate(holder);
            engine.MAllesClick();
        } catch (const Failure&) {
            return 2;
        }
        const auto& s = engine.State();
        return s.ErrorCount > 0 || !s.ZDateien1.Empty() || log.failed ? 1 : 0;
    }

    /// The invariants after one run.
    void Check(int status, const std::string& fault) {
        SCOPED_TRACE(fault);
        bool everythingMoved = true;
        for (const auto& [relative, original] : originals) {
            const auto holds = [&](const fs::path& path) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0)
                    return false;
                if (original.link)
                    return S_ISLNK(st.st_mode) && fs::read_symlink(path) == original.content;
                return S_ISREG(st.st_mode) && ReadFile(path) == original.content;
            };
            const bool inSource = EntryExists(src / relative);
            if (inSource) {
                everythingMoved = false;
                EXPECT_TRUE(holds(src / relative)) << relative << " changed in the source";
                continue;
            }
            bool copied = false;
            for (std::string name = relative; !copied && name.size() < relative.size() + 4;
                 name += '_')
                copied = holds(dst / name);
            EXPECT_TRUE(copied) << relative << " is gone without its copy";
        }
        EXPECT_EQ(ReadFile(dst / "brief.doc"), "fremd") << "a file in the archive was replaced";
        if (EntryExists(dst / "sub")) {
            EXPECT_EQ(StatOf(dst / "sub").st_mode & 077 & ~StatOf(src / "sub").st_mode, 0u)
                << "a directory in the archive is more open than its source";
        }
        // Every file under a real name in the archive is complete.
        for (auto it = fs::recursive_directory_iterator(dst);
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            // A run directory that a fault kept from being removed is
            // harmless while it holds nothing: the next run removes it.
            if (name.rfind(".warolin-", 0) == 0) {
                EXPECT_TRUE(it->is_directory() && fs::is_empty(it->path()))
                    << "temporary left: " << it->path();
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink() || !it->is_regular_file() || it->path() == dst / "brief.doc")
                continue;
            std::string relative = fs::relative(it->path(), dst).string();
            while (!relative.empty() && relative.back() == '_')
                relative.pop_back();
            const auto original = originals.find(relative);
            ASSERT_NE(original, originals.end()) << it->path();
            EXPECT_TRUE(ReadFile(it->path()) == original->second.content)
                << "partial copy under a real name: " << it->path();
        }
        if (!everythingMoved) {
            EXPECT_NE(status, 0) << "a run that left originals behind reported success";
        }
    }

    fs::path src, dst;
    std::map<std::string, Original> originals;
};

TEST_P(FaultSweepTest, NoFaultAtAnyStepLosesAFileOrPassesForSuccess) {
    const FaultKind kind = GetParam();
    const auto prepare = [&](FaultyFileSystem& platform) {
        if (kind.named)
            platform.Fail(Op::OpenAnonymousAt, std::errc::operation_not_supported);
        if (kind.share)
            platform.storage = FileSystem::Storage::Remote;
    };

    // A run without a fault: everything moves, and it tells how many calls
    // there are and which of them move bytes.
    MakeTree();
    std::vector<bool> transfers{false};
    {
        FaultyFileSystem platform;
        prepare(platform);
        platform.before = [&](const Call& call) {
            transfers.push_back(call.op == Op::CopyRange || call.op == Op::ReadSome ||
                                call.op == Op::WriteSome);
            return std::error_code();
        };
        ASSERT_EQ(Run(platform), 0);
        Check(0, "no fault");
        ASSERT_FALSE(EntryExists(src / "brief.doc"));
    }
    const std::size_t calls = transfers.size() - 1;
    ASSERT_GT(calls, 40u);

    int faults = 0;
    for (std::size_t n = 1; n <= calls; ++n) {
        if (kind.how != How::Error && !transfers[n])
            continue;
        MakeTree();
        FaultyFileSystem platform;
        prepare(platform);
        bool fired = false;
        if (kind.how == How::Error) {
            platform.before = [&](const Call& call) {
                if (call.number != n)
                    return std::error_code();
                fired = true;
                return std::make_error_code(kind.error);
            };
        } else {
            platform.transfer = [&](const Call& call, std::size_t length) -> std::size_t {
                if (call.number != n)
                    return length;
                fired = true;
                return kind.how == How::Zero ? 0 : std::max<std::size_t>(1, length / 2);
            };
        }
        const int status = Run(platform);
        if (!fired)
            continue; // the run took another way before call n
        ++faults;
        Check(status, std::string(kind.label) + " at call " + std::to_string(n));
        if (HasFailure())
            return; // the first broken step says enough
    }
    EXPECT_GT(faults, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultSweepTest,
    ::testing::Values(
        FaultKind{"io_error", How::Error, std::errc::io_error},
        FaultKind{"disk_full", How::Error, std::errc::no_space_on_device},
        FaultKind{"interrupted", How::Error, std::errc::interrupted},
        FaultKind{"short_transfer", How::Short}, FaultKind{"zero_transfer", How::Zero},
        FaultKind{"io_error_named_temporary", How::Error, std::errc::io_error, true},
        FaultKind{"zero_transfer_named_temporary", How::Zero, std::errc::io_error, true},
        FaultKind{"io_error_regular_files_only", How::Error, std::errc::io_error, false, false},
        FaultKind{"io_error_share", How::Error, std::errc::io_error, true, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace warolin
