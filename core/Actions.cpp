// Carrying out: creating the missing directories, copying the listed files
// without ever replacing one, and deleting the originals. Every step works
// relative to the two roots the reading opened, never through a link.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "ControlLists.h"
#include "Copy.h"
#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

namespace {

/// Rebuilds `list` from the entries for which `keep` (given each entry's
/// position in the list) is true, in their order, in one pass. The
/// selection follows its entry, or goes when the entry goes.
template <typename Keep> void RebuildList(VisibleList& list, Keep keep) {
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

std::string JoinPath(const std::string& root, std::string_view entry) {
    return SubSlash(AddSlash(root) + std::string(entry));
}

} // namespace

void ControlLists::Record(ActionRecord::Kind kind, std::string source, std::string target,
                          std::uint64_t size, std::error_code error) {
    if (!log_)
        return;
    ActionRecord record;
    record.kind = kind;
    record.source = std::move(source);
    record.target = std::move(target);
    record.size = size;
    record.error = error;
    if (error)
        record.message = EntryMessage(error);
    log_->Record(record);
}

void ControlLists::CheckRoot(const OpenRoot& root) {
    // The path must still lead to the directory that was read: a directory
    // renamed or replaced by a link since would send the action elsewhere.
    FileInfo now;
    if (!root.fd || fs_.StatPath(root.path, now) || now.stamp.device != root.id.device ||
        now.stamp.inode != root.id.inode)
        throw ERootChanged(root.path);
}

bool ControlLists::Cancelled() {
    if (!cancelled_ && state_.Display().CancelRequested())
        cancelled_ = true;
    return cancelled_;
}

void ControlLists::MakeVerz(VisibleList& list, const std::string& root) {
    ControlListState& s = state_;
    s.ShowStatus("Erzeuge Verzeichnisse");
    list.Select(0);
    if (list.Empty()) {
        s.ShowStatus("Fertig");
        return;
    }
    CheckRoot(targetRoot_);
    DirectoryCursor cursor(fs_, targetRoot_.fd->Get());
    while (!list.Empty() && !Cancelled()) {
        // One level at a time: the list holds every parent before its children.
        const std::string entry = SubSlash(list.At(0));
        std::string_view parent, name;
        SplitEntry(entry, parent, name);
        const std::string full = JoinPath(root, list.At(0));
        std::error_code ec;
        const int dirFd = cursor.Open(parent, ec);
        if (!ec && !IsPlainName(name))
            ec = EntryErrc::UnsafeName;
        if (!ec)
            ec = fs_.MakeDirectoryAt(dirFd, std::string(name));
        Record(ActionRecord::Kind::MakeDirectory, full, {}, 0, ec);
        if (ec) {
            EInOutError failure(ErrorCodeOf(ec, ErrorSubject::Directory));
            failure.SetPath(full);
            throw failure;
        }
        ++s.DirsMade;
        list.DeleteFirst();
        s.MakeStat();
    }
    s.ShowStatus("Fertig");
}

void ControlLists::RemoveLeftovers() {
    // Named temporaries of a copy that was killed, found by the reading in
    // the target tree. Only exact matches of the pattern, only regular files
    // of the running user, only when the process that made them is gone.
    DirectoryCursor cursor(fs_, targetRoot_.fd->Get());
    const std::uint32_t euid = fs_.EffectiveUser();
    for (const auto& [dir, name] : leftovers_) {
        std::error_code ec;
        const int dirFd = cursor.Open(dir, ec);
        FileInfo info;
        if (ec || fs_.StatAt(dirFd, name, info) || info.kind != EntryKind::Regular ||
            info.uid != euid || fs_.ProcessRunning(TemporaryOwner(name)))
            continue;
        (void)fs_.DeleteFileAt(dirFd, name); // what cannot be removed stays as it was
    }
    leftovers_.clear();
}

std::error_code ControlLists::NoteWrittenDirectory(int dirFd, NewFileOwner& owner) {
    // No original goes before its copy is on stable storage, and a write
    // that failed later must still be seen: syncfs reports the errors since
    // the descriptor it is given was opened. The target root's descriptor
    // dates from the reading; for another file system below it, one is
    // opened before the first copy goes there.
    FileInfo info;
    if (const auto ec = fs_.StatFd(dirFd, info))
        return ec;
    owner.uid = fs_.EffectiveUser();
    owner.gid = (info.mode & 02000) ? info.gid : fs_.EffectiveGroup();
    if (unsynced_.contains(info.stamp.device))
        return {};
    if (info.stamp.device == targetRoot_.id.device) {
        unsynced_.emplace(info.stamp.device, targetRoot_.fd);
        return {};
    }
    auto fd = std::make_shared<UniqueFd>();
    if (const auto ec = fs_.OpenSubdirectory(dirFd, ".", *fd))
        return ec;
    unsynced_.emplace(info.stamp.device, std::move(fd));
    return {};
}

void ControlLists::CopyDateien(VisibleList& list, const std::string& targetRoot,
                               const std::string& sourceRoot) {
    ControlListState& s = state_;
    s.ShowStatus("Kopiere Dateien");
    list.Select(0);
    if (list.Empty()) {
        s.ShowStatus("Fertig");
        return;
    }
    CheckRoot(sourceRoot_);
    CheckRoot(targetRoot_);
    RemoveLeftovers();

    // The entries are copied by several threads at once, each with its own
    // open directories; the list, the numbers and the screen follow in the
    // list's order, on this thread alone.
    const std::shared_ptr<EntryStore> store = list.Store();
    Copies* copies = CopiesOf(store.get());
    if (!copies)
        copies = &copies_.emplace_back(Copies{store, {}});
    std::vector<EntryStore::Id> entries;
    entries.reserve(list.Count());
    Progress progress;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        entries.push_back(list.IdAt(i));
        progress.bytesTotal += static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, store->Stamp(entries.back()).size));
    }
    progress.filesTotal = entries.size();
    s.ReportProgress(progress, true);

    struct Outcome {
        std::error_code ec;
        CopyResult copy;
        std::uint64_t moved = 0; ///< bytes shown as under way for it
        bool done = false;
    };
    std::exception_ptr logFailure; // the log could not take a record: the action ends
    std::vector<Outcome> outcomes(entries.size());
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> bytesMoving{0}; // bytes of copies under way

    struct Place {
        DirectoryCursor sources, targets;
        std::optional<std::string> lastTargetDir; // a descriptor number may come again for another
        NewFileOwner owner;
    };
    const auto copyOne = [&](std::size_t i, Place& place, bool main) {
        const std::string_view dir = store->DirectoryPart(entries[i]);
        const std::string name(store->Name(entries[i]));
        Outcome outcome;
        try {
            std::error_code& ec = outcome.ec;
            const int sourceFd = place.sources.Open(dir, ec);
            int targetFd = -1;
            if (!ec)
                targetFd = place.targets.Open(dir, ec);
            if (!ec && place.lastTargetDir != dir) {
                const std::lock_guard lock(syncMutex_);
                ec = NoteWrittenDirectory(targetFd, place.owner);
                if (ec)
                    place.lastTargetDir.reset();
                else
                    place.lastTargetDir = std::string(dir);
            }
            if (!ec)
                ec = CopyEntry(
                    fs_, sourceFd, name, targetFd, name, outcome.copy,
                    [&](std::uint64_t bytes) {
                        bytesMoving += bytes;
                        outcome.moved += bytes;
                        if (main) {
                            // Only this thread may ask the display.
                            progress.current = store->Text(entries[i]);
                            Progress now = progress;
                            now.bytesDone += bytesMoving;
                            s.ReportProgress(now);
                            if (Cancelled())
                                stop = true;
                        }
                        return !stop;
                    },
                    &place.owner);
        } catch (const std::bad_alloc&) {
            outcome.ec = std::make_error_code(std::errc::not_enough_memory);
        }
        {
            // Told as it happens, so that a record written from it holds
            // exactly what was done, also if the program dies.
            const std::lock_guard lock(logMutex_);
            try {
                const std::string text = store->Text(entries[i]);
                Record(ActionRecord::Kind::Copy, JoinPath(sourceRoot, text),
                       outcome.ec ? JoinPath(targetRoot, text)
                                  : JoinPath(JoinPath(targetRoot, dir), outcome.copy.name),
                       outcome.copy.size, outcome.ec);
            } catch (...) {
                if (!logFailure)
                    logFailure = std::current_exception();
                stop = true;
            }
        }
        const std::lock_guard lock(doneMutex);
        outcome.done = true;
        outcomes[i] = std::move(outcome);
        doneChanged.notify_all();
    };
    const auto helper = [&] {
        Place place{DirectoryCursor(fs_, sourceRoot_.fd->Get()),
                    DirectoryCursor(fs_, targetRoot_.fd->Get()),
                    {},
                    {}};
        while (!stop) {
            const std::size_t i = next++;
            if (i >= entries.size())
                return;
            copyOne(i, place, false);
        }
    };

    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(Workers(), entries.size()));
    std::vector<std::thread> helpers;
    const auto joinHelpers = [&] {
        for (auto& h : helpers)
            if (h.joinable())
                h.join();
    };
    std::vector<std::string> failed;
    std::size_t keptFront = 0; // entries left at the top: broken off by the user
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(helper);
        Place place{DirectoryCursor(fs_, sourceRoot_.fd->Get()),
                    DirectoryCursor(fs_, targetRoot_.fd->Get()),
                    {},
                    {}};
        // Every entry is tried once: a copy leaves the list, a failure goes to
        // its end, so the loop never stalls and ends with the failures in order.
        for (std::size_t c = 0; c < entries.size();) {
            bool ready;
            {
                const std::lock_guard lock(doneMutex);
                ready = outcomes[c].done;
            }
            if (!ready) {
                if (!stop && Cancelled())
                    stop = true;
                if (!stop) {
                    const std::size_t i = next++;
                    if (i < entries.size()) {
                        copyOne(i, place, true);
                        continue;
                    }
                }
                if (stop) {
                    // What was begun ends; what was not stays listed.
                    stop = true;
                    joinHelpers();
                    const std::lock_guard lock(doneMutex);
                    if (!outcomes[c].done)
                        break;
                } else {
                    // Another thread copies the entry at the top. This one
                    // keeps the screen and the stop key alive meanwhile: a
                    // large file may take minutes.
                    std::unique_lock lock(doneMutex);
                    if (!doneChanged.wait_for(lock, std::chrono::milliseconds(100),
                                              [&] { return outcomes[c].done; })) {
                        lock.unlock();
                        Progress now = progress;
                        now.current = store->Text(entries[c]);
                        now.bytesDone += bytesMoving;
                        s.ReportProgress(now);
                        continue;
                    }
                }
            }
            Outcome& outcome = outcomes[c];
            const EntryStore::Id id = entries[c];
            ++progress.filesDone;
            const auto size =
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, store->Stamp(id).size));
            progress.bytesDone += size;
            bytesMoving -= outcome.moved;
            if (!outcome.ec) {
                ++s.FilesCopied;
                copies->made[id] = CopyRecord{std::move(outcome.copy.name), outcome.copy.copy};
                list.Delete(keptFront);
            } else if (outcome.ec == EntryErrc::Cancelled) {
                ++keptFront; // abandoned on the user's word: the entry stays where it was
            } else {
                ++s.ErrorCount;
                failed.push_back(store->Text(id));
                list.Delete(keptFront);
                list.AppendId(id);
            }
            ++c;
            s.MakeStat();
            s.ReportProgress(progress);
        }
    } catch (...) {
        stop = true;
        joinHelpers();
        WithdrawFromDeletion(failed);
        throw;
    }
    stop = true;
    joinHelpers();
    progress.current.clear();
    s.ReportProgress(progress, true);
    WithdrawFromDeletion(failed);
    if (logFailure)
        std::rethrow_exception(logFailure);
    s.ShowStatus("Fertig");
}

