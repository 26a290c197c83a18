// The engine behind the control-lists window: the reading, the scanning and
// the actions, working on one ControlListState.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Collation.h"
#include "ControlListDisplay.h"
#include "ControlListState.h"
#include "EntryStore.h"
#include "Mask.h"
#include "Platform.h"
#include "Settings.h"

namespace warolin {

class DirectoryCursor;
struct NewFileOwner;

class ControlLists {
  public:
    /// `collator` may be null: the user's locale is used then.
    ControlLists(ControlListDisplay& display, Dialogs& dialogs,
                 FileSystem& fs = DefaultFileSystem(),
                 std::shared_ptr<const ListCollator> collator = nullptr);

    ControlListState& State() { return state_; }
    /// Told about every entry an action carries out or fails and every source
    /// directory the reading could not list; may be null. The deletion tells
    /// it from several threads, one call at a time.
    void SetActionLog(ActionLog* log) { log_ = log; }
    const ControlListState& State() const { return state_; }

    /// The attribute word of the file search, computed by every reading.
    std::uint16_t SearchAttr = 0;

    /// Set by the command line: the whole job runs unattended, and the
    /// deletion asks no question.
    bool AutoAll = false;

    /// Threads that read a tree, copy and delete; 0 takes WAROLIN_THREADS,
    /// else 32 (twice the cores where that is more), fewer under a low
    /// limit of descriptors: the work waits on the storage rather than the
    /// processor. The lists, counters and order of survivors come out the
    /// same whatever the number.
    unsigned Threads = 0;

    // --- The reading -----------------------------------------------------

    /// Reads both trees with the settings `holder` gives now and fills the
    /// three visible lists. Opens both roots once and keeps them open: the
    /// actions work relative to these descriptors only. A target that lies
    /// inside the source is left out of the source tree. Subdirectories are
    /// visited in the list comparison's order. Throws EInOutError when a
    /// directory cannot be entered, EListError when a list can take no more
    /// entries; the three visible lists are empty after such a failure. A
    /// source directory that can be entered but not listed contributes
    /// nothing and is told to the action log. Leaves the current directory
    /// at the target root.
    void FormActivate(const SettingsHolder& holder);

    /// Appends every subdirectory below `dir`, at every depth, depth first,
    /// to `list`. Names beginning with "." are neither listed nor entered;
    /// links are never followed. Throws EInOutError when a directory cannot
    /// be entered. Leaves the current directory at `dir`.
    void ReadVerz(const std::string& dir, std::vector<std::string>& list);

    /// Adds the files directly in `dir` that match the mask and are allowed
    /// by SearchAttr to `list`, as entries of the directory `dir` itself. A
    /// directory that cannot be read contributes nothing.
    void ReadDateien(const std::string& dir, EntryStore& list);

    // --- The actions -----------------------------------------------------

    /// Creates the listed directories under `root`, from the top, one level
    /// each. Throws EInOutError when one cannot be created (183 when the name
    /// exists already, 1921 where a link stands in the way); that entry and
    /// the ones after it stay in the list. Throws ERootChanged, before
    /// creating anything, when the target root no longer names the directory
    /// that was read.
    void MakeVerz(VisibleList& list, const std::string& root);
    /// Copies the listed files from `sourceRoot` to the same place under
    /// `targetRoot`, appending "_" to the name until it is free; nothing is
    /// ever replaced (see CopyEntry). A failed copy counts in ErrorCount,
    /// stays in `list` (after the loop the list holds exactly the failures,
    /// in their order) and is withdrawn from ZDateien1, so that no deletion
    /// removes its original. Each copy's stamp is kept for the deletion.
    /// Throws ERootChanged before copying anything when a root no longer
    /// names the directory that was read.
    void CopyDateien(VisibleList& list, const std::string& targetRoot,
                     const std::string& sourceRoot);
    /// True when `list` is empty; otherwise tells the user to create the
    /// directories first and gives false.
    bool CheckV(const VisibleList& list);
    /// Deletes the listed files below `root` (which ends in "/"). Before the
    /// first deletion every copy made since is brought to stable storage; when
    /// that fails nothing is deleted and ErrorCount grows by one. A file is
    /// deleted only when it is still the file the reading saw (device, inode,
    /// size, last-write and change time), only where it lies inside the
    /// source root (no link in a directory component is followed), and, when
    /// this program copied it, only while its copy is still as it was made
    /// (a copy gone or changed counts in ErrorCount). Afterwards the list
    /// holds the entries that were not deleted, in their order. Throws
    /// ERootChanged, before deleting anything, when the source root no longer
    /// names the directory that was read; nothing else.
    void DeleteThem(VisibleList& list, const std::string& root);

