// The platform layer: every call into the operating system that the engine
// makes goes through FileSystem, one method for each system call, so that a
// test can make any single call fail, come back short, or change the tree
// before it runs. The POSIX implementation lives in Unix/Platform.inc.
//
// Below the two roots everything works relative to open directories and
// never follows a symbolic link: a tree that another user can change while
// the program runs cannot steer it elsewhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace warolin {

/// Owns one file descriptor and closes it.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    /// Closes the descriptor held (its result is not looked at: use
    /// FileSystem::Close for a file that was written) and takes `fd`.
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

/// The kind of a directory entry as lstat sees it; links are never followed.
enum class EntryKind : std::uint8_t { Regular, Directory, Symlink, Other, Unknown };

/// One entry of a directory listing, "." and ".." excluded. The kind comes
/// from the directory read itself where the file system supplies it.
struct DirEntry {
    std::string name;
    EntryKind kind = EntryKind::Unknown;
    std::uint64_t inode = 0; ///< as the listing gives it (a mount point shows the covered one)
};

/// The entries of one directory listing, packed: the names one after
/// another, each ended by a zero, and per entry its kind and inode. A wide
/// directory costs about its names and 16 bytes an entry.
class DirListing {
  public:
    /// Throws std::length_error past 4 GiB of names.
    void Add(std::string_view name, EntryKind kind, std::uint64_t inode);
    std::size_t Size() const { return items_.size(); }
    std::string_view Name(std::size_t i) const {
        const std::size_t end = i + 1 < items_.size() ? items_[i + 1].name : names_.size();
        return {names_.data() + items_[i].name, end - items_[i].name - 1};
    }
    EntryKind Kind(std::size_t i) const { return items_[i].kind; }
    std::uint64_t Inode(std::size_t i) const { return items_[i].inode; }
    DirEntry At(std::size_t i) const { return DirEntry{std::string(Name(i)), Kind(i), Inode(i)}; }

  private:
    struct Item {
        std::uint64_t inode;
        std::uint32_t name; ///< where it begins in names_
        EntryKind kind;
    };
    std::string names_;
    std::vector<Item> items_;
};

/// What the reading remembers of a file, so that later steps can tell whether
/// it is still the same file, unchanged: which file (device, inode), its
/// content (size, last-write time) and its metadata (change time, which every
/// write, rename, chmod or link count change moves).
struct FileStamp {
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::int64_t size = 0;
    std::int64_t ctimeSec = 0;
    std::int64_t ctimeNsec = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

/// A time of a file as nanoseconds since 1970-01-01 UTC.
inline std::int64_t Nanoseconds(std::int64_t sec, std::int64_t nsec) {
    return sec * 1'000'000'000 + nsec;
}

/// Nanoseconds since 1970 as seconds and the nanoseconds within one, also
/// before 1970.
inline void SplitNanoseconds(std::int64_t ns, std::int64_t& sec, std::int64_t& nsec) {
    sec = ns / 1'000'000'000;
    nsec = ns % 1'000'000'000;
    if (nsec < 0) {
        nsec += 1'000'000'000;
        --sec;
    }
}

/// True when both stamps name one file: the same device and inode.
inline bool SameFile(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode;
}

/// The same file under a new inode number: an SMB share through FUSE
/// numbers files anew once it reconnected. Everything else is as `seen`,
/// the change time included, which no program can set: a file put in its
/// place would show the time it was put there.
inline bool Renumbered(const FileStamp& now, const FileStamp& seen) {
    FileStamp expected = seen;
    expected.inode = now.inode;
    return now == expected;
}

/// lstat (or fstat) of an entry.
struct FileInfo {
    EntryKind kind = EntryKind::Unknown;
    std::uint32_t mode = 0; ///< st_mode
    FileStamp stamp;        ///< device and inode included
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t links = 0; ///< st_nlink
    std::int64_t atimeSec = 0;
    std::int64_t atimeNsec = 0;
    std::int64_t blocks = 0; ///< st_blocks: 512-byte units allocated (fewer than the size: holes)
};

/// Attribute bits of the directory search, with the values the attribute word uses.
enum Attr : std::uint16_t {
    AttrReadOnly = 1,
    AttrHidden = 2,
    AttrSystem = 4,
    AttrVolume = 8,
    AttrDirectory = 16,
    AttrArchive = 32,
};

/// The attribute bits of an entry: hidden when the name begins with ".",
/// system when it is neither a regular file nor a directory (a link, FIFO,
/// socket or device), directory for a real directory. Read-only and archive
/// need the mode and are left to the caller.
std::uint16_t AttributesOf(const std::string& name, EntryKind kind);

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // --- Directories ---------------------------------------------------------

