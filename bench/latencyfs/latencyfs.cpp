// warolin-latencyfs: a pass-through FUSE file system that makes every request
// wait, so that a local directory behaves like a share on the network.
//
//   warolin-latencyfs [options] BACKING MOUNTPOINT
//
// It mirrors BACKING at MOUNTPOINT. Every request the kernel sends waits
// `delay_us` microseconds before it is carried out on BACKING and answered:
// a round trip to a server. Many requests wait at once (one thread each, up
// to `max_threads`), as many clients' requests do on a real share. Nothing
// is cached in the kernel by default: names and attributes time out at once
// (entry_timeout and attr_timeout 0), so every path step and every stat
// reaches the layer, as on a share mounted without attribute caching.
//
// It counts the requests of each kind, those of them answered with an
// error, and the most in flight at once. On SIGUSR1 it writes the counters
// to the `stats` file (replacing it whole) and starts a new period; it
// writes them once more when it is unmounted.
// With `oplog` it also writes one line per request: its kind and how many
// requests were in flight when it arrived, itself included; each report
// adds the line "report N", so a period's requests can be told apart.
//
// Every request is carried out with the rights of the user who mounted the
// layer. It runs in the foreground with -f, else as a daemon; unmount it
// with fusermount3 -u.
#define FUSE_USE_VERSION 312

#include <fuse_lowlevel.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// --- Requests and their counters ----------------------------------------------

enum class Op : unsigned {
    Lookup,
    Forget,
    Getattr,
    Setattr,
    Readlink,
    Mknod,
    Mkdir,
    Unlink,
    Rmdir,
    Symlink,
    Rename,
    Link,
    Open,
    Read,
    Write,
    Flush,
    Release,
    Fsync,
    Opendir,
    Readdir,
    Readdirplus,
    Releasedir,
    Fsyncdir,
    Statfs,
    Setxattr,
    Getxattr,
    Listxattr,
    Removexattr,
    Access,
    Create,
    Fallocate,
    CopyFileRange,
    Lseek,
    Count
};

constexpr std::size_t kOps = static_cast<std::size_t>(Op::Count);

constexpr std::array<const char*, kOps> kOpNames = {
    "lookup",      "forget",     "getattr",   "setattr",
    "readlink",    "mknod",      "mkdir",     "unlink",
    "rmdir",       "symlink",    "rename",    "link",
    "open",        "read",       "write",     "flush",
    "release",     "fsync",      "opendir",   "readdir",
    "readdirplus", "releasedir", "fsyncdir",  "statfs",
    "setxattr",    "getxattr",   "listxattr", "removexattr",
    "access",      "create",     "fallocate", "copy_file_range",
    "lseek"};

struct Options {
    unsigned delayUs = 0;
    double entryTimeout = 0;
    double attrTimeout = 0;
    int readdirplus = 0;
    unsigned maxThreads = 256;
    unsigned copyMax = 0;  ///< bytes one copy_file_range moves at most; 0: as asked
    unsigned cacheMax = 0; ///< unused descriptors cached at most; 0: a quarter of the limit
    char* stats = nullptr;
    char* oplog = nullptr;
    char* backing = nullptr;
    int help = 0;
};

class Counters {
  public:
    explicit Counters(const Options& options) : options_(options) {
        if (options.oplog) {
            log_ = std::fopen(options.oplog, "we");
            if (log_)
                std::setvbuf(log_, nullptr, _IOFBF, 1 << 20);
        }
    }
    ~Counters() {
        if (log_)
            std::fclose(log_);
    }
    Counters(const Counters&) = delete;
    Counters& operator=(const Counters&) = delete;

    bool LogOpened() const { return !options_.oplog || log_; }

    // A request arrives: counted, logged, and in flight until Finish().
    void Start(Op op) {
        const unsigned now = inFlight_.fetch_add(1) + 1;
        Raise(periodMax_, now);
        Raise(totalMax_, now);
        Count(op, now);
    }
    void Finish() { inFlight_.fetch_sub(1); }

    // A request without a reply (forget): counted and logged only.
    void Note(Op op) { Count(op, inFlight_.load()); }

    // A request answered with an error.
    void Failed(Op op) {
        const auto i = static_cast<std::size_t>(op);
        failedPeriod_[i].fetch_add(1, std::memory_order_relaxed);
        failedTotal_[i].fetch_add(1, std::memory_order_relaxed);
    }

