// Walking a tree below an open root with the worker pool: every
// subdirectory, and on the source side the files the reading selects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "AgeWindow.h"
#include "Collation.h"
#include "EntryStore.h"
#include "Exclusions.h"
#include "Mask.h"
#include "Platform.h"
#include "Root.h"
#include "WorkerPool.h"

namespace warolin {

/// Which files of the source tree a walk takes, and where it puts them.
struct FileSelection {
    EntryStore& store;
    const Mask& mask;
    std::uint16_t searchAttr; ///< the attribute word of the file search
    const AgeWindow* window;  ///< null: every file the mask and the attributes allow
    std::mutex mutex = {};    ///< the workers add one directory (or stretch) at a time
};

/// Run directories found in a tree: relative directory and name.
using Leftovers = std::vector<std::pair<std::string, std::string>>;

/// Told about each directory or file that could not be looked at, in the
/// order a single thread would meet them.
using ProblemSink = std::function<void(const std::string& path, std::error_code ec)>;

class TreeWalk {
  public:
    TreeWalk(FileSystem& fs, const ListCollator& collator, WorkerPool& pool);
    ~TreeWalk();

    struct Options {
        FileSelection* files = nullptr; ///< the source tree: take its files
        Leftovers* leftovers = nullptr; ///< where to note the run directories met
        /// A directory left out with everything below it (the target root
        /// inside the source tree), and where it lies by path ("" unknown).
        const Root* exclude = nullptr;
        std::string excludeRelative;
        bool descend = true;  ///< false: the root's own files only
        ProblemSink problems; ///< the source tree: what could not be listed
        /// A directory on another device than the root is not entered: in
        /// the source tree (`files`) it is left out and told to `problems`,
        /// in the target tree it is listed without what lies below it.
        bool oneFileSystem = false;
        /// Files and directories whose names these name are neither listed
        /// nor entered, with everything below them; null: none.
        const Exclusions* omitted = nullptr;
        /// A directory that cannot be entered, or whose path is too long, is
        /// told to `problems` and left out with everything below it instead
        /// of ending the walk.
        bool keepGoing = false;
    };

    /// Appends every subdirectory below `root` to `dirs` as a full path,
    /// each before its own subdirectories, siblings in the list comparison's
    /// order. Names beginning with "." are neither listed nor entered; links
    /// are never followed. `tick` runs on the calling thread while the
    /// workers walk (WorkerPool::Run). A directory is opened when a worker
    /// takes it, relative to its parent where that is still open, so the
    /// descriptors held depend on neither the width nor the depth of the
    /// tree. Throws EInOutError when the root or, without `keepGoing`, a
    /// directory cannot be entered or its path is too long, ECancelled when
    /// `tick` asked for a stop.
    void Walk(const Root& root, const Options& options, std::vector<std::string>& dirs,
              const WorkerPool::Tick& tick);

    /// Entries met so far by every walk of this object.
    std::uint64_t Seen() const { return seen_; }

  private:
    struct Node;
    struct Job;
    struct HeldFd;

    void Visit(Job& job, Node& node);
    std::shared_ptr<UniqueFd> OpenNode(Job& job, Node& node);
    void AddChildren(Job& job, Node& node, const std::shared_ptr<UniqueFd>& fd,
                     const DirListing& entries, const std::vector<std::uint32_t>& directories);
    void TakeFiles(Job& job, Node& node, const std::shared_ptr<UniqueFd>& fd,
                   const std::shared_ptr<const DirListing>& entries);
    /// The entry's kind, looked up where the listing did not give it.
    EntryKind KindOf(Node& node, int dirFd, const DirListing& entries, std::size_t i);
    void Replay(Job& job, Node& node, std::vector<std::string>& dirs);

    FileSystem& fs_;
    const ListCollator& collator_;
    WorkerPool& pool_;
    std::atomic<std::uint64_t> seen_{0};
};

} // namespace warolin