    /// Opens a directory named by a path for reading its entries. The path is
    /// resolved as given: a root chosen by the user may be reached through a link.
    virtual std::error_code OpenDirectory(const std::string& path, UniqueFd& out);
    /// Opens the subdirectory `name` of an open directory for reading its
    /// entries; never follows a link (ELOOP or ENOTDIR for one).
    virtual std::error_code OpenSubdirectory(int parentFd, const std::string& name, UniqueFd& out);
    /// Opens the subdirectory `name` without the right to list it (O_PATH):
    /// enough to work inside it. Never follows a link.
    virtual std::error_code OpenSubdirectoryPath(int parentFd, const std::string& name,
                                                 UniqueFd& out);
    /// Opens the directory `relative` (components separated by "/") below
    /// `dirFd` in one call, never leaving `dirFd` and never following a link:
    /// for listing its entries when `list`, else only to work inside it
    /// (O_PATH). ENOSYS where the kernel has no such call; the caller then walks.
    virtual std::error_code OpenBeneath(int dirFd, const std::string& relative, UniqueFd& out,
                                        bool list = false);
    /// All entries of a directory opened for this listing, except "." and
    /// "..": the listing goes on from the descriptor's position, so one that
    /// was read before gives only the rest. An error while reading ends the
    /// listing; what was read so far is kept.
    virtual std::error_code ReadDirectory(int dirFd, DirListing& out);
    /// The same, each entry on its own: for listings that stay small.
    std::error_code ReadDirectory(int dirFd, std::vector<DirEntry>& out);
    /// Empty when the open directory may be searched (entered): a name in it
    /// can be looked up. EACCES when it may not.
    virtual std::error_code CheckSearchable(int dirFd);
    /// Creates the directory `name` in `dirFd` with `mode` (the umask
    /// applies). EEXIST when the name exists, also as a link.
    virtual std::error_code MakeDirectoryAt(int dirFd, const std::string& name, std::uint32_t mode);
    /// Creates the directory named by `path` with `mode` (the umask applies);
    /// the path is resolved as given, relative to the current directory.
    /// EEXIST when the name exists, ENOENT when its parent is missing.
    virtual std::error_code MakeDirectoryPath(const std::string& path, std::uint32_t mode);
    /// Creates `path` and whichever of its parents are missing, each with
    /// `mode`, as mkdir -p does. Empty when `path` is a directory afterwards.
    std::error_code MakeDirectories(const std::string& path, std::uint32_t mode);

    // --- Looking at entries -------------------------------------------------

    /// How fresh the attributes of StatAt must be.
    enum class Attributes {
        /// Asked of the file system now: what every check before an action takes.
        Fresh,
        /// Those the lookup of the name brought, where the file system keeps
        /// them: one round trip instead of two on network storage, for a
        /// look that the actions repeat fresh before they act.
        FromLookup,
    };
    /// lstat of `name` in an open directory.
    virtual std::error_code StatAt(int dirFd, const std::string& name, FileInfo& out,
                                   Attributes attributes = Attributes::Fresh);
    /// fstat of an open descriptor.
    virtual std::error_code StatFd(int fd, FileInfo& out);
    /// stat of `path`, links followed; a relative path counts from the
    /// current directory.
    virtual std::error_code StatPath(const std::string& path, FileInfo& out);
    /// Empty when `path` names a directory; links are followed, a relative
    /// path counts from the current directory. Otherwise ENOTDIR for
    /// something else, or why stat failed (ENOENT, EACCES, EIO, ...).
    std::error_code TestDirectory(const std::string& path);
    /// True when TestDirectory finds a directory.
    bool IsDirectory(const std::string& path) { return !TestDirectory(path); }

    // --- Files ----------------------------------------------------------------

