/*
 * Makes run directories, recognises those of ended runs and moves files out of them. The name
 * carries the boot, process and serial number, which ParseRunDirectoryName reads back for
 * IsEndedRunDirectory to judge together with owner and mode. ScratchDirectories keeps one run
 * directory for each parent, shared between threads under its mutex, until it is destroyed.
 */
#include "RunDirectory.h"

#include <algorithm>
#include <atomic>

namespace warolin {

namespace {

constexpr std::string_view kCopyPrefix = ".warolin-kopie-";
constexpr std::string_view kDeletePrefix = ".warolin-loeschung-";

// Empty text is refused, so a name with a part missing does not parse. Hex digits count in lower
// case only.
bool Digits(std::string_view text, bool hex) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
    });
}

} // namespace

std::string MakeRunDirectoryName(FileSystem& fs, RunPurpose purpose) {
    static std::atomic<std::uint64_t> serial{0};
    const std::string boot = fs.BootId();
    // An unknown boot is written as "0", because an empty part would not parse again.
    return std::string(purpose == RunPurpose::Copy ? kCopyPrefix : kDeletePrefix) +
           (boot.empty() ? std::string("0") : boot) + '-' + std::to_string(fs.ProcessId()) + '-' +
           std::to_string(serial++);
}

std::optional<RunDirectoryName> ParseRunDirectoryName(std::string_view name) {
    RunDirectoryName parsed;
    if (name.substr(0, kCopyPrefix.size()) == kCopyPrefix) {
        parsed.purpose = RunPurpose::Copy;
        name.remove_prefix(kCopyPrefix.size());
    } else if (name.substr(0, kDeletePrefix.size()) == kDeletePrefix) {
        parsed.purpose = RunPurpose::Delete;
        name.remove_prefix(kDeletePrefix.size());
    } else {
        return std::nullopt;
    }
    // After the prefix, `3fa-812-0` splits into boot `3fa`, process `812` and serial `0`. A third
    // hyphen would fall into the serial, where Digits refuses it.
    const auto first = name.find('-');
    const auto second = first == std::string_view::npos ? first : name.find('-', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::string_view boot = name.substr(0, first);
    const std::string_view pid = name.substr(first + 1, second - first - 1);
    const std::string_view serial = name.substr(second + 1);
    // At most 18 digits always fit into 64 bits, so the stoll below cannot throw for range.
    if (!Digits(boot, true) || !Digits(pid, false) || pid.size() > 18 || !Digits(serial, false))
        return std::nullopt;
    parsed.bootId = std::string(boot);
    parsed.pid = std::stoll(std::string(pid));
    return parsed;
}

bool IsEndedRunDirectory(FileSystem& fs, int dirFd, const std::string& name, RunPurpose purpose) {
    const auto parsed = ParseRunDirectoryName(name);
    if (!parsed || parsed->purpose != purpose)
        return false;
    FileInfo info;
    if (fs.StatAt(dirFd, name, info) || info.kind != EntryKind::Directory ||
        info.uid != fs.EffectiveUser())
        return false;
    if ((info.mode & 07777) != 0700) {
        // Made 0700, so changed since, unless the file system keeps no
        // permission bits (FAT, exFAT, SMB): there a chmod changes nothing.
        FileInfo again;
        if (fs.ChmodAt(dirFd, name, 0700) || fs.StatAt(dirFd, name, again))
            return false;
        // A chmod that took hold proves that modes are kept here, so a directory found with 0755
        // was changed by somebody: it gets 0755 back and is left alone.
        if ((again.mode & 07777) == 0700) {
            (void)fs.ChmodAt(dirFd, name, info.mode & 07777);
            return false;
        }
    }
    // The boot is compared first because process numbers are given out anew after a restart, and
    // an old one may now belong to an unrelated process. When the current boot is unknown, the
    // number alone decides.
    const std::string boot = fs.BootId();
    if (!boot.empty() && parsed->bootId != boot)
        return true; // made before the machine last started
    return parsed->pid != fs.ProcessId() && !fs.ProcessRunning(parsed->pid);
}

std::error_code MakeRunDirectory(FileSystem& fs, int dirFd, RunPurpose purpose, std::string& name,
                                 UniqueFd& out) {
    // Each turn draws a new serial, so a name already taken costs only another try. The error is
    // returned after 101 of them.
    for (int attempt = 0;; ++attempt) {
        name = MakeRunDirectoryName(fs, purpose);
        const auto ec = fs.MakeDirectoryAt(dirFd, name, 0700);
        if (!ec)
            break;
        if (ec != std::errc::file_exists || attempt == 100)
            return ec;
    }
    // A directory that cannot be opened is of no use to the caller, so it is removed again while
    // still empty.
    if (const auto ec = fs.OpenSubdirectory(dirFd, name, out)) {
        (void)fs.RemoveDirectoryAt(dirFd, name);
        return ec;
    }
    return {};
}

bool NoReplaceUnsupported(std::error_code ec) {
    return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
           ec == std::errc::operation_not_supported;
}

std::error_code PutBack(FileSystem& fs, int runFd, const std::string& name, int dirFd,
                        std::string& placed) {
    placed = name;
    // With `a` and `a_` taken, the file arrives as `a__`. Any result other than file_exists ends
    // the loop, be it success or a name grown too long.
    for (;;) {
        auto ec = fs.RenameNoReplace(runFd, name, dirFd, placed);
        if (NoReplaceUnsupported(ec)) {
            // Without a rename that never replaces: a second name, then the first goes.
            ec = fs.LinkAt(runFd, name, dirFd, placed);
            if (!ec)
                (void)fs.DeleteFileAt(runFd, name);
        }
        if (ec != std::errc::file_exists)
            return ec;
        placed += '_';
    }
}

ScratchDirectories::~ScratchDirectories() {
    for (auto& [key, made] : made_) {
        made.fd.Reset();
        (void)fs_.RemoveDirectoryAt(made.parent.Get(),
                                    made.name); // a leftover stays: the next run removes it
    }
}

std::error_code ScratchDirectories::For(int dirFd, int& out) {
    FileInfo info;
    if (const auto ec = fs_.StatFd(dirFd, info))
        return ec;
    // Held while the directory is made as well, so that two threads with the same parent cannot
    // each make one.
    const std::lock_guard lock(mutex_);
    // Keyed by identity and not by descriptor: two descriptors of one directory get the same run
    // directory.
    const auto key = std::make_pair(info.stamp.device, info.stamp.inode);
    if (const auto it = made_.find(key); it != made_.end()) {
        out = it->second.fd.Get();
        return {};
    }
    // The parent is opened again through "." because the destructor needs it after the caller may
    // have closed `dirFd`. Nothing is recorded until both steps succeed, so a later call after a
    // failure starts afresh.
    Made made;
    if (const auto ec = fs_.OpenSubdirectoryPath(dirFd, ".", made.parent))
        return ec;
    if (const auto ec = MakeRunDirectory(fs_, dirFd, RunPurpose::Copy, made.name, made.fd))
        return ec;
    out = made.fd.Get();
    made_.emplace(key, std::move(made));
    return {};
}

} // namespace warolin