    /// "Verzeichnisse erstellen": creates the missing directories (MakeVerz).
    void MFVerz1Click();
    /// "Dateien kopieren": copies the listed files (CopyDateien); refused by
    /// CheckV while FVerz1 holds entries.
    void MFDateien1Click();
    /// "Dateien löschen": deletes the listed files (DeleteThem). Asks first
    /// while FDateien1 holds entries and AutoAll is false; any answer but Yes
    /// changes nothing. Empties FDateien1 and FVerz1.
    void MzDateien1Click();
    /// "Alles erledigen": creates, copies, deletes; a failure of a step ends
    /// the run and goes on to the caller, and so does a stop asked for by the user.
    void MAllesClick();

    /// Drops the selected entry of `list` (none selected: nothing) and publishes.
    void DelItem(VisibleList& list);

  private:
    /// A root as the reading opened it.
    struct OpenRoot {
        std::string path;
        std::shared_ptr<UniqueFd> fd; ///< null when it could not be opened
        FileStamp id;                 ///< its device and inode
    };
    /// A copy as it was made, for the deletion of its original.
    struct CopyRecord {
        std::string name; ///< the copy's name, in the original's directory under the target root
        FileStamp copy;   ///< as it was once it had its name
    };
    /// The copies made from the entries of one store, by entry.
    struct Copies {
        std::shared_ptr<EntryStore> store;
        std::unordered_map<EntryStore::Id, CopyRecord> made;
    };
    /// The window of ages a reading selects by, in days.
    struct AgeWindow {
        double now, minDays, maxDays;
    };
    /// Where a walk puts the source files it takes.
    struct Collecting {
        EntryStore& store;
        std::optional<AgeWindow> window; ///< none: every candidate
        mutable std::mutex mutex;        ///< the walk's threads add one directory at a time
    };

    void CompareVerz();
    void SelectDateien();

    OpenRoot OpenRootOf(const std::string& path, std::error_code& ec);
    void ScanTree(const OpenRoot& root, std::vector<std::string>& dirs, const Collecting* files);
    struct ScanNode;
    /// Threads of the walk, the copy and the deletion (see Threads).
    unsigned Workers() const;
    int OpenAhead() const;
    /// Deletes one listed file if every check allows; the reason when not.
    /// `entry`'s stamp follows a change of the attributes made here.
    /// `id`'s stamp follows a change of the attributes made here.
    std::error_code DeleteOne(EntryStore& store, EntryStore::Id id, const Copies* copies,
                              DirectoryCursor& sources, DirectoryCursor* targets, bool& copyFailed);
    void WalkTree(const OpenRoot& root, ScanNode& top, std::size_t rootLength,
                  const Collecting* files);
    void ReadNode(int dirFd, ScanNode& node, std::size_t rootLength, const Collecting* files);
    void OpenChild(int dirFd, const std::string& name, ScanNode& child);
    void ChangeToNode(const OpenRoot& root, std::size_t rootLength, const ScanNode& node);
    void Replay(const OpenRoot& root, std::size_t rootLength, ScanNode& node,
                std::vector<std::string>& dirs, bool source);
    /// Takes the files of one directory (`dirPath`, a full path ending in
    /// "/"), as entries of its path with the first `rootLength` characters cut.
    void CollectFiles(int dirFd, const std::string& dirPath, std::size_t rootLength,
                      std::vector<DirEntry>& entries, const Collecting& into,
                      std::vector<std::pair<std::string, std::error_code>>* problems = nullptr);
    EntryKind KindOf(int dirFd, const DirEntry& entry);

    void WithdrawFromDeletion(const std::vector<std::string>& failedCopies);
    void CheckRoot(const OpenRoot& root);
    void RemoveLeftovers();
    std::error_code NoteWrittenDirectory(int dirFd, NewFileOwner& owner);
    std::error_code CheckCopy(DirectoryCursor& targets, std::string_view dir,
                              const CopyRecord& record);
    Copies* CopiesOf(const EntryStore* store);
    bool Cancelled();
    void StartAction();
    void Record(ActionRecord::Kind kind, std::string source, std::string target, std::uint64_t size,
                std::error_code error);

    ControlListState state_;
    Dialogs& dialogs_;
    FileSystem& fs_;
    std::shared_ptr<const ListCollator> collator_;
    std::optional<Mask> mask_;
    ActionLog* log_ = nullptr;
    OpenRoot sourceRoot_;
    OpenRoot targetRoot_;
    /// Where the target root lies below the source root ("" when it does not).
    std::string targetInSource_;
    /// Named temporaries of killed copies that the reading found in the
    /// target tree: relative directory and name.
    std::vector<std::pair<std::string, std::string>> leftovers_;
    /// The copies made since the reading, by the entry of their original.
    std::vector<Copies> copies_;
    /// File systems that received copies not yet on stable storage, each
    /// with a descriptor opened before the writes. A new reading keeps them:
    /// those copies must still be synced before any deletion.
    std::map<std::uint64_t, std::shared_ptr<UniqueFd>> unsynced_;
    std::atomic<bool> cancelled_{false};
    std::mutex logMutex_;
    std::mutex syncMutex_; ///< guards unsynced_ while copies run on several threads
    bool inCombinedRun_ = false;
    /// The walk notes named temporaries (it is reading the target tree).
    bool collectLeftovers_ = false;
};

} // namespace warolin
