// What the copier and the deleter share: the platform, the pool, the state
// they count in and show, the log, and the user's stop request.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "ControlListDisplay.h"
#include "ControlListState.h"
#include "Platform.h"
#include "WorkerPool.h"

namespace warolin {

class ActionContext {
  public:
    ActionContext(FileSystem& fs, WorkerPool& pool, ControlListState& state, ActionLog* log,
                  std::function<bool()> cancelled)
        : fs(fs), pool(pool), state(state), log_(log), cancelled_(std::move(cancelled)) {}

    FileSystem& fs;
    WorkerPool& pool;
    ControlListState& state;

    /// True once the user asked to stop; asked on the calling thread only.
    bool Cancelled() const { return cancelled_ && cancelled_(); }

    /// Tells the log what became of one entry, as it happens, from any
    /// thread, one record at a time, so that a record written from it holds
    /// exactly what was done, also if the program dies. A log that cannot
    /// take the record stops the pool; Rethrow() gives its failure later.
    /// `side`: which side of the entry a failure was about, where the kind
    /// does not tell (ActionRecord::Side).
    void Record(ActionRecord::Kind kind, std::string source, std::string target, std::uint64_t size,
                std::error_code error, AccessSide side = AccessSide::Unknown,
                bool existing = false);
    /// The same for a record filled in by the caller (times, checksum); its
    /// message is made from its error.
    void Record(ActionRecord record);
    /// Tells the log, the same way, that the action on one entry is about to
    /// be carried out: a record written from it names the entry even if the
    /// program dies before the entry's own Record.
    void RecordBegun(ActionRecord::Kind kind, std::string source, std::uint64_t size);
    /// Tells the log, the same way, a note about `path`: no failure.
    void Note(std::string path, std::string message);
    /// Rethrows the first failure of the log, if there was one.
    void Rethrow();

  private:
    void Tell(ActionRecord& record);

    ActionLog* log_;
    std::function<bool()> cancelled_;
    std::mutex mutex_;
    std::exception_ptr logFailure_;
};

/// The status line when an action ends: "Abgebrochen" when the user
/// stopped it, else "Fertig".
inline const char* EndStatus(const ActionContext& context) {
    return context.Cancelled() ? "Abgebrochen" : "Fertig";
}

} // namespace warolin
