#include "Copier.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "Copy.h"
#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

namespace {

std::string JoinPath(const std::string& root, std::string_view entry) {
    return SubSlash(AddSlash(root) + std::string(entry));
}

std::uint64_t SizeOf(const FileStamp& stamp) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, stamp.size));
}

/// True when the entry `entry` lies in (or is) one of `dirs`.
bool Below(const std::vector<std::string>& dirs, std::string_view entry) {
    return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& dir) {
        return entry.size() > dir.size() && entry.substr(0, dir.size()) == dir &&
               entry[dir.size()] == '/';
    });
}

/// A failure of one directory that leaves the rest of the action possible:
/// the target refuses its name, or one above it could not be made.
bool OnlyThisDirectory(std::error_code ec) {
    return ec == EntryErrc::NameRefused || ec == EntryErrc::NameRefusedCharacter ||
           ec == EntryErrc::NameRefusedEnding || ec == EntryErrc::NameRefusedNonAscii ||
           ec == EntryErrc::ParentNotMade;
}

/// The note for extended attributes of the source that could not be read.
std::string UnreadText(std::error_code ec) {
    return "Erweiterte Attribute nicht lesbar (" + EntryMessage(ec) + "): ohne sie kopiert";
}

/// A failure a share may give once and not again (a reconnect, a stale handle).
bool Transient(std::error_code ec) {
    return ec == std::errc::io_error || ec == std::error_code(ESTALE, std::generic_category());
}

constexpr const char* kAttributesLeftOut =
    "Erweiterte Attribute der Quelle nicht lesbar: alle weiteren Einträge ohne sie kopiert";

} // namespace

bool Copier::Begin(VisibleList& list, const char* status) {
    // Selected first: the new step is painted with its entry at hand.
    list.Select(0);
    ctx_.state.ShowStatus(status);
    if (!list.Empty())
        return true;
    ctx_.state.ShowStatus("Fertig");
    return false;
}

void Copier::MakeDirectories(VisibleList& list) {
    ControlListState& s = ctx_.state;
    if (!Begin(list, "Erzeuge Verzeichnisse"))
        return;
    CheckRoot(ctx_.fs, reading_.source);
    CheckRoot(ctx_.fs, reading_.target);
    DirectoryCursor sources(ctx_.fs, reading_.source.Fd());
    DirectoryCursor targets(ctx_.fs, reading_.target.Fd());
    // Each entry is tried once; one that fails for its own name goes to the end.
    for (std::size_t left = list.Count(); left > 0 && !list.Empty() && !ctx_.Cancelled(); --left) {
        // One level at a time: the list holds every parent before its children.
        const std::string entry = SubSlash(list.At(0));
        std::string_view parent, name;
        SplitEntry(entry, parent, name);
        const std::string full = JoinPath(reading_.settings.TargetDir, list.At(0));
        DirectoryCopy made;
        AccessSide side = AccessSide::TargetWrite; // of a failure
        const auto make = [&] {
            std::error_code failed;
            side = AccessSide::TargetWrite;
            const int targetFd = targets.Open(parent, failed);
            if (failed)
                return failed;
            side = AccessSide::SourceRead;
            const int sourceFd = sources.Open(parent, failed);
            if (failed)
                return failed;
            failed = CopyDirectory(ctx_.fs, sourceFd, targetFd, std::string(name), made,
                                   &reading_.targetAbilities);
            side = made.side;
            return failed;
        };
        std::error_code ec;
        if (Below(reading_.dirsNotMade, entry))
            ec = EntryErrc::ParentNotMade;
        else if (Transient(ec = make())) {
            ctx_.fs.Pause(FileSystem::kShareRecoveryMs);
            ec = make();
        }
        if (!ec && made.attributesUnread) {
            ctx_.Note(JoinPath(reading_.settings.SourceDir, list.At(0)),
                      UnreadText(made.attributesUnread));
            reading_.targetAbilities.sourceAttributes = false;
            ctx_.Note(reading_.settings.SourceDir, kAttributesLeftOut);
        }
        if (!ec)
            reading_.madeDirs.push_back({entry, std::move(made)});
        ctx_.Record(ActionRecord::Kind::MakeDirectory, full, {}, 0, ec, side);
        ctx_.Rethrow();
        if (OnlyThisDirectory(ec)) {
            reading_.dirsNotMade.push_back(entry);
            ++s.ErrorCount;
            const auto id = list.IdAt(0);
            list.DeleteFirst();
            list.AppendId(id);
            list.Select(0);
            s.MakeStat();
            continue;
        }
        if (ec) {
            EInOutError failure(ErrorCodeOf(ec, ErrorSubject::Directory), ec, side);
            failure.SetPath(full);
            throw failure;
        }
        ++s.DirsMade;
        list.DeleteFirst();
        list.Select(0);
        s.MakeStat();
    }
    s.ShowStatus(EndStatus(ctx_));
}

