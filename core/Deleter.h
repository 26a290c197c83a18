// Deleting the listed originals from the source tree, each only while it is
// still the file the reading saw and its copy is still as it was made.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Action.h"
#include "CopiesMade.h"
#include "Copy.h"
#include "Reading.h"
#include "RunDirectory.h"
#include "VisibleList.h"

namespace warolin {

/// A private run directory (RunPurpose::Delete) inside one directory, where
/// a file waits for its last look before it goes; made on first need.
struct DeletionRoom {
    std::string name;
    UniqueFd fd;
    std::string placed; ///< the name a file was put back under
};

/// Deletes `name` of `dirFd`, which was looked at just before as `info`.
/// Between that look and an unlink by name another file could take the
/// name, so the file first moves into `room` (made in `dirFd` on first
/// need), where nobody else can reach it, is looked at there once more (the
/// same file, size and last-write time), and only then goes. Another file
/// found there goes back where it was, under its name or, where that is
/// taken meanwhile, a free one with "_" appended: `swapped` is set, and the
/// result is ChangedSinceReading. Where the deletion itself fails, the file
/// goes back too; `back`, where given, then holds its look when it stands
/// under its name again.
std::error_code DeleteVerified(FileSystem& fs, int dirFd, const std::string& name,
                               const FileInfo& info, DeletionRoom& room, bool& swapped,
                               std::optional<FileInfo>* back = nullptr);

/// Closes `room` and removes it from `dirFd`, the directory it was made
/// in, where it is empty. One that still holds a file (neither deleted nor
/// put back) stays: the next run puts it back.
void RemoveRoom(FileSystem& fs, int dirFd, DeletionRoom& room);

class Deleter {
  public:
    Deleter(ActionContext& context, const Reading& reading, CopiesMade& copies)
        : ctx_(context), reading_(reading), copies_(copies) {}

    /// Deletes the listed files below the source root. Before the first
    /// deletion every copy made since is brought to stable storage; when
    /// that fails nothing is deleted and ErrorCount grows by one. A file is
    /// deleted only when it is still the file the reading saw (device, inode,
    /// size, last-write and change time), only where it lies inside the
    /// source root (no link in a directory component is followed), and, when
    /// a copy of it was made, only while that copy is still as it was made
    /// (a copy gone or changed counts in ErrorCount). The workers delete one
    /// directory's batch each; the log is told of each file just before its
    /// deletion and of its result after it. Afterwards the list holds the
    /// entries that were not deleted, in their order. Throws ERootChanged, before
    /// deleting anything, when the source root no longer names the directory
    /// that was read, and what the log threw once the deletions under way
    /// have ended.
    void DeleteFiles(VisibleList& list);

  private:
    /// Deletes one listed file if every check allows; the reason when not.
    /// The entry's stamp follows a change of the attributes made here.
    /// `putBack`: another file had taken the name and was put back.
    /// `deleted`: the file's last look before it went.
    std::error_code DeleteOne(EntryStore& store, EntryStore::Id id, DirectoryCursor& sources,
                              DirectoryCursor* targets, DeletionRoom& run, bool& copyFailed,
                              bool& putBack, FileInfo& deleted);
    /// The original is still the file the reading saw; `info` is its look.
    std::error_code CheckOriginal(EntryStore& store, EntryStore::Id id, int dirFd,
                                  const std::string& name, FileInfo& info);
    /// True when this run deleted another name of the file `stamp` names.
    bool UnlinkedALinkOf(const FileStamp& stamp);
    std::error_code CheckCopy(DirectoryCursor& targets, std::string_view dir,
                              const CopiesMade::Copy& copy);

    ActionContext& ctx_;
    const Reading& reading_;
    CopiesMade& copies_;
    std::mutex linksMutex_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> unlinkedLinks_; ///< device and inode
};

/// Rebuilds `list` from the entries for which `keep` (given each entry's
/// position) is true, in their order, in one pass. The selection follows its
/// entry, or goes when the entry goes.
void KeepEntries(VisibleList& list, const std::function<bool(std::size_t)>& keep);

} // namespace warolin