    // Writes the counters of the period now ending and of the whole mount to
    // the stats file (a new file renamed over the old one, so that a reader
    // never sees half of it) and starts the next period.
    void Report(bool final) {
        std::lock_guard lock(reportMutex_);
        std::array<std::uint64_t, kOps> period{};
        std::array<std::uint64_t, kOps> total{};
        std::array<std::uint64_t, kOps> failedPeriod{};
        std::array<std::uint64_t, kOps> failedTotal{};
        std::uint64_t periodSum = 0;
        std::uint64_t totalSum = 0;
        unsigned periodMax = 0;
        unsigned totalMax = 0;
        {
            // With a log, the counters and the log change together, so that
            // the lines between two reports are exactly the period's requests.
            std::unique_lock logLock(logMutex_, std::defer_lock);
            if (log_)
                logLock.lock();
            ++reports_;
            for (std::size_t i = 0; i < kOps; ++i) {
                period[i] = period_[i].exchange(0);
                total[i] = total_[i].load();
                failedPeriod[i] = failedPeriod_[i].exchange(0);
                failedTotal[i] = failedTotal_[i].load();
                periodSum += period[i];
                totalSum += total[i];
            }
            periodMax = periodMax_.exchange(inFlight_.load());
            totalMax = totalMax_.load();
            if (log_) {
                std::fprintf(log_, "report %llu\n", static_cast<unsigned long long>(reports_));
                std::fflush(log_);
            }
        }
        if (!options_.stats)
            return;
        const std::string path = options_.stats;
        const std::string temporary = path + ".new";
        std::FILE* file = std::fopen(temporary.c_str(), "we");
        if (!file) {
            std::fprintf(stderr, "warolin-latencyfs: %s: %s\n", temporary.c_str(),
                         std::strerror(errno));
            return;
        }
        std::fprintf(file, "# warolin-latencyfs counters: name, this period (since the report "
                           "before), since the mount; for a kind of request also those of them "
                           "answered with an error, this period and since the mount\n");
        std::fprintf(file, "report %llu\n", static_cast<unsigned long long>(reports_));
        std::fprintf(file, "final %d\n", final ? 1 : 0);
        std::fprintf(file, "delay_us %u\n", options_.delayUs);
        std::fprintf(file, "in_flight_max %u %u\n", periodMax, totalMax);
        std::fprintf(file, "requests %llu %llu\n", static_cast<unsigned long long>(periodSum),
                     static_cast<unsigned long long>(totalSum));
        for (std::size_t i = 0; i < kOps; ++i)
            std::fprintf(file, "%s %llu %llu %llu %llu\n", kOpNames[i],
                         static_cast<unsigned long long>(period[i]),
                         static_cast<unsigned long long>(total[i]),
                         static_cast<unsigned long long>(failedPeriod[i]),
                         static_cast<unsigned long long>(failedTotal[i]));
        const bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
        if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0)
            std::fprintf(stderr, "warolin-latencyfs: %s: %s\n", path.c_str(), std::strerror(errno));
    }

  private:
    static void Raise(std::atomic<unsigned>& most, unsigned value) {
        unsigned seen = most.load(std::memory_order_relaxed);
        while (value > seen && !most.compare_exchange_weak(seen, value))
            ;
    }

    void Count(Op op, unsigned inFlight) {
        const auto i = static_cast<std::size_t>(op);
        if (!log_) {
            period_[i].fetch_add(1, std::memory_order_relaxed);
            total_[i].fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::lock_guard lock(logMutex_);
        period_[i].fetch_add(1, std::memory_order_relaxed);
        total_[i].fetch_add(1, std::memory_order_relaxed);
        std::fprintf(log_, "%s %u\n", kOpNames[i], inFlight);
    }

    const Options& options_;
    std::array<std::atomic<std::uint64_t>, kOps> period_{};
    std::array<std::atomic<std::uint64_t>, kOps> total_{};
    std::array<std::atomic<std::uint64_t>, kOps> failedPeriod_{};
    std::array<std::atomic<std::uint64_t>, kOps> failedTotal_{};
    std::atomic<unsigned> inFlight_{0};
    std::atomic<unsigned> periodMax_{0};
    std::atomic<unsigned> totalMax_{0};
    std::mutex reportMutex_;
    std::uint64_t reports_ = 0;
    std::mutex logMutex_;
    std::FILE* log_ = nullptr;
};

// --- Inodes ----------------------------------------------------------------------

// An inode the kernel knows. The kernel keeps the inodes of a large tree
// long after their last use (it forgets them only when memory runs short),
// so a descriptor for each would limit a tree to the descriptors the layer
// may open, fewer than the files of a large share. An inode therefore keeps
// the file handle of its backing file (name_to_handle_at) and is opened by
// it (open_by_handle_at) when a request needs it; a handle costs no
// descriptor and, unlike a path, survives a rename. The descriptors of the
// inodes used last stay open in a bounded cache, so that the next request
// on a hot inode needs no open. These opens are the layer's own calls to
// the backing directory, not requests of the kernel: nothing counts them.
// Where there are no handles (a file system without them, a caller without
// the right to open by handle, a file on another mount), the inode keeps
// one O_PATH descriptor for as long as the kernel knows it, which also
// keeps its inode number from being reused meanwhile.
struct Inode {
    dev_t dev = 0;
    ino_t ino = 0;
    int handleType = 0;
    std::string handle; // empty: no handle, `fd` is held from lookup to forget
    // Tells this inode from an earlier one at the same address, whose node
    // id the kernel saw: an inode's address is its node id.
    std::uint64_t generation = 0;
    // Guarded by the file system's mutex:
    std::uint64_t lookups = 0;
    int fd = -1;            // with a handle: open while cached, else -1
    unsigned users = 0;     // requests using `fd` now; only an unused one is closed
    bool idle = false;      // in the cache's list of unused descriptors, at `idleAt`
    bool forgotten = false; // forgotten by the kernel while `users` was not 0
    std::list<Inode*>::iterator idleAt;
};

struct InodeKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const InodeKey&) const = default;
};

struct InodeKeyHash {
    std::size_t operator()(const InodeKey& key) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.ino) * 1000003u ^
                                          static_cast<std::uint64_t>(key.dev));
    }
};

struct FileSystem {
    explicit FileSystem(const Options& options) : options(options), counters(options) {}

    const Options& options;
    Counters counters;
    Inode root;               // keeps its descriptor
    bool handles = false;     // inodes are kept as file handles where they can be
    int rootMount = -1;       // the backing directory's mount: handles open on it only
    int mountFd = -1;         // names that mount to open_by_handle_at
    std::size_t idleMax = 16; // unused descriptors the cache keeps open, at most
    std::atomic<bool> warned{false};
    std::mutex mutex; // the tables below and the guarded fields of every inode
    std::unordered_map<InodeKey, std::unique_ptr<Inode>, InodeKeyHash> inodes;
    // Inodes the kernel still knows whose inode number a newer file took
    // (the old file was deleted), until the kernel forgets them.
    std::unordered_map<Inode*, std::unique_ptr<Inode>> replaced;
    // Inodes the kernel forgot while a request still used them: it had been
    // answered, and ends after the kernel's forget. The request's end frees it.
    std::unordered_map<Inode*, std::unique_ptr<Inode>> forgotten;
    std::list<Inode*> idle;        // cached unused descriptors, the last used first
    std::uint64_t generations = 0; // the last generation given to an inode
};

FileSystem& Fs(fuse_req_t req) {
    return *static_cast<FileSystem*>(fuse_req_userdata(req));
}

Inode& InodeOf(fuse_req_t req, fuse_ino_t ino) {
    if (ino == FUSE_ROOT_ID)
        return Fs(req).root;
    return *reinterpret_cast<Inode*>(static_cast<std::uintptr_t>(ino));
}

// Says once why inodes keep descriptors, and how many the layer may hold.
void WarnDescriptors(FileSystem& fs, const char* why) {
    if (fs.warned.exchange(true))
        return;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    std::fprintf(stderr,
                 "warolin-latencyfs: %s: no file handles (%s); such inodes keep a descriptor "
                 "each, at most %llu\n",
                 fs.options.backing, why, static_cast<unsigned long long>(limit.rlim_cur));
}

