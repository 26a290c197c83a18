// The engine of --zuruecklegen on its own: the fallbacks of a file system
// without a rename that never replaces, the copy back between two places
// that move nothing, a copy swapped at the last moment, and the checksum
// of a copy through memory.
#include <fcntl.h>
#include <sys/stat.h>

#include "Checksum.h"
#include "Copy.h"
#include "Errors.h"
#include "FaultyFileSystem.h"
#include "PutBack.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;

// Drives PutBackJob on a real temporary directory holding one archived file, with FaultyFileSystem
// between the job and the disk. SetUp writes the archive copy and describes it in `file`; a test
// then alters `file` or `fsys`, and Run wraps the description in a MovedRun and hands back the
// record the job told the log. The outcome is checked twice, in that record and on the disk. The
// last fixture test calls CopyEntry directly instead, passing one `way` through four copies with
// ever stricter demands, and ChecksumTest checks the checksum text without any files.
class Records : public ActionLog {
  public:
    void Record(const ActionRecord& record) override { records.push_back(record); }
    std::vector<ActionRecord> records;
};

class PutBackJobTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        src = root_ / "quelle";
        dst = root_ / "archiv";
        fs::create_directories(src / "a");
        WriteFile(dst / "a" / "x.txt", "Inhalt der Kopie", DaysAgo(500));
        // The times are read back from the disk rather than computed, so `file` holds them exactly
        // as the file system stored them, down to its own granularity.
        const struct stat st = StatOf(dst / "a" / "x.txt");
        file.source = (src / "a" / "x.txt").string();
        file.archive = (dst / "a" / "x.txt").string();
        file.size = 16;
        file.mtimeNs = Nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        file.atimeNs = Nanoseconds(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    }

    /// Puts `file` back; gives the one record.
    ActionRecord Run(bool carryOut = true) {
        // Log and job are new on each call and `file` is taken as it stands now, so a test may
        // change it and run again, still expecting exactly one record.
        MovedRun run;
        run.sourceRoot = src.string();
        run.targetRoot = dst.string();
        run.files.push_back(file);
        Records log;
        PutBackJob job(fsys, log);
        job.carryOut = carryOut;
        job.Run(run);
        EXPECT_EQ(log.records.size(), 1u);
        // The expectation above does not end the function, so an empty log must not reach front().
        return log.records.empty() ? ActionRecord() : log.records.front();
    }

    // The content is compared first, so the stat of the source file is reached only when that file
    // is there. Needs file.mtimeNs to hold a value.
    bool PutBackDone() {
        return ReadFile(src / "a" / "x.txt") == "Inhalt der Kopie" &&
               !EntryExists(dst / "a" / "x.txt") &&
               NamesIn(dst / "a").empty() && // no room of the run left behind
               Nanoseconds(StatOf(src / "a" / "x.txt").st_mtim.tv_sec,
                           StatOf(src / "a" / "x.txt").st_mtim.tv_nsec) == *file.mtimeNs;
    }

    fs::path src, dst;
    MovedFile file;
    FaultyFileSystem fsys;
};

TEST_F(PutBackJobTest, RenamesOnOneFileSystem) {
    fsys.logging = true;
    const ActionRecord record = Run();
    EXPECT_FALSE(record.Failed()) << record.message;
    EXPECT_TRUE(PutBackDone());
    EXPECT_EQ(fsys.NamesOf(Op::RenameNoReplace), std::vector<std::string>{"x.txt"});
    // No bytes were written, so the file moved by its name alone. The check above shows that calls
    // were being logged, without which an empty list would prove nothing.
    EXPECT_TRUE(fsys.NamesOf(Op::WriteSome).empty());
    EXPECT_EQ(record.kind, ActionRecord::Kind::PutBack);
    EXPECT_EQ(record.source, file.archive);
    EXPECT_EQ(record.target, file.source);
    EXPECT_EQ(record.mtimeNs, file.mtimeNs);
}

TEST_F(PutBackJobTest, WithoutARenameThatNeverReplacesASecondNameThenTheFirstGoes) {
    // EINVAL is what Linux answers when a file system does not support the flag against replacing.
    fsys.Fail(Op::RenameNoReplace, std::errc::invalid_argument, "x.txt");
    fsys.logging = true;
    const ActionRecord record = Run();
    EXPECT_FALSE(record.Failed()) << record.message;
    EXPECT_TRUE(PutBackDone());
    EXPECT_EQ(fsys.NamesOf(Op::LinkAt), std::vector<std::string>{"x.txt"});
}

TEST_F(PutBackJobTest, WithoutRenameAndLinksItCopiesAndDeletesTheVerifiedCopy) {
    fsys.Fail(Op::RenameNoReplace, std::errc::invalid_argument, "x.txt");
    // EPERM is the answer of a file system without hard links, which leaves copying as the way
    // back.
    fsys.Fail(Op::LinkAt, std::errc::operation_not_permitted, "x.txt");
    const ActionRecord record = Run();
    EXPECT_FALSE(record.Failed()) << record.message;
    EXPECT_TRUE(PutBackDone());
}