void Copier::FinishDirectories() {
    // After the copies: an entry made in a directory changes its times. A
    // directory is finished once every directory below it is, since its
    // final mode may close the way to them; the directories of one depth
    // are finished at once, which on a share saves a round trip per
    // directory. Each is reached anew below the root, never through a link.
    const std::vector<MadeDirectory>& made = reading_.madeDirs;
    if (made.empty())
        return;
    ControlListState& s = ctx_.state;
    CheckRoot(ctx_.fs, reading_.target);
    // Deepest first; within a depth, the later in the list first.
    std::vector<std::size_t> order(made.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = order.size() - 1 - i;
    std::vector<std::ptrdiff_t> depths(made.size());
    for (std::size_t i = 0; i < made.size(); ++i)
        depths[i] = std::count(made[i].entry.begin(), made[i].entry.end(), '/');
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return depths[a] > depths[b]; });
    std::vector<std::error_code> failures(made.size());
    for (std::size_t first = 0; first < order.size() && !ctx_.Cancelled();) {
        std::size_t last = first + 1;
        while (last < order.size() && depths[order[last]] == depths[order[first]])
            ++last;
        const auto finish = [&](std::size_t k) {
            const MadeDirectory& dir = made[order[first + k]];
            UniqueFd fd;
            auto ec = OpenBelow(ctx_.fs, reading_.target.Fd(), dir.entry, true, fd);
            if (!ec)
                ec = FinishDirectory(ctx_.fs, fd.Get(), dir.copy, &reading_.targetAbilities);
            failures[order[first + k]] = ec;
        };
        const auto told = [&](std::size_t k) {
            const std::size_t i = order[first + k];
            if (!failures[i])
                return;
            ctx_.Record(ActionRecord::Kind::MakeDirectory,
                        JoinPath(reading_.settings.TargetDir, made[i].entry), {}, 0, failures[i],
                        AccessSide::TargetWrite);
            ++s.ErrorCount;
            s.MakeStat();
        };
        ctx_.pool.ForEachInOrder(last - first, finish, told, [&] { return !ctx_.Cancelled(); });
        first = last;
    }
    ctx_.Rethrow();
}

/// One copy action: its entries, what became of each, and the places the
/// workers copy from and to.
struct Copier::Job {
    struct Outcome {
        std::error_code ec;
        CopyResult copy;
        std::uint64_t moved = 0;                   ///< bytes shown as under way for it
        AccessSide side = AccessSide::TargetWrite; ///< of a failure
    };
    /// One directory open on both sides, shared by the workers that copy its
    /// files at once: it is opened, and whom new files there belong to is
    /// asked, once for all of them.
    struct Place {
        Place(FileSystem& fs, const Reading& reading)
            : sources(fs, reading.source.Fd()), targets(fs, reading.target.Fd()) {}
        std::mutex mutex;              ///< held while it is opened
        std::atomic<bool> open{false}; ///< set, under `mutex`, once all below is

        DirectoryCursor sources, targets; ///< touched only while it is opened
        int sourceFd = -1, targetFd = -1;
        NewFileOwner owner;
    };

    Job(std::shared_ptr<EntryStore> entriesOf, std::vector<EntryStore::Id> ids)
        : store(std::move(entriesOf)), entries(std::move(ids)), outcomes(entries.size()) {}

    std::shared_ptr<EntryStore> store;
    std::vector<EntryStore::Id> entries;
    InOrderSlots<Outcome> outcomes;
    Progress progress;
    std::atomic<std::uint64_t> bytesMoving{0}; ///< bytes of copies under way
    std::atomic<std::size_t> current{0};       ///< the first entry not yet handed on
    std::atomic<bool> attributesFailed{false}; ///< the source's attributes are read no more
    std::atomic<bool> leftOutTold{false};      ///< and the log was told so
    std::vector<std::string>* failed = nullptr;
    std::optional<ScratchDirectories> scratch; ///< for named temporaries, where needed
    std::size_t keptFront = 0;                 ///< entries left at the top: broken off by the user
    /// Entries below `frontier` still in the list after the kept ones, in
    /// their order: under way, or ended without a copy and not yet taken.
    /// Where an ended entry stands in the list follows from them.
    std::deque<std::size_t> inPlace;
    std::size_t frontier = 0; ///< every entry from here on is in the list, in its place

    std::mutex placesMutex;
    /// The places of the latest directories, the newest last: the list is
    /// sorted, so the workers mostly copy in one or two directories at once.
    /// One that drops out is closed when its last worker lets it go.
    std::deque<std::pair<std::string, std::shared_ptr<Place>>> places;

