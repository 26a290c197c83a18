// The engine behind the control-lists window: the reading, the scanning and
// the actions, working on one ControlListState.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

    void MakeVerz(VisibleList& list, const std::string& root);
    void CopyDateien(VisibleList& list, const std::string& targetRoot,
                     const std::string& sourceRoot);
    bool CheckV(const VisibleList& list);
    void DeleteThem(VisibleList& list, const std::string& root);

    void MFVerz1Click();
    void MFDateien1Click();
    void MzDateien1Click();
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

    ControlListState state_;
    Dialogs& dialogs_;
    FileSystem& fs_;
    std::shared_ptr<const ListCollator> collator_;
    std::optional<Mask> mask_;
};

} // namespace warolin
