#include "WorkerPool.h"

#include <algorithm>
#include <atomic>

namespace warolin {

WorkerPool::WorkerPool(unsigned threads) : threads_(std::max(1u, threads)) {}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    work_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void WorkerPool::Start() {
    if (!workers_.empty())
        return;
    workers_.reserve(threads_);
    for (unsigned i = 0; i < threads_; ++i)
        workers_.emplace_back([this] { Work(); });
}

void WorkerPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return shutdown_ || !stack_.empty(); });
        if (stack_.empty())
            return; // shut down
        Task task = std::move(stack_.back());
        stack_.pop_back();
        ++running_;
        lock.unlock();
        try {
            task();
        } catch (...) {
            const std::lock_guard failed(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            stopping_ = true;
            stack_.clear();
        }
        task = nullptr; // what it holds (descriptors, buffers) goes now
        lock.lock();
        --running_;
        // Only the last task of a job wakes the waiting thread.
        if (running_ == 0 && stack_.empty())
            ready_.notify_one();
    }
}

void WorkerPool::Push(Task task) {
    {
        const std::lock_guard lock(mutex_);
        if (!active_) {
            // The first task begins a job; a stop asked for outside any job
            // means nothing to it.
            active_ = true;
            stopping_ = false;
        }
        if (stopping_)
            return;
        stack_.push_back(std::move(task));
    }
    work_.notify_one();
}

void WorkerPool::PushLast(std::vector<Task> tasks) {
    if (tasks.empty())
        return;
    std::size_t wake = tasks.size() - 1;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        for (auto& task : tasks)
            stack_.push_back(std::move(task));
    }
    while (wake-- > 0)
        work_.notify_one();
}

void WorkerPool::Notify() {
    {
        const std::lock_guard lock(mutex_);
        notified_ = true;
    }
    ready_.notify_one();
}

bool WorkerPool::Stopping() const {
    return stopping_.load(std::memory_order_relaxed);
}

void WorkerPool::Stop() {
    const std::lock_guard lock(mutex_);
    if (!active_)
        return;
    stopping_ = true;
    stack_.clear();
}

bool WorkerPool::Run(const Tick& tick, std::chrono::milliseconds interval) {
    {
        const std::lock_guard lock(mutex_);
        Start();
        if (!active_) {
            active_ = true;
            stopping_ = false;
        }
    }
    std::exception_ptr tickFailure;
    for (;;) {
        bool finished;
        {
            std::unique_lock lock(mutex_);
            ready_.wait_for(lock, interval,
                            [&] { return notified_ || (stack_.empty() && running_ == 0); });
            notified_ = false;
            finished = stack_.empty() && running_ == 0;
        }
        if (!tickFailure) {
            try {
                if (!tick())
                    Stop();
            } catch (...) {
                tickFailure = std::current_exception();
                Stop();
            }
        }
        if (finished)
            break;
    }
    std::exception_ptr failure;
    bool stopped;
    {
        const std::lock_guard lock(mutex_);
        failure = tickFailure ? tickFailure : failure_;
        stopped = stopping_;
        failure_ = nullptr;
        stopping_ = false;
        active_ = false;
        notified_ = false;
    }
    if (failure)
        std::rethrow_exception(failure);
    return !stopped;
}

bool WorkerPool::ForEachInOrder(std::size_t count, const std::function<void(std::size_t)>& work,
                                const std::function<void(std::size_t)>& done, const Tick& tick,
                                const std::function<void(std::size_t)>& ended) {
    // Each worker takes the next index until none is left; the calling
    // thread hands on the finished front in order. With one worker, each
    // index is begun only after the calling thread has handed on the one
    // before and asked whether to stop: a stop then falls exactly between
    // two entries, as in a program without threads.
    std::atomic<std::size_t> next{0};
    std::vector<char> finished(count, 0); // guarded by `gateMutex`
    std::vector<std::size_t> endedNow;    // guarded by `gateMutex`: for `ended`, in their order
    std::mutex gateMutex;
    std::condition_variable gate;
    std::size_t handed = 0;       // by the calling thread only
    std::size_t acknowledged = 0; // guarded by `gateMutex`
    const bool oneByOne = threads_ == 1;
    // The calling thread is woken for what ended at most once a millisecond:
    // a wake for every entry would cost two system calls per entry, while
    // the front end shows progress at most ten times a second anyway. What
    // ended meanwhile is handed on with the next wake or tick.
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> lastWake{0};
    const auto wakeDue = [&] {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep last = lastWake.load(std::memory_order_relaxed);
        return now - last >=
                   std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1))
                       .count() &&
               lastWake.compare_exchange_strong(last, now, std::memory_order_relaxed);
    };
    const auto claim = [&] {
        for (;;) {
            if (Stopping())
                return;
            const std::size_t i = next++;
            if (i >= count)
                return;
            work(i);
            {
                const std::lock_guard lock(gateMutex);
                finished[i] = 1;
                if (ended)
                    endedNow.push_back(i);
            }
            if (oneByOne || wakeDue())
                Notify();
            if (oneByOne) {
                std::unique_lock lock(gateMutex);
                while (acknowledged <= i && !Stopping())
                    gate.wait_for(lock, std::chrono::milliseconds(10));
            }
        }
    };
    const std::size_t claimers = std::min<std::size_t>(threads_, count);
    for (std::size_t t = 0; t < claimers; ++t)
        Push(claim);
    std::vector<std::size_t> endedTaken;
    const auto handOn = [&] {
        // What ended is taken together with how far the front is finished,
        // so that every index handed to `done` went to `ended` first.
        std::size_t front;
        {
            const std::lock_guard lock(gateMutex);
            endedTaken.swap(endedNow);
            front = handed;
            while (front < count && finished[front])
                ++front;
        }
        for (const std::size_t i : endedTaken)
            ended(i);
        endedTaken.clear();
        while (handed < front)
            done(handed++);
    };
    return Run([&] {
        handOn();
        const bool go = tick();
        if (!go)
            Stop();
        {
            const std::lock_guard lock(gateMutex);
            acknowledged = handed;
        }
        gate.notify_all();
        return go;
    });
}

} // namespace warolin
