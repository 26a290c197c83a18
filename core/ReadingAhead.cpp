#include "ReadingAhead.h"

#include <chrono>
#include <ctime>

#include "Errors.h"

namespace warolin {

bool ReadingRequest::operator==(const ReadingRequest& other) const {
    return settings == other.settings && oneFileSystem == other.oneFileSystem &&
           keepGoing == other.keepGoing && omitted.Patterns() == other.omitted.Patterns();
}

ReadingAhead::ReadingAhead(FileSystem& fs, ReadingRequest request)
    : fs_(fs), request_(std::move(request)),
      pool_(std::make_unique<WorkerPool>(WorkersFor(fs, StorageOfRoots(fs, request_.settings)))) {}

std::unique_ptr<ReadingAhead> ReadingAhead::Begin(FileSystem& fs, ReadingRequest request) {
    std::unique_ptr<ReadingAhead> ahead(new ReadingAhead(fs, std::move(request)));
    const Settings& settings = ahead->request_.settings;
    // Tried once: while another run holds a directory, the reading asked for
    // later waits for it and shows who holds it.
    RunLock::Waiting once;
    once.wait = std::chrono::milliseconds(0);
    try {
        ahead->lock_.Take(fs, {settings.SourceDir, settings.TargetDir}, once);
    } catch (const Failure&) {
        return nullptr;
    }
    // The local time zone is read from the environment once, here: the
    // reading's thread then never reads the environment, which the start of
    // the windows may change beside it (Qt takes a desktop's startup id out).
    tzset();
    ahead->thread_ = std::thread([raw = ahead.get()] { raw->Read(); });
    return ahead;
}

ReadingAhead::~ReadingAhead() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void ReadingAhead::Read() {
    try {
        Reader reader(fs_, collator_, *pool_);
        reader.oneFileSystem = request_.oneFileSystem;
        reader.keepGoing = request_.keepGoing;
        reader.omitted = request_.omitted;
        reader.status = [this](const std::string& text) {
            const std::lock_guard lock(mutex_);
            statuses_.push_back(text);
        };
        reader.tick = [this](std::uint64_t seen) {
            seen_ = seen;
            return !stop_;
        };
        reader.problems = [this](const std::string& path, std::error_code ec) {
            const std::lock_guard lock(mutex_);
            met_.emplace_back(path, ec);
        };
        reader.Read(request_.settings, reading_);
    } catch (...) {
        failure_ = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
}

bool ReadingAhead::Ended() {
    const std::lock_guard lock(mutex_);
    return done_;
}

void ReadingAhead::Finish(const std::function<bool(std::uint64_t seen)>& tick,
                          const std::function<void(const std::string& text)>& status,
                          const ProblemSink& problems, Reading& into, RunLock& lock) {
    std::size_t told = 0;
    const auto tellStatuses = [&](std::unique_lock<std::mutex>& held) {
        while (told < statuses_.size()) {
            const std::string text = statuses_[told++];
            held.unlock();
            if (status)
                status(text);
            held.lock();
        }
    };
    {
        std::unique_lock held(mutex_);
        for (;;) {
            tellStatuses(held);
            // The display is told and asked with the mutex free, so that
            // the reading goes on meanwhile.
            if (!stop_) {
                held.unlock();
                const bool goOn = !tick || tick(seen_);
                held.lock();
                if (!goOn)
                    stop_ = true;
            }
            if (done_)
                break;
            ended_.wait_for(held, std::chrono::milliseconds(50), [this] { return done_; });
        }
    }
    thread_.join();
    into = std::move(reading_);
    lock.Adopt(std::move(lock_));
    for (const auto& [path, ec] : met_)
        if (problems)
            problems(path, ec);
    // A stop asked for counts even when the reading ended first.
    if (stop_)
        throw ECancelled();
    if (failure_)
        std::rethrow_exception(failure_);
}

} // namespace warolin