// Buffer for a file handle of any file system.
struct HandleBuffer {
    HandleBuffer() { Get()->handle_bytes = MAX_HANDLE_SZ; }
    file_handle* Get() { return reinterpret_cast<file_handle*>(bytes); }
    alignas(file_handle) unsigned char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
};

// Gives `inode` the handle of the file behind the O_PATH descriptor `fd`;
// false where the file system gives none or the file lies on another mount
// than the backing directory (open_by_handle_at opens on that mount only).
bool TakeHandle(FileSystem& fs, int fd, Inode& inode) {
    HandleBuffer buffer;
    int mount = -1;
    if (name_to_handle_at(fd, "", buffer.Get(), &mount, AT_EMPTY_PATH) == -1) {
        WarnDescriptors(fs, std::strerror(errno));
        return false;
    }
    if (mount != fs.rootMount) {
        WarnDescriptors(fs, "a file on another mount");
        return false;
    }
    inode.handleType = buffer.Get()->handle_type;
    inode.handle.assign(reinterpret_cast<const char*>(buffer.Get()->f_handle),
                        buffer.Get()->handle_bytes);
    return true;
}

int OpenByHandle(const FileSystem& fs, const Inode& inode) {
    HandleBuffer buffer;
    buffer.Get()->handle_type = inode.handleType;
    buffer.Get()->handle_bytes = static_cast<unsigned>(inode.handle.size());
    std::memcpy(buffer.Get()->f_handle, inode.handle.data(), inode.handle.size());
    return open_by_handle_at(fs.mountFd, buffer.Get(), O_PATH | O_CLOEXEC);
}

// Closes cached unused descriptors, the least recently used first, until at
// most `keep` remain. The caller holds the mutex.
void CloseIdle(FileSystem& fs, std::size_t keep) {
    while (fs.idle.size() > keep) {
        Inode* inode = fs.idle.back();
        fs.idle.pop_back();
        inode->idle = false;
        close(inode->fd);
        inode->fd = -1;
    }
}

void Unidle(FileSystem& fs, Inode& inode) {
    if (inode.idle) {
        fs.idle.erase(inode.idleAt);
        inode.idle = false;
    }
}

// `inode`'s open descriptor is used by no request now: cached as the most
// recently used. The caller holds the mutex.
void MakeIdle(FileSystem& fs, Inode& inode) {
    fs.idle.push_front(&inode);
    inode.idleAt = fs.idle.begin();
    inode.idle = true;
    CloseIdle(fs, fs.idleMax);
}

// Calls `open`, and where the layer has run out of descriptors, once more
// after closing every cached unused one.
template <class Open> int OpenMakingRoom(FileSystem& fs, Open open) {
    const int fd = open();
    if (fd != -1 || (errno != EMFILE && errno != ENFILE))
        return fd;
    {
        std::lock_guard lock(fs.mutex);
        CloseIdle(fs, 0);
    }
    return open();
}

