#include "Copy.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "Errors.h"

namespace warolin {

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

void SplitEntry(std::string_view entry, std::string_view& directory, std::string_view& name) {
    const auto slash = entry.rfind('/');
    if (slash == std::string_view::npos) {
        directory = {};
        name = entry;
    } else {
        directory = entry.substr(0, slash);
        name = entry.substr(slash + 1);
    }
}

std::error_code OpenBelow(FileSystem& fs, int rootFd, const std::string& relative, bool list,
                          UniqueFd& out) {
    auto ec = fs.OpenBeneath(rootFd, relative, out, list);
    if (ec != std::errc::function_not_supported)
        return ec;
    UniqueFd current;
    int parent = rootFd;
    for (std::size_t start = 0;;) {
        const auto end = relative.find('/', start);
        const std::string part = relative.substr(start, end - start);
        if (!IsPlainName(part))
            return EntryErrc::UnsafeName; // "..", "." or an empty part could leave the root
        const bool last = end == std::string::npos;
        UniqueFd next;
        if ((ec = last && list ? fs.OpenSubdirectory(parent, part, next)
                               : fs.OpenSubdirectoryPath(parent, part, next)))
            return ec;
        if (last) {
            out = std::move(next);
            return {};
        }
        current = std::move(next);
        parent = current.Get();
        start = end + 1;
    }
}

int DirectoryCursor::Open(std::string_view relative, std::error_code& ec) {
    ec.clear();
    if (relative.empty())
        return root_;
    if (last_.Valid() && relative == lastPath_)
        return last_.Get();
    last_.Reset();
    lastPath_.clear();

    // Every component must be a plain name: the path is the text of a list
    // entry, and no entry may climb out of its root.
    for (std::size_t start = 0;;) {
        const auto end = relative.find('/', start);
        if (!IsPlainName(relative.substr(start, end - start))) {
            ec = EntryErrc::UnsafeName;
            return -1;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }

    const std::string path(relative);
    UniqueFd fd;
    if ((ec = OpenBelow(fs_, root_, path, false, fd)))
        return -1;
    last_ = std::move(fd);
    lastPath_ = path;
    return last_.Get();
}

namespace {

bool IsOneOf(std::error_code ec, std::initializer_list<std::errc> codes) {
    return std::any_of(codes.begin(), codes.end(), [&](std::errc c) { return ec == c; });
}

/// The file system refuses an extended attribute as such (not a fault of the copy).
bool AttributeRefused(std::error_code ec) {
    return IsOneOf(ec, {std::errc::operation_not_supported, std::errc::not_supported,
                        std::errc::operation_not_permitted, std::errc::permission_denied,
                        std::errc::invalid_argument, std::errc::no_message_available,
                        std::errc::result_out_of_range, std::errc::argument_out_of_domain});
}

/// Writes all of `length` bytes, going on after short writes.
std::error_code WriteAll(FileSystem& fs, int fd, const char* data, std::size_t length) {
    while (length > 0) {
        std::size_t written = 0;
        const auto ec = fs.WriteSome(fd, data, length, written);
        if (ec == std::errc::interrupted)
            continue;
        if (ec)
            return ec;
        if (written == 0)
            return std::make_error_code(std::errc::io_error); // no progress would loop for ever
        data += written;
        length -= written;
    }
    return {};
}

/// Copies exactly `size` bytes from the current positions: copy_file_range in
/// slices (it clones where the file system can), a read/write loop where it
/// cannot or where it stops short. A source that ends before `size` fails.
std::error_code CopyBytes(FileSystem& fs, int in, int out, std::uint64_t size,
                          const CopySlice& slice) {
    constexpr std::uint64_t kSlice = 8 << 20;
    constexpr std::size_t kBuffer = 256 * 1024;
    std::unique_ptr<char[]> buffer;
    bool readWrite = false;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min(size - done, kSlice));
        std::size_t moved = 0;
        if (!readWrite) {
            const auto ec = fs.CopyRange(in, out, want, moved);
            if (ec == std::errc::interrupted)
                continue;
            // EXDEV across file systems before 5.18 and between different
            // kinds after; the others where the file systems offer no such
            // copy. A 0 before the size need not be the end of the file (some
            // file systems answer so): the read/write loop decides.
            if (IsOneOf(ec, {std::errc::cross_device_link, std::errc::invalid_argument,
                             std::errc::function_not_supported, std::errc::operation_not_supported,
                             std::errc::not_supported, std::errc::bad_file_descriptor}) ||
                (!ec && moved == 0)) {
                readWrite = true;
                continue;
            }
            if (ec)
                return ec;
        } else {
            if (!buffer)
                buffer = std::make_unique<char[]>(kBuffer);
            const std::size_t chunk = std::min(want, kBuffer);
            const auto ec = fs.ReadSome(in, buffer.get(), chunk, moved);
            if (ec == std::errc::interrupted)
                continue;
            if (ec)
                return ec;
            if (moved == 0)
                return EntryErrc::ShortCopy;
            if (const auto wec = WriteAll(fs, out, buffer.get(), moved))
                return wec;
        }
        done += moved;
        if (slice && !slice(moved))
            return EntryErrc::Cancelled;
    }
    return {};
}

/// Owner, permissions, extended attributes and times of the open copy `out`,
/// from the open source `in` as `source` describes it.
std::error_code ApplyMetadata(FileSystem& fs, int in, int out, const FileInfo& source,
                              const NewFileOwner* owner) {
    const bool ownerRight = owner && owner->uid == source.uid && owner->gid == source.gid;
    const std::uint32_t euid = fs.EffectiveUser();
    if (euid == 0 && !ownerRight) {
        if (const auto ec = fs.SetOwner(out, source.uid, source.gid))
            return ec; // root can set any owner; where it cannot, the copy is not faithful
    } else if (euid != 0 && source.uid == euid && !(owner && owner->gid == source.gid)) {
        // A user may give the copy the source's group where they belong to it.
        (void)fs.SetOwner(out, static_cast<std::uint32_t>(-1), source.gid);
    }
    // Set-id bits are dropped: the copy is not meant to run as anybody. The
    // file was made with these bits; only what the umask took needs a call.
    const std::uint32_t mode = source.mode & 0777;
    if ((mode & ~fs.CreationMask()) != mode)
        if (const auto ec = fs.SetMode(out, mode))
            return ec;

    std::vector<std::string> names;
    if (const auto ec = fs.ListAttributes(in, names); ec && !AttributeRefused(ec))
        return ec;
    std::string value;
    for (const auto& attribute : names) {
        if (const auto ec = fs.GetAttribute(in, attribute, value)) {
            if (AttributeRefused(ec))
                continue;
            return ec;
        }
        if (const auto ec = fs.SetAttribute(out, attribute, value)) {
            if (IsOneOf(ec, {std::errc::operation_not_supported, std::errc::not_supported}))
                break; // the target keeps no extended attributes at all
            if (AttributeRefused(ec))
                continue; // this one is not for us to set (security.*, trusted.*)
            return ec;    // ENOSPC, EDQUOT, EIO: the copy is not complete
        }
    }
    return fs.SetTimes(out, source);
}

/// Gives the complete copy its name: `name`, or with "_" appended while the
/// name is taken by anything but a directory. `place` makes one attempt.
template <typename Place>
std::error_code FindFreeName(FileSystem& fs, int dir, std::string& name, Place place) {
    for (;;) {
        const auto ec = place(name);
        if (ec != std::errc::file_exists)
            return ec;
        FileInfo taken;
        if (!fs.StatAt(dir, name, taken) && taken.kind == EntryKind::Directory)
            return EntryErrc::DirectoryBearsName;
        name += '_';
    }
}

std::error_code CopySymlink(FileSystem& fs, int sourceDir, const std::string& name,
                            const FileInfo& before, int targetDir, std::string& targetName,
                            CopyResult& result) {
    std::string content;
    if (const auto ec = fs.ReadLinkAt(sourceDir, name, content))
        return ec;
    // symlinkat never replaces a name, so the link is made directly under
    // the free name; no temporary is needed.
    if (const auto ec = FindFreeName(fs, targetDir, targetName, [&](const std::string& candidate) {
            return fs.SymlinkAt(content, targetDir, candidate);
        }))
        return ec;
    FileInfo made;
    auto ec = fs.StatAt(targetDir, targetName, made);
    if (!ec && made.kind != EntryKind::Symlink)
        ec = EntryErrc::CopyChanged;
    if (!ec && fs.EffectiveUser() == 0)
        ec = fs.SetLinkOwnerAt(targetDir, targetName, before.uid, before.gid);
    if (!ec)
        ec = fs.SetLinkTimesAt(targetDir, targetName, before);
    if (!ec)
        ec = fs.StatAt(targetDir, targetName, made);
    if (ec) {
        // Remove what was made, and only that.
        FileInfo now;
        if (made.stamp.inode && !fs.StatAt(targetDir, targetName, now) &&
            SameFile(now.stamp, made.stamp))
            (void)fs.DeleteFileAt(targetDir, targetName);
        return ec;
    }
    result.name = targetName;
    result.copy = made.stamp;
    result.size = static_cast<std::uint64_t>(made.stamp.size);
    result.symlink = true;
    return {};
}

} // namespace

