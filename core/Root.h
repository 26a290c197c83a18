// A root of a reading: the source or the target directory, opened once.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "Platform.h"

namespace warolin {

/// The directory a reading opened, which every later step works below and
/// never looks up by name again: its descriptor, which file it is (device
/// and inode), and its path for messages.
struct Root {
    std::string path;
    std::shared_ptr<UniqueFd> fd; ///< null when it could not be opened
    FileStamp id;                 ///< device and inode

    bool IsOpen() const { return fd != nullptr; }
    int Fd() const { return fd ? fd->Get() : -1; }
};

/// Opens `path` for listing as a root. On failure `root` keeps the path and
/// no descriptor, and the reason is given.
std::error_code OpenRoot(FileSystem& fs, const std::string& path, Root& root);

/// Throws ERootChanged when `root` was never opened or its path no longer
/// names the directory that was opened (renamed, replaced, or a link put in
/// its place): an action would otherwise go elsewhere.
void CheckRoot(FileSystem& fs, const Root& root);

} // namespace warolin