/// The O_PATH descriptor of an inode for the length of one request: the one
/// it keeps, the cached one, or one opened by its handle (then cached).
/// False where the file cannot be opened, with the error: ENOENT where the
/// handle is stale (the file was deleted), as a name in a deleted directory.
class Descriptor {
  public:
    Descriptor(fuse_req_t req, fuse_ino_t ino) : fs_(Fs(req)), inode_(InodeOf(req, ino)) {
        // Without a handle the descriptor is set before the kernel learns of
        // the inode and stays until it forgets it.
        if (inode_.handle.empty()) {
            fd_ = inode_.fd;
            return;
        }
        std::unique_lock lock(fs_.mutex);
        if (inode_.fd == -1) {
            lock.unlock();
            const int fd = OpenMakingRoom(fs_, [this] { return OpenByHandle(fs_, inode_); });
            if (fd == -1) {
                error_ = errno == ESTALE ? ENOENT : errno;
                return;
            }
            lock.lock();
            // Another request may have opened it meanwhile.
            if (inode_.fd == -1)
                inode_.fd = fd;
            else
                close(fd);
        }
        Unidle(fs_, inode_);
        ++inode_.users;
        fd_ = inode_.fd;
        borrowed_ = true;
    }
    // A request replies before its descriptors end, so the kernel may have
    // forgotten the inode meanwhile: then the last user closes and frees it.
    ~Descriptor() {
        if (!borrowed_)
            return;
        std::lock_guard lock(fs_.mutex);
        if (--inode_.users != 0)
            return;
        if (!inode_.forgotten) {
            MakeIdle(fs_, inode_);
            return;
        }
        close(inode_.fd);
        fs_.forgotten.erase(&inode_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    explicit operator bool() const { return fd_ != -1; }
    int Get() const { return fd_; }
    int Error() const { return error_; }

  private:
    FileSystem& fs_;
    Inode& inode_;
    int fd_ = -1;
    int error_ = 0;
    bool borrowed_ = false;
};

// The backing file of an O_PATH descriptor by a name that the system calls
// without an *at form accept; the magic link leads to the file itself, a
// symbolic link included, without following it any further.
struct ProcPath {
    explicit ProcPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[40];
};

// --- One request -------------------------------------------------------------------

// Counts a request and makes it wait; it stays in flight until this object
// ends, after the reply.
// The kind of the request this thread is answering, for ReplyError().
thread_local Op currentOp = Op::Count;

class Request {
  public:
    Request(fuse_req_t req, Op op) : counters_(Fs(req).counters) {
        currentOp = op;
        counters_.Start(op);
        Wait(Fs(req).options.delayUs);
    }
    ~Request() { counters_.Finish(); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

  private:
    static void Wait(unsigned delayUs) {
        if (delayUs == 0)
            return;
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += static_cast<long>(delayUs % 1'000'000) * 1000;
        until.tv_sec += static_cast<time_t>(delayUs / 1'000'000 + until.tv_nsec / 1'000'000'000);
        until.tv_nsec %= 1'000'000'000;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
            ;
    }

    Counters& counters_;
};

// Answers with `error`, 0 for success; an error counts as a failure of the
// request's kind.
void ReplyError(fuse_req_t req, int error) {
    if (error != 0 && currentOp != Op::Count)
        Fs(req).counters.Failed(currentOp);
    fuse_reply_err(req, error);
}

void ReplyStatus(fuse_req_t req, int result) {
    ReplyError(req, result == -1 ? errno : 0);
}

// Looks `name` up in `parent` and takes one reference for the kernel.
int DoLookup(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_entry_param& entry) {
    FileSystem& fs = Fs(req);
    entry = fuse_entry_param{};
    entry.entry_timeout = fs.options.entryTimeout;
    entry.attr_timeout = fs.options.attrTimeout;
    const Descriptor parentFd(req, parent);
    if (!parentFd)
        return parentFd.Error();
    int fd = OpenMakingRoom(
        fs, [&] { return openat(parentFd.Get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (fd == -1)
        return errno;
    if (fstatat(fd, "", &entry.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == -1) {
        const int error = errno;
        close(fd);
        return error;
    }
    const InodeKey key{entry.attr.st_dev, entry.attr.st_ino};
    if (key == InodeKey{fs.root.dev, fs.root.ino}) {
        close(fd);
        entry.ino = FUSE_ROOT_ID;
        return 0;
    }
    auto fresh = std::make_unique<Inode>();
    fresh->dev = key.dev;
    fresh->ino = key.ino;
    if (fs.handles)
        TakeHandle(fs, fd, *fresh);
    {
        std::lock_guard lock(fs.mutex);
        auto& slot = fs.inodes[key];
        // Two handles of one inode number differ where the file of the known
        // inode was deleted and the number given to a new one (a descriptor
        // held would have kept the number taken).
        if (slot && !slot->handle.empty() && !fresh->handle.empty() &&
            (slot->handle != fresh->handle || slot->handleType != fresh->handleType)) {
            Inode* old = slot.get();
            fs.replaced.emplace(old, std::move(slot));
        }
        if (slot) {
            ++slot->lookups;
        } else {
            slot = std::move(fresh);
            slot->lookups = 1;
            slot->generation = ++fs.generations;
        }
        // The descriptor just opened serves the inode's next request, unless
        // it has one already.
        if (slot->fd == -1) {
            slot->fd = std::exchange(fd, -1);
            if (!slot->handle.empty())
                MakeIdle(fs, *slot);
        }
        // Stays valid: the reference just taken keeps it in the table.
        entry.ino = reinterpret_cast<std::uintptr_t>(slot.get());
        entry.generation = slot->generation;
    }
    if (fd != -1)
        close(fd);
    return 0;
}

void Forget(FileSystem& fs, fuse_ino_t ino, std::uint64_t count) {
    if (ino == FUSE_ROOT_ID)
        return;
    auto* inode = reinterpret_cast<Inode*>(static_cast<std::uintptr_t>(ino));
    std::unique_ptr<Inode> gone;
    std::lock_guard lock(fs.mutex);
    inode->lookups -= std::min(count, inode->lookups);
    if (inode->lookups != 0)
        return;
    auto it = fs.inodes.find(InodeKey{inode->dev, inode->ino});
    if (it != fs.inodes.end() && it->second.get() == inode) {
        gone = std::move(it->second);
        fs.inodes.erase(it);
    } else if (auto old = fs.replaced.find(inode); old != fs.replaced.end()) {
        gone = std::move(old->second);
        fs.replaced.erase(old);
    }
    if (!gone)
        return;
    // A request answered already may still hold its descriptor; it closes it.
    if (gone->users != 0) {
        gone->forgotten = true;
        fs.forgotten.emplace(gone.get(), std::move(gone));
        return;
    }
    Unidle(fs, *gone);
    if (gone->fd != -1)
        close(gone->fd);
}

void ReplyEntry(fuse_req_t req, fuse_ino_t parent, const char* name) {
    fuse_entry_param entry;
    if (const int error = DoLookup(req, parent, name, entry))
        ReplyError(req, error);
    else
        fuse_reply_entry(req, &entry);
}

void ReplyAttr(fuse_req_t req, fuse_ino_t ino) {
    const Descriptor fd(req, ino);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    struct stat st;
    if (fstatat(fd.Get(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == -1)
        ReplyError(req, errno);
    else
        fuse_reply_attr(req, &st, Fs(req).options.attrTimeout);
}

// --- Operations ----------------------------------------------------------------------

void Init(void* userdata, fuse_conn_info* conn) {
    auto& fs = *static_cast<FileSystem*>(userdata);
    // Directory reads return names only unless asked for more: with the
    // attributes timing out at once, the kernel could not use them.
    if (!fs.options.readdirplus)
        conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    else if (conn->capable & FUSE_CAP_READDIRPLUS)
        conn->want |= FUSE_CAP_READDIRPLUS;
    // Lookups and directory reads in one directory may run side by side, as
    // on a network file system.
    if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
        conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    // Every write reaches the layer when it is made.
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Request r(req, Op::Lookup);
    ReplyEntry(req, parent, name);
}

void ForgetOne(fuse_req_t req, fuse_ino_t ino, std::uint64_t count) {
    Fs(req).counters.Note(Op::Forget);
    Forget(Fs(req), ino, count);
    fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, std::size_t count, fuse_forget_data* forgets) {
    for (std::size_t i = 0; i < count; ++i) {
        Fs(req).counters.Note(Op::Forget);
        Forget(Fs(req), forgets[i].ino, forgets[i].nlookup);
    }
    fuse_reply_none(req);
}

void Getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    Request r(req, Op::Getattr);
    ReplyAttr(req, ino);
}

void Setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid, fuse_file_info* fi) {
    Request r(req, Op::Setattr);
    const Descriptor descriptor(req, ino);
    if (!descriptor)
        return static_cast<void>(ReplyError(req, descriptor.Error()));
    const int fd = descriptor.Get();
    const ProcPath proc(fd);
    int result = 0;
    if (valid & FUSE_SET_ATTR_MODE)
        result =
            fi ? fchmod(static_cast<int>(fi->fh), attr->st_mode) : chmod(proc.text, attr->st_mode);
    if (result == 0 && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
        const uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
        const gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
        result = fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    }
    if (result == 0 && (valid & FUSE_SET_ATTR_SIZE))
        result = fi ? ftruncate(static_cast<int>(fi->fh), attr->st_size)
                    : truncate(proc.text, attr->st_size);
    if (result == 0 && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (valid & FUSE_SET_ATTR_ATIME_NOW)
            times[0].tv_nsec = UTIME_NOW;
        else if (valid & FUSE_SET_ATTR_ATIME)
            times[0] = attr->st_atim;
        if (valid & FUSE_SET_ATTR_MTIME_NOW)
            times[1].tv_nsec = UTIME_NOW;
        else if (valid & FUSE_SET_ATTR_MTIME)
            times[1] = attr->st_mtim;
        // On the file itself, also when it is a symbolic link.
        result = utimensat(fd, "", times, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    }
    if (result == -1)
        ReplyError(req, errno);
    else
        ReplyAttr(req, ino);
}

void Readlink(fuse_req_t req, fuse_ino_t ino) {
    Request r(req, Op::Readlink);
    const Descriptor fd(req, ino);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlinkat(fd.Get(), "", buffer.data(), buffer.size());
    if (n == -1)
        ReplyError(req, errno);
    else if (static_cast<std::size_t>(n) == buffer.size())
        ReplyError(req, ENAMETOOLONG);
    else {
        buffer[n] = '\0';
        fuse_reply_readlink(req, buffer.data());
    }
}

void Mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
    Request r(req, Op::Mknod);
    const Descriptor fd(req, parent);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    if (mknodat(fd.Get(), name, mode, rdev) == -1)
        ReplyError(req, errno);
    else
        ReplyEntry(req, parent, name);
}

void Mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    Request r(req, Op::Mkdir);
    const Descriptor fd(req, parent);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    if (mkdirat(fd.Get(), name, mode) == -1)
        ReplyError(req, errno);
    else
        ReplyEntry(req, parent, name);
}

void Symlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name) {
    Request r(req, Op::Symlink);
    const Descriptor fd(req, parent);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    if (symlinkat(link, fd.Get(), name) == -1)
        ReplyError(req, errno);
    else
        ReplyEntry(req, parent, name);
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Request r(req, Op::Unlink);
    const Descriptor fd(req, parent);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    ReplyStatus(req, unlinkat(fd.Get(), name, 0));
}

void Rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Request r(req, Op::Rmdir);
    const Descriptor fd(req, parent);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    ReplyStatus(req, unlinkat(fd.Get(), name, AT_REMOVEDIR));
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
            const char* newName, unsigned int flags) {
    Request r(req, Op::Rename);
    const Descriptor from(req, parent);
    const Descriptor to(req, newParent);
    if (!from || !to)
        return static_cast<void>(ReplyError(req, !from ? from.Error() : to.Error()));
    // The flags (RENAME_NOREPLACE, RENAME_EXCHANGE) go on as they came.
    ReplyStatus(req, renameat2(from.Get(), name, to.Get(), newName, flags));
}

void Link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newParent, const char* newName) {
    Request r(req, Op::Link);
    const Descriptor fd(req, ino);
    const Descriptor to(req, newParent);
    if (!fd || !to)
        return static_cast<void>(ReplyError(req, !fd ? fd.Error() : to.Error()));
    const ProcPath proc(fd.Get());
    if (linkat(AT_FDCWD, proc.text, to.Get(), newName, AT_SYMLINK_FOLLOW) == -1)
        ReplyError(req, errno);
    else
        ReplyEntry(req, newParent, newName);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Request r(req, Op::Open);
    const Descriptor path(req, ino);
    if (!path)
        return static_cast<void>(ReplyError(req, path.Error()));
    const ProcPath proc(path.Get());
    const int fd = open(proc.text, (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd == -1)
        return static_cast<void>(ReplyError(req, errno));
    fi->fh = static_cast<std::uint64_t>(fd);
    if (fuse_reply_open(req, fi) != 0)
        close(fd);
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    Request r(req, Op::Create);
    const Descriptor directory(req, parent);
    if (!directory)
        return static_cast<void>(ReplyError(req, directory.Error()));
    // O_EXCL comes along in the flags and is kept.
    const int fd =
        openat(directory.Get(), name, (fi->flags | O_CREAT | O_CLOEXEC) & ~O_NOFOLLOW, mode);
    if (fd == -1)
        return static_cast<void>(ReplyError(req, errno));
    fuse_entry_param entry;
    if (const int error = DoLookup(req, parent, name, entry)) {
        close(fd);
        return static_cast<void>(ReplyError(req, error));
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    if (fuse_reply_create(req, &entry, fi) != 0) {
        close(fd);
        Forget(Fs(req), entry.ino, 1);
    }
}

void Read(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* fi) {
    Request r(req, Op::Read);
    std::vector<char> buffer(size);
    const ssize_t n = pread(static_cast<int>(fi->fh), buffer.data(), size, offset);
    if (n == -1)
        ReplyError(req, errno);
    else
        fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(n));
}

void Write(fuse_req_t req, fuse_ino_t, const char* data, std::size_t size, off_t offset,
           fuse_file_info* fi) {
    Request r(req, Op::Write);
    const ssize_t n = pwrite(static_cast<int>(fi->fh), data, size, offset);
    if (n == -1)
        ReplyError(req, errno);
    else
        fuse_reply_write(req, static_cast<std::size_t>(n));
}

void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Request r(req, Op::Flush);
    // A close of a duplicate reports what a close of the file would.
    const int copy = dup(static_cast<int>(fi->fh));
    ReplyStatus(req, copy == -1 ? -1 : close(copy));
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Request r(req, Op::Release);
    close(static_cast<int>(fi->fh));
    ReplyError(req, 0);
}

void Fsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    Request r(req, Op::Fsync);
    const int fd = static_cast<int>(fi->fh);
    ReplyStatus(req, datasync ? fdatasync(fd) : fsync(fd));
}

struct Directory {
    DIR* stream = nullptr;
    off_t offset = 0;
    dirent* pending = nullptr; // read, but not yet given to the kernel
};

Directory& DirectoryOf(fuse_file_info* fi) {
    return *reinterpret_cast<Directory*>(static_cast<std::uintptr_t>(fi->fh));
}

void Opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Request r(req, Op::Opendir);
    const Descriptor path(req, ino);
    if (!path)
        return static_cast<void>(ReplyError(req, path.Error()));
    const int fd = openat(path.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return static_cast<void>(ReplyError(req, errno));
    DIR* stream = fdopendir(fd);
    if (!stream) {
        const int error = errno;
        close(fd);
        return static_cast<void>(ReplyError(req, error));
    }
    auto* directory = new Directory{stream, 0, nullptr};
    fi->fh = reinterpret_cast<std::uintptr_t>(directory);
    if (fuse_reply_open(req, fi) != 0) {
        closedir(stream);
        delete directory;
    }
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void ReadDirectory(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                   fuse_file_info* fi, bool plus) {
    Directory& directory = DirectoryOf(fi);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    if (offset != directory.offset) {
        seekdir(directory.stream, offset);
        directory.pending = nullptr;
        directory.offset = offset;
    }
    int error = 0;
    for (;;) {
        if (!directory.pending) {
            errno = 0;
            directory.pending = readdir(directory.stream);
            if (!directory.pending) {
                error = errno;
                break;
            }
        }
        const dirent* entry = directory.pending;
        const off_t next = entry->d_off;
        std::size_t length = 0;
        if (plus) {
            fuse_entry_param param{};
            bool counted = false;
            if (IsDotOrDotDot(entry->d_name)) {
                param.attr.st_ino = entry->d_ino;
                param.attr.st_mode = static_cast<mode_t>(entry->d_type) << 12;
            } else {
                error = DoLookup(req, ino, entry->d_name, param);
                if (error == ENOENT) {
                    // Gone since it was read: left out, as if read later.
                    error = 0;
                    directory.pending = nullptr;
                    directory.offset = next;
                    continue;
                }
                if (error)
                    break;
                counted = true;
            }
            length = fuse_add_direntry_plus(req, buffer.data() + used, size - used, entry->d_name,
                                            &param, next);
            if (length > size - used) {
                if (counted)
                    Forget(Fs(req), param.ino, 1);
                break;
            }
        } else {
            struct stat st {};
            st.st_ino = entry->d_ino;
            st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
            length =
                fuse_add_direntry(req, buffer.data() + used, size - used, entry->d_name, &st, next);
            if (length > size - used)
                break;
        }
        used += length;
        directory.pending = nullptr;
        directory.offset = next;
    }
    // An error after some entries cannot be told without losing them: the
    // entries go, and the next call meets the error again.
    if (error && used == 0)
        ReplyError(req, error);
    else
        fuse_reply_buf(req, buffer.data(), used);
}

void Readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
    Request r(req, Op::Readdir);
    ReadDirectory(req, ino, size, offset, fi, false);
}

void Readdirplus(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                 fuse_file_info* fi) {
    Request r(req, Op::Readdirplus);
    ReadDirectory(req, ino, size, offset, fi, true);
}

void Releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Request r(req, Op::Releasedir);
    Directory* directory = &DirectoryOf(fi);
    closedir(directory->stream);
    delete directory;
    ReplyError(req, 0);
}

void Fsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    Request r(req, Op::Fsyncdir);
    const int fd = dirfd(DirectoryOf(fi).stream);
    ReplyStatus(req, datasync ? fdatasync(fd) : fsync(fd));
}

void Statfs(fuse_req_t req, fuse_ino_t ino) {
    Request r(req, Op::Statfs);
    const Descriptor fd(req, ino);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    struct statvfs st;
    if (fstatvfs(fd.Get(), &st) == -1)
        ReplyError(req, errno);
    else
        fuse_reply_statfs(req, &st);
}

// Extended attributes through the magic link, which reaches the file itself
// (a symbolic link too) and follows nothing further.
void Setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, std::size_t size,
              int flags) {
    Request r(req, Op::Setxattr);
    const Descriptor fd(req, ino);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    const ProcPath proc(fd.Get());
    ReplyStatus(req, setxattr(proc.text, name, value, size, flags));
}