    /// Opens the regular file `name` of `dirFd` for reading: never through a
    /// link, never blocking (O_NONBLOCK), never as the controlling terminal.
    virtual std::error_code OpenForReading(int dirFd, const std::string& name, UniqueFd& out);
    /// Opens `name` of `dirFd` as OpenForReading does, but its reads leave
    /// the last-access time as it is (O_NOATIME): a look that changes
    /// nothing. EPERM where the process neither owns the file nor may act
    /// as its owner; the caller then opens it as OpenForReading does.
    virtual std::error_code OpenForReadingUntouched(int dirFd, const std::string& name,
                                                    UniqueFd& out);
    /// Opens the file that `path` names for reading, links followed, as a
    /// file the user named (a protocol to read); a relative path counts
    /// from the current directory.
    virtual std::error_code OpenPathForReading(const std::string& path, UniqueFd& out);
    /// Opens a file without a name in the directory `dirFd` for writing,
    /// created with `mode` (the umask applies). EOPNOTSUPP (or EISDIR,
    /// EINVAL) where the file system offers none.
    virtual std::error_code OpenAnonymousAt(int dirFd, std::uint32_t mode, UniqueFd& out);
    /// Creates `name` in `dirFd` for writing; fails with EEXIST when the name
    /// is taken (a link too: nothing is followed).
    virtual std::error_code CreateExclusiveAt(int dirFd, const std::string& name,
                                              std::uint32_t mode, UniqueFd& out);
    /// One copy_file_range of at most `length` bytes at the current
    /// positions; `copied` is what it moved (0 need not mean the end).
    virtual std::error_code CopyRange(int inFd, int outFd, std::size_t length, std::size_t& copied);
    /// One read(2) into `buffer`; `got` 0 at the end of the file.
    virtual std::error_code ReadSome(int fd, char* buffer, std::size_t length, std::size_t& got);
    /// One pread(2) at `offset`, which leaves the file's position as it is;
    /// `got` 0 at or beyond the end of the file.
    virtual std::error_code ReadAt(int fd, char* buffer, std::size_t length, std::uint64_t offset,
                                   std::size_t& got);
    /// One write(2); `written` may be less than `length`.
    virtual std::error_code WriteSome(int fd, const char* buffer, std::size_t length,
                                      std::size_t& written);
    /// Closes a descriptor and gives close's result: where a network file
    /// system reports a write that failed (ENOSPC, EDQUOT, EIO).
    virtual std::error_code Close(UniqueFd& fd);
    /// Opens `path` for appending, creating it with `mode` (the umask
    /// applies); the path is resolved as given, relative to the current
    /// directory. Each write then lands at the file's end as one unit. When
    /// `readable`, for reading too (EACCES where the file grants writing only).
    virtual std::error_code OpenForAppend(const std::string& path, std::uint32_t mode,
                                          UniqueFd& out, bool readable = false);
    /// fdatasync: brings the data written to `fd` to stable storage.
    virtual std::error_code SyncData(int fd);

    // --- Metadata of a copy ---------------------------------------------------

    virtual std::error_code SetMode(int fd, std::uint32_t mode);
    virtual std::error_code SetOwner(int fd, std::uint32_t uid, std::uint32_t gid);
    /// Last-access and last-write time of an open file.
    virtual std::error_code SetTimes(int fd, const FileInfo& times);
    /// The names of the extended attributes of an open file (POSIX ACLs among them).
    virtual std::error_code ListAttributes(int fd, std::vector<std::string>& names);
    virtual std::error_code GetAttribute(int fd, const std::string& name, std::string& value);
    virtual std::error_code SetAttribute(int fd, const std::string& name, const std::string& value);

    /// Where Seek counts from: the start, the current position, or the next
    /// byte of data or of a hole at or after the offset.
    enum class Whence : std::uint8_t { Set, Current, Data, Hole };
    /// lseek: moves the position of `fd` and gives the new one in `at`. With
    /// Data or Hole the position goes to the next data or hole at or after
    /// `offset`; the end of the file counts as a hole, and ENXIO says there
    /// is no data from `offset` on. A file system that knows no holes has
    /// data everywhere.
    virtual std::error_code Seek(int fd, std::int64_t offset, Whence whence, std::int64_t& at);
    /// ftruncate: sets the size of a file open for writing; what it grows by is a hole.
    virtual std::error_code SetSize(int fd, std::int64_t size);
    /// Removes the empty directory `name` of `dirFd`; ENOTEMPTY when it holds entries.
    virtual std::error_code RemoveDirectoryAt(int dirFd, const std::string& name);

    // --- Giving a copy its name -------------------------------------------------

    /// Links the file without a name `fd` into `dirFd` as `name`; EEXIST when
    /// the name is taken.
    virtual std::error_code LinkAnonymous(int fd, int dirFd, const std::string& name);
    /// Renames `from` in `fromDir` to `to` in `toDir` (one file system) only
    /// when `to` is free (EEXIST otherwise); EINVAL where the file system
    /// cannot promise that.
    virtual std::error_code RenameNoReplace(int fromDir, const std::string& from, int toDir,
                                            const std::string& to);
    /// Renames `from` in `fromDir` to `to` in `toDir`, replacing what `to`
    /// names: only for a `to` in a directory nobody else may write to.
    virtual std::error_code Rename(int fromDir, const std::string& from, int toDir,
                                   const std::string& to);
    /// A second name `to` in `toDir` for `from` in `fromDir`; EEXIST when
    /// `to` is taken.
    virtual std::error_code LinkAt(int fromDir, const std::string& from, int toDir,
                                   const std::string& to);

    // --- Symbolic links ---------------------------------------------------------

