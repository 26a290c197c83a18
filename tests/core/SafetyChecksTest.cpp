// The checks that keep a copy honest and a lookup inside its root, each met
// by the one situation it is there for: take a check away and its row fails.
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "Copy.h"
#include "Errors.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;
using Names = std::vector<std::string>;

// --- Copying one entry -------------------------------------------------------

/// Which way the copy's content goes before it gets its name.
enum class Way {
    None,      ///< no file is made in the target at all
    Anonymous, ///< a file without a name, linked when complete
    Named,     ///< a named temporary, renamed when complete
};

struct CheckRow {
    const char* label;
    Way way;
    /// Sets the fault on `fsys` for the source `file`, and `fired` once it
    /// struck; gives what the source holds afterwards.
    std::function<std::string(FaultyFileSystem& fsys, const fs::path& file, bool& fired)> arrange;
    EntryErrc expected;
};

void PrintTo(const CheckRow& row, std::ostream* os) {
    *os << row.label;
}

/// Other bytes of the same length into the same file, as a program that
/// saves over its file in place does.
std::string RewriteInPlace(const fs::path& file) {
    const std::string content(fs::file_size(file), 'N');
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out << content;
    EXPECT_TRUE(out.flush()) << file;
    return content;
}

/// Rewrites the source when `op` is first called.
std::string RewriteAt(Op op, FaultyFileSystem& fsys, const fs::path& file, bool& fired) {
    fsys.before = [op, file, &fired](const Call& call) {
        if (call.op == op && !fired) {
            fired = true;
            RewriteInPlace(file);
        }
        return std::error_code();
    };
    return std::string(fs::file_size(file), 'N');
}

/// `op` moves 1000 bytes and claims it moved all it was asked to.
std::string ClaimAll(Op op, FaultyFileSystem& fsys, const fs::path& file, bool& fired) {
    fsys.transfer = [op](const Call& call, std::size_t length) {
        return call.op == op ? std::min<std::size_t>(length, 1000) : length;
    };
    fsys.reported = [op, &fired](const Call& call, std::size_t length, std::size_t moved) {
        if (call.op != op)
            return moved;
        fired = fired || moved < length;
        return length;
    };
    return ReadFile(file);
}

/// The source made sparse (its first 100 KiB, then a hole up to its end,
/// which the copy makes by setting the size), and `op` claiming more than
/// it moved; a read or a write copies without copy_file_range.
std::string ClaimBeforeHole(Op op, FaultyFileSystem& fsys, const fs::path& file, bool& fired) {
    if (op != Op::CopyRange)
        fsys.Fail(Op::CopyRange, std::errc::cross_device_link);
    std::string content = ReadFile(file);
    std::fill(content.begin() + 100 * 1024, content.end(), '\0');
    WriteSparseFile(file, content, StatOf(file).st_mtim.tv_sec);
    return ClaimAll(op, fsys, file, fired);
}

class CopyCheckTest : public TempDirTest, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(CopyCheckTest, TheCopyFailsAndNothingStandsUnderARealName) {
    const CheckRow& row = GetParam();
    const fs::path src = MakeDir("Quelle"), dst = MakeDir("Archiv");
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    WriteFile(src / "brief.doc", content, DaysAgo(400));
    FileSystem platform;
    UniqueFd sourceDir, targetDir;
    ASSERT_FALSE(platform.OpenDirectory(src.string(), sourceDir));
    ASSERT_FALSE(platform.OpenDirectory(dst.string(), targetDir));

    FaultyFileSystem fsys;
    fsys.logging = true;
    if (row.way == Way::Named)
        fsys.Fail(Op::OpenAnonymousAt, std::errc::operation_not_supported);
    bool fired = false;
    const std::string afterwards = row.arrange(fsys, src / "brief.doc", fired);
    CopyResult result;

    const auto ec =
        CopyEntry(fsys, sourceDir.Get(), "brief.doc", targetDir.Get(), "brief.doc", result);

    EXPECT_TRUE(fired) << "the fault never struck";
    EXPECT_EQ(ec, make_error_code(row.expected)) << ec.message();
    EXPECT_EQ(NamesIn(dst), Names{}) << "a copy or a temporary was left";
    EXPECT_TRUE(ReadFile(src / "brief.doc") == afterwards) << "the source was touched";
    // The way meant is the way taken.
    const bool anonymous = !fsys.NamesOf(Op::OpenAnonymousAt).empty();
    const bool named = !fsys.NamesOf(Op::CreateExclusiveAt).empty();
    EXPECT_EQ(anonymous, row.way != Way::None);
    EXPECT_EQ(named, row.way == Way::Named);
}