void ReplyXattr(fuse_req_t req, std::size_t size, const std::vector<char>& buffer, ssize_t n) {
    if (n == -1)
        ReplyError(req, errno);
    else if (size == 0)
        fuse_reply_xattr(req, static_cast<std::size_t>(n));
    else
        fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(n));
}

void Getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
    Request r(req, Op::Getxattr);
    const Descriptor fd(req, ino);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    const ProcPath proc(fd.Get());
    std::vector<char> buffer(size);
    ReplyXattr(req, size, buffer, getxattr(proc.text, name, size ? buffer.data() : nullptr, size));
}

void Listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
    Request r(req, Op::Listxattr);
    const Descriptor fd(req, ino);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    const ProcPath proc(fd.Get());
    std::vector<char> buffer(size);
    ReplyXattr(req, size, buffer, listxattr(proc.text, size ? buffer.data() : nullptr, size));
}

void Removexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
    Request r(req, Op::Removexattr);
    const Descriptor fd(req, ino);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    const ProcPath proc(fd.Get());
    ReplyStatus(req, removexattr(proc.text, name));
}

void Access(fuse_req_t req, fuse_ino_t ino, int mask) {
    Request r(req, Op::Access);
    const Descriptor fd(req, ino);
    if (!fd)
        return static_cast<void>(ReplyError(req, fd.Error()));
    const ProcPath proc(fd.Get());
    ReplyStatus(req, faccessat(AT_FDCWD, proc.text, mask, 0));
}