/// A file whose copy failed must survive every later deletion, the combined
/// run's and the button's alike.
void ControlLists::WithdrawFromDeletion(const std::vector<std::string>& failedCopies) {
    if (failedCopies.empty())
        return;
    const std::unordered_set<std::string_view> failed(failedCopies.begin(), failedCopies.end());
    const VisibleList& deletions = state_.ZDateien1;
    RebuildList(state_.ZDateien1, [&](std::size_t i) { return !failed.contains(deletions.At(i)); });
}

bool ControlLists::CheckV(const VisibleList& list) {
    if (list.Empty())
        return true;
    dialogs_.Information("Sie müssen erst die Verzeichnisse erzeugen");
    return false;
}

ControlLists::Copies* ControlLists::CopiesOf(const EntryStore* store) {
    for (auto& copies : copies_)
        if (copies.store.get() == store)
            return &copies;
    return nullptr;
}

std::error_code ControlLists::CheckCopy(DirectoryCursor& targets, std::string_view dir,
                                        const CopyRecord& record) {
    std::error_code ec;
    const int dirFd = targets.Open(dir, ec);
    if (ec)
        return EntryErrc::CopyChanged;
    FileInfo now;
    if (fs_.StatAt(dirFd, record.name, now) || now.stamp != record.copy)
        return EntryErrc::CopyChanged;
    return {};
}

