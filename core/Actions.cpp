// Carrying out: creating the missing directories, copying the listed files
// without ever replacing one, and deleting the originals.
#include <deque>
#include <string_view>
#include <unordered_set>

#include "ControlLists.h"
#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

namespace {

/// Rebuilds `list` from the entries for which `keep` is true, in their order,
/// in one pass. `keep` sees every entry once, from the top. The selection
/// follows its entry, or goes when the entry goes.
template <typename Keep> void RebuildList(VisibleList& list, Keep keep) {
    std::deque<ListEntry> kept;
    const int selected = list.Selected();
    int keptSelected = -1;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const ListEntry& entry = list.EntryAt(i);
        if (!keep(entry))
            continue;
        if (static_cast<int>(i) == selected)
            keptSelected = static_cast<int>(kept.size());
        kept.push_back(entry);
    }
    if (kept.size() == list.Count())
        return;
    list.Replace(std::move(kept));
    list.Select(keptSelected);
}

/// A name that stays inside its directory: no separator, not "." or "..".
bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}


/// Walks from the source root to the files to delete, one directory at a
/// time and never through a link, keeping the directories of the last entry
/// open for the next one.
class SourceWalk {
public:
    SourceWalk(FileSystem& fs, const std::string& root) : fs_(fs) {
        rootError_ = fs_.OpenDirectory(root, root_);
    }

    /// Deletes the entry's file. False when it stays: it cannot be reached
    /// without a link, it is gone, it changed since the reading saw it, or
    /// the deletion failed.
    bool Delete(const ListEntry& entry) {
        if (rootError_)
            return false;
        const std::string_view text = entry.text;
        const auto slash = text.rfind('/');
        const std::string_view dirPart =
            slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
        const std::string name(slash == std::string_view::npos ? text : text.substr(slash + 1));
        if (!IsPlainName(name))
            return false;
        const int dirFd = Enter(dirPart);
        if (dirFd < 0)
            return false;
        FileInfo info;
        if (fs_.StatAt(dirFd, name, info) || info.kind == EntryKind::Directory ||
            info.stamp != entry.stamp)
            return false;
        (void)fs_.ClearAttributesAt(dirFd, name, info); // the deletion decides
        return !fs_.DeleteFileAt(dirFd, name);
    }

private:
    struct Level {
        std::string name;
        UniqueFd fd;
    };

    /// The descriptor of the directory `dirPart` below the root, or -1.
    int Enter(std::string_view dirPart) {
        parts_.clear();
        for (std::size_t start = 0; start < dirPart.size();) {
            auto end = dirPart.find('/', start);
            if (end == std::string_view::npos)
                end = dirPart.size();
            parts_.push_back(dirPart.substr(start, end - start));
            start = end + 1;
        }
        if (!dirPart.empty() && dirPart.back() == '/')
            return -1; // an empty last component
        std::size_t common = 0;
        while (common < open_.size() && common < parts_.size() &&
               open_[common].name == parts_[common])
            ++common;
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(common), open_.end());
        for (std::size_t i = common; i < parts_.size(); ++i) {
            if (!IsPlainName(parts_[i]))
                return -1;
            Level level{std::string(parts_[i]), UniqueFd()};
            if (fs_.OpenSubdirectory(Current(), level.name, level.fd))
                return -1;
            open_.push_back(std::move(level));
        }
        return Current();
    }

    int Current() const { return open_.empty() ? root_.Get() : open_.back().fd.Get(); }

    FileSystem& fs_;
    UniqueFd root_;
    std::error_code rootError_;
    std::vector<Level> open_;
    std::vector<std::string_view> parts_;
};

} // namespace

void ControlLists::MakeVerz(VisibleList& list, const std::string& root) {
    ControlListState& s = state_;
    s.ShowStatus("Erzeuge Verzeichnisse");
    list.Select(0);
    const std::string prefix = AddSlash(root);
    while (!list.Empty()) {
        // One level at a time: the list holds every parent before its children.
        if (auto ec = fs_.MakeDirectory(SubSlash(prefix + list.At(0))))
            throw EInOutError(ErrorCodeOf(ec, ErrorSubject::Directory));
        ++s.DirsMade;
        list.DeleteFirst();
        s.MakeStat();
    }
    s.ShowStatus("Fertig");
}