namespace {

/// Opens a file for the copy's content in `targetDir`: one without a name
/// where the file system offers it (`temporary` stays empty), else a named
/// temporary in a private run directory inside `targetDir` (`tempDir`), where
/// no user's file can be. Without a name nobody can open it, and a named
/// temporary is never taken for the file itself: it may have its final
/// permission bits at once.
std::error_code OpenCopy(FileSystem& fs, int targetDir, std::uint32_t mode, UniqueFd& out,
                         ScratchDirectories& scratch, int& tempDir, std::string& temporary) {
    auto ec = fs.OpenAnonymousAt(targetDir, mode, out);
    if (!ec)
        return {};
    if (!IsOneOf(ec, {std::errc::operation_not_supported, std::errc::not_supported,
                      std::errc::is_a_directory, std::errc::invalid_argument}))
        return ec;
    if ((ec = scratch.For(targetDir, tempDir)))
        return ec;
    static std::atomic<std::uint64_t> serial{0};
    for (int attempt = 0;; ++attempt) {
        temporary = std::to_string(serial++);
        ec = fs.CreateExclusiveAt(tempDir, temporary, mode, out);
        if (ec != std::errc::file_exists || attempt == 100)
            return ec;
    }
}

/// Gives the complete file without a name its free name, and takes the
/// copy's stamp after the link, which moved the change time: a copy replaced
/// later by one that looks alike (a new file may even get the same inode
/// number) is then told apart.
std::error_code NameAnonymous(FileSystem& fs, UniqueFd& out, int targetDir, std::string& freeName,
                              const FileInfo& source, FileInfo& written) {
    if (const auto ec = FindFreeName(fs, targetDir, freeName, [&](const std::string& candidate) {
            return fs.LinkAnonymous(out.Get(), targetDir, candidate);
        }))
        return ec; // until it is linked the copy has no name: closing it frees everything
    auto closed = fs.StatFd(out.Get(), written);
    if (!closed && written.stamp.size != source.stamp.size)
        closed = EntryErrc::ShortCopy;
    if (const auto closeEc = fs.Close(out); !closed)
        closed = closeEc;
    if (closed) {
        // The copy has a name already; take it back, and only it.
        FileInfo now;
        if (!fs.StatAt(targetDir, freeName, now) && SameFile(now.stamp, written.stamp))
            (void)fs.DeleteFileAt(targetDir, freeName);
    }
    return closed;
}

/// Gives the complete named temporary its free name: a rename that never
/// replaces, or where the file system cannot promise that, a second name.
/// The temporary never outlives the copy.
std::error_code NameTemporary(FileSystem& fs, UniqueFd& out, int tempDir, std::string& temporary,
                              int targetDir, std::string& freeName, const FileInfo& source,
                              FileInfo& written) {
    auto ec = fs.StatFd(out.Get(), written);
    if (!ec && written.stamp.size != source.stamp.size)
        ec = EntryErrc::ShortCopy;
    if (const auto closed = fs.Close(out); !ec)
        ec = closed;
    if (!ec) {
        bool noReplaceMissing = false;
        ec = FindFreeName(fs, targetDir, freeName, [&](const std::string& candidate) {
            if (!noReplaceMissing) {
                const auto rec = fs.RenameNoReplace(tempDir, temporary, targetDir, candidate);
                if (!IsOneOf(rec, {std::errc::invalid_argument, std::errc::function_not_supported,
                                   std::errc::operation_not_supported}))
                    return rec;
                noReplaceMissing = true;
            }
            // A second name never replaces one either.
            return fs.LinkAt(tempDir, temporary, targetDir, candidate);
        });
        if (!ec && !noReplaceMissing)
            temporary.clear(); // renamed: the temporary name is gone
    }
    if (!temporary.empty())
        (void)fs.DeleteFileAt(tempDir, temporary);
    if (ec)
        return ec;
    // The stamp after the rename, which moved the change time.
    FileInfo named;
    if (const auto sec = fs.StatAt(targetDir, freeName, named))
        return sec; // the copy stands, complete; only its stamp is unknown
    if (!SameFile(named.stamp, written.stamp))
        return EntryErrc::CopyChanged;
    written = named;
    return {};
}

/// True when the open source still has the size and times it had when it
/// was opened: nobody wrote to it while it was copied.
bool Unchanged(const FileStamp& now, const FileStamp& opened) {
    return now.size == opened.size && now.mtimeSec == opened.mtimeSec &&
           now.mtimeNsec == opened.mtimeNsec && now.ctimeSec == opened.ctimeSec &&
           now.ctimeNsec == opened.ctimeNsec;
}

} // namespace

