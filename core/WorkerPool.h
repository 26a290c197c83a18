// The one pool of worker threads that the reading, the copy and the deletion
// share: tasks on a stack, a stop request, and a calling thread that waits
// without working, so that it stays free to paint progress and to hear the
// user ask for a stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace warolin {

class WorkerPool {
  public:
    using Task = std::function<void()>;
    /// Called by the waiting thread; false asks the pool to stop.
    using Tick = std::function<bool()>;

    /// `threads` workers (at least one), started with the first job.
    explicit WorkerPool(unsigned threads);
    /// Joins the workers; a job must not be running.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned Threads() const { return threads_; }

    /// Queues a task and wakes one waiting worker. The task pushed last runs
    /// first: a walk then goes depth first and its stack stays small.
    /// Dropped while the pool stops.
    void Push(Task task);
    /// Queues tasks as the last thing a running task does: its worker takes
    /// the one pushed last as soon as it returns, so one worker fewer is
    /// woken. A chain of tasks that each push one then wakes nobody. From a
    /// task of this pool only.
    void PushLast(std::vector<Task> tasks);
    /// Runs until every pushed task (and every task those push) has ended.
    /// The calling thread runs none of them: it calls `tick` every
    /// `interval`, after every Notify(), and once more at the end. When
    /// `tick` returns false, or throws, the pool stops: queued tasks are
    /// dropped and running ones are expected to end soon (they look at
    /// Stopping()). Rethrows what `tick` threw, else the first exception a
    /// task threw, once no task runs any more. Gives false when it stopped.
    bool Run(const Tick& tick, std::chrono::milliseconds interval = std::chrono::milliseconds(50));
    /// Wakes the waiting thread for a tick (a task has a result for it).
    void Notify();
    /// True once a stop was asked for in the running job.
    bool Stopping() const;
    /// Asks the running job to stop, from any thread; nothing outside a job.
    void Stop();

    /// Runs `work(i)` for every i below `count`, begun in the order of i, and
    /// calls `done(i)` on the calling thread in the order of i, each as soon
    /// as its work and all before it have ended; `tick` runs between. After
    /// a stop, no work is begun; what was begun ends and is handed to `done`.
    /// Gives false when it stopped. Exceptions as in Run.
    /// `ended(i)`, when given, is called on the calling thread as soon as
    /// work(i) has ended, in the order the work ended and always before
    /// done(i): a front end can count an entry that is done while one before
    /// it still runs.
    bool ForEachInOrder(std::size_t count, const std::function<void(std::size_t)>& work,
                        const std::function<void(std::size_t)>& done, const Tick& tick,
                        const std::function<void(std::size_t)>& ended = {});

  private:
    void Start();
    void Work();

    const unsigned threads_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::condition_variable work_;  ///< a worker waits here for a task
    std::condition_variable ready_; ///< the calling thread waits here
    std::vector<Task> stack_;
    std::size_t running_ = 0;
    std::atomic<bool> stopping_{false};
    bool notified_ = false;
    bool active_ = false; ///< a job runs: from its first task until Run returns
    bool shutdown_ = false;
    std::exception_ptr failure_;
};

/// One result per index of a ForEachInOrder, for jobs of many entries: the
/// results are made a chunk at a time as the workers first reach it and freed
/// once the calling thread has handed every index of the chunk on. A job of a
/// million entries then holds the results of those under way, not a million,
/// and nobody clears them all before the first work begins.
template <class T> class InOrderSlots {
  public:
    static constexpr std::size_t kChunk = 256;

    explicit InOrderSlots(std::size_t count)
        : count_(count),
          chunks_(std::make_unique<std::atomic<T*>[]>((count + kChunk - 1) / kChunk)) {}
    ~InOrderSlots() {
        for (std::size_t c = 0; c < Chunks(); ++c)
            delete[] chunks_[c].load(std::memory_order_relaxed);
    }
    InOrderSlots(const InOrderSlots&) = delete;
    InOrderSlots& operator=(const InOrderSlots&) = delete;

    /// The result of index `i`, made with its chunk where none is yet. From
    /// any thread, for an index not handed on.
    T& operator[](std::size_t i) {
        std::atomic<T*>& slot = chunks_[i / kChunk];
        T* chunk = slot.load(std::memory_order_acquire);
        if (!chunk) {
            auto made = std::make_unique<T[]>(kChunk);
            if (slot.compare_exchange_strong(chunk, made.get(), std::memory_order_acq_rel))
                chunk = made.release();
        }
        return chunk[i % kChunk];
    }
    /// The calling thread has handed `i` on, and every index before it: the
    /// chunk that `i` ends is freed.
    void HandedOn(std::size_t i) {
        if ((i + 1) % kChunk == 0 || i + 1 == count_)
            delete[] chunks_[i / kChunk].exchange(nullptr, std::memory_order_acq_rel);
    }
    /// Chunks that hold results now.
    std::size_t LiveChunks() const {
        std::size_t live = 0;
        for (std::size_t c = 0; c < Chunks(); ++c)
            live += chunks_[c].load(std::memory_order_acquire) != nullptr;
        return live;
    }

  private:
    std::size_t Chunks() const { return (count_ + kChunk - 1) / kChunk; }

    const std::size_t count_;
    std::unique_ptr<std::atomic<T*>[]> chunks_;
};

} // namespace warolin
