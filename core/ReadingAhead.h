// A reading begun before anybody waits for it. An unattended run knows from
// its command line what it will read, while its windows still take a while
// to appear; the reading runs beside their start on a thread of its own,
// under the run's lock, and the control lists take it when they come to read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Collation.h"
#include "Exclusions.h"
#include "Platform.h"
#include "Reading.h"
#include "RunLock.h"
#include "Settings.h"
#include "WorkerPool.h"

namespace warolin {

/// What a reading reads: the nine settings and the options of the walk.
struct ReadingRequest {
    Settings settings;
    bool oneFileSystem = false;
    bool keepGoing = false;
    Exclusions omitted;

    bool operator==(const ReadingRequest& other) const;
};

class ReadingAhead {
  public:
    /// Locks the source and the target directory and begins reading them.
    /// Null, with nothing locked or read, when another run holds either of
    /// them or the lock fails otherwise: the reading is then done when it is
    /// asked for, which waits for the other run and says so.
    static std::unique_ptr<ReadingAhead> Begin(FileSystem& fs, ReadingRequest request);

    /// Stops a reading nobody took and waits for its thread; its lock goes
    /// with it.
    ~ReadingAhead();
    ReadingAhead(const ReadingAhead&) = delete;
    ReadingAhead& operator=(const ReadingAhead&) = delete;

    /// True when this reading reads what `request` asks for, and sorts as
    /// `collator` does.
    bool Reads(const ReadingRequest& request, const ListCollator& collator) const {
        return request == request_ && collator.Locale() == collator_.Locale();
    }

    /// True once the reading has ended, however it ended.
    bool Ended();

    /// Waits for the end of the reading. Meanwhile `status` is told each text
    /// of the reading and `tick` the entries seen, at once and then about
    /// every 50 ms on the calling thread; a tick that returns false stops the
    /// reading, and counts even when the reading ended first. Then
    /// `problems` is told what the reading could not look at, in the order it
    /// met it, the reading goes to `into` (which must be fresh) and its lock
    /// to `lock`, and what the reading threw is thrown: ECancelled when a tick
    /// stopped it. A throw of `problems` ends the telling with that throw.
    /// Once only.
    void Finish(const std::function<bool(std::uint64_t seen)>& tick,
                const std::function<void(const std::string& text)>& status,
                const ProblemSink& problems, Reading& into, RunLock& lock);

  private:
    ReadingAhead(FileSystem& fs, ReadingRequest request);
    void Read();

    FileSystem& fs_;
    const ReadingRequest request_;
    ListCollator collator_;
    std::unique_ptr<WorkerPool> pool_;
    RunLock lock_;
    Reading reading_;

    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;                                        ///< under mutex_
    std::vector<std::string> statuses_;                        ///< under mutex_
    std::vector<std::pair<std::string, std::error_code>> met_; ///< under mutex_
    std::exception_ptr failure_;                               ///< set before done_
    std::atomic<std::uint64_t> seen_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace warolin