std::error_code CopyEntry(FileSystem& fs, int sourceDir, const std::string& name, int targetDir,
                          const std::string& targetName, CopyResult& result, const CopySlice& slice,
                          const NewFileOwner* owner, ScratchDirectories* scratch) {
    result = CopyResult();
    std::string freeName = targetName;
    if (!IsPlainName(name) || !IsPlainName(targetName))
        return EntryErrc::UnsafeName;

    // What the entry is, before anything opens it: opening a device can rewind
    // a tape, a FIFO can wait for ever.
    FileInfo before;
    if (const auto ec = fs.StatAt(sourceDir, name, before))
        return ec;
    if (before.kind == EntryKind::Symlink)
        return CopySymlink(fs, sourceDir, name, before, targetDir, freeName, result);
    if (before.kind == EntryKind::Directory)
        return std::make_error_code(std::errc::is_a_directory);
    if (before.kind != EntryKind::Regular)
        return EntryErrc::NotRegularFile;

    UniqueFd in;
    if (const auto ec = fs.OpenForReading(sourceDir, name, in))
        return ec;
    FileInfo source;
    if (const auto ec = fs.StatFd(in.Get(), source))
        return ec;
    if (source.kind != EntryKind::Regular || !SameFile(source.stamp, before.stamp))
        return EntryErrc::SourceChanged; // replaced between the look and the open

    UniqueFd out;
    std::optional<ScratchDirectories> ownScratch; // removed again when the copy ends
    if (!scratch)
        scratch = &ownScratch.emplace(fs);
    int tempDir = -1;
    std::string temporary; // stays empty for a file without a name
    if (const auto ec =
            OpenCopy(fs, targetDir, source.mode & 0777, out, *scratch, tempDir, temporary))
        return ec;
    auto ec =
        CopyBytes(fs, in.Get(), out.Get(), static_cast<std::uint64_t>(source.stamp.size), slice);
    if (!ec)
        ec = ApplyMetadata(fs, in.Get(), out.Get(), source, owner);
    FileInfo after, written;
    if (!ec)
        ec = fs.StatFd(in.Get(), after);
    if (!ec && !Unchanged(after.stamp, source.stamp))
        ec = EntryErrc::SourceChanged;
    if (temporary.empty()) {
        if (!ec)
            ec = NameAnonymous(fs, out, targetDir, freeName, source, written);
        result.anonymous = !ec;
    } else {
        if (ec) {
            (void)fs.Close(out);                       // the failure that counts is the one above
            (void)fs.DeleteFileAt(tempDir, temporary); // a temporary never outlives the copy
        } else
            ec = NameTemporary(fs, out, tempDir, temporary, targetDir, freeName, source, written);
        result.named = !ec;
    }
    if (ec)
        return ec;
    result.name = freeName;
    result.copy = written.stamp;
    result.size = static_cast<std::uint64_t>(written.stamp.size);
    return {};
}

} // namespace warolin