std::error_code ControlLists::DeleteOne(EntryStore& store, EntryStore::Id id, const Copies* copies,
                                        DirectoryCursor& sources, DirectoryCursor* targets,
                                        bool& copyFailed) {
    const std::string_view dir = store.DirectoryPart(id);
    const std::string_view name = store.Name(id);
    std::error_code ec;
    const int dirFd = sources.Open(dir, ec);
    if (ec)
        return ec;
    // The copy first: it must still be there, as it was made.
    if (copies && targets) {
        if (const auto copy = copies->made.find(id); copy != copies->made.end()) {
            if ((ec = CheckCopy(*targets, dir, copy->second))) {
                copyFailed = true;
                return ec;
            }
        }
    }
    const FileStamp seen = store.Stamp(id);
    // Then the original: still the file the reading saw, unchanged. Its
    // attributes are cleared only after that look, which a change of them
    // would otherwise fool.
    FileInfo info;
    const std::string plain(name);
    if ((ec = fs_.StatAt(dirFd, plain, info)))
        return ec;
    if (info.kind == EntryKind::Directory || info.stamp != seen)
        return EntryErrc::ChangedSinceReading;
    if (info.kind == EntryKind::Regular && !(info.mode & 0200) &&
        !fs_.ChmodAt(dirFd, plain, (info.mode & 07777) | 0200)) {
        // Our own change of the attributes moved the change time; should the
        // deletion fail, a later try must still know the file.
        FileInfo changed;
        if (!fs_.StatAt(dirFd, plain, changed)) {
            FileStamp expected = info.stamp;
            expected.ctimeSec = changed.stamp.ctimeSec;
            expected.ctimeNsec = changed.stamp.ctimeNsec;
            if (expected == changed.stamp)
                store.SetStamp(id, changed.stamp);
        }
    }
    return fs_.DeleteFileAt(dirFd, plain);
}

