/*
 * Opens a root once and later checks that its path still leads to the same directory. OpenRoot
 * keeps the descriptor with the device and inode, and CheckRoot looks the path up again and
 * compares them.
 */
#include "Root.h"

#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

std::error_code OpenRoot(FileSystem& fs, const std::string& path, Root& root) {
    root = Root();
    root.path = path;
    auto fd = std::make_shared<UniqueFd>();
    if (const auto ec = fs.OpenDirectory(path, *fd))
        return ec;
    FileInfo info;
    if (const auto ec = fs.StatFd(fd->Get(), info))
        return ec;
    // Set only after the stat succeeded: IsOpen goes by this pointer, so a failure in either step
    // leaves the root closed.
    root.fd = std::move(fd);
    root.id = info.stamp;
    return {};
}

void CheckRoot(FileSystem& fs, const Root& root) {
    FileInfo now;
    std::error_code ec;
    if (root.IsOpen() && (ec = fs.StatPath(root.path, now)) == std::errc::io_error) {
        // A share that failed one request fails all for a few seconds.
        fs.Pause(FileSystem::kShareRecoveryMs);
        ec = fs.StatPath(root.path, now);
    }
    // An I/O error that outlasts the pause is thrown as itself, since it does not show that the
    // directory changed.
    if (ec == std::errc::io_error) {
        EInOutError failure(ErrorCodeOf(ec, ErrorSubject::Directory), ec);
        failure.SetPath(root.path);
        throw failure;
    }
    if (!root.IsOpen() || ec || !SameFile(now.stamp, root.id))
        throw ERootChanged(root.path);
}

} // namespace warolin