void ControlLists::CopyDateien(VisibleList& list, const std::string& targetRoot,
                               const std::string& sourceRoot) {
    ControlListState& s = state_;
    s.ShowStatus("Kopiere Dateien");
    list.Select(0);
    const std::string sourcePrefix = AddSlash(sourceRoot);
    const std::string targetPrefix = AddSlash(targetRoot);
    std::vector<std::string> failed;
    std::string lastDir;
    try {
        // Every entry is tried once: a copy leaves the list, a failure goes to
        // its end, so the loop never stalls and ends with the failures in order.
        for (std::size_t remaining = list.Count(); remaining > 0; --remaining) {
            ListEntry entry = list.EntryAt(0);
            const std::string sourceName = SubSlash(sourcePrefix + entry.text);
            std::string targetName = SubSlash(targetPrefix + entry.text);
            std::error_code ec;
            for (;;) {
                // A directory bearing the name counts as free; the copy to it
                // fails below. A name beyond the limits is never looked up as
                // taken and fails the copy too; it is never shortened.
                while (fs_.Exists(targetName))
                    targetName += '_';
                ec = fs_.CopyNewFile(sourceName, targetName);
                // Taken since the test: test again and move on to the next name.
                if (ec != std::errc::file_exists || !fs_.Exists(targetName))
                    break;
            }
            if (!ec) {
                ++s.FilesCopied;
                list.DeleteFirst();
                std::string dir = DirectoryOf(targetName);
                if (dir != lastDir) {
                    unsyncedDirs_.insert(dir);
                    lastDir = std::move(dir);
                }
            } else {
                ++s.ErrorCount;
                failed.push_back(entry.text);
                list.DeleteFirst();
                list.Append(std::move(entry));
            }
            s.MakeStat();
        }
    } catch (...) {
        WithdrawFromDeletion(failed);
        throw;
    }
    WithdrawFromDeletion(failed);
    s.ShowStatus("Fertig");
}

/// A file whose copy failed must survive every later deletion, the combined
/// run's and the button's alike.
void ControlLists::WithdrawFromDeletion(const std::vector<std::string>& failedCopies) {
    if (failedCopies.empty())
        return;
    const std::unordered_set<std::string_view> failed(failedCopies.begin(), failedCopies.end());
    RebuildList(state_.ZDateien1,
                [&](const ListEntry& entry) { return !failed.contains(entry.text); });
}

bool ControlLists::CheckV(const VisibleList& list) {
    if (list.Empty())
        return true;
    dialogs_.Information("Sie müssen erst die Verzeichnisse erzeugen");
    return false;
}

void ControlLists::DeleteThem(VisibleList& list, const std::string& root) {
    ControlListState& s = state_;
    if (list.Empty())
        return;
    // No original goes before its copy is on stable storage.
    if (!unsyncedDirs_.empty()) {
        const std::vector<std::string> dirs(unsyncedDirs_.begin(), unsyncedDirs_.end());
        if (fs_.SyncFileSystems(dirs)) {
            ++s.ErrorCount;
            return;
        }
        unsyncedDirs_.clear();
    }
    SourceWalk walk(fs_, root);
    RebuildList(list, [&](const ListEntry& entry) {
        if (!walk.Delete(entry))
            return true;
        ++s.FilesDeleted;
        return false;
    });
}

void ControlLists::MFVerz1Click() {
    BusyCursor busy(state_.Display());
    MakeVerz(state_.FVerz1, state_.TargetDir);
}

void ControlLists::MFDateien1Click() {
    if (!CheckV(state_.FVerz1))
        return;
    BusyCursor busy(state_.Display());
    CopyDateien(state_.FDateien1, state_.TargetDir, state_.SourceDir);
}

void ControlLists::MzDateien1Click() {
    ControlListState& s = state_;
    // The question depends on the files still to copy, not on those to delete.
    if (!s.FDateien1.Empty() && !AutoAll &&
        !dialogs_.Question("Achtung!", "Wollen Sie die Dateien wirklich löschen?"))
        return;
    BusyCursor busy(s.Display());
    DeleteThem(s.ZDateien1, AddSlash(s.SourceDir));
    s.FDateien1.Clear();
    s.FVerz1.Clear();
    s.MakeStat();
}

void ControlLists::MAllesClick() {
    MFVerz1Click();
    MFDateien1Click();
    MzDateien1Click();
}

} // namespace warolin