void ControlLists::DeleteThem(VisibleList& list, const std::string& root) {
    ControlListState& s = state_;
    if (list.Empty())
        return;
    CheckRoot(sourceRoot_);
    EntryStore& store = *list.Store();
    const Copies* copies = CopiesOf(&store);
    if (copies && !copies->made.empty())
        CheckRoot(targetRoot_);
    // No original goes before its copy is on stable storage.
    for (auto it = unsynced_.begin(); it != unsynced_.end();) {
        if (const auto ec = fs_.SyncFileSystem(it->second->Get())) {
            ++s.ErrorCount;
            Record(ActionRecord::Kind::Delete, SubSlash(root), targetRoot_.path, 0, ec);
            return;
        }
        it = unsynced_.erase(it);
    }

    // The entries in batches of one directory each (the list is sorted, so
    // a directory's files stand together), worked on by several threads at
    // once; every check is made per file as in a single thread. The list is
    // rebuilt afterwards in its order, so the survivors keep theirs.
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
    enum class Done : std::uint8_t { NotTried, Deleted, Kept };
    std::vector<Done> done(entries.size(), Done::NotTried);
    std::atomic<std::size_t> nextBatch{0};
    std::atomic<std::uint64_t> copyFailures{0};
    std::atomic<std::uint64_t> deleted{0};
    std::atomic<bool> stop{false};
    std::exception_ptr logFailure; // the log could not take a record: the action ends

    const auto work = [&](bool main) {
        DirectoryCursor sources(fs_, sourceRoot_.fd->Get());
        std::optional<DirectoryCursor> targets;
        if (targetRoot_.fd)
            targets.emplace(fs_, targetRoot_.fd->Get());
        for (;;) {
            // Only the calling thread may ask the display; the others follow it.
            if (main && Cancelled())
                stop = true;
            if (stop)
                return;
            const std::size_t b = nextBatch++;
            if (b >= batches.size())
                return;
            for (std::size_t i = batches[b].first; i < batches[b].last; ++i) {
                bool copyFailed = false;
                const auto ec = DeleteOne(store, entries[i], copies, sources,
                                          targets ? &*targets : nullptr, copyFailed);
                done[i] = ec ? Done::Kept : Done::Deleted;
                if (copyFailed)
                    ++copyFailures;
                if (!ec)
                    ++deleted;
                // Told as it happens, so that a record written from it holds
                // exactly what was done, also if the program dies.
                const std::lock_guard lock(logMutex_);
                try {
                    Record(ActionRecord::Kind::Delete, root + store.Text(entries[i]), {},
                           static_cast<std::uint64_t>(
                               std::max<std::int64_t>(0, store.Stamp(entries[i]).size)),
                           ec);
                } catch (...) {
                    if (!logFailure)
                        logFailure = std::current_exception();
                    stop = true;
                }
            }
        }
    };
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(Workers(), batches.size()));
    std::vector<std::thread> helpers;
    try {
        for (unsigned i = 1; i < threads; ++i)
            helpers.emplace_back(work, false);
        work(true);
    } catch (...) {
        stop = true;
        for (auto& helper : helpers)
            helper.join();
        throw;
    }
    for (auto& helper : helpers)
        helper.join();

    s.FilesDeleted += deleted;
    s.ErrorCount += copyFailures;
    if (Copies* made = CopiesOf(&store))
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (done[i] == Done::Deleted)
                made->made.erase(entries[i]);
    RebuildList(list, [&](std::size_t i) { return done[i] != Done::Deleted; });
    if (logFailure)
        std::rethrow_exception(logFailure);
}