    /// The place of `dir`, made (not yet opened) where the latest have none.
    /// Keeps at most `keep` places, with two descriptors each.
    std::shared_ptr<Place> PlaceOf(FileSystem& fs, const Reading& reading, std::string_view dir,
                                   std::size_t keep) {
        const std::lock_guard lock(placesMutex);
        for (const auto& [known, place] : places)
            if (known == dir)
                return place;
        auto place = std::make_shared<Place>(fs, reading);
        places.emplace_back(std::string(dir), place);
        while (places.size() > std::max<std::size_t>(1, keep))
            places.pop_front();
        return place;
    }
};

void Copier::CopyOne(Job& job, std::size_t i) {
    FileSystem& fs = ctx_.fs;
    const EntryStore& store = *job.store;
    const std::string_view dir = store.DirectoryPart(job.entries[i]);
    const std::string name(store.Name(job.entries[i]));
    Job::Outcome& outcome = job.outcomes[i];
    std::shared_ptr<Job::Place> place;
    try {
        std::error_code& ec = outcome.ec;
        if (Below(reading_.dirsNotMade, store.Text(job.entries[i])))
            ec = EntryErrc::ParentNotMade;
        else
            place = job.PlaceOf(fs, reading_, dir, ctx_.pool.Threads());
        if (!ec && !place->open.load(std::memory_order_acquire)) {
            // A place that failed to open is tried again by the next file.
            const std::lock_guard opening(place->mutex);
            if (!place->open.load(std::memory_order_relaxed)) {
                const int sourceFd = place->sources.Open(dir, ec);
                if (ec)
                    outcome.side = AccessSide::SourceRead;
                const int targetFd = ec ? -1 : place->targets.Open(dir, ec);
                if (!ec) {
                    // Whom new files there belong to, and that the file
                    // system holding them is flushed before any original goes.
                    FileInfo info;
                    ec = fs.StatFd(targetFd, info);
                    if (!ec) {
                        place->owner.uid = fs.EffectiveUser();
                        place->owner.gid = (info.mode & 02000) ? info.gid : fs.EffectiveGroup();
                        ec = copies_.NoteWritten(fs, targetFd, info.stamp.device, reading_.target);
                    }
                }
                place->sourceFd = sourceFd;
                place->targetFd = targetFd;
                place->open.store(!ec, std::memory_order_release);
            }
        }
        const int sourceFd = ec ? -1 : place->sourceFd;
        const int targetFd = ec ? -1 : place->targetFd;
        TargetAbilities abilities = reading_.targetAbilities;
        abilities.sourceAttributes = abilities.sourceAttributes && !job.attributesFailed;
        // Without system files every entry was a regular file when the
        // reading looked: the copy opens only that file.
        const FileStamp seen = store.Stamp(job.entries[i]);
        CopyWay way{checksum_, false, {}};
        if (!reading_.settings.WithSystem && seen.inode != 0)
            way.seen = &seen;
        const auto copy = [&] {
            return CopyEntry(
                fs, sourceFd, name, targetFd, name, outcome.copy,
                [&](std::uint64_t bytes) {
                    job.bytesMoving += bytes;
                    outcome.moved += bytes;
                    return !ctx_.pool.Stopping();
                },
                &place->owner, &*job.scratch, &abilities, way);
        };
        // A share that could not give the attributes of one file is not asked
        // for those of any other in this run, nor for this one's again.
        const auto attempt = [&] {
            const auto result = copy();
            outcome.side = outcome.copy.side;
            if (outcome.copy.attributesUnread)
                job.attributesFailed = true;
            return result;
        };
        if (!ec && Transient(ec = attempt())) {
            // Once more from the start: the failed attempt left nothing.
            job.bytesMoving -= outcome.moved;
            outcome.moved = 0;
            fs.Pause(FileSystem::kShareRecoveryMs);
            abilities.sourceAttributes = abilities.sourceAttributes && !job.attributesFailed;
            ec = attempt();
        }
    } catch (const std::bad_alloc&) {
        outcome.ec = std::make_error_code(std::errc::not_enough_memory);
    }
    place.reset();
    const std::string text = store.Text(job.entries[i]);
    const std::string& targetRoot = reading_.settings.TargetDir;
    if (!outcome.ec && outcome.copy.attributesUnread) {
        ctx_.Note(JoinPath(reading_.settings.SourceDir, text),
                  UnreadText(outcome.copy.attributesUnread));
        if (!job.leftOutTold.exchange(true))
            ctx_.Note(reading_.settings.SourceDir, kAttributesLeftOut);
    }
    ActionRecord record;
    record.kind = ActionRecord::Kind::Copy;
    record.source = JoinPath(reading_.settings.SourceDir, text);
    record.target = outcome.ec ? JoinPath(targetRoot, text)
                               : JoinPath(JoinPath(targetRoot, dir), outcome.copy.name);
    record.size = outcome.copy.size;
    record.error = outcome.ec;
    record.side = outcome.side;
    record.existing = outcome.copy.existing;
    if (!outcome.ec) {
        // What putting the file back will find in the archive.
        record.mtimeNs = Nanoseconds(outcome.copy.copy.mtimeSec, outcome.copy.copy.mtimeNsec);
        record.atimeNs = Nanoseconds(outcome.copy.atimeSec, outcome.copy.atimeNsec);
        record.checksum = outcome.copy.checksum;
    }
    ctx_.Record(std::move(record));
}

