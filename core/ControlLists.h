// The engine behind the control-lists window: the reading, the scanning and
// the actions, working on one ControlListState.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Collation.h"
#include "ControlListDisplay.h"
#include "ControlListState.h"
#include "Mask.h"
#include "Platform.h"
#include "Settings.h"

namespace warolin {

class ControlLists {
public:
    /// `collator` may be null: the user's locale is used then.
    ControlLists(ControlListDisplay& display, Dialogs& dialogs,
                 FileSystem& fs = DefaultFileSystem(),
                 std::shared_ptr<const ListCollator> collator = nullptr);

    ControlListState& State() { return state_; }
    /// Told about every entry an action carries out or fails and every source
    /// directory the reading could not list; may be null.
    void SetActionLog(ActionLog* log) { log_ = log; }
    const ControlListState& State() const { return state_; }

    /// The attribute word of the file search, computed by every reading.
    std::uint16_t SearchAttr = 0;

    /// Set by the command line: the whole job runs unattended, and the
    /// deletion asks no question.
    bool AutoAll = false;

    // --- The reading -----------------------------------------------------

    /// Reads both trees with the settings `holder` gives now and fills the
    /// three visible lists. Throws EInOutError when a directory cannot be
    /// entered, EListError when a list can take no more entries; the three
    /// visible lists are empty after such a failure. Leaves the current
    /// directory at the target root.
    void FormActivate(const SettingsHolder& holder);

    /// Appends every subdirectory below `dir`, at every depth, depth first,
    /// to `list`. Names beginning with "." are neither listed nor entered;
    /// links are never followed. Throws EInOutError when a directory cannot
    /// be entered. Leaves the current directory at `dir`.
    void ReadVerz(const std::string& dir, std::vector<std::string>& list);

    /// Appends the files directly in `dir` that match the mask and are allowed
    /// by SearchAttr. A directory that cannot be read contributes nothing.
    void ReadDateien(const std::string& dir, std::vector<Candidate>& list);

    // --- The actions -----------------------------------------------------

    /// Creates the listed directories under `root`, from the top, one level
    /// each. Throws EInOutError when one cannot be created (183 when the name
    /// exists already); that entry and the ones after it stay in the list.
    void MakeVerz(VisibleList& list, const std::string& root);
    /// Copies the listed files from `sourceRoot` to the same place under
    /// `targetRoot`, appending "_" to the name until it is free; nothing is
    /// ever replaced. A failed copy counts in ErrorCount, stays in `list`
    /// (after the loop the list holds exactly the failures, in their order)
    /// and is withdrawn from ZDateien1, so that no deletion removes its original.
    void CopyDateien(VisibleList& list, const std::string& targetRoot,
                     const std::string& sourceRoot);
    /// True when `list` is empty; otherwise tells the user to create the
    /// directories first and gives false.
    bool CheckV(const VisibleList& list);
    /// Deletes the listed files below `root` (which ends in "/"). Before the
    /// first deletion every copy made since is brought to stable storage; when
    /// that fails nothing is deleted and ErrorCount grows by one. A file is
    /// deleted only when it still has the last-write time and size the reading
    /// saw, and only where it lies inside `root`: no link in a directory
    /// component is followed. Afterwards the list holds the entries that were
    /// not deleted, in their order. Never throws a Failure.
    void DeleteThem(VisibleList& list, const std::string& root);

    void MFVerz1Click();
    /// Refused by CheckV while FVerz1 holds entries.
    void MFDateien1Click();
    /// Asks first while FDateien1 holds entries and AutoAll is false; any
    /// answer but Yes changes nothing. Empties FDateien1 and FVerz1.
    void MzDateien1Click();
    /// Creates, copies, deletes; a failure of a step ends the run and goes on
    /// to the caller.
    void MAllesClick();

    /// Drops the selected entry of `list` (none selected: nothing) and publishes.
    void DelItem(VisibleList& list);

private:
    void CompareVerz();
    void SelectDateien();

    void ScanTree(const std::string& root, std::vector<std::string>& dirs,
                  std::vector<Candidate>* files);
    void WalkDirectory(int dirFd, std::string& path, std::vector<std::string>& dirs,
                       std::vector<Candidate>* files);
    void CollectFiles(int dirFd, const std::string& dirPath, std::vector<DirEntry>& entries,
                      std::vector<Candidate>& files);
    EntryKind KindOf(int dirFd, const DirEntry& entry);

    void WithdrawFromDeletion(const std::vector<std::string>& failedCopies);

    ControlListState state_;
    Dialogs& dialogs_;
    FileSystem& fs_;
    std::shared_ptr<const ListCollator> collator_;
    std::optional<Mask> mask_;
    ActionLog* log_ = nullptr;
    /// Target directories that received copies not yet on stable storage.
    /// A new reading keeps them: those copies must still be synced before
    /// any deletion.
    std::unordered_set<std::string> unsyncedDirs_;
};

} // namespace warolin