TEST_F(PutBackJobTest, ACopySwappedAtTheLastMomentGoesBackAndIsNamed) {
    bool swapped = false;
    fsys.before = [&](const Call& call) {
        // The flag makes the swap happen once, right before the first such rename; a later one,
        // such as the way back, finds the files undisturbed.
        if (call.op == Op::RenameNoReplace && !swapped) {
            swapped = true;
            // Someone else's file, of the same size and time, under the name.
            fs::rename(dst / "a" / "x.txt", root_ / "weg.txt");
            WriteFile(dst / "a" / "x.txt", "fremder Inhalt!!", DaysAgo(500));
            const struct stat st = StatOf(root_ / "weg.txt");
            // Both contents are 16 bytes long and the times are carried over to the nanosecond, so
            // neither size nor times can tell the two files apart.
            const timespec times[2] = {st.st_atim, st.st_mtim};
            EXPECT_EQ(::utimensat(AT_FDCWD, (dst / "a" / "x.txt").c_str(), times, 0), 0);
        }
        return std::error_code();
    };
    const ActionRecord record = Run();
    EXPECT_EQ(record.error, EntryErrc::ArchiveCopyChanged);
    EXPECT_FALSE(EntryExists(src / "a" / "x.txt"));
    EXPECT_EQ(ReadFile(dst / "a" / "x.txt"), "fremder Inhalt!!");
}

TEST_F(PutBackJobTest, ThePreviewChangesNothingAndReadsWithoutMovingTheAccessTime) {
    ContentChecksum sum;
    sum.Add("Inhalt der Kopie", 16);
    file.checksum = sum.Hex();
    // Taken with stat, which leaves the access time alone; reading the content here could move it.
    const struct stat before = StatOf(dst / "a" / "x.txt");
    const ActionRecord record = Run(false);
    EXPECT_FALSE(record.Failed()) << record.message;
    const struct stat after = StatOf(dst / "a" / "x.txt");
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    EXPECT_FALSE(EntryExists(src / "a" / "x.txt"));

    // One digit is exchanged for another valid one, so the text stays a well-formed checksum that
    // differs: a leading 0 becomes 1, anything else becomes 0.
    file.checksum[0] = file.checksum[0] == '0' ? '1' : '0';
    EXPECT_EQ(Run(false).error, EntryErrc::ChecksumMismatch);
}

TEST_F(PutBackJobTest, OldProtocolsWithoutTimesAreRefused) {
    file.mtimeNs.reset();
    EXPECT_EQ(Run().error, EntryErrc::TimesNotRecorded);
    EXPECT_TRUE(fs::exists(dst / "a" / "x.txt"));
}

TEST_F(PutBackJobTest, AChecksumComesFromTheBytesAsTheyPassHolesIncluded) {
    std::string content(3 * 65536, '\0');
    // Offset 70000 lies in the second of three 65536-byte blocks, so whole blocks of zeros come
    // before and after the data.
    content.replace(70000, 5, "Daten");
    WriteSparseFile(root_ / "duenn.bin", content, DaysAgo(500));
    UniqueFd in, out;
    ASSERT_FALSE(fsys.OpenDirectory(root_.string(), in));
    fs::create_directories(root_ / "ziel");
    ASSERT_FALSE(fsys.OpenDirectory((root_ / "ziel").string(), out));
    fsys.logging = true;
    CopyResult result;
    CopyWay way;
    way.checksum = true;
    ASSERT_FALSE(CopyEntry(fsys, in.Get(), "duenn.bin", out.Get(), "duenn.bin", result, {}, nullptr,
                           nullptr, nullptr, way));
    ContentChecksum expected;
    expected.Add(content.data(), content.size());
    EXPECT_EQ(result.checksum, expected.Hex());
    EXPECT_EQ(ReadFile(root_ / "ziel" / "duenn.bin"), content);
    EXPECT_TRUE(fsys.NamesOf(Op::CopyRange).empty()); // through memory, never copy_file_range

    // Found in place (a stopped run's copy): the checksum from the comparison.
    CopyResult again;
    ASSERT_FALSE(CopyEntry(fsys, in.Get(), "duenn.bin", out.Get(), "duenn.bin", again, {}, nullptr,
                           nullptr, nullptr, way));
    EXPECT_TRUE(again.existing);
    EXPECT_EQ(again.checksum, expected.Hex());

    // The exact name only: a taken one fails instead of getting "_".
    way.exactName = true;
    EXPECT_EQ(CopyEntry(fsys, in.Get(), "duenn.bin", out.Get(), "duenn.bin", again, {}, nullptr,
                        nullptr, nullptr, way),
              std::errc::file_exists);
    EXPECT_EQ(NamesIn(root_ / "ziel"), std::vector<std::string>{"duenn.bin"});

    // An expected checksum that the bytes do not give: nothing is named.
    way.expected = std::string(32, '0');
    // `way` still demands the exact name, but "neu.bin" is free, so only the checksum can make
    // this copy fail.
    EXPECT_EQ(CopyEntry(fsys, in.Get(), "duenn.bin", out.Get(), "neu.bin", again, {}, nullptr,
                        nullptr, nullptr, way),
              EntryErrc::ChecksumMismatch);
    EXPECT_EQ(NamesIn(root_ / "ziel"), std::vector<std::string>{"duenn.bin"});
}

TEST(ChecksumTest, IsXxh128AsXxh128sumPrintsIt) {
    // xxh128sum of an empty input and of "abc".
    ContentChecksum sum;
    EXPECT_EQ(sum.Hex(), "99aa06d3014798d86001c324468d497f");
    sum.Add("abc", 3);
    // Asking for the text does not end the sum: bytes may follow, and the result is that of "abc"
    // alone.
    EXPECT_EQ(sum.Hex(), "06b05ab6733a618578af5f94892f3950");
    EXPECT_TRUE(IsChecksumText(sum.Hex()));
    EXPECT_TRUE(EqualChecksums(sum.Hex(), "06B05AB6733A618578AF5F94892F3950"));
}

} // namespace
} // namespace warolin