void Copier::Ended(Job& job, std::size_t i, VisibleList& list) {
    ControlListState& s = ctx_.state;
    Job::Outcome& outcome = job.outcomes[i];
    const EntryStore::Id id = job.entries[i];
    ++job.progress.filesDone;
    job.progress.bytesDone += SizeOf(job.store->Stamp(id));
    job.bytesMoving -= outcome.moved;
    // The entries before it that are still listed stand before it.
    std::size_t position;
    if (i >= job.frontier) {
        for (std::size_t j = job.frontier; j < i; ++j)
            job.inPlace.push_back(j);
        position = job.keptFront + job.inPlace.size();
        job.frontier = i + 1;
        if (outcome.ec)
            job.inPlace.push_back(i);
    } else {
        const auto at = std::lower_bound(job.inPlace.begin(), job.inPlace.end(), i);
        position = job.keptFront + static_cast<std::size_t>(at - job.inPlace.begin());
        if (!outcome.ec)
            job.inPlace.erase(at);
    }
    if (!outcome.ec) {
        ++s.FilesCopied;
        copies_.Add(job.store, id,
                    CopiesMade::Copy{std::move(outcome.copy.name), outcome.copy.copy,
                                     std::move(outcome.copy.checksum)});
        list.Delete(position);
        // The first entry is the one at hand.
        list.Select(0);
    } else if (outcome.ec != EntryErrc::Cancelled) {
        ++s.ErrorCount;
    }
    s.MakeStat();
    s.ReportProgress(job.progress);
}

void Copier::Take(Job& job, std::size_t i, VisibleList& list) {
    // Every entry is tried once: a copy has left the list, a failure goes to
    // its end in the order of the list, so the loop never stalls and ends
    // with the failures in order.
    const Job::Outcome& outcome = job.outcomes[i];
    job.current = i + 1;
    if (!outcome.ec)
        return;
    job.inPlace.pop_front();
    if (outcome.ec == EntryErrc::Cancelled) {
        ++job.keptFront; // abandoned on the user's word: the entry stays where it was
        return;
    }
    const EntryStore::Id id = job.entries[i];
    job.failed->push_back(job.store->Text(id));
    list.Delete(job.keptFront);
    list.AppendId(id);
    list.Select(0);
    ctx_.state.MakeStat();
}

void Copier::CopyFiles(VisibleList& list, std::vector<std::string>& failed) {
    ControlListState& s = ctx_.state;
    if (!Begin(list, "Kopiere Dateien")) {
        FinishDirectories();
        return;
    }
    CheckRoot(ctx_.fs, reading_.source);
    CheckRoot(ctx_.fs, reading_.target);

    std::vector<EntryStore::Id> entries;
    entries.reserve(list.Count());
    for (std::size_t i = 0; i < list.Count(); ++i)
        entries.push_back(list.IdAt(i));
    Job job(list.Store(), std::move(entries));
    job.failed = &failed;
    job.scratch.emplace(ctx_.fs);
    for (const EntryStore::Id id : job.entries)
        job.progress.bytesTotal += SizeOf(job.store->Stamp(id));
    job.progress.filesTotal = job.entries.size();
    s.ReportProgress(job.progress, true);

    // While a large file is under way the screen and the stop key stay alive:
    // the calling thread only waits, paints and listens.
    const auto tick = [&] {
        if (job.current < job.entries.size()) {
            Progress now = job.progress;
            now.current = job.store->Text(job.entries[job.current]);
            now.bytesDone += job.bytesMoving;
            s.ReportProgress(now);
        }
        return !ctx_.Cancelled();
    };
    try {
        ctx_.pool.ForEachInOrder(
            job.entries.size(), [&](std::size_t i) { CopyOne(job, i); },
            [&](std::size_t i) {
                Take(job, i, list);
                job.outcomes.HandedOn(i);
            },
            tick, [&](std::size_t i) { Ended(job, i, list); });
    } catch (...) {
        s.ReportProgress(job.progress, true);
        throw;
    }
    job.progress.current.clear();
    s.ReportProgress(job.progress, true);
    if (job.attributesFailed)
        reading_.targetAbilities.sourceAttributes = false;
    ctx_.Rethrow();
    FinishDirectories();
    s.ShowStatus(EndStatus(ctx_));
}

} // namespace warolin
