// The reading: both trees walked once, and the three control lists they
// yield, as one value that the actions take.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Collation.h"
#include "Copy.h"
#include "EntryStore.h"
#include "Exclusions.h"
#include "Platform.h"
#include "Root.h"
#include "Settings.h"
#include "TreeWalk.h"
#include "WorkerPool.h"

namespace warolin {

/// A directory the actions made, and what it takes once its entries are in place.
struct MadeDirectory {
    std::string entry; ///< relative to the target root
    DirectoryCopy copy;
};

/// What one reading found. The roots stay open for the actions, which work
/// below them and never look them up by name again.
struct Reading {
    Settings settings;
    std::uint16_t searchAttr = 0; ///< the attribute word of the file search
    Root source;
    Root target;
    std::vector<std::string> sourceDirs; ///< every source subdirectory (full path), parents first
    std::vector<std::string> targetDirs; ///< every target subdirectory (full path), sorted
    /// Source subdirectories missing under the target, parents first.
    std::shared_ptr<EntryStore> missing = std::make_shared<EntryStore>();
    std::deque<EntryStore::Id> missingOrder;
    /// The source files inside the window of ages, with what the reading
    /// saw of them, and their order under the list comparison.
    std::shared_ptr<EntryStore> files = std::make_shared<EntryStore>();
    std::deque<EntryStore::Id> fileOrder;
    /// Run directories of this program met in either tree; those of a run
    /// that ended are dealt with before the first action.
    Leftovers sourceLeftovers, targetLeftovers;
    std::vector<MadeDirectory> madeDirs; ///< made by the actions, parents first
    /// Missing directories that could not be made (relative to the target
    /// root): nothing below them is tried.
    std::vector<std::string> dirsNotMade;
    /// What the target's file system can do, asked before the first action
    /// that writes there.
    TargetAbilities targetAbilities;
    /// Where the target lies, as the reading found it.
    FileSystem::Storage targetStorage = FileSystem::Storage::Local;
};

/// Remote when either root of `settings` lies on network or user-space
/// storage, else Local.
FileSystem::Storage StorageOfRoots(FileSystem& fs, const Settings& settings);

/// The worker threads for roots on `storage`: `chosen`, else
/// WAROLIN_THREADS, else few on local disks (where the processor is the
/// limit and more threads only cost) and many on remote storage (where each
/// request waits for an answer), fewer under a low limit of descriptors.
unsigned WorkersFor(FileSystem& fs, FileSystem::Storage storage, unsigned chosen = 0);

/// The attribute word of the file search for these settings.
std::uint16_t SearchAttrOf(const Settings& settings);

class Reader {
  public:
    Reader(FileSystem& fs, const ListCollator& collator, WorkerPool& pool);

    /// Told "Lese <root> ein" before each tree is walked.
    std::function<void(const std::string& text)> status;
    /// Runs on the calling thread while the workers walk, with the entries
    /// seen so far; false stops the reading.
    std::function<bool(std::uint64_t seen)> tick;
    /// Told about every source directory or file that could not be looked
    /// at, and every source directory left out for lying on another file
    /// system (EntryErrc::OtherFileSystem).
    ProblemSink problems;
    /// Each walk stays on its root's file system: a directory on another one
    /// is not entered. In the source tree it is left out and told to
    /// `problems`; in the target tree it still counts as existing.
    bool oneFileSystem = false;
    /// A source directory below the root that cannot be entered, or whose
    /// path is too long, is told to `problems` and left out with everything
    /// below it, instead of ending the reading. The target tree is read as
    /// without.
    bool keepGoing = false;
    /// Names in the source tree that are neither listed nor entered: files
    /// by the file patterns, directories (with everything below them) by
    /// the directory patterns. The target tree is read in full.
    Exclusions omitted;

    /// Reads both trees with `settings` into `into`, which must be fresh.
    /// Opens both roots; a target inside the source is left out of the
    /// source tree. Throws EInOutError when a directory cannot be entered
    /// (what was found up to there stays in `into`; with `keepGoing` only for
    /// a root or a target directory), EListError when the
    /// lists can take no more entries, ECancelled when `tick` stopped it.
    void Read(const Settings& settings, Reading& into);

  private:
    void FindMissing(Reading& reading);
    void SortFiles(Reading& reading);

    FileSystem& fs_;
    const ListCollator& collator_;
    WorkerPool& pool_;
};

} // namespace warolin