void ControlLists::StartAction() {
    if (!inCombinedRun_)
        cancelled_ = false;
}

void ControlLists::MFVerz1Click() {
    StartAction();
    BusyCursor busy(state_.Display());
    MakeVerz(state_.FVerz1, state_.TargetDir);
}

void ControlLists::MFDateien1Click() {
    StartAction();
    if (!CheckV(state_.FVerz1))
        return;
    BusyCursor busy(state_.Display());
    CopyDateien(state_.FDateien1, state_.TargetDir, state_.SourceDir);
}

void ControlLists::MzDateien1Click() {
    StartAction();
    ControlListState& s = state_;
    // The question depends on the files still to copy, not on those to delete.
    if (!s.FDateien1.Empty() && !AutoAll &&
        !dialogs_.Question("Achtung!", "Wollen Sie die Dateien wirklich löschen?"))
        return;
    BusyCursor busy(s.Display());
    DeleteThem(s.ZDateien1, AddSlash(s.SourceDir));
    if (!Cancelled()) {
        s.FDateien1.Clear();
        s.FVerz1.Clear();
    }
    s.MakeStat();
}

void ControlLists::MAllesClick() {
    // A stop asked for during one step ends the run: the deletion must never
    // follow a copy that was broken off.
    cancelled_ = false;
    inCombinedRun_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inCombinedRun_};
    MFVerz1Click();
    if (Cancelled())
        return;
    MFDateien1Click();
    if (Cancelled())
        return;
    MzDateien1Click();
}

} // namespace warolin
