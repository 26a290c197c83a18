// One run per pair of trees at a time. A run takes an exclusive lock on the
// source and the target directory themselves before it reads them, and keeps
// it while the control lists hold what it read: a second run that shares
// either tree waits a little and is then refused, whether it runs in another
// process or beside it in this one. The lock lives with its descriptors, so a
// run that dies lets go of it; nothing is written into either tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Errors.h"
#include "Platform.h"
#include "Root.h"

namespace warolin {

/// Another run holds a directory of the pair. Path() is that directory.
class ERunLocked : public Failure {
  public:
    /// `holder` 0: the process is not known.
    ERunLocked(const std::string& directory, std::int64_t holder);
    std::int64_t Holder() const { return holder_; }

  private:
    std::int64_t holder_;
};

/// "Warte auf einen anderen Lauf (PID 1234)", the status while a run waits;
/// without the number when `holder` is 0.
std::string WaitingText(std::int64_t holder);

class RunLock {
  public:
    struct Waiting {
        /// How long a directory that another run holds is tried again.
        std::chrono::milliseconds wait{10000};
        /// Asked between tries; true stops the wait with ECancelled.
        std::function<bool()> cancelled;
        /// Told once, when the first try finds a directory held.
        std::function<void(std::int64_t holder)> waiting;
    };

    /// Locks the directories that `paths` name, beside those held already
    /// (a directory held already, or named twice, is locked once). A path
    /// that cannot be opened is passed over: the reading says why. On a file
    /// system that locks no directories the directory is held unlocked.
    /// Throws ERunLocked when a directory is still held by another run after
    /// the wait, ECancelled when asked to stop, EInOutError when the lock
    /// fails otherwise; the directories of this call are then let go again.
    void Take(FileSystem& fs, const std::vector<std::string>& paths, const Waiting& how);
    /// Takes over what `other` holds, beside what is held already; a
    /// directory held by both is kept once. `other` holds nothing after.
    void Adopt(RunLock&& other);
    /// True when the directory `root` was opened on is held.
    bool Holds(const Root& root) const;
    /// Lets go of every directory but those of `a` and `b` (roots not open count as none).
    void KeepOnly(const Root& a, const Root& b);
    void Release() { held_.clear(); }

  private:
    std::vector<Root> held_;
};

} // namespace warolin
