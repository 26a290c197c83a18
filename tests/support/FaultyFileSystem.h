// The one fault-injecting file system of all tests: the real platform, with
// a hook before every system call that can fail it, cut a transfer short, or
// change the tree the way another program might between two steps.
//
// The hooks and the bookkeeping run under one lock, one call at a time, so a
// hook may assume it sees the calls in a sequence; the real system call runs
// outside it, so the engine's threads work on the disk at once as they do
// without this file system.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform.h"

namespace warolin::test {

enum class Op {
    OpenDirectory,
    OpenSubdirectory,
    OpenSubdirectoryPath,
    OpenBeneath,
    ReadDirectory,
    CheckSearchable,
    MakeDirectoryAt,
    MakeDirectoryPath,
    StatAt,
    StatFd,
    StatPath,
    OpenForReading,
    OpenAnonymousAt,
    CreateExclusiveAt,
    CopyRange,
    ReadSome,
    WriteSome,
    Close,
    SetMode,
    SetOwner,
    SetTimes,
    ListAttributes,
    GetAttribute,
    SetAttribute,
    LinkAnonymous,
    RenameNoReplace,
    LinkAt,
    ReadLinkAt,
    SymlinkAt,
    SetLinkTimesAt,
    SetLinkOwnerAt,
    ChmodAt,
    DeleteFileAt,
    SyncFileSystem,
    ChangeDirectory,
    CurrentDirectory,
    OpenForAppend,
    SyncData,
    RemoveDirectoryAt,
    Rename,
    ReadAt,
    Seek,
    SetSize,
    LockExclusive,
    LockHolder,
    OpenPathForReading,
};

const char* OpName(Op op);

/// One call as the hooks see it: what, on which name (where it has one),
/// and its place among all calls of this file system (counting from 1).
struct Call {
    Op op;
    std::string name;
    std::size_t number = 0;
};

class FaultyFileSystem : public FileSystem {
  public:
    /// Runs before every call. A non-empty result fails the call with it and
    /// the real call does not happen, except Close, which closes and then
    /// reports the error, as a network file system does.
    std::function<std::error_code(const Call&)> before;
    /// For CopyRange, ReadSome and WriteSome: how many of `length` bytes the
    /// call may move. 0 makes the call report 0 bytes without running.
    std::function<std::size_t(const Call&, std::size_t length)> transfer;
    /// For CopyRange, ReadSome and WriteSome: the count the call reports,
    /// given the `length` asked and the bytes it really `moved`, as a file
    /// system that claims more than it did (some FUSE and network ones do).
    /// Never more than `length`.
    std::function<std::size_t(const Call&, std::size_t length, std::size_t moved)> reported;
    /// A clock that stands still, where a test sets one.
    std::optional<double> now;
    /// Every call, when true: "StatAt name".
    bool logging = false;
    std::vector<std::string> log;
    /// How many calls were made.
    std::size_t calls = 0;
    /// The effective user the copy believes it runs as, where a test sets one.
    std::optional<std::uint32_t> effectiveUser;
    /// The storage every path lies on, where a test sets one.
    std::optional<Storage> storage;
    Storage StorageOf(const std::string& path) override {
        return storage ? *storage : FileSystem::StorageOf(path);
    }

    /// Fails every call of `op` (on `name`, when given) with `error`, on top of `before`.
    void Fail(Op op, std::errc error, std::string name = {});
    /// The names of the calls logged, in order, that are of `op`.
    std::vector<std::string> NamesOf(Op op) const;