INSTANTIATE_TEST_SUITE_P(Checks, CopyCheckTest,
                         ::testing::Values(
                             // The source is looked at once more after its bytes are copied.
                             CheckRow{"rewritten_during_copy_range", Way::Anonymous,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          return RewriteAt(Op::CopyRange, fsys, file, fired);
                                      },
                                      EntryErrc::SourceChanged},
                             CheckRow{"rewritten_during_read_named_temporary", Way::Named,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          fsys.Fail(Op::CopyRange, std::errc::cross_device_link);
                                          return RewriteAt(Op::ReadSome, fsys, file, fired);
                                      },
                                      EntryErrc::SourceChanged},
                             // The file opened is the file looked at: another one of the same size
                             // and time renamed onto the name between the look and the open.
                             CheckRow{"replaced_between_look_and_open", Way::None,
                                      [](auto& fsys, const fs::path& file, bool& fired) {
                                          const fs::path other = file.parent_path() / "neu.tmp";
                                          const std::string content(fs::file_size(file), 'A');
                                          WriteFile(other, content, StatOf(file).st_mtim.tv_sec);
                                          fsys.before = [file, other, &fired](const Call& call) {
                                              if (call.op == Op::OpenForReading && !fired) {
                                                  fired = true;
                                                  fs::rename(other, file);
                                              }
                                              return std::error_code();
                                          };
                                          return content;
                                      },
                                      EntryErrc::SourceChanged},
                             // The finished copy has the size of the source, whatever the file
                             // system said it moved.
                             CheckRow{"copy_range_claims_more_than_it_moved", Way::Anonymous,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          return ClaimAll(Op::CopyRange, fsys, file, fired);
                                      },
                                      EntryErrc::ShortCopy},
                             CheckRow{"copy_range_claims_more_than_it_moved_named_temporary",
                                      Way::Named,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          return ClaimAll(Op::CopyRange, fsys, file, fired);
                                      },
                                      EntryErrc::ShortCopy},
                             CheckRow{"write_claims_more_than_it_wrote", Way::Anonymous,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          fsys.Fail(Op::CopyRange, std::errc::cross_device_link);
                                          return ClaimAll(Op::WriteSome, fsys, file, fired);
                                      },
                                      EntryErrc::ShortCopy},
                             CheckRow{"write_claims_more_than_it_wrote_named_temporary", Way::Named,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          fsys.Fail(Op::CopyRange, std::errc::cross_device_link);
                                          return ClaimAll(Op::WriteSome, fsys, file, fired);
                                      },
                                      EntryErrc::ShortCopy},
                             // A read that claims more leaves the size right: the positions tell.
                             CheckRow{"read_claims_more_than_it_read", Way::Anonymous,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          fsys.Fail(Op::CopyRange, std::errc::cross_device_link);
                                          return ClaimAll(Op::ReadSome, fsys, file, fired);
                                      },
                                      EntryErrc::ShortCopy},
                             // Setting the size for a hole at the end must not hide a claim.
                             CheckRow{"copy_range_claims_more_before_a_hole", Way::Anonymous,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          return ClaimBeforeHole(Op::CopyRange, fsys, file, fired);
                                      },
                                      EntryErrc::ShortCopy},
                             CheckRow{"read_claims_more_before_a_hole", Way::Anonymous,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          return ClaimBeforeHole(Op::ReadSome, fsys, file, fired);
                                      },
                                      EntryErrc::ShortCopy},
                             CheckRow{"write_claims_more_before_a_hole", Way::Anonymous,
                                      [](auto& fsys, const auto& file, bool& fired) {
                                          return ClaimBeforeHole(Op::WriteSome, fsys, file, fired);
                                      },
                                      EntryErrc::ShortCopy}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Opening only the file the reading saw --------------------------------------

struct SeenRow {
    const char* label;
    /// What happens to the source `file` between the reading and the copy.
    std::function<void(const fs::path& file)> change;
    std::error_code expected;
    const char* copied; ///< what stands in the target afterwards: "", "file" or "link"
};

void PrintTo(const SeenRow& row, std::ostream* os) {
    *os << row.label;
}

class SeenCopyTest : public TempDirTest, public ::testing::WithParamInterface<SeenRow> {};

