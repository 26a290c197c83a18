#include "Deleter.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <string_view>

#include "Copy.h"
#include "Errors.h"

namespace warolin {

void KeepEntries(VisibleList& list, const std::function<bool(std::size_t)>& keep) {
    std::deque<EntryStore::Id> kept;
    const int selected = list.Selected();
    int keptSelected = -1;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (!keep(i))
            continue;
        if (static_cast<int>(i) == selected)
            keptSelected = static_cast<int>(kept.size());
        kept.push_back(list.IdAt(i));
    }
    if (kept.size() == list.Count())
        return;
    list.Replace(list.Store(), std::move(kept));
    list.Select(keptSelected);
}

std::error_code Deleter::CheckCopy(DirectoryCursor& targets, std::string_view dir,
                                   const CopiesMade::Copy& copy) {
    std::error_code ec;
    const int dirFd = targets.Open(dir, ec);
    if (ec)
        return EntryErrc::CopyChanged;
    FileInfo now;
    if (ctx_.fs.StatAt(dirFd, copy.name, now) || now.stamp != copy.stamp)
        return EntryErrc::CopyChanged;
    return {};
}

std::error_code Deleter::DeleteOne(EntryStore& store, EntryStore::Id id, DirectoryCursor& sources,
                                   DirectoryCursor* targets, bool& copyFailed) {
    FileSystem& fs = ctx_.fs;
    const std::string_view dir = store.DirectoryPart(id);
    std::error_code ec;
    const int dirFd = sources.Open(dir, ec);
    if (ec)
        return ec;
    // The copy first: it must still be there, as it was made.
    if (const CopiesMade::Copy* copy = copies_.Find(&store, id); copy && targets) {
        if ((ec = CheckCopy(*targets, dir, *copy))) {
            copyFailed = true;
            return ec;
        }
    }
    const FileStamp seen = store.Stamp(id);
    // Then the original: still the file the reading saw, unchanged. Its
    // attributes are cleared only after that look, which a change of them
    // would otherwise fool.
    FileInfo info;
    const std::string name(store.Name(id));
    if ((ec = fs.StatAt(dirFd, name, info)))
        return ec;
    if (info.kind == EntryKind::Directory || info.stamp != seen)
        return EntryErrc::ChangedSinceReading;
    if (info.kind == EntryKind::Regular && !(info.mode & 0200) &&
        !fs.ChmodAt(dirFd, name, (info.mode & 07777) | 0200)) {
        // Our own change of the attributes moved the change time; should the
        // deletion fail, a later try must still know the file.
        FileInfo changed;
        if (!fs.StatAt(dirFd, name, changed)) {
            FileStamp expected = info.stamp;
            expected.ctimeSec = changed.stamp.ctimeSec;
            expected.ctimeNsec = changed.stamp.ctimeNsec;
            if (expected == changed.stamp)
                store.SetStamp(id, changed.stamp);
        }
    }
    return fs.DeleteFileAt(dirFd, name);
}

void Deleter::DeleteFiles(VisibleList& list) {
    ControlListState& s = ctx_.state;
    if (list.Empty())
        return;
    CheckRoot(ctx_.fs, reading_.source);
    EntryStore& store = *list.Store();
    if (copies_.AnyFor(&store))
        CheckRoot(ctx_.fs, reading_.target);
    // No original goes before its copy is on stable storage.
    if (const auto ec = copies_.SyncAll(ctx_.fs)) {
        ++s.ErrorCount;
        ctx_.Record(ActionRecord::Kind::Delete, SubSlash(AddSlash(reading_.settings.SourceDir)),
                    reading_.target.path, 0, ec);
        ctx_.Rethrow();
        return;
    }

    // The entries in batches of one directory each (the list is sorted, so
    // a directory's files stand together); every check is made per file as
    // in a single thread.
    std::vector<EntryStore::Id> entries;
    entries.reserve(list.Count());
    for (std::size_t i = 0; i < list.Count(); ++i)
        entries.push_back(list.IdAt(i));
    struct Batch {
        std::size_t first, last;
    };
    std::vector<Batch> batches;
    constexpr std::size_t kBatch = 64;
    for (std::size_t i = 0; i < entries.size();) {
        const std::string_view dir = store.DirectoryPart(entries[i]);
        std::size_t j = i + 1;
        while (j < entries.size() && j - i < kBatch && store.DirectoryPart(entries[j]) == dir)
            ++j;
        batches.push_back({i, j});
        i = j;
    }
    std::vector<char> deleted(entries.size(), 0);
    std::atomic<std::uint64_t> copyFailures{0};
    const std::string root = AddSlash(reading_.settings.SourceDir);
    const auto work = [&](std::size_t b) {
        DirectoryCursor sources(ctx_.fs, reading_.source.Fd());
        std::optional<DirectoryCursor> targets;
        if (reading_.target.IsOpen())
            targets.emplace(ctx_.fs, reading_.target.Fd());
        for (std::size_t i = batches[b].first; i < batches[b].last; ++i) {
            const std::string source = root + store.Text(entries[i]);
            const auto size =
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, store.Stamp(entries[i]).size));
            // Told first: a run killed amid the deletion still names the file.
            ctx_.RecordBegun(ActionRecord::Kind::Delete, source, size);
            bool copyFailed = false;
            const auto ec =
                DeleteOne(store, entries[i], sources, targets ? &*targets : nullptr, copyFailed);
            deleted[i] = !ec;
            if (copyFailed)
                ++copyFailures;
            ctx_.Record(ActionRecord::Kind::Delete, source, {}, size, ec);
        }
    };
    std::uint64_t deletedCount = 0;
    const auto done = [&](std::size_t b) {
        for (std::size_t i = batches[b].first; i < batches[b].last; ++i)
            deletedCount += deleted[i];
    };
    ctx_.pool.ForEachInOrder(batches.size(), work, done, [&] { return !ctx_.Cancelled(); });

    s.FilesDeleted += deletedCount;
    s.ErrorCount += copyFailures;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (deleted[i])
            copies_.Forget(&store, entries[i]);
    KeepEntries(list, [&](std::size_t i) { return !deleted[i]; });
    ctx_.Rethrow();
}

} // namespace warolin