void Fallocate(fuse_req_t req, fuse_ino_t, int mode, off_t offset, off_t length,
               fuse_file_info* fi) {
    Request r(req, Op::Fallocate);
    ReplyStatus(req, fallocate(static_cast<int>(fi->fh), mode, offset, length));
}

void CopyFileRange(fuse_req_t req, fuse_ino_t, off_t offsetIn, fuse_file_info* in, fuse_ino_t,
                   off_t offsetOut, fuse_file_info* out, std::size_t length, int flags) {
    Request r(req, Op::CopyFileRange);
    // A server that copies in pieces answers short: the client asks again.
    const unsigned copyMax = Fs(req).options.copyMax;
    if (copyMax > 0)
        length = std::min<std::size_t>(length, copyMax);
    const ssize_t n =
        copy_file_range(static_cast<int>(in->fh), &offsetIn, static_cast<int>(out->fh), &offsetOut,
                        length, static_cast<unsigned>(flags));
    if (n == -1)
        ReplyError(req, errno);
    else
        fuse_reply_write(req, static_cast<std::size_t>(n));
}

void Lseek(fuse_req_t req, fuse_ino_t, off_t offset, int whence, fuse_file_info* fi) {
    Request r(req, Op::Lseek);
    const off_t result = lseek(static_cast<int>(fi->fh), offset, whence);
    if (result == -1)
        ReplyError(req, errno);
    else
        fuse_reply_lseek(req, result);
}

fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops ops{};
    ops.init = Init;
    ops.lookup = Lookup;
    ops.forget = ForgetOne;
    ops.forget_multi = ForgetMulti;
    ops.getattr = Getattr;
    ops.setattr = Setattr;
    ops.readlink = Readlink;
    ops.mknod = Mknod;
    ops.mkdir = Mkdir;
    ops.unlink = Unlink;
    ops.rmdir = Rmdir;
    ops.symlink = Symlink;
    ops.rename = Rename;
    ops.link = Link;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.opendir = Opendir;
    ops.readdir = Readdir;
    ops.readdirplus = Readdirplus;
    ops.releasedir = Releasedir;
    ops.fsyncdir = Fsyncdir;
    ops.statfs = Statfs;
    ops.setxattr = Setxattr;
    ops.getxattr = Getxattr;
    ops.listxattr = Listxattr;
    ops.removexattr = Removexattr;
    ops.access = Access;
    ops.create = Create;
    ops.fallocate = Fallocate;
    ops.copy_file_range = CopyFileRange;
    ops.lseek = Lseek;
    return ops;
}

// --- Command line ------------------------------------------------------------------

#define LATENCYFS_OPTION(templ, field, value)                                                      \
    { templ, offsetof(Options, field), value }

const fuse_opt kOptions[] = {LATENCYFS_OPTION("delay_us=%u", delayUs, 0),
                             LATENCYFS_OPTION("entry_timeout=%lf", entryTimeout, 0),
                             LATENCYFS_OPTION("attr_timeout=%lf", attrTimeout, 0),
                             LATENCYFS_OPTION("readdirplus", readdirplus, 1),
                             LATENCYFS_OPTION("max_threads=%u", maxThreads, 0),
                             LATENCYFS_OPTION("copy_max=%u", copyMax, 0),
                             LATENCYFS_OPTION("cache_max=%u", cacheMax, 0),
                             LATENCYFS_OPTION("stats=%s", stats, 0),
                             LATENCYFS_OPTION("oplog=%s", oplog, 0),
                             LATENCYFS_OPTION("-h", help, 1),
                             LATENCYFS_OPTION("--help", help, 1),
                             FUSE_OPT_END};

// The first argument that is no option is the backing directory; the second,
// the mount point, is left for libfuse.
int TakeBacking(void* data, const char* arg, int key, fuse_args*) {
    auto& options = *static_cast<Options*>(data);
    if (key == FUSE_OPT_KEY_NONOPT && !options.backing) {
        options.backing = strdup(arg);
        return 0;
    }
    return 1;
}

void Usage(const char* program) {
    std::printf("usage: %s [options] BACKING MOUNTPOINT\n"
                "\n"
                "Mirrors BACKING at MOUNTPOINT and makes every request wait, as on a network\n"
                "file system.\n"
                "\n"
                "    -o delay_us=N          wait N microseconds in every request (default 0)\n"
                "    -o entry_timeout=S     seconds the kernel may keep a name (default 0)\n"
                "    -o attr_timeout=S      seconds the kernel may keep attributes (default 0)\n"
                "    -o readdirplus         directory reads return attributes too (default off)\n"
                "    -o max_threads=N       requests carried out at once, at most (default 256)\n"
                "    -o copy_max=N          bytes a copy_file_range moves at most (default all)\n"
                "    -o cache_max=N         unused descriptors kept open at most (default a\n"
                "                           quarter of the descriptor limit)\n"
                "    -o stats=FILE          write the counters to FILE on SIGUSR1 and at the end\n"
                "    -o oplog=FILE          write one line per request to FILE\n"
                "    -f                     stay in the foreground\n"
                "    -d                     print every request (implies -f)\n"
                "    -s                     one thread only\n"
                "    -o allow_other, -o default_permissions, ...   as for every FUSE file system\n",
                program);
}

// Writes a report on every SIGUSR1, in a thread of its own, from its
// construction to its destruction. The constructing thread blocks SIGUSR1,
// and so does every thread started after it, the workers that libfuse starts
// included, so the signal always reaches this one. (It is constructed after
// fuse_daemonize(), whose fork keeps one thread.)
class ReportThread {
  public:
    explicit ReportThread(Counters& counters) {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &signal_, nullptr);
        thread_ = std::thread([this, &counters] {
            for (;;) {
                int signal = 0;
                if (sigwait(&signal_, &signal) != 0 || stopping_.load())
                    return;
                counters.Report(false);
            }
        });
    }
    ~ReportThread() {
        stopping_.store(true);
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }
    ReportThread(const ReportThread&) = delete;
    ReportThread& operator=(const ReportThread&) = delete;

  private:
    sigset_t signal_{};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Answers requests until the file system is unmounted or a signal ends it,
// while a ReportThread takes SIGUSR1.
int Serve(fuse_session* session, FileSystem& fs, const fuse_cmdline_opts& cmdline) {
    ReportThread reporter(fs.counters);
    int result = 0;
    if (cmdline.singlethread) {
        result = fuse_session_loop(session);
    } else {
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(config, static_cast<unsigned>(cmdline.clone_fd));
        fuse_loop_cfg_set_max_threads(config, fs.options.maxThreads);
        // Idle threads stay, so that the next burst finds them.
        fuse_loop_cfg_set_idle_threads(config, fs.options.maxThreads);
        result = fuse_session_loop_mt(session, config);
        fuse_loop_cfg_destroy(config);
    }
    // Unmounted (0) or ended by SIGINT, SIGTERM or SIGHUP (the signal's
    // number): both end it as intended.
    return result >= 0 ? 0 : 1;
}

