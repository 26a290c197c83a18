#include <algorithm>
#include <deque>
#include <new>
#include <stdexcept>

#include "ControlLists.h"
#include "Copy.h"
#include "DateTime.h"
#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

ControlLists::ControlLists(ControlListDisplay& display, Dialogs& dialogs, FileSystem& fs,
                           std::shared_ptr<const ListCollator> collator)
    : state_(display), dialogs_(dialogs), fs_(fs), collator_(std::move(collator)) {
    if (!collator_)
        collator_ = std::make_shared<const ListCollator>();
}

void ControlLists::FormActivate(const SettingsHolder& holder) {
    ControlListState& s = state_;
    static_cast<Settings&>(s) = holder.CurrentSettings();

    SearchAttr = 0;
    if (s.WithSubdirs)
        SearchAttr += AttrDirectory;
    if (s.WithHidden)
        SearchAttr += AttrHidden;
    if (s.WithSystem)
        SearchAttr += AttrSystem;
    if (s.WithReadOnly)
        SearchAttr += AttrReadOnly;
    mask_.emplace(s.Mask);

    s.Display().ShowRoots(s.SourceDir, s.TargetDir);
    s.FileList = std::make_shared<EntryStore>();
    s.SourceDirList.clear();
    s.TargetDirList.clear();
    s.DirsMade = s.FilesCopied = s.FilesDeleted = s.ErrorCount = 0;

    // Both roots are opened once, here; the actions work relative to these
    // descriptors and never look the roots up by name again. The target is
    // opened first so that the source walk can leave it out.
    copies_.clear();
    leftovers_.clear();
    std::error_code sourceEc, targetEc;
    targetRoot_ = OpenRootOf(s.TargetDir, targetEc);
    sourceRoot_ = OpenRootOf(s.SourceDir, sourceEc);
    const std::string sourcePrefix = AddSlash(s.SourceDir);
    targetInSource_.clear();
    if (s.TargetDir.size() > sourcePrefix.size() &&
        s.TargetDir.compare(0, sourcePrefix.size(), sourcePrefix) == 0)
        targetInSource_ = SubSlash(s.TargetDir.substr(sourcePrefix.size()));

    try {
        BusyCursor busy(s.Display());
        s.ShowStatus("Lese " + s.SourceDir + " ein");
        // The window of ages looks at each file alone, so the walk keeps only
        // the files inside it: most candidates of a working tree lie outside.
        const Collecting selected{
            *s.FileList, AgeWindow{fs_.Now(), double(s.MinDays), double(s.MaxDays)}, {}};
        // The files directly in the source root are candidates too when
        // subdirectories are included; the walk collects them with the rest.
        if (s.WithSubdirs) {
            if (sourceEc) {
                EInOutError failure(ErrorCodeOf(sourceEc, ErrorSubject::Directory));
                failure.SetPath(s.SourceDir);
                throw failure;
            }
            ScanTree(sourceRoot_, s.SourceDirList, &selected);
        } else if (!sourceEc) {
            // A root that cannot be listed contributes nothing.
            std::vector<DirEntry> entries;
            if (const auto ec = fs_.ReadDirectory(sourceRoot_.fd->Get(), entries))
                Record(ActionRecord::Kind::ListDirectory, s.SourceDir, {}, 0, ec);
            CollectFiles(sourceRoot_.fd->Get(), sourcePrefix, sourcePrefix.size(), entries,
                         selected);
        }

        s.ShowStatus("Lese " + s.TargetDir + " ein");
        if (targetEc) {
            EInOutError failure(ErrorCodeOf(targetEc, ErrorSubject::Directory));
            failure.SetPath(s.TargetDir);
            throw failure;
        }
        collectLeftovers_ = true;
        struct Leave {
            bool& flag;
            ~Leave() { flag = false; }
        } leave{collectLeftovers_};
        ScanTree(targetRoot_, s.TargetDirList, nullptr);

        s.FVerz1.Clear();
        CompareVerz();
        s.FDateien1.Clear();
        SelectDateien();
        s.ZDateien1.Clear();
        s.ZDateien1.Assign(s.FDateien1);
    } catch (...) {
        // Entries of an earlier reading must never reach the actions with
        // the roots of this one.
        s.FVerz1.Clear();
        s.FDateien1.Clear();
        s.ZDateien1.Clear();
        s.MakeStat();
        throw;
    }
    s.ShowStatus("Warte auf Benutzereingabe");
}

void ControlLists::CompareVerz() {
    ControlListState& s = state_;
    SortedList targets;
    targets.Build(*collator_, s.TargetDirList);

    const std::string targetPrefix = AddSlash(s.TargetDir);
    auto store = std::make_shared<EntryStore>();
    std::deque<EntryStore::Id> missing;
    DirectoryCursor cursor(fs_, targetRoot_.fd ? targetRoot_.fd->Get() : -1);
    try {
        for (const auto& sourceDir : s.SourceDirList) {
            std::string relative = RelativeEntry(s.SourceDir, sourceDir);
            const std::string key = targetPrefix + relative;
            const auto [first, last] = targets.EqualRange(*collator_, key);
            bool found = false;
            for (auto i = first; i < last && !found; ++i)
                found = s.TargetDirList[i] == key;
            // Equal but for case: on Linux that is another directory, unless
            // the file system itself ignores case (vfat, for instance).
            if (!found && first < last) {
                std::error_code ec;
                found = cursor.Open(relative, ec) >= 0;
            }
            if (!found)
                missing.push_back(store->AddText(relative));
        }
    } catch (const std::bad_alloc&) {
        throw EListError();
    } catch (const std::length_error&) {
        throw EListError();
    }
    s.FVerz1.Replace(std::move(store), std::move(missing));
}

void ControlLists::SelectDateien() {
    ControlListState& s = state_;
    // The walk took only the files inside the window of ages, so sorting
    // them is all that is left. All share the source root, so their
    // relative entries sort as their full paths do; each directory's part is
    // keyed once, not once per file.
    const EntryStore& store = *s.FileList;
    try {
        std::vector<std::string_view> prefixes(store.DirectoryCount());
        for (EntryStore::Id d = 0; d < prefixes.size(); ++d)
            prefixes[d] = store.DirectoryPrefix(d);
        std::vector<std::uint32_t> prefixOf(store.Count());
        for (EntryStore::Id i = 0; i < prefixOf.size(); ++i)
            prefixOf[i] = store.DirectoryOf(i);
        const auto order = collator_->SortOrder(prefixes, prefixOf,
                                                [&](std::uint32_t i) { return store.Name(i); });
        s.FDateien1.Replace(s.FileList, std::deque<EntryStore::Id>(order.begin(), order.end()));
    } catch (const std::bad_alloc&) {
        throw EListError();
    }
}

void ControlLists::DelItem(VisibleList& list) {
    const int position = list.Selected();
    if (position >= 0)
        list.Delete(static_cast<std::size_t>(position));
    state_.MakeStat();
}

} // namespace warolin
