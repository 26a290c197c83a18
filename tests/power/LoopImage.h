// File-system images for the power-loss test: made with mkfs.ext4, attached
// to loop devices and mounted, unmounted again, and copied as they are.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace warolin::test {

/// Runs a program (looked up in PATH) with its arguments and waits for it.
/// Gives its exit status; -1 when it could not be started or did not exit.
int RunProgram(const std::vector<std::string>& argv);

/// Why this process cannot attach loop devices, empty when it can try: not
/// root, or no loop-control device.
std::string LoopDevicesUnavailable();

/// Attaches `image` to a free loop device and mounts it at `dir` as ext4 with
/// `options` (empty: the defaults). The loop device lets go of the image by
/// itself once the file system is unmounted. On failure `step` names what
/// failed (the attach or the mount).
std::error_code MountImage(const std::filesystem::path& image, const std::filesystem::path& dir,
                           const std::string& options, std::string& step);

/// Unmounts `dir`; retries a busy file system for a while, then detaches it
/// lazily and still reports the failure.
std::error_code Unmount(const std::filesystem::path& dir);

/// Copies the image `from` to `to` as its bytes stand in the page cache of
/// the backing file's own file system (cp --sparse=always): true when cp
/// succeeded.
bool CopyImage(const std::filesystem::path& from, const std::filesystem::path& to);

/// syncfs of the file system mounted at `dir`.
std::error_code SyncMounted(const std::filesystem::path& dir);

} // namespace warolin::test