    std::error_code OpenDirectory(const std::string& path, UniqueFd& out) override;
    std::error_code OpenSubdirectory(int parentFd, const std::string& name, UniqueFd& out) override;
    std::error_code OpenSubdirectoryPath(int parentFd, const std::string& name,
                                         UniqueFd& out) override;
    std::error_code OpenBeneath(int dirFd, const std::string& relative, UniqueFd& out,
                                bool list = false) override;
    using FileSystem::ReadDirectory;
    std::error_code ReadDirectory(int dirFd, DirListing& out) override;
    std::error_code CheckSearchable(int dirFd) override;
    std::error_code MakeDirectoryPath(const std::string& path, std::uint32_t mode) override;
    std::error_code MakeDirectoryAt(int dirFd, const std::string& name,
                                    std::uint32_t mode) override;
    std::error_code StatAt(int dirFd, const std::string& name, FileInfo& out,
                           Attributes attributes = Attributes::Fresh) override;
    std::error_code StatFd(int fd, FileInfo& out) override;
    std::error_code StatPath(const std::string& path, FileInfo& out) override;
    std::error_code OpenForReading(int dirFd, const std::string& name, UniqueFd& out) override;
    /// Counts as OpenForReading: the same open, asked not to move the access time.
    std::error_code OpenForReadingUntouched(int dirFd, const std::string& name,
                                            UniqueFd& out) override;
    std::error_code OpenPathForReading(const std::string& path, UniqueFd& out) override;
    std::error_code OpenAnonymousAt(int dirFd, std::uint32_t mode, UniqueFd& out) override;
    std::error_code CreateExclusiveAt(int dirFd, const std::string& name, std::uint32_t mode,
                                      UniqueFd& out) override;
    std::error_code CopyRange(int inFd, int outFd, std::size_t length,
                              std::size_t& copied) override;
    std::error_code ReadSome(int fd, char* buffer, std::size_t length, std::size_t& got) override;
    std::error_code ReadAt(int fd, char* buffer, std::size_t length, std::uint64_t offset,
                           std::size_t& got) override;
    std::error_code WriteSome(int fd, const char* buffer, std::size_t length,
                              std::size_t& written) override;
    std::error_code Close(UniqueFd& fd) override;
    std::error_code SetMode(int fd, std::uint32_t mode) override;
    std::error_code SetOwner(int fd, std::uint32_t uid, std::uint32_t gid) override;
    std::error_code SetTimes(int fd, const FileInfo& times) override;
    std::error_code ListAttributes(int fd, std::vector<std::string>& names) override;
    std::error_code GetAttribute(int fd, const std::string& name, std::string& value) override;
    std::error_code SetAttribute(int fd, const std::string& name,
                                 const std::string& value) override;
    /// The call's name is the way it counts: "set", "current", "data" or "hole".
    std::error_code Seek(int fd, std::int64_t offset, Whence whence, std::int64_t& at) override;
    std::error_code SetSize(int fd, std::int64_t size) override;
    std::error_code RemoveDirectoryAt(int dirFd, const std::string& name) override;
    std::error_code LinkAnonymous(int fd, int dirFd, const std::string& name) override;
    std::error_code RenameNoReplace(int fromDir, const std::string& from, int toDir,
                                    const std::string& to) override;
    std::error_code LinkAt(int fromDir, const std::string& from, int toDir,
                           const std::string& to) override;
    std::error_code Rename(int fromDir, const std::string& from, int toDir,
                           const std::string& to) override;
    std::error_code ReadLinkAt(int dirFd, const std::string& name, std::string& target) override;
    std::error_code SymlinkAt(const std::string& target, int dirFd,
                              const std::string& name) override;
    std::error_code SetLinkTimesAt(int dirFd, const std::string& name,
                                   const FileInfo& times) override;
    std::error_code SetLinkOwnerAt(int dirFd, const std::string& name, std::uint32_t uid,
                                   std::uint32_t gid) override;
    std::error_code ChmodAt(int dirFd, const std::string& name, std::uint32_t mode) override;
    std::error_code DeleteFileAt(int dirFd, const std::string& name) override;
    std::error_code SyncFileSystem(int fd) override;
    std::error_code ChangeDirectory(const std::string& path) override;
    std::error_code ChangeDirectory(int dirFd) override;
    std::error_code CurrentDirectory(std::string& out) override;
    std::error_code OpenForAppend(const std::string& path, std::uint32_t mode, UniqueFd& out,
                                  bool readable = false) override;
    std::error_code SyncData(int fd) override;
    std::error_code LockExclusive(int fd) override;
    std::error_code LockHolder(const FileStamp& id, std::int64_t& pid) override;
    std::uint32_t EffectiveUser() override;
    double Now() override;
    /// Counts the pauses instead of waiting them out.
    void Pause(std::int64_t milliseconds) override;
    std::atomic<std::int64_t> paused{0}; ///< milliseconds the engine asked to wait

  private:
    std::error_code Enter(Op op, const std::string& name, std::size_t* number = nullptr);
    std::size_t Allowed(Op op, std::size_t number, std::size_t length);
    std::size_t Reported(Op op, std::size_t number, std::size_t length, std::size_t moved);

    struct Failing {
        Op op;
        std::errc error;
        std::string name;
    };
    std::vector<Failing> failing_;
    /// Held for the bookkeeping and the hooks, never across a real call;
    /// recursive, as a hook may call this file system again.
    mutable std::recursive_mutex mutex_;
};

} // namespace warolin::test