    virtual std::error_code ReadLinkAt(int dirFd, const std::string& name, std::string& target);
    /// Creates the link `name` in `dirFd` pointing to `target`; EEXIST when taken.
    virtual std::error_code SymlinkAt(const std::string& target, int dirFd,
                                      const std::string& name);
    /// Times of the link itself.
    virtual std::error_code SetLinkTimesAt(int dirFd, const std::string& name,
                                           const FileInfo& times);
    /// Owner of the link itself.
    virtual std::error_code SetLinkOwnerAt(int dirFd, const std::string& name, std::uint32_t uid,
                                           std::uint32_t gid);

    // --- Deleting ---------------------------------------------------------------

    /// Sets the permission bits of `name` in `dirFd`; a link is not followed.
    virtual std::error_code ChmodAt(int dirFd, const std::string& name, std::uint32_t mode);
    /// Removes the entry `name` of `dirFd`, which must be no directory.
    virtual std::error_code DeleteFileAt(int dirFd, const std::string& name);
    /// Brings everything written to the file system that holds `fd` to stable
    /// storage, and reports a write that failed since `fd` was opened.
    virtual std::error_code SyncFileSystem(int fd);

    // --- The process ---------------------------------------------------------------

    /// Makes `path` the process's current directory.
    virtual std::error_code ChangeDirectory(const std::string& path);
    virtual std::error_code ChangeDirectory(int dirFd);
    /// The process's current directory, as getcwd gives it.
    virtual std::error_code CurrentDirectory(std::string& out);
    /// The effective user and group of the process, asked of the system
    /// once for each FileSystem: the program never changes its identity
    /// while it runs. A process that does (a test's child taking on another
    /// user) makes its own FileSystem afterwards.
    virtual std::uint32_t EffectiveUser();
    virtual std::uint32_t EffectiveGroup();
    /// The permission bits the process's umask takes from a new file.
    std::uint32_t CreationMask();
    /// The id of this process.
    std::int64_t ProcessId();
    /// This boot of the machine, as 32 hexadecimal digits ("" where the
    /// system does not tell): a process id names a process within one boot.
    std::string BootId();
    /// How many descriptors the process may hold open at once.
    virtual std::uint64_t DescriptorLimit();
    /// Raises the soft limit of open descriptors to the hard limit, where
    /// the hard one is higher: a wide or deep tree then never runs short.
    void RaiseDescriptorLimit();
    /// Where a directory's files are kept, as far as it matters for how many
    /// requests to keep in flight: on a network or a user-space file system
    /// each request waits for an answer, on a local disk the processor is
    /// the limit.
    enum class Storage { Local, Remote };
    /// The storage of the file system that holds `path`; Local where that
    /// cannot be told.
    virtual Storage StorageOf(const std::string& path);
    /// True unless the process `pid` is known to have ended.
    virtual bool ProcessRunning(std::int64_t pid);
    /// The full path of the running executable with every link resolved, so a
    /// program started through a link in bin/ gives the file the link points
    /// to. Fails where the system does not tell it (no /proc).
    virtual std::error_code ExecutablePath(std::string& out);
    /// Takes an exclusive lock (flock) on the whole of what `fd` is open on,
    /// a directory too, without waiting: EWOULDBLOCK while another opening
    /// of it holds one, in this process or another. The lock ends when the
    /// last descriptor of this opening is closed, also when the process
    /// dies. ENOLCK, EOPNOTSUPP, EINVAL or EBADF where the file system
    /// locks no directories (some network file systems).
    virtual std::error_code LockExclusive(int fd);
    /// The process that holds a lock taken by LockExclusive on the file `id`
    /// names, as the kernel's table of locks lists it. ENOENT when none is
    /// listed; `pid` is 0 then, and also for a holder outside the process's
    /// view (another PID namespace).
    virtual std::error_code LockHolder(const FileStamp& id, std::int64_t& pid);

    // --- Clock -----------------------------------------------------------

    /// The current local date and time in days since 30 December 1899, to the millisecond.
    virtual double Now();
    /// Waits `milliseconds` before a request is tried again: a share that
    /// failed one request may fail all for a few seconds.
    virtual void Pause(std::int64_t milliseconds);
    /// How long a request that failed with an I/O error waits before its one
    /// more try: an SMB share through FUSE fails every request for about
    /// three seconds after one error.
    static constexpr std::int64_t kShareRecoveryMs = 4000;

  private:
    std::atomic<std::int64_t> effectiveUser_{-1};  ///< -1 until asked
    std::atomic<std::int64_t> effectiveGroup_{-1}; ///< -1 until asked
};

/// The directory part of a full name: "/a/b" gives "/a", "/b" gives "/",
/// a name without "/" gives ".".
std::string DirectoryOf(const std::string& path);

/// The file system of the running process.
FileSystem& DefaultFileSystem();

/// Makes `path` the current directory and returns the absolute path in the
/// form getcwd gives it. Throws EInOutError when the directory cannot be entered.
std::string EnterDirectory(FileSystem& fs, const std::string& path);

} // namespace warolin
