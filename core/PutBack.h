// Putting back what a run moved (--zuruecklegen): each copy in the archive
// goes back to the place its original had in the source tree, as safely as
// the move went the other way: never over a file, never through a link, and
// the copy in the archive goes only once the file in the source is as
// verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ControlListDisplay.h"
#include "Copy.h"
#include "Platform.h"
#include "Root.h"

namespace warolin {

/// One file that a run recorded as moved: copied (or found in the archive)
/// and then deleted. What the protocol says of it, as its reader found it.
struct MovedFile {
    std::string source;                  ///< full path of the original
    std::string archive;                 ///< full path of its copy in the archive ("_"s included)
    std::uint64_t size = 0;              ///< of the copy, as recorded
    std::optional<std::int64_t> mtimeNs; ///< last-write time of the copy, as recorded
    std::optional<std::int64_t> atimeNs; ///< last-access time of the copy, as recorded
    /// The original's last-write time as it was deleted: what the file gets
    /// back (a target that keeps coarser times has the copy's rounded).
    std::optional<std::int64_t> originalMtimeNs;
    /// The content's XXH3-128 checksum where one was recorded; else empty.
    std::string checksum;
    /// Set where the protocol itself rules the file out (NoCopyRecorded):
    /// it is named and skipped.
    std::error_code problem;
};

/// One run of a protocol: its two directories, the files it moved, in the
/// order of the protocol, and the directories it made in the target.
struct MovedRun {
    std::string sourceRoot;
    std::string targetRoot;
    std::vector<MovedFile> files;
    std::vector<std::string> madeDirectories; ///< full paths, parents before children
};

/// Puts back the files of one run after the other, on the calling thread.
/// Each file is told to the log as a record of ActionRecord::Kind::PutBack
/// (`source` the copy in the archive, `target` the original's path, an
/// error where it was skipped), and each directory of the run that could
/// not be removed as a note.
class PutBackJob {
  public:
    PutBackJob(FileSystem& fs, ActionLog& log, std::function<bool()> cancelled = {})
        : fs_(fs), log_(log), cancelled_(std::move(cancelled)) {}

    /// False (the default): a preview; every check is made, with the content
    /// read where a checksum was recorded (without moving its access time,
    /// where the process may ask so), and nothing is changed.
    bool carryOut = false;
    /// How long a run waits for another that holds a directory of the pair.
    std::chrono::milliseconds lockWait{10000};
    /// Told once when another run holds a directory: its process, or 0.
    std::function<void(std::int64_t holder)> waiting;

    /// Puts back (or looks at) every file of `run`. Before anything it
    /// locks the run's two directories as a run does (RunLock): throws
    /// ERunLocked when another run keeps them, ECancelled when stopped while
    /// waiting. A file is put back only where:
    ///   - both its paths lie below the run's directories, without a link
    ///     on the way;
    ///   - its copy is still as recorded: a regular file (or a link) of the
    ///     recorded size and last-write time and, where a checksum was
    ///     recorded, of that content;
    ///   - nothing has the original's name (no "_" is appended here).
    /// Missing source directories are made like the target's were, from
    /// their counterparts in the archive, and get their permission bits and
    /// times at the end; one that stays empty is taken away again. On one
    /// file system the copy is renamed to its old name, never replacing
    /// anything (or given it as a second name where the file system has no
    /// such rename, and its archive name then goes); else it is copied back
    /// (CopyEntry, the exact name only, times and permissions kept, the
    /// checksum compared on the way) and the copy in the archive goes only
    /// while it is still the file verified (DeleteVerified). The file gets
    /// the original's recorded times. Then the directories the run made in
    /// the archive go where they are empty. A stop asked for ends the run
    /// after the file at hand.
    void Run(const MovedRun& run);

    /// Files put back (in a preview: that would be), also those put back
    /// whose archive copy then stayed.
    std::uint64_t PutBack() const { return putBack_; }
    /// Files not put back: skipped, or failed.
    std::uint64_t Skipped() const { return skipped_; }
    /// Records with a failure: the skipped files, and those put back whose
    /// archive copy could not be removed or whose time could not be set.
    std::uint64_t Failures() const { return failures_; }
    /// True when a stop ended a run before its last file.
    bool Stopped() const { return stopped_; }

  private:
    struct Outcome;
    struct MadeDirectory {
        std::string entry; ///< below the source root
        DirectoryCopy copy;
    };
    void One(const MovedFile& file, const Root& source, const Root& target,
             std::error_code sourceOpen, std::error_code targetOpen, Outcome& out);
    std::error_code SourceDirectory(const Root& source, const Root& target, const std::string& dir,
                                    const std::string& archiveDir, UniqueFd& out);
    void MoveOrCopy(const MovedFile& file, int archiveDir, const std::string& archiveName,
                    const FileInfo& seen, int sourceDir, const std::string& name, Outcome& out);
    void Restamp(const MovedFile& file, int sourceDir, const std::string& name, Outcome& out);
    void FinishSourceDirectories(const Root& source);
    void RemoveArchiveDirectories(const MovedRun& run, const Root& target);
    bool Cancelled() const { return cancelled_ && cancelled_(); }

    FileSystem& fs_;
    ActionLog& log_;
    std::function<bool()> cancelled_;
    std::uint64_t putBack_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t failures_ = 0;
    bool stopped_ = false;
    std::vector<MadeDirectory> made_; ///< source directories made by this run
};

} // namespace warolin