TEST_P(SeenCopyTest, TheFileOpenedIsTheOneTheReadingSaw) {
    const SeenRow& row = GetParam();
    const fs::path src = MakeDir("Quelle"), dst = MakeDir("Archiv");
    WriteFile(src / "brief.doc", std::string(5000, 'b'), DaysAgo(400));
    FileSystem platform;
    UniqueFd sourceDir, targetDir;
    ASSERT_FALSE(platform.OpenDirectory(src.string(), sourceDir));
    ASSERT_FALSE(platform.OpenDirectory(dst.string(), targetDir));
    FileInfo reading;
    ASSERT_FALSE(platform.StatAt(sourceDir.Get(), "brief.doc", reading));
    row.change(src / "brief.doc");

    FaultyFileSystem fsys;
    fsys.logging = true;
    CopyWay way;
    way.seen = &reading.stamp;
    CopyResult result;
    const auto ec = CopyEntry(fsys, sourceDir.Get(), "brief.doc", targetDir.Get(), "brief.doc",
                              result, {}, nullptr, nullptr, nullptr, way);

    EXPECT_EQ(ec, row.expected) << ec.message();
    const std::string copied = std::string(row.copied);
    EXPECT_EQ(NamesIn(dst), copied.empty() ? Names{} : Names{"brief.doc"});
    EXPECT_EQ(result.symlink, copied == "link");
    // The name is looked at before anything opens it, and only a regular
    // file is opened.
    ASSERT_FALSE(fsys.log.empty());
    EXPECT_EQ(fsys.log.front(), "StatAt brief.doc");
    EXPECT_EQ(fsys.NamesOf(Op::OpenForReading).empty(),
              row.expected == make_error_code(EntryErrc::NotRegularFile) || copied == "link");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SeenCopyTest,
    ::testing::Values(
        SeenRow{"unchanged", [](const fs::path&) {}, {}, "file"},
        // Written to since: still the file the reading saw, copied as it is now.
        SeenRow{"written_to_since", [](const fs::path& file) { RewriteInPlace(file); }, {}, "file"},
        // Another file of the same size and time renamed onto the name. Its
        // change time must differ from the original's, as it would on a
        // share that numbers files anew: the file system's clock ticks at
        // most every 10 ms.
        SeenRow{"replaced_by_another_file",
                [](const fs::path& file) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    const fs::path other = file.parent_path() / "neu.tmp";
                    WriteFile(other, std::string(5000, 'A'), StatOf(file).st_mtim.tv_sec);
                    fs::rename(other, file);
                },
                make_error_code(EntryErrc::SourceChanged), ""},
        // Never opened: a waiting writer must not be let go on.
        SeenRow{"replaced_by_a_fifo",
                [](const fs::path& file) {
                    fs::remove(file);
                    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
                },
                make_error_code(EntryErrc::NotRegularFile), ""},
        // Never followed: looked at and copied as a link.
        SeenRow{"replaced_by_a_link",
                [](const fs::path& file) {
                    fs::remove(file);
                    fs::create_symlink("anderswo", file);
                },
                {},
                "link"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Staying below a root ----------------------------------------------------

struct BeneathRow {
    const char* label;
    const char* relative;
    std::errc expected;
};

void PrintTo(const BeneathRow& row, std::ostream* os) {
    *os << row.label;
}

class BeneathTest : public TempDirTest, public ::testing::WithParamInterface<BeneathRow> {};

TEST_P(BeneathTest, ALookupThatWouldLeaveTheRootOrFollowALinkIsRefused) {
    // A root with a link to a directory inside it, and a directory beside it.
    MakeDir("Wurzel/echt/unter");
    MakeDir("draussen");
    fs::create_directory_symlink("echt", root_ / "Wurzel" / "verweis");
    FileSystem platform;
    UniqueFd rootFd, out;
    ASSERT_FALSE(platform.OpenDirectory(Path("Wurzel"), rootFd));
    if (platform.OpenBeneath(rootFd.Get(), "echt/unter", out) == std::errc::function_not_supported)
        GTEST_SKIP() << "the kernel has no openat2";
    ASSERT_TRUE(out.Valid()) << "a plain directory below the root must open";
    const BeneathRow& row = GetParam();

    out.Reset();
    EXPECT_EQ(platform.OpenBeneath(rootFd.Get(), row.relative, out), row.expected);
    EXPECT_FALSE(out.Valid());
    EXPECT_EQ(OpenBelow(platform, rootFd.Get(), row.relative, true, out), row.expected);
    EXPECT_FALSE(out.Valid());
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, BeneathTest,
    ::testing::Values(
        BeneathRow{"link_as_the_last_component", "verweis",
                   std::errc::too_many_symbolic_link_levels},
        BeneathRow{"link_on_the_way", "verweis/unter", std::errc::too_many_symbolic_link_levels},
        BeneathRow{"dot_dot_out_of_the_root", "../draussen", std::errc::cross_device_link},
        BeneathRow{"dot_dot_after_a_step_down", "echt/../../draussen",
                   std::errc::cross_device_link},
        BeneathRow{"absolute_path", "/", std::errc::cross_device_link}),
    [](const auto& info) { return std::string(info.param.label); });

// --- The fault-injecting file system -------------------------------------------

TEST(FaultyFileSystemTest, ACallRunsItsHooksWhileAnotherIsInsideItsSystemCall) {
    // A read on an empty pipe stays in its system call until a write of
    // another thread arrives; the write gets through its hooks meanwhile
    // unless the lock of the hooks is held across the real call.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    FaultyFileSystem fsys;
    std::promise<void> reading;
    fsys.before = [&](const Call& call) {
        if (call.op == Op::ReadSome)
            reading.set_value();
        return std::error_code();
    };
    std::thread reader([&] {
        char byte = 0;
        std::size_t got = 0;
        EXPECT_FALSE(fsys.ReadSome(readEnd.Get(), &byte, 1, got));
        EXPECT_EQ(got, 1u);
    });
    reading.get_future().wait();

    auto writer = std::async(std::launch::async, [&] {
        std::size_t written = 0;
        return fsys.WriteSome(writeEnd.Get(), "x", 1, written);
    });
    const bool through = writer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!through) { // free the reader, and with it the lock, past the file system
        EXPECT_EQ(::write(writeEnd.Get(), "x", 1), 1);
    }
    reader.join();
    EXPECT_FALSE(writer.get());
    EXPECT_TRUE(through) << "a call waited for another one's system call";
}

} // namespace
} // namespace warolin
