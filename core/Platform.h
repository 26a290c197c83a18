// The platform layer: every call into the operating system that the engine
// makes goes through FileSystem. The POSIX implementation lives in
// Unix/Platform.inc; tests derive from PosixFileSystem to inject failures.
#pragma once

#include <cstdint>
#include <string>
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
};

/// What the reading remembers of a file, so that later steps can tell whether
/// it changed since.
struct FileStamp {
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

/// lstat of an entry.
struct FileInfo {
    EntryKind kind = EntryKind::Unknown;
    std::uint32_t mode = 0; ///< st_mode
    FileStamp stamp;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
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

    // --- Reading ---------------------------------------------------------

    /// Opens a directory named by a full path for reading its entries. The
    /// path is resolved as given (a root chosen by the user may be a link).
    virtual std::error_code OpenDirectory(const std::string& path, UniqueFd& out);
    /// Opens the subdirectory `name` of an open directory; never follows a link.
    virtual std::error_code OpenSubdirectory(int parentFd, const std::string& name, UniqueFd& out);
    /// All entries of an open directory except "." and "..". An error while
    /// reading ends the listing; what was read so far is kept.
    virtual std::error_code ReadDirectory(int dirFd, std::vector<DirEntry>& out);
    /// lstat of `name` in an open directory.
    virtual std::error_code StatAt(int dirFd, const std::string& name, FileInfo& out);

    /// Makes `path` the process's current directory.
    virtual std::error_code ChangeDirectory(const std::string& path);
    virtual std::error_code ChangeDirectory(int dirFd);
    /// The process's current directory, as getcwd gives it.
    virtual std::error_code CurrentDirectory(std::string& out);
    /// Empty when `path` names a directory; links are followed, a relative
    /// path counts from the current directory. Otherwise ENOTDIR for
    /// something else, or why stat failed (ENOENT, EACCES, EIO, ...).
    virtual std::error_code TestDirectory(const std::string& path);
    /// True when TestDirectory finds a directory.
    bool IsDirectory(const std::string& path) { return !TestDirectory(path); }
    /// stat of `path`, links followed.
    virtual std::error_code StatPath(const std::string& path, FileInfo& out);
    /// True when `path` itself is a directory; a link is not one.
    virtual bool IsRealDirectory(const std::string& path);

    // --- Carrying out -----------------------------------------------------

    /// Creates one directory with mode 0777 (the umask applies). Fails with
    /// EEXIST when the name exists, ENOENT when the parent is missing.
    virtual std::error_code MakeDirectory(const std::string& path);
    /// True when an entry of that name exists that is not a directory, as
    /// lstat sees it; a dangling link counts. A name that cannot be looked up
    /// at all (too long, for instance) gives false.
    virtual bool Exists(const std::string& path);
    /// Copies `source` to the new name `target` and never replaces anything
    /// there: the content is written into a temporary without a name (or, where
    /// the file system offers none, one named ".warolin-tmp-<pid>-<n>") in the
    /// target directory and then linked into `target`. Gives EEXIST when the
    /// name is taken, by a directory too. On every failure nothing is left
    /// under `target` and the temporary is gone. Keeps the last-write and
    /// access times and the permission bits (without set-id bits); a symbolic
    /// link becomes a link with the same target. A FIFO, socket or device
    /// fails at once, without blocking.
    virtual std::error_code CopyNewFile(const std::string& source, const std::string& target);
    /// Brings everything written to the file systems that hold `directories`
    /// to stable storage: one syncfs per file system.
    virtual std::error_code SyncFileSystems(const std::vector<std::string>& directories);
    /// Gives the regular file `name` in `dirFd`, as `info` saw it, back its
    /// owner's write permission; links are never followed. Does nothing for
    /// other kinds or when the bit is set already.
    virtual std::error_code ClearAttributesAt(int dirFd, const std::string& name,
                                              const FileInfo& info);
    /// Removes the entry `name` of `dirFd`, which must be no directory.
    virtual std::error_code DeleteFileAt(int dirFd, const std::string& name);

    // --- Parts of the copy, open to tests that inject failures ----------

    /// Opens a temporary file without a name in `dir` for writing, created
    /// with `mode` (the umask applies). Fails with EOPNOTSUPP (or EISDIR,
    /// EINVAL) where the file system offers none.
    virtual std::error_code OpenAnonymousFile(const std::string& dir, std::uint32_t mode,
                                              UniqueFd& out);
    /// Copies `size` bytes from the current position of `inFd` to `outFd`:
    /// copy_file_range, which clones where the file system can, and a plain
    /// read/write loop where it cannot (across file systems, for instance).
    /// A source that is shorter than `size` ends the copy early.
    virtual std::error_code CopyContent(int inFd, int outFd, std::int64_t size);
    /// The read/write loop of CopyContent.
    std::error_code ReadWriteContent(int inFd, int outFd, std::int64_t size);

    // --- The program itself ------------------------------------------------

    /// The full path of the running executable with every link resolved, so a
    /// program started through a link in bin/ gives the file the link points
    /// to. Fails where the system does not tell it (no /proc).
    virtual std::error_code ExecutablePath(std::string& out);

    // --- Clock -----------------------------------------------------------

    /// The current local date and time in days since 30 December 1899, to the millisecond.
    virtual double Now();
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
