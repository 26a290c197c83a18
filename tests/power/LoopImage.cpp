/*
 * Attaches an ext4 image file to a loop device, mounts it on a directory, and flushes or unmounts
 * it again. LoopDevicesUnavailable gives the reason these steps cannot work here, so it belongs
 * before MountImage. The mount and sync calls report failure as an error code taken from errno,
 * while CopyImage runs an external program and looks only at its exit status.
 */
#include "LoopImage.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform.h"

extern char** environ;

namespace warolin::test {

namespace {

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

} // namespace

// Gives the exit status of the child, or -1 when it could not be started or waited for, or was
// ended by a signal. No shell is involved, so spaces and wildcards in arguments stay literal.
int RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal arriving here only interrupts the wait, so it starts again instead of leaving the
    // child unreaped.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LoopDevicesUnavailable() {
    if (::geteuid() != 0)
        return "not root: attaching loop devices and mounting need root";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
        return "no /dev/loop-control: this machine offers no loop devices";
    return {};
}

std::error_code MountImage(const std::filesystem::path& image, const std::filesystem::path& dir,
                           const std::string& options, std::string& step) {
    UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control.Valid()) {
        step = "opening /dev/loop-control";
        return LastError();
    }
    UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!backing.Valid()) {
        step = "opening " + image.string();
        return LastError();
    }
    for (int attempt = 0;; ++attempt) {
        // This only names a free device and does not reserve it, hence the retry below.
        const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            step = "asking for a free loop device";
            return LastError();
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        if (!loop.Valid()) {
            step = "opening " + device;
            return LastError();
        }
        loop_config config{};
        config.fd = static_cast<__u32>(backing.Get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR; // detached when unmounted
        if (::ioctl(loop.Get(), LOOP_CONFIGURE, &config) != 0) {
            // Attempts 0 to 99 go round again, so a device that is still busy on attempt 100, the
            // 101st try, becomes the error.
            if (errno == EBUSY && attempt < 100)
                continue; // another program took that device between the two calls
            step = "attaching " + device;
            return LastError();
        }
        if (::mount(device.c_str(), dir.c_str(), "ext4", 0,
                    options.empty() ? nullptr : options.c_str()) != 0) {
            // Taken before the detach, which may overwrite errno.
            const auto ec = LastError();
            (void)::ioctl(loop.Get(), LOOP_CLR_FD, 0); // the mount's error is the one to tell
            step = "mounting " + device + " as ext4";
            return ec;
        }
        return {};
    }
}

std::error_code Unmount(const std::filesystem::path& dir) {
    // Waits about 5 seconds at most: 50 tries, 100 ms apart. Errors other than EBUSY return at
    // once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::umount2(dir.c_str(), 0) == 0)
            return {};
        if (errno != EBUSY)
            return LastError();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)::umount2(dir.c_str(), MNT_DETACH); // out of the way at least; still a failure
    return std::make_error_code(std::errc::device_or_resource_busy);
}

bool CopyImage(const std::filesystem::path& from, const std::filesystem::path& to) {
    return RunProgram({"cp", "--sparse=always", from.string(), to.string()}) == 0;
}

std::error_code SyncMounted(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // syncfs writes out the whole filesystem that holds the directory, not just the directory.
    if (!fd.Valid() || ::syncfs(fd.Get()) != 0)
        return LastError();
    return {};
}

} // namespace warolin::test
