#include "RunLock.h"

#include <algorithm>
#include <thread>
#include <tuple>

#include "ErrorCodes.h"

namespace warolin {

namespace {

/// How often a held directory is tried again: often enough that a stop
/// asked for while waiting takes effect at once.
constexpr std::chrono::milliseconds kRetry{100};

std::string HolderText(std::int64_t holder) {
    return holder > 0 ? " (PID " + std::to_string(holder) + ")" : std::string();
}

/// The process holding the directory, 0 where the system does not tell.
std::int64_t HolderOf(FileSystem& fs, const Root& root) {
    std::int64_t pid = 0;
    // Without the number the refusal still holds; only its text is shorter.
    if (fs.LockHolder(root.id, pid))
        return 0;
    return pid;
}

bool Busy(std::error_code ec) {
    return ec == std::errc::resource_unavailable_try_again || ec == std::errc::interrupted;
}

/// The file system offers no locks on directories (NFS without a lock
/// service, or one that locks only files open for writing). Refusing every
/// run there would make the program useless on it; the other directory of
/// the pair may still be locked.
bool CannotLock(std::error_code ec) {
    return ec == std::errc::no_lock_available || ec == std::errc::operation_not_supported ||
           ec == std::errc::invalid_argument || ec == std::errc::bad_file_descriptor;
}

} // namespace

ERunLocked::ERunLocked(const std::string& directory, std::int64_t holder)
    : Failure("Ein anderer Lauf" + HolderText(holder) + " arbeitet an diesen Verzeichnissen"),
      holder_(holder) {
    SetPath(directory);
}

std::string WaitingText(std::int64_t holder) {
    return "Warte auf einen anderen Lauf" + HolderText(holder);
}

bool RunLock::Holds(const Root& root) const {
    return root.IsOpen() && std::any_of(held_.begin(), held_.end(), [&](const Root& held) {
               return SameFile(held.id, root.id);
           });
}

void RunLock::Adopt(RunLock&& other) {
    for (Root& root : other.held_)
        if (std::none_of(held_.begin(), held_.end(),
                         [&](const Root& held) { return SameFile(held.id, root.id); }))
            held_.push_back(std::move(root));
    other.held_.clear();
}

void RunLock::KeepOnly(const Root& a, const Root& b) {
    std::erase_if(held_, [&](const Root& held) {
        const auto same = [&](const Root& root) {
            return root.IsOpen() && SameFile(root.id, held.id);
        };
        return !same(a) && !same(b);
    });
}

void RunLock::Take(FileSystem& fs, const std::vector<std::string>& paths, const Waiting& how) {
    std::vector<Root> fresh;
    for (const auto& path : paths) {
        Root root;
        if (OpenRoot(fs, path, root))
            continue;
        // A second opening of a directory held already would wait for this
        // run itself: source and target may be one directory, and a new
        // reading of the same pair keeps the lock of the one before.
        const auto same = [&](const Root& other) { return SameFile(other.id, root.id); };
        if (std::none_of(held_.begin(), held_.end(), same) &&
            std::none_of(fresh.begin(), fresh.end(), same))
            fresh.push_back(std::move(root));
    }
    // One order for every run, so that two runs never each hold the
    // directory the other waits for.
    std::sort(fresh.begin(), fresh.end(), [](const Root& a, const Root& b) {
        return std::tie(a.id.device, a.id.inode) < std::tie(b.id.device, b.id.inode);
    });
    const auto deadline = std::chrono::steady_clock::now() + how.wait;
    bool told = false;
    for (const Root& root : fresh) {
        for (;;) {
            const auto ec = fs.LockExclusive(root.Fd());
            if (!ec || CannotLock(ec))
                break;
            if (!Busy(ec)) {
                EInOutError failure(ErrorCodeOf(ec, ErrorSubject::Directory), ec);
                failure.SetPath(root.path);
                throw failure;
            }
            if (how.cancelled && how.cancelled())
                throw ECancelled();
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                throw ERunLocked(root.path, HolderOf(fs, root));
            if (!told && how.waiting)
                how.waiting(HolderOf(fs, root));
            told = true;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(kRetry, deadline - now));
        }
    }
    for (Root& root : fresh)
        held_.push_back(std::move(root));
}

} // namespace warolin
