// The private directories of a run. A copy waits there for its name, and an
// original for its last check before it goes: no name in them is ever a
// user's file, so that what a killed run leaves behind is told apart from
// everything else with certainty.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Platform.h"

namespace warolin {

enum class RunPurpose {
    Copy,   ///< named temporaries of copies, in a target directory
    Delete, ///< originals under their last check, in a source directory
};

/// Who made a run directory, read from its name.
struct RunDirectoryName {
    RunPurpose purpose = RunPurpose::Copy;
    std::string bootId;
    std::int64_t pid = 0;
};

/// ".warolin-kopie-<boot>-<pid>-<n>" or ".warolin-loeschung-<boot>-<pid>-<n>".
/// The name begins with ".", so no reading ever lists or enters it.
std::string MakeRunDirectoryName(FileSystem& fs, RunPurpose purpose);
/// The parts of a run directory's name; nothing for any other name.
std::optional<RunDirectoryName> ParseRunDirectoryName(std::string_view name);

/// True when `name` in `dirFd` is a run directory of `purpose` that a run of
/// this program made and that has ended: a directory (not a link), of the
/// running user, mode 0700 (where the file system keeps modes), named with
/// another boot or a process that is gone.
bool IsEndedRunDirectory(FileSystem& fs, int dirFd, const std::string& name, RunPurpose purpose);

/// Creates a fresh run directory in `dirFd` and opens it for working inside.
std::error_code MakeRunDirectory(FileSystem& fs, int dirFd, RunPurpose purpose, std::string& name,
                                 UniqueFd& out);

/// True when RenameNoReplace failed only because the file system cannot
/// promise not to replace (EINVAL, ENOSYS, EOPNOTSUPP): the caller falls back
/// to a second name, or to a plain rename where nothing can be replaced.
bool NoReplaceUnsupported(std::error_code ec);

/// Gives `name` of the run directory `runFd` back to `dirFd` under `name`
/// or, while that is taken, with "_" appended; never replaces anything.
/// `placed` is the name it got.
std::error_code PutBack(FileSystem& fs, int runFd, const std::string& name, int dirFd,
                        std::string& placed);

/// The run directories for named temporaries, one in each target directory
/// that needs one, made on first need and removed (when empty) with this
/// object. Safe from several threads.
class ScratchDirectories {
  public:
    explicit ScratchDirectories(FileSystem& fs) : fs_(fs) {}
    ~ScratchDirectories();
    ScratchDirectories(const ScratchDirectories&) = delete;
    ScratchDirectories& operator=(const ScratchDirectories&) = delete;

    /// The run directory inside the open directory `dirFd`; valid while this
    /// object lives.
    std::error_code For(int dirFd, int& out);

  private:
    struct Made {
        UniqueFd parent; ///< where it lies, to remove it at the end
        std::string name;
        UniqueFd fd;
    };
    FileSystem& fs_;
    std::mutex mutex_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Made> made_; ///< by the parent's identity
};

} // namespace warolin
