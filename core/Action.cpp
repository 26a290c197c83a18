#include "Action.h"

#include <utility>

#include "Errors.h"

namespace warolin {

void ActionContext::Record(ActionRecord::Kind kind, std::string source, std::string target,
                           std::uint64_t size, std::error_code error) {
    if (!log_)
        return;
    ActionRecord record;
    record.kind = kind;
    record.source = std::move(source);
    record.target = std::move(target);
    record.size = size;
    record.error = error;
    const std::lock_guard lock(mutex_);
    try {
        if (error)
            record.message = EntryMessage(error);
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
        failure = std::exchange(logFailure_, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace warolin
