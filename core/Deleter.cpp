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
    // As strict as the target allows: every field of the stamp where it keeps
    // inode numbers and exact times, else size and last-write time within
    // the step the target keeps times in.
    if (ctx_.fs.StatAt(dirFd, copy.name, now) ||
        !(now.stamp == copy.stamp || SameCopy(now.stamp, copy.stamp, reading_.targetAbilities)))
        return EntryErrc::CopyChanged;
    return {};
}

namespace {

/// The same file, unchanged but for its change time.
bool ChangedOnlyInItsChangeTime(const FileStamp& now, const FileStamp& seen) {
    FileStamp expected = seen;
    expected.ctimeSec = now.ctimeSec;
    expected.ctimeNsec = now.ctimeNsec;
    return now == expected;
}

} // namespace

bool Deleter::UnlinkedALinkOf(const FileStamp& stamp) {
    const std::lock_guard lock(linksMutex_);
    return unlinkedLinks_.contains({stamp.device, stamp.inode});
}

std::error_code Deleter::CheckOriginal(EntryStore& store, EntryStore::Id id, int dirFd,
                                       const std::string& name, FileInfo& info) {
    FileSystem& fs = ctx_.fs;
    const FileStamp seen = store.Stamp(id);
    if (const auto ec = fs.StatAt(dirFd, name, info))
        return ec;
    // Deleting another name of the same file moves its change time: that
    // change is the run's own, not a change of the file.
    if (info.kind == EntryKind::Directory ||
        (info.stamp != seen && !Renumbered(info.stamp, seen) &&
         !(ChangedOnlyInItsChangeTime(info.stamp, seen) && UnlinkedALinkOf(info.stamp))))
        return EntryErrc::ChangedSinceReading;
    // The attributes are cleared only after that look, which a change of
    // them would otherwise fool.
    if (info.kind == EntryKind::Regular && !(info.mode & 0200) &&
        !fs.ChmodAt(dirFd, name, (info.mode & 07777) | 0200)) {
        // Our own change of the attributes moved the change time; should the
        // deletion fail, a later try must still know the file.
        FileInfo changed;
        if (!fs.StatAt(dirFd, name, changed) &&
            ChangedOnlyInItsChangeTime(changed.stamp, info.stamp)) {
            store.SetStamp(id, changed.stamp);
            info = changed;
        }
    }
    return {};
}

std::error_code DeleteVerified(FileSystem& fs, int dirFd, const std::string& name,
                               const FileInfo& info, DeletionRoom& room, bool& swapped,
                               std::optional<FileInfo>* back) {
    std::error_code ec;
    if (!room.fd.Valid() &&
        (ec = MakeRunDirectory(fs, dirFd, RunPurpose::Delete, room.name, room.fd)))
        return ec;
    ec = fs.RenameNoReplace(dirFd, name, room.fd.Get(), name);
    if (NoReplaceUnsupported(ec))
        ec = fs.Rename(dirFd, name, room.fd.Get(), name); // nothing else is in that directory
    if (ec)
        return ec;
    FileInfo moved;
    ec = fs.StatAt(room.fd.Get(), name, moved);
    if (!ec && SameFile(moved.stamp, info.stamp) && moved.stamp.size == info.stamp.size &&
        moved.stamp.mtimeSec == info.stamp.mtimeSec &&
        moved.stamp.mtimeNsec == info.stamp.mtimeNsec) {
        if ((ec = fs.DeleteFileAt(room.fd.Get(), name))) {
            // Back where it was; the move there changed only its change time.
            FileInfo again;
            if (!PutBack(fs, room.fd.Get(), name, dirFd, room.placed) && room.placed == name &&
                !fs.StatAt(dirFd, name, again) && SameFile(again.stamp, info.stamp) && back)
                *back = again;
        }
        return ec;
    }
    // Another file took the name just before the move: it goes back where
    // it was, under its name or, where that is taken meanwhile, a free one.
    (void)PutBack(fs, room.fd.Get(), name, dirFd, room.placed);
    swapped = true;
    return EntryErrc::ChangedSinceReading;
}

void RemoveRoom(FileSystem& fs, int dirFd, DeletionRoom& room) {
    if (!room.fd.Valid())
        return;
    room.fd.Reset();
    (void)fs.RemoveDirectoryAt(dirFd, room.name);
}