// A path made absolute: a daemon works in "/".
void MakeAbsolute(char*& path) {
    if (!path || path[0] == '/')
        return;
    std::vector<char> cwd(PATH_MAX);
    if (!getcwd(cwd.data(), cwd.size()))
        return;
    const std::string absolute = std::string(cwd.data()) + "/" + path;
    std::free(path);
    path = strdup(absolute.c_str());
}

// Reads the command line into `options` and `cmdline`. Returns the exit
// status where the program ends here (--help, --version, a mistake), nothing
// where it goes on to mount.
std::optional<int> ParseCommandLine(fuse_args& args, Options& options, fuse_cmdline_opts& cmdline,
                                    const char* program) {
    if (fuse_opt_parse(&args, &options, kOptions, TakeBacking) == -1)
        return 2;
    if (options.help) {
        Usage(program);
        fuse_lowlevel_help();
        fuse_opt_free_args(&args);
        return 0;
    }
    if (fuse_parse_cmdline(&args, &cmdline) != 0)
        return 2;
    if (cmdline.show_version) {
        std::printf("warolin-latencyfs with libfuse %s\n", fuse_pkgversion());
        std::fflush(stdout);
        fuse_lowlevel_version();
        return 0;
    }
    if (!options.backing || !cmdline.mountpoint) {
        std::fprintf(stderr, "usage: %s [options] BACKING MOUNTPOINT (--help for more)\n", program);
        return 2;
    }
    if (options.entryTimeout < 0 || options.attrTimeout < 0 || options.maxThreads == 0) {
        std::fprintf(stderr, "warolin-latencyfs: timeouts must not be negative, threads not 0\n");
        return 2;
    }
    MakeAbsolute(options.stats);
    MakeAbsolute(options.oplog);
    return std::nullopt;
}

// As many descriptors as may be had: the hard limit too is raised to the
// system's ceiling where that is allowed. Where inodes are kept as file
// handles, a quarter of the limit is cached; where they keep a descriptor
// each (no handles), the limit is the most inodes the kernel may know.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "r")) {
        unsigned long ceiling = 0;
        if (std::fscanf(f, "%lu", &ceiling) == 1 && ceiling > limit.rlim_max) {
            rlimit raised{ceiling, ceiling};
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                limit = raised;
        }
        std::fclose(f);
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Checks that the request log (if asked for) is open and opens the backing
// directory as the root inode; says why and returns false where it cannot.
// Chooses how inodes are kept: as file handles where the backing directory
// gives them, else (said once) as one descriptor each.
bool OpenBacking(FileSystem& fs) {
    if (!fs.counters.LogOpened()) {
        std::fprintf(stderr, "warolin-latencyfs: %s: %s\n", fs.options.oplog, std::strerror(errno));
        return false;
    }
    fs.root.fd = open(fs.options.backing, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat rootStat;
    if (fs.root.fd == -1 || fstat(fs.root.fd, &rootStat) == -1) {
        std::fprintf(stderr, "warolin-latencyfs: %s: %s\n", fs.options.backing,
                     std::strerror(errno));
        return false;
    }
    fs.root.dev = rootStat.st_dev;
    fs.root.ino = rootStat.st_ino;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        fs.idleMax = std::max<std::size_t>(fs.idleMax, limit.rlim_cur / 4);
    else
        fs.idleMax = 1 << 16;
    if (fs.options.cacheMax > 0)
        fs.idleMax = std::min<std::size_t>(fs.idleMax, fs.options.cacheMax);
    // Handles are used where a handle of the backing directory is given and
    // opens again (open_by_handle_at needs CAP_DAC_READ_SEARCH).
    HandleBuffer buffer;
    if (name_to_handle_at(fs.root.fd, "", buffer.Get(), &fs.rootMount, AT_EMPTY_PATH) == -1) {
        WarnDescriptors(fs, std::strerror(errno));
        return true;
    }
    // The mount is named by a descriptor opened for more than its path.
    fs.mountFd = open(fs.options.backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fs.mountFd == -1) {
        WarnDescriptors(fs, std::strerror(errno));
        return true;
    }
    const int fd = open_by_handle_at(fs.mountFd, buffer.Get(), O_PATH | O_CLOEXEC);
    if (fd == -1) {
        WarnDescriptors(fs, std::strerror(errno));
        return true;
    }
    close(fd);
    fs.handles = true;
    return true;
}

// Mounts the layer, serves it until it is unmounted (as a daemon unless
// -f), and writes the last report; the exit status.
int MountAndServe(fuse_args& args, FileSystem& fs, const fuse_cmdline_opts& cmdline) {
    const fuse_lowlevel_ops ops = Operations();
    int status = 1;
    fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &fs);
    if (!session)
        return status;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, cmdline.mountpoint) == 0) {
            fuse_daemonize(cmdline.foreground);
            status = Serve(session, fs, cmdline);
            fuse_session_unmount(session);
            fs.counters.Report(true);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return status;
}

// Closes every descriptor of the layer and frees what the command line
// allocated.
void Release(FileSystem& fs, Options& options, fuse_cmdline_opts& cmdline, fuse_args& args) {
    for (auto& [key, inode] : fs.inodes)
        if (inode->fd != -1)
            close(inode->fd);
    for (auto& [key, inode] : fs.replaced)
        if (inode->fd != -1)
            close(inode->fd);
    for (auto& [key, inode] : fs.forgotten)
        if (inode->fd != -1)
            close(inode->fd);
    fs.idle.clear();
    fs.inodes.clear();
    fs.replaced.clear();
    fs.forgotten.clear();
    close(fs.root.fd);
    if (fs.mountFd != -1)
        close(fs.mountFd);
    std::free(options.backing);
    std::free(options.stats);
    std::free(options.oplog);
    std::free(cmdline.mountpoint);
    fuse_opt_free_args(&args);
}

} // namespace

int main(int argc, char* argv[]) {
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    Options options;
    fuse_cmdline_opts cmdline{};
    if (const std::optional<int> exit = ParseCommandLine(args, options, cmdline, argv[0]))
        return *exit;

    // The kernel has applied the caller's umask already.
    umask(0);
    RaiseDescriptorLimit();
    // Waits end when they are due, not up to 50 µs later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    FileSystem fs(options);
    if (!OpenBacking(fs))
        return 1;
    const int status = MountAndServe(args, fs, cmdline);
    Release(fs, options, cmdline, args);
    return status;
}
