#include "ControlLists.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "Action.h"
#include "Copier.h"
#include "Deleter.h"
#include "Errors.h"
#include "Recovery.h"
#include "TargetProbe.h"

namespace warolin {

ControlLists::ControlLists(ControlListDisplay& display, Dialogs& dialogs, FileSystem& fs,
                           std::shared_ptr<const ListCollator> collator)
    : state_(display), dialogs_(dialogs), fs_(fs), collator_(std::move(collator)) {
    if (!collator_)
        collator_ = std::make_shared<const ListCollator>();
}

ControlLists::~ControlLists() = default;

unsigned ControlLists::Workers() const {
    return WorkersFor(fs_, storage_, Threads);
}

WorkerPool& ControlLists::Pool() {
    const unsigned workers = Workers();
    if (!pool_ || pool_->Threads() != workers)
        pool_ = std::make_unique<WorkerPool>(workers);
    return *pool_;
}

ActionContext ControlLists::Context() {
    return ActionContext(fs_, Pool(), state_, log_, [this] { return Cancelled(); });
}

bool ControlLists::Cancelled() {
    if (!cancelled_ && state_.Display().CancelRequested())
        cancelled_ = true;
    return cancelled_;
}

void ControlLists::StartAction() {
    if (!inCombinedRun_)
        cancelled_ = false;
}

void ControlLists::FormActivate(const SettingsHolder& holder) {
    ControlListState& s = state_;
    cancelled_ = false;
    // What a reading that the user stops must leave as it was.
    const Settings before = s.Taken;
    const Counts counts = s.CurrentCounts();

    s.Taken = holder.CurrentSettings();
    SearchAttr = SearchAttrOf(s.Taken);
    const FileSystem::Storage targetStorage = fs_.StorageOf(s.Taken.TargetDir);
    storage_ = fs_.StorageOf(s.Taken.SourceDir) == FileSystem::Storage::Remote ||
                       targetStorage == FileSystem::Storage::Remote
                   ? FileSystem::Storage::Remote
                   : FileSystem::Storage::Local;
    s.Display().ShowRoots(s.Taken.SourceDir, s.Taken.TargetDir);
    s.DirsMade = s.FilesCopied = s.FilesDeleted = s.ErrorCount = 0;

    Reading next;
    Reader reader(fs_, *collator_, Pool());
    reader.oneFileSystem = OneFileSystem;
    reader.keepGoing = KeepGoing;
    reader.omitted = Omitted;
    reader.status = [&](const std::string& text) { s.ShowStatus(text); };
    bool firstTick = true;
    reader.tick = [&](std::uint64_t seen) {
        s.ReportEntriesSeen(seen, std::exchange(firstTick, false));
        return !s.Display().CancelRequested();
    };
    // Told on this thread, in the walk's order; a log that cannot take it
    // ends the reading.
    ActionContext told = Context();
    reader.problems = [&](const std::string& path, std::error_code ec) {
        told.Record(ActionRecord::Kind::ListDirectory, path, {}, 0, ec);
        told.Rethrow();
    };
    // A reading begun ahead counts only for what this one reads; one that
    // does not fit lets go of its lock before this one locks.
    std::unique_ptr<ReadingAhead> ahead = std::move(ahead_);
    if (ahead && !ahead->Reads({s.Taken, OneFileSystem, KeepGoing, Omitted}, *collator_))
        ahead.reset();
    try {
        BusyCursor busy(s.Display());
        if (!ahead)
            TakeLock();
        const auto read = [&] {
            if (ahead) {
                ahead->Finish(reader.tick, reader.status, reader.problems, next, lock_);
                ahead.reset();
            } else {
                reader.Read(s.Taken, next);
            }
            // The reading opens the roots anew: a directory put in the place
            // of one locked would be read and acted on without the lock.
            for (const Root* root : {&next.source, &next.target})
                if (root->IsOpen() && !lock_.Holds(*root))
                    throw ERootChanged(root->path);
        };
        read();
        // The whole job unattended: originals that a stopped run left waiting
        // for their deletion go back now and are read with the rest, so that
        // the same command run again finishes what the stopped run began.
        if (AutoAll && !next.sourceLeftovers.empty() &&
            RecoverRunDirectories(told, next, PutBackTold::AsNote) > 0) {
            next = Reading();
            read();
        }
    } catch (const ECancelled&) {
        cancelled_ = true;
        lock_.KeepOnly(reading_.source, reading_.target);
        s.Taken = before;
        SearchAttr = SearchAttrOf(before);
        s.DirsMade = counts.dirsMade;
        s.FilesCopied = counts.filesCopied;
        s.FilesDeleted = counts.filesDeleted;
        s.ErrorCount = counts.errors;
        s.Display().ShowRoots(before.SourceDir, before.TargetDir);
        s.ShowStatus("Abgebrochen");
        throw;
    } catch (...) {
        // Entries of an earlier reading must never reach the actions with
        // the roots of this one.
        s.SourceDirList = std::move(next.sourceDirs);
        s.TargetDirList = std::move(next.targetDirs);
        s.FVerz1.Clear();
        s.FDateien1.Clear();
        s.ZDateien1.Clear();
        copies_.ForgetCopies();
        reading_ = Reading();
        lock_.Release();
        s.MakeStat();
        throw;
    }
    next.targetStorage = targetStorage;
    TakeReading(std::move(next));
    lock_.KeepOnly(reading_.source, reading_.target);
    s.ShowStatus("Warte auf Benutzereingabe");
}

void ControlLists::TakeLock() {
    RunLock::Waiting how;
    how.wait = LockWait;
    how.cancelled = [this] { return state_.Display().CancelRequested(); };
    how.waiting = [this](std::int64_t holder) { state_.ShowStatus(WaitingText(holder)); };
    lock_.Take(fs_, {state_.Taken.SourceDir, state_.Taken.TargetDir}, how);
}

void ControlLists::TakeReading(Reading reading) {
    ControlListState& s = state_;
    reading_ = std::move(reading);
    copies_.ForgetCopies();
    s.SourceDirList = std::move(reading_.sourceDirs);
    s.TargetDirList = std::move(reading_.targetDirs);
    s.FileList = reading_.files;
    s.FVerz1.Clear();
    s.FVerz1.Replace(reading_.missing, std::move(reading_.missingOrder));
    s.FDateien1.Clear();
    s.FDateien1.Replace(reading_.files, std::move(reading_.fileOrder));
    s.ZDateien1.Clear();
    s.ZDateien1.Assign(s.FDateien1);
}

void ControlLists::Recover(ActionContext& context) {
    if (!reading_.sourceLeftovers.empty() || !reading_.targetLeftovers.empty())
        RecoverRunDirectories(context, reading_);
}

void ControlLists::ProbeTarget(ActionContext& context) {
    TargetAbilities& abilities = reading_.targetAbilities;
    if (abilities.probed || !reading_.target.IsOpen())
        return;
    // Where the probe cannot write, neither can the copies: they say why.
    if (warolin::ProbeTarget(fs_, reading_.target.Fd(), abilities))
        return;
    abilities.namesByLink =
        abilities.hardLinks && reading_.targetStorage == FileSystem::Storage::Remote;
    for (const std::string& line : DescribeLimits(abilities))
        context.Note(reading_.settings.TargetDir, line);
    context.Rethrow();
}

void ControlLists::AskTarget() {
    ActionContext context = Context();
    ProbeTarget(context);
}

void ControlLists::MakeVerz(VisibleList& list) {
    ActionContext context = Context();
    ProbeTarget(context);
    Recover(context);
    Copier(context, reading_, copies_).MakeDirectories(list);
}

void ControlLists::CopyDateien(VisibleList& list) {
    ActionContext context = Context();
    ProbeTarget(context);
    Recover(context);
    std::vector<std::string> failed;
    try {
        Copier(context, reading_, copies_, Checksum).CopyFiles(list, failed);
    } catch (...) {
        WithdrawFromDeletion(failed);
        throw;
    }
    WithdrawFromDeletion(failed);
}

/// A file whose copy failed must survive every later deletion, the combined
/// run's and the button's alike.
void ControlLists::WithdrawFromDeletion(const std::vector<std::string>& failedCopies) {
    if (failedCopies.empty())
        return;
    const std::unordered_set<std::string_view> failed(failedCopies.begin(), failedCopies.end());
    const VisibleList& deletions = state_.ZDateien1;
    KeepEntries(state_.ZDateien1, [&](std::size_t i) { return !failed.contains(deletions.At(i)); });
}

bool ControlLists::CheckV(const VisibleList& list) {
    // Directories the target refused stay listed; what lies below them fails
    // on its own, the rest can be copied.
    const auto& notMade = reading_.dirsNotMade;
    bool allRefused = true;
    for (std::size_t i = 0; i < list.Count() && allRefused; ++i)
        allRefused =
            std::find(notMade.begin(), notMade.end(), SubSlash(list.At(i))) != notMade.end();
    if (allRefused)
        return true;
    dialogs_.Information("Sie müssen erst die Verzeichnisse erzeugen");
    return false;
}

void ControlLists::DeleteThem(VisibleList& list) {
    ActionContext context = Context();
    Recover(context);
    Deleter(context, reading_, copies_).DeleteFiles(list);
}

void ControlLists::MFVerz1Click() {
    StartAction();
    BusyCursor busy(state_.Display());
    MakeVerz(state_.FVerz1);
}

void ControlLists::MFDateien1Click() {
    StartAction();
    if (!CheckV(state_.FVerz1))
        return;
    BusyCursor busy(state_.Display());
    CopyDateien(state_.FDateien1);
}

void ControlLists::MzDateien1Click() {
    StartAction();
    ControlListState& s = state_;
    // The question depends on the files still to copy, not on those to delete.
    if (!s.FDateien1.Empty() && !AutoAll &&
        !dialogs_.Question("Achtung!", "Wollen Sie die Dateien wirklich löschen?"))
        return;
    BusyCursor busy(s.Display());
    DeleteThem(s.ZDateien1);
    if (Cancelled()) {
        s.ShowStatus("Abgebrochen");
        return;
    }
    s.FDateien1.Clear();
    s.FVerz1.Clear();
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

void ControlLists::DelItem(VisibleList& list) {
    const int position = list.Selected();
    if (position >= 0)
        list.Delete(static_cast<std::size_t>(position));
    state_.MakeStat();
}

} // namespace warolin
