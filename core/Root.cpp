#include "Root.h"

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
    root.fd = std::move(fd);
    root.id = info.stamp;
    return {};
}

void CheckRoot(FileSystem& fs, const Root& root) {
    FileInfo now;
    if (!root.IsOpen() || fs.StatPath(root.path, now) || !SameFile(now.stamp, root.id))
        throw ERootChanged(root.path);
}

} // namespace warolin
