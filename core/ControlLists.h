// The control-lists window's engine, as its buttons reach it: the reading and
// the actions under the window's own names, each handing the work to its part
// (Reader, Copier, Deleter) and the results to one ControlListState.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Collation.h"
#include "ControlListDisplay.h"
#include "ControlListState.h"
#include "CopiesMade.h"
#include "Exclusions.h"
#include "Platform.h"
#include "Reading.h"
#include "ReadingAhead.h"
#include "RunLock.h"
#include "Settings.h"
#include "TargetProbe.h"
#include "WorkerPool.h"

namespace warolin {

class ActionContext;

class ControlLists {
  public:
    /// `collator` may be null: the user's locale is used then.
    ControlLists(ControlListDisplay& display, Dialogs& dialogs,
                 FileSystem& fs = DefaultFileSystem(),
                 std::shared_ptr<const ListCollator> collator = nullptr);
    ~ControlLists();

    ControlListState& State() { return state_; }
    const ControlListState& State() const { return state_; }
    /// Told about every entry an action carries out or fails and every source
    /// directory the reading could not list; may be null. Called one record at
    /// a time, from the workers' threads too.
    void SetActionLog(ActionLog* log) { log_ = log; }

    /// The attribute word of the file search, computed by every reading.
    std::uint16_t SearchAttr = 0;

    /// Set by the command line: the whole job runs unattended, and the
    /// deletion asks no question.
    bool AutoAll = false;

    /// Set by the command line (--ein-dateisystem): the reading enters no
    /// directory on another file system than its root's. Such a directory
    /// in the source tree is told to the action log and contributes nothing.
    bool OneFileSystem = false;

    /// Set by the command line (--weiter): a source directory below the
    /// source root that cannot be entered, or whose path is too long, is told
    /// to the action log and passed over with everything below it; the
    /// reading goes on. Without, such a directory ends the reading.
    bool KeepGoing = false;

    /// Set by the command line (--ohne): names in the source tree that the
    /// reading neither lists nor enters (Reader::omitted).
    Exclusions Omitted;
    /// Set by the command line (--pruefsumme): every copy goes through
    /// memory, a read/write loop instead of copy_file_range or a clone, and
    /// takes its content's XXH3-128 checksum on the way, which the action
    /// log is told with the copy and with the deletion of its original.
    bool Checksum = false;

    /// Worker threads of the reading, the copy and the deletion; 0 takes
    /// WAROLIN_THREADS, else a number chosen by the storage of the roots
    /// (Workers). The lists, counters and order of survivors come out the
    /// same whatever the number.
    unsigned Threads = 0;

    /// Asks the target of the reading what it can do (TargetProbe), once per
    /// reading, and tells the action log what it cannot keep. The first
    /// action that writes there does so by itself; a front end may ask
    /// earlier.
    void AskTarget();
    /// What the target of the reading can do, as far as it was asked.
    const TargetAbilities& Target() const { return reading_.targetAbilities; }

    /// How long a reading waits for another run that holds the source or
    /// the target directory before it is refused with ERunLocked.
    std::chrono::milliseconds LockWait{10000};

    /// The reading: reads both trees with the settings `holder` gives now and
    /// fills the three visible lists. The display is told the entries seen
    /// while it runs and may stop it: then ECancelled is thrown and the lists,
    /// counters and roots stay those of the reading before. Throws
    /// EInOutError when a directory cannot be entered, EListError when a list
    /// can take no more entries; the three visible lists are empty after such
    /// a failure. A source directory that can be entered but not listed
    /// contributes nothing and is told to the action log; with KeepGoing, so
    /// does one that cannot be entered, and it is not listed either.
    ///
    /// Before it reads, the reading locks the source and the target
    /// directory (RunLock), and the lock stays while the lists hold what it
    /// read: through every action, until the next reading or the end of the
    /// engine. While another run, in this process or another, holds either
    /// directory, the reading waits up to LockWait, showing WaitingText,
    /// then throws ERunLocked naming the directory; a stop asked for while
    /// it waits throws ECancelled. A failed reading lets go of the lock, a
    /// stopped one keeps only that of the reading before.
    void FormActivate(const SettingsHolder& holder);

    /// The next reading takes `ahead` instead of reading anew, and its lock
    /// instead of locking, where `ahead` reads what that reading asks for
    /// and sorts as this engine does; otherwise `ahead` is stopped and let go
    /// before the reading locks. It counts for that one reading.
    void TakeReadingAhead(std::unique_ptr<ReadingAhead> ahead) { ahead_ = std::move(ahead); }

    /// Creates the missing directories (Copier::MakeDirectories).
    void MakeVerz(VisibleList& list);
    /// Copies the listed files (Copier::CopyFiles); a file whose copy failed
    /// is withdrawn from ZDateien1, so that no deletion removes it.
    void CopyDateien(VisibleList& list);
    /// True when `list` is empty; otherwise tells the user to create the
    /// directories first and gives false.
    bool CheckV(const VisibleList& list);
    /// Deletes the listed files (Deleter::DeleteFiles).
    void DeleteThem(VisibleList& list);

    /// "Verzeichnisse erstellen": creates the missing directories.
    void MFVerz1Click();
    /// "Dateien kopieren": copies the listed files; refused by CheckV while
    /// FVerz1 holds entries.
    void MFDateien1Click();
    /// "Dateien löschen": deletes the listed files. Asks first while
    /// FDateien1 holds entries and AutoAll is false; any answer but Yes
    /// changes nothing. Empties FDateien1 and FVerz1.
    void MzDateien1Click();
    /// "Alles erledigen": creates, copies, deletes; a failure of a step ends
    /// the run and goes on to the caller, and so does a stop asked for by the user.
    void MAllesClick();

    /// True when the user stopped the last reading or action.
    bool Stopped() const { return cancelled_; }

    /// Drops the selected entry of `list` (none selected: nothing) and publishes.
    void DelItem(VisibleList& list);

    /// The worker threads for the roots of the last reading begun
    /// (WorkersFor, with Threads as the number chosen).
    unsigned Workers() const;

  private:
    WorkerPool& Pool();
    ActionContext Context();
    bool Cancelled();
    void StartAction();
    void TakeLock();
    void TakeReading(Reading reading);
    /// Before the first action on a reading: what ended runs left behind.
    void Recover(ActionContext& context);
    void ProbeTarget(ActionContext& context);
    void WithdrawFromDeletion(const std::vector<std::string>& failedCopies);

    ControlListState state_;
    Dialogs& dialogs_;
    FileSystem& fs_;
    std::shared_ptr<const ListCollator> collator_;
    ActionLog* log_ = nullptr;
    std::unique_ptr<WorkerPool> pool_;
    FileSystem::Storage storage_ = FileSystem::Storage::Local; ///< of the roots read last
    Reading reading_;
    RunLock lock_; ///< on the roots of reading_, while the lists hold what it read
    CopiesMade copies_;
    std::atomic<bool> cancelled_{false};
    bool inCombinedRun_ = false;
    std::unique_ptr<ReadingAhead> ahead_;
};

} // namespace warolin
