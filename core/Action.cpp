/*
 * Turns what happened to an entry into an ActionRecord and hands it to the log. The recording
 * calls return at once when there is no log; otherwise they pass a record to Tell, which lets one
 * thread at a time write. An exception from the log is not thrown into the reporting thread but
 * stored, so it surfaces only through Rethrow.
 */
#include "Action.h"

#include <utility>

#include "Errors.h"

namespace warolin {

void ActionContext::Record(ActionRecord::Kind kind, std::string source, std::string target,
                           std::uint64_t size, std::error_code error, AccessSide side,
                           bool existing) {
    if (!log_)
        return;
    ActionRecord record;
    record.kind = kind;
    record.source = std::move(source);
    record.target = std::move(target);
    record.size = size;
    record.error = error;
    record.side = side;
    record.existing = existing;
    Tell(record);
}

void ActionContext::Record(ActionRecord record) {
    if (!log_)
        return;
    Tell(record);
}

void ActionContext::RecordBegun(ActionRecord::Kind kind, std::string source, std::uint64_t size) {
    if (!log_)
        return;
    ActionRecord record;
    record.kind = kind;
    record.source = std::move(source);
    record.size = size;
    record.begun = true;
    Tell(record);
}

void ActionContext::Note(std::string path, std::string message) {
    if (!log_)
        return;
    ActionRecord record;
    record.kind = ActionRecord::Kind::Note;
    record.source = std::move(path);
    record.message = std::move(message);
    Tell(record);
}

void ActionContext::Tell(ActionRecord& record) {
    const std::lock_guard lock(mutex_);
    try {
        // Overwrites a message the caller set, but only when there is an error, so the text of a
        // Note survives.
        if (record.error)
            record.message = EntryMessage(record.error, record.Side());
        log_->Record(record);
    } catch (...) {
        if (!logFailure_)
            logFailure_ = std::current_exception();
        pool.Stop();
    }
}

void ActionContext::Rethrow() {
    std::exception_ptr failure;
    {
        const std::lock_guard lock(mutex_);
        // Emptying the slot makes a second call do nothing.
        failure = std::exchange(logFailure_, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace warolin