std::error_code Deleter::DeleteOne(EntryStore& store, EntryStore::Id id, DirectoryCursor& sources,
                                   DirectoryCursor* targets, DeletionRoom& run, bool& copyFailed,
                                   bool& putBack, FileInfo& deleted) {
    FileSystem& fs = ctx_.fs;
    const std::string_view dir = store.DirectoryPart(id);
    std::error_code ec;
    const int dirFd = sources.Open(dir, ec);
    if (ec)
        return ec;
    // The copy first: it must still be there, as it was made.
    if (const std::optional<CopiesMade::Copy> copy = copies_.Find(&store, id); copy && targets) {
        if ((ec = CheckCopy(*targets, dir, *copy))) {
            copyFailed = true;
            return ec;
        }
    }
    // Then the original: still the file the reading saw, unchanged.
    const std::string name(store.Name(id));
    FileInfo& info = deleted;
    if ((ec = CheckOriginal(store, id, dirFd, name, info)))
        return ec;
    // Then it goes, by way of the run's private directory.
    std::optional<FileInfo> back;
    ec = DeleteVerified(fs, dirFd, name, info, run, putBack, &back);
    if (ec) {
        // Put back unchanged but for its change time: a later try must expect that.
        if (back && ChangedOnlyInItsChangeTime(back->stamp, info.stamp))
            store.SetStamp(id, back->stamp);
    } else if (info.links > 1) {
        const std::lock_guard lock(linksMutex_);
        unlinkedLinks_.insert({info.stamp.device, info.stamp.inode});
    }
    return ec;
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
                    reading_.target.path, 0, ec, AccessSide::TargetWrite);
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
    // What became of each entry, written by its worker and read once its
    // batch is handed on.
    enum Outcome : char { Kept = 0, Deleted = 1, CopyFailed = 2, PutBack = 4 };
    std::vector<char> outcomes(entries.size(), Kept);
    const std::string root = AddSlash(reading_.settings.SourceDir);
    const auto work = [&](std::size_t b) {
        DirectoryCursor sources(ctx_.fs, reading_.source.Fd());
        std::optional<DirectoryCursor> targets;
        if (reading_.target.IsOpen())
            targets.emplace(ctx_.fs, reading_.target.Fd());
        DeletionRoom run;
        for (std::size_t i = batches[b].first; i < batches[b].last; ++i) {
            const std::string source = root + store.Text(entries[i]);
            const auto size =
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, store.Stamp(entries[i]).size));
            // Told first: a run killed amid the deletion still names the file.
            ctx_.RecordBegun(ActionRecord::Kind::Delete, source, size);
            bool copyFailed = false, swapped = false;
            FileInfo gone;
            const auto ec = DeleteOne(store, entries[i], sources, targets ? &*targets : nullptr,
                                      run, copyFailed, swapped, gone);
            outcomes[i] = static_cast<char>((ec ? Kept : Deleted) | (copyFailed ? CopyFailed : 0) |
                                            (swapped ? PutBack : 0));
            ActionRecord record;
            record.kind = ActionRecord::Kind::Delete;
            record.source = source;
            record.size = size;
            record.error = ec;
            if (!ec) {
                // What putting the file back restores: its times as it went,
                // and the checksum its copy was made with.
                record.mtimeNs = Nanoseconds(gone.stamp.mtimeSec, gone.stamp.mtimeNsec);
                record.atimeNs = Nanoseconds(gone.atimeSec, gone.atimeNsec);
                if (const std::optional<CopiesMade::Copy> copy = copies_.Find(&store, entries[i]))
                    record.checksum = copy->checksum;
            }
            ctx_.Record(std::move(record));
        }
        if (run.fd.Valid()) {
            // Empty unless a file could be neither deleted nor put back: then
            // it stays, and the next run puts it back.
            std::error_code ec;
            const int dirFd = sources.Open(store.DirectoryPart(entries[batches[b].first]), ec);
            if (!ec)
                RemoveRoom(ctx_.fs, dirFd, run);
        }
    };
    // The list follows each batch: a deleted file leaves it, one that stays
    // goes to its end, so the first entry is always the one at hand. What a
    // stop left undone stands before those that stayed then, and is put
    // back after them: the list keeps the order of the reading.
    std::size_t handed = 0;
    // The workers still look copies up: the deleted files' copies are
    // forgotten once they have stopped.
    std::vector<EntryStore::Id> forget;
    const auto done = [&](std::size_t b) {
        for (std::size_t i = batches[b].first; i < batches[b].last; ++i) {
            const char outcome = outcomes[i];
            list.DeleteFirst();
            if (outcome & Deleted) {
                ++s.FilesDeleted;
                forget.push_back(entries[i]);
            } else {
                list.AppendId(entries[i]);
            }
            s.ErrorCount += ((outcome & CopyFailed) ? 1 : 0) + ((outcome & PutBack) ? 1 : 0);
        }
        handed = batches[b].last;
        list.Select(0);
        s.MakeStat();
    };
    const auto inOrder = [&] {
        const std::size_t undone = entries.size() - handed;
        if (undone == 0 || undone == list.Count())
            return;
        std::deque<EntryStore::Id> order;
        for (std::size_t p = undone; p < list.Count(); ++p)
            order.push_back(list.IdAt(p));
        for (std::size_t p = 0; p < undone; ++p)
            order.push_back(list.IdAt(p));
        list.Replace(list.Store(), std::move(order));
        list.Select(0);
    };
    const auto forgetCopies = [&] {
        for (const EntryStore::Id id : forget)
            copies_.Forget(&store, id);
    };
    list.Select(0);
    try {
        ctx_.pool.ForEachInOrder(batches.size(), work, done, [&] { return !ctx_.Cancelled(); });
    } catch (...) {
        forgetCopies();
        inOrder();
        throw;
    }
    forgetCopies();
    inOrder();
    ctx_.Rethrow();
}

} // namespace warolin
