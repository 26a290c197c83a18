#include "Copy.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "Checksum.h"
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

/// Copies `length` bytes from the current positions: copy_file_range in
/// slices (it clones where the file system can), a read/write loop where it
/// cannot or where it stops short; `readWrite` then stays set for the rest of
/// the file. A source that ends early fails; a read that fails sets `side`.
/// With `sum` every byte goes through memory and into the checksum.
std::error_code CopyRun(FileSystem& fs, int in, int out, std::uint64_t length, bool& readWrite,
                        std::unique_ptr<char[]>& buffer, const CopySlice& slice, AccessSide& side,
                        ContentChecksum* sum) {
    constexpr std::uint64_t kSlice = 8 << 20;
    constexpr std::size_t kBuffer = 256 * 1024;
    if (sum)
        readWrite = true;
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min(length - done, kSlice));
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
            if (ec) {
                side = AccessSide::SourceRead;
                return ec;
            }
            if (moved == 0)
                return EntryErrc::ShortCopy;
            if (sum)
                sum->Add(buffer.get(), moved);
            if (const auto wec = WriteAll(fs, out, buffer.get(), moved))
                return wec;
        }
        done += moved;
        if (slice && !slice(moved))
            return EntryErrc::Cancelled;
    }
    return {};
}

/// Empty when both positions stand at `at`, where the bytes counted so far
/// put them. A transfer that claimed more than it moved leaves one behind;
/// seeking past a hole or setting the size would hide it.
std::error_code CheckPositions(FileSystem& fs, int in, int out, std::int64_t at) {
    for (const int fd : {in, out}) {
        std::int64_t position = 0;
        if (const auto ec = fs.Seek(fd, 0, FileSystem::Whence::Current, position))
            return ec;
        if (position != at)
            return EntryErrc::ShortCopy;
    }
    return {};
}

/// The next stretch of data of `in` at or after `from`: [data, hole), both
/// at most `size`; `data` is `size` where only a hole is left. Moves the
/// position of `in`. A file system that cannot tell has data everywhere.
std::error_code NextData(FileSystem& fs, int in, std::int64_t from, std::int64_t size,
                         std::int64_t& data, std::int64_t& hole) {
    hole = size;
    auto ec = fs.Seek(in, from, FileSystem::Whence::Data, data);
    if (ec == std::errc::no_such_device_or_address) {
        data = size;
        return {};
    }
    if (IsOneOf(ec, {std::errc::invalid_argument, std::errc::function_not_supported,
                     std::errc::operation_not_supported, std::errc::not_supported})) {
        data = from;
        return {};
    }
    if (ec)
        return ec;
    data = std::min(data, size);
    if (data < size) {
        if ((ec = fs.Seek(in, data, FileSystem::Whence::Hole, hole)))
            return ec;
        if (hole <= data || hole > size)
            hole = size; // a file that changes meanwhile fails later, when it is looked at again
    }
    return {};
}

/// Copies exactly the size `source` gives from the start of `in` to the
/// start of `out`. A file with fewer blocks than its size has holes: only
/// its data is copied, and the holes stay holes (skipped, and at the end
/// made by setting the size). Every stretch of data must end with both
/// positions where its bytes put them. A source that ends early fails.
/// A failure to read or seek the source sets `side`. With `sum` the bytes go
/// through memory and into the checksum, a hole as the zeros it reads as.
std::error_code CopyBytes(FileSystem& fs, int in, int out, const FileInfo& source,
                          const CopySlice& slice, AccessSide& side, ContentChecksum* sum) {
    const std::int64_t size = std::max<std::int64_t>(0, source.stamp.size);
    bool readWrite = false;
    std::unique_ptr<char[]> buffer;
    if (source.blocks * 512 >= size) {
        if (const auto ec = CopyRun(fs, in, out, static_cast<std::uint64_t>(size), readWrite,
                                    buffer, slice, side, sum))
            return ec;
        // copy_file_range moves both positions by exactly the count it
        // returns, so after a run of it alone they tell nothing the counts
        // did not. Bytes a file system claimed but never wrote show in the
        // copy's size, which naming it compares with the source's.
        if (!readWrite)
            return {};
        return CheckPositions(fs, in, out, size);
    }
    for (std::int64_t done = 0; done < size;) {
        if (done > 0)
            if (const auto ec = CheckPositions(fs, in, out, done))
                return ec;
        std::int64_t data = 0, hole = 0, at = 0;
        if (const auto ec = NextData(fs, in, done, size, data, hole)) {
            side = AccessSide::SourceRead;
            return ec;
        }
        if (data > done && slice && !slice(static_cast<std::uint64_t>(data - done)))
            return EntryErrc::Cancelled;
        if (sum && data > done)
            sum->AddZeros(static_cast<std::uint64_t>(data - done));
        if (data == size) // a hole up to the end
            return fs.SetSize(out, size);
        if (const auto ec = fs.Seek(in, data, FileSystem::Whence::Set, at)) {
            side = AccessSide::SourceRead;
            return ec;
        }
        if (data > done)
            if (const auto ec = fs.Seek(out, data, FileSystem::Whence::Set, at))
                return ec;
        if (const auto ec = CopyRun(fs, in, out, static_cast<std::uint64_t>(hole - data), readWrite,
                                    buffer, slice, side, sum))
            return ec;
        done = hole;
    }
    return CheckPositions(fs, in, out, size);
}

/// Gives `out` the owner and group of `source` where the process may set
/// them: root always (where it cannot, the copy is not faithful), a user the
/// group of their own file where they belong to it (EPERM where they do not,
/// which is no failure). `owner` is whom `out` belongs to already, where
/// known. `groupKept` tells whether `out` has the source's group now.
std::error_code ApplyOwner(FileSystem& fs, int out, const FileInfo& source,
                           const NewFileOwner* owner, bool& groupKept,
                           const TargetAbilities* target) {
    groupKept = owner && owner->gid == source.gid;
    const bool ownerRight = groupKept && owner->uid == source.uid;
    if (target && !target->owners)
        return {}; // the target keeps none: a change would be dropped, or refused
    const std::uint32_t euid = fs.EffectiveUser();
    if (euid == 0 && !ownerRight) {
        if (const auto ec = fs.SetOwner(out, source.uid, source.gid))
            return ec;
        groupKept = true;
    } else if (euid != 0 && source.uid == euid && !groupKept) {
        const auto ec = fs.SetOwner(out, static_cast<std::uint32_t>(-1), source.gid);
        if (ec && ec != std::errc::operation_not_permitted)
            return ec;
        groupKept = !ec;
    }
    return {};
}

/// The extended attribute that holds a directory's default ACL.
constexpr const char* kDefaultAcl = "system.posix_acl_default";

/// Sets one extended attribute of `out`, leaving out one the target refuses
/// as such (security.*, trusted.*). `none` becomes true where the target
/// keeps no extended attributes at all.
std::error_code SetAttributeIfKept(FileSystem& fs, int out, const std::string& name,
                                   const std::string& value, bool& none) {
    const auto ec = fs.SetAttribute(out, name, value);
    if (IsOneOf(ec, {std::errc::operation_not_supported, std::errc::not_supported})) {
        none = true;
        return {};
    }
    if (ec && AttributeRefused(ec))
        return {};
    return ec; // ENOSPC, EDQUOT, EIO: the copy is not complete
}

/// Copies the extended attributes of the open `in` (POSIX ACLs among them)
/// to the open `out`. Where `inherited` is given, the default ACL is handed
/// back in it instead of being set.
/// What cannot be read of the source (EIO from a share, E2BIG) is no
/// failure: the copy goes on without it, and `unread` says why.
std::error_code CopyAttributes(FileSystem& fs, int in, int out, std::error_code& unread,
                               std::string* inherited = nullptr) {
    std::vector<std::string> names;
    if (const auto ec = fs.ListAttributes(in, names); ec) {
        if (!AttributeRefused(ec))
            unread = ec;
        return {};
    }
    std::string value;
    bool none = false;
    for (const auto& attribute : names) {
        if (const auto ec = fs.GetAttribute(in, attribute, value)) {
            if (!AttributeRefused(ec) && !unread)
                unread = ec;
            continue;
        }
        if (inherited && attribute == kDefaultAcl) {
            *inherited = value;
            continue;
        }
        if (const auto ec = SetAttributeIfKept(fs, out, attribute, value, none))
            return ec;
        if (none)
            break;
    }
    return {};
}

/// Owner, permissions, extended attributes and times of the open copy `out`,
/// from the open source `in` as `source` describes it.
std::error_code ApplyMetadata(FileSystem& fs, int in, int out, const FileInfo& source,
                              const NewFileOwner* owner, const TargetAbilities* target,
                              std::error_code& unread) {
    bool groupKept = false;
    if (const auto ec = ApplyOwner(fs, out, source, owner, groupKept, target))
        return ec;
    // Set-id bits are dropped: the copy is not meant to run as anybody. The
    // file was made with these bits; only what the umask took needs a call.
    const std::uint32_t mode = source.mode & 0777;
    if ((!target || target->permissions) && (mode & ~fs.CreationMask()) != mode)
        if (const auto ec = fs.SetMode(out, mode))
            return ec;
    if (!target || (target->extendedAttributes && target->sourceAttributes))
        if (const auto ec = CopyAttributes(fs, in, out, unread))
            return ec;
    return fs.SetTimes(out, source);
}

/// Asked about a name found taken by the regular file `taken`: true where
/// that file is the copy already (a stopped run left it), which then counts.
using ExistingCheck = std::function<bool(const std::string& name, const FileInfo& taken)>;

/// Gives the complete copy its name: `name`, or with "_" appended while the
/// name is taken by anything but a directory. `place` makes one attempt.
/// With `exact` only `name` itself: EEXIST where it is taken. Where
/// `isCopy` says a taken name holds the copy already, `found` is set, `name`
/// is that name, and nothing is placed.
template <typename Place>
std::error_code FindFreeName(FileSystem& fs, int dir, std::string& name, bool exact, Place place,
                             const ExistingCheck* isCopy = nullptr, bool* found = nullptr) {
    for (;;) {
        const auto ec = place(name);
        // A name the file system cannot hold (an umlaut or ":" on FAT).
        if (ec == std::errc::illegal_byte_sequence || ec == std::errc::invalid_argument)
            return EntryErrc::NameRefused;
        if (ec != std::errc::file_exists)
            return ec;
        FileInfo taken;
        const bool looked = !fs.StatAt(dir, name, taken);
        if (looked && taken.kind == EntryKind::Directory)
            return EntryErrc::DirectoryBearsName;
        if (looked && taken.kind == EntryKind::Regular && isCopy && *isCopy &&
            (*isCopy)(name, taken)) {
            *found = true;
            return {};
        }
        if (exact)
            return ec;
        name += '_';
    }
}

std::error_code CopySymlink(FileSystem& fs, int sourceDir, const std::string& name,
                            const FileInfo& before, int targetDir, std::string& targetName,
                            CopyResult& result, const TargetAbilities* target, bool exact) {
    if (target && !target->symlinks)
        return EntryErrc::LinkNotStored;
    std::string content;
    if (const auto ec = fs.ReadLinkAt(sourceDir, name, content)) {
        result.side = AccessSide::SourceRead;
        return ec;
    }
    // symlinkat never replaces a name, so the link is made directly under
    // the free name; no temporary is needed.
    if (const auto ec =
            FindFreeName(fs, targetDir, targetName, exact, [&](const std::string& candidate) {
                return fs.SymlinkAt(content, targetDir, candidate);
            }))
        return ec;
    FileInfo made;
    auto ec = fs.StatAt(targetDir, targetName, made);
    if (!ec && made.kind != EntryKind::Symlink)
        ec = EntryErrc::CopyChanged;
    // Where the target would give them to the file the link points to, a
    // link keeps the owner and times it was made with.
    const bool linkMetadata = !target || target->linkMetadata;
    if (!ec && fs.EffectiveUser() == 0 && (!target || target->owners) && linkMetadata)
        ec = fs.SetLinkOwnerAt(targetDir, targetName, before.uid, before.gid);
    if (!ec && linkMetadata)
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
    result.atimeSec = made.atimeSec;
    result.atimeNsec = made.atimeNsec;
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
                         ScratchDirectories& scratch, int& tempDir, std::string& temporary,
                         const TargetAbilities* target) {
    std::error_code ec;
    if (!target || target->anonymousFiles) {
        ec = fs.OpenAnonymousAt(targetDir, mode, out);
        if (!ec)
            return {};
        if (!IsOneOf(ec, {std::errc::operation_not_supported, std::errc::not_supported,
                          std::errc::is_a_directory, std::errc::invalid_argument}))
            return ec;
    }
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

/// Removes the temporary name `name` from the run directory `tempDir`. A
/// share that fails a request now and then gets a second try; what still
/// stays is removed by the next run with the run directory.
void RemoveTemporary(FileSystem& fs, int tempDir, const std::string& name) {
    if (const auto ec = fs.DeleteFileAt(tempDir, name);
        ec && ec != std::errc::no_such_file_or_directory)
        (void)fs.DeleteFileAt(tempDir, name);
}

/// Gives the complete file without a name its free name, and takes the
/// copy's stamp after the link, which moved the change time: a copy replaced
/// later by one that looks alike (a new file may even get the same inode
/// number) is then told apart.
std::error_code NameAnonymous(FileSystem& fs, UniqueFd& out, int targetDir, std::string& freeName,
                              const FileInfo& source, FileInfo& written, bool exact,
                              const ExistingCheck& isCopy, bool& existing) {
    if (const auto ec = FindFreeName(
            fs, targetDir, freeName, exact,
            [&](const std::string& candidate) {
                return fs.LinkAnonymous(out.Get(), targetDir, candidate);
            },
            &isCopy, &existing))
        return ec; // until it is linked the copy has no name: closing it frees everything
    if (existing) {
        (void)fs.Close(out); // never linked: nothing of it is kept, whatever close says
        return {};
    }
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

constexpr std::string_view kReservationPrefix = "vorbehalt-";

/// The copy under the name `freeName` that an exclusive create reserved:
/// the empty reservation is noted in the run directory, looked at again, and
/// only then replaced by the complete temporary. Where the rename fails, the
/// reservation goes again (where it is still the empty file made).
std::error_code FillReservation(FileSystem& fs, UniqueFd& reservation, int tempDir,
                                const std::string& temporary, int targetDir,
                                const std::string& freeName, const TargetAbilities* target) {
    FileInfo reserved;
    auto ec = fs.StatFd(reservation.Get(), reserved);
    if (const auto closed = fs.Close(reservation); !ec)
        ec = closed;
    const std::string record = std::string(kReservationPrefix) + temporary;
    if (!ec)
        ec = NoteReservation(fs, tempDir, record, freeName, reserved.stamp);
    FileInfo now;
    const auto stillReserved = [&] {
        return !fs.StatAt(targetDir, freeName, now) && now.kind == EntryKind::Regular &&
               now.stamp.size == 0 &&
               (target && !target->stableInodes ? now.stamp.mtimeSec == reserved.stamp.mtimeSec
                                                : SameFile(now.stamp, reserved.stamp));
    };
    if (!ec && !stillReserved())
        ec = EntryErrc::CopyChanged; // somebody else's file took the name meanwhile: left alone
    else if (!ec)
        ec = fs.Rename(tempDir, temporary, targetDir, freeName);
    if (ec && reserved.stamp.inode && stillReserved())
        (void)fs.DeleteFileAt(targetDir, freeName);
    (void)fs.DeleteFileAt(tempDir, record);
    return ec;
}

/// Gives the complete named temporary its free name: a rename that never
/// replaces; where the file system cannot promise that, a second name; where
/// it has neither, a name reserved by an exclusive create, then replaced by
/// the temporary. The temporary never outlives the copy.
std::error_code NameTemporary(FileSystem& fs, UniqueFd& out, int tempDir, std::string& temporary,
                              int targetDir, std::string& freeName, const FileInfo& source,
                              FileInfo& written, const TargetAbilities* target, bool exact,
                              bool& reserved, const ExistingCheck& isCopy, bool& existing) {
    auto ec = fs.StatFd(out.Get(), written);
    if (!ec && written.stamp.size != source.stamp.size)
        ec = EntryErrc::ShortCopy;
    if (const auto closed = fs.Close(out); !ec)
        ec = closed;
    if (!ec) {
        bool noReplace = !target || target->renameNoReplace;
        bool link = !target || target->hardLinks;
        const bool linkFirst = link && target && target->namesByLink;
        bool renamed = false;
        UniqueFd reservation;
        // A second name never replaces one either; the temporary name goes
        // below. False where the file system has no second names after all.
        const auto secondName = [&](const std::string& candidate, std::error_code& lec) {
            lec = fs.LinkAt(tempDir, temporary, targetDir, candidate);
            link = link && !LinksUnsupported(lec);
            return link;
        };
        const auto place = [&](const std::string& candidate) {
            std::error_code lec;
            if (linkFirst && link && secondName(candidate, lec))
                return lec;
            if (noReplace) {
                const auto rec = fs.RenameNoReplace(tempDir, temporary, targetDir, candidate);
                if (!NoReplaceUnsupported(rec)) {
                    renamed = !rec;
                    return rec;
                }
                noReplace = false;
            }
            if (link && secondName(candidate, lec))
                return lec;
            return fs.CreateExclusiveAt(targetDir, candidate, 0600, reservation);
        };
        ec = FindFreeName(fs, targetDir, freeName, exact, place, &isCopy, &existing);
        if (!ec && reservation.Valid()) {
            ec = FillReservation(fs, reservation, tempDir, temporary, targetDir, freeName, target);
            renamed = reserved = !ec;
        }
        if (renamed)
            temporary.clear(); // the temporary name is gone
    }
    if (!temporary.empty())
        RemoveTemporary(fs, tempDir, temporary);
    if (ec || existing)
        return ec;
    // The stamp after the rename, which moved the change time. A file
    // system that numbers inodes by name gives the copy a new number: there
    // the size and the last-write time the copy was given tell it.
    FileInfo named;
    if (const auto sec = fs.StatAt(targetDir, freeName, named))
        return sec; // the copy stands, complete; only its stamp is unknown
    // Some file systems (FAT through FUSE) stamp a file with the time of
    // its rename: the copy gets its last-write time again, by its name.
    const auto off = [&] {
        return std::abs(Nanoseconds(named.stamp.mtimeSec, named.stamp.mtimeNsec) -
                        Nanoseconds(source.stamp.mtimeSec, source.stamp.mtimeNsec)) >=
               target->timeResolutionNs;
    };
    if (target && off()) {
        if (const auto tec = fs.SetLinkTimesAt(targetDir, freeName, source))
            return tec;
        if (const auto sec = fs.StatAt(targetDir, freeName, named))
            return sec;
    }
    if (target && !target->stableInodes ? !SameCopy(named.stamp, written.stamp, *target)
                                        : !SameFile(named.stamp, written.stamp))
        return EntryErrc::CopyChanged;
    written = named;
    return {};
}

/// True when the files open as `a` and `b` hold the same `size` bytes.
/// With `sum` the bytes of `a` go into the checksum as they are compared.
bool SameContent(FileSystem& fs, int a, int b, std::int64_t size, std::error_code& ec,
                 ContentChecksum* sum) {
    constexpr std::size_t kChunk = 256 * 1024;
    std::vector<char> left(kChunk), right(kChunk);
    for (std::int64_t at = 0; at < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(kChunk, size - at));
        std::size_t gotLeft = 0, gotRight = 0;
        if ((ec = fs.ReadAt(a, left.data(), want, static_cast<std::uint64_t>(at), gotLeft)) ||
            (ec = fs.ReadAt(b, right.data(), want, static_cast<std::uint64_t>(at), gotRight)))
            return false;
        if (gotLeft == 0 || gotLeft != gotRight ||
            std::memcmp(left.data(), right.data(), gotLeft) != 0)
            return false;
        if (sum)
            sum->Add(left.data(), gotLeft);
        at += static_cast<std::int64_t>(gotLeft);
    }
    return true;
}

/// True when `name` in `targetDir`, looked at as `taken`, is already a copy
/// of the open `in`: a regular file with the same size, the same last-write
/// time (within the target's step) and the same content, and not the
/// original itself. Reads the contents only for such a candidate; `found`
/// is then its look through the descriptor, and `sum`, where given, is
/// reset and holds the checksum of its content.
bool IsCopyThere(FileSystem& fs, int in, const FileInfo& source, int targetDir,
                 const std::string& name, const FileInfo& taken, FileInfo& found,
                 const TargetAbilities* target, ContentChecksum* sum) {
    const std::int64_t step = target ? std::max<std::int64_t>(1, target->timeResolutionNs) : 1;
    const auto nanos = [](const FileStamp& s) { return Nanoseconds(s.mtimeSec, s.mtimeNsec); };
    if (taken.kind != EntryKind::Regular || taken.stamp.size != source.stamp.size ||
        std::abs(nanos(taken.stamp) - nanos(source.stamp)) >= step)
        return false;
    UniqueFd other;
    std::error_code ec;
    if (sum)
        sum->Reset();
    // The original itself (the target is the source, or a second name of
    // it) is never its own copy: deleting it would lose it.
    return !fs.OpenForReading(targetDir, name, other) && !fs.StatFd(other.Get(), found) &&
           found.kind == EntryKind::Regular && SameFile(found.stamp, taken.stamp) &&
           !SameFile(found.stamp, source.stamp) &&
           SameContent(fs, in, other.Get(), source.stamp.size, ec, sum);
}

/// Looks along the names a copy of `source` would take (`name`, then with
/// "_" appended while taken) for a regular file that is already its copy
/// (IsCopyThere). True with `found` named and looked at where there is one;
/// `sum`, where given, then holds the checksum of its content.
bool FindExistingCopy(FileSystem& fs, int in, const FileInfo& source, int targetDir,
                      std::string& name, FileInfo& found, const TargetAbilities* target,
                      ContentChecksum* sum) {
    for (int tries = 0; tries < 64; ++tries, name += '_') {
        FileInfo taken;
        if (fs.StatAt(targetDir, name, taken, FileSystem::Attributes::FromLookup))
            return false; // free (or not to be looked at): the copy takes it
        if (taken.kind == EntryKind::Directory)
            return false;
        if (IsCopyThere(fs, in, source, targetDir, name, taken, found, target, sum))
            return true;
    }
    return false;
}

/// Above this size a copy left by a stopped run is looked for before the
/// bytes are copied: copying them again would cost more than the look.
constexpr std::int64_t kLookFirstBytes = 1 << 20;

/// True when the open source still has the size and times it had when it
/// was opened: nobody wrote to it while it was copied.
bool Unchanged(const FileStamp& now, const FileStamp& opened) {
    return now.size == opened.size && now.mtimeSec == opened.mtimeSec &&
           now.mtimeNsec == opened.mtimeNsec && now.ctimeSec == opened.ctimeSec &&
           now.ctimeNsec == opened.ctimeNsec;
}

} // namespace

bool LinksUnsupported(std::error_code ec) {
    return IsOneOf(ec, {std::errc::operation_not_permitted, std::errc::function_not_supported,
                        std::errc::operation_not_supported, std::errc::not_supported,
                        std::errc::too_many_links});
}

std::error_code CopyEntry(FileSystem& fs, int sourceDir, const std::string& name, int targetDir,
                          const std::string& targetName, CopyResult& result, const CopySlice& slice,
                          const NewFileOwner* owner, ScratchDirectories* scratch,
                          const TargetAbilities* target, const CopyWay& way) {
    result = CopyResult();
    std::string freeName = targetName;
    if (!IsPlainName(name) || !IsPlainName(targetName))
        return EntryErrc::UnsafeName;

    // A failure is about the target unless it comes from reading the source.
    const auto fromSource = [&](std::error_code ec) {
        result.side = AccessSide::SourceRead;
        return ec;
    };

    // What the entry is, before anything opens it: opening a device can rewind
    // a tape, a FIFO can wait for ever, or let a waiting writer go on.
    FileInfo before;
    if (const auto ec = fs.StatAt(sourceDir, name, before))
        return fromSource(ec);
    if (target)
        if (const auto ec = CheckName(*target, targetName))
            return ec;
    if (before.kind == EntryKind::Symlink)
        return CopySymlink(fs, sourceDir, name, before, targetDir, freeName, result, target,
                           way.exactName);
    if (before.kind == EntryKind::Directory)
        return fromSource(std::make_error_code(std::errc::is_a_directory));
    if (before.kind != EntryKind::Regular)
        return EntryErrc::NotRegularFile;

    UniqueFd in;
    if (const auto ec = fs.OpenForReading(sourceDir, name, in))
        return fromSource(ec);
    FileInfo source;
    if (const auto ec = fs.StatFd(in.Get(), source))
        return fromSource(ec);
    // Replaced between the look and the open, or since the reading: only the
    // file the reading saw is copied, also where a share numbered it anew.
    if (source.kind != EntryKind::Regular || !SameFile(source.stamp, before.stamp) ||
        (way.seen && !SameFile(source.stamp, *way.seen) && !Renumbered(source.stamp, *way.seen)))
        return EntryErrc::SourceChanged;

    std::optional<ContentChecksum> sum;
    if (way.checksum)
        sum.emplace();
    // A stopped run may have left the copy in place already: it counts, and
    // no second one is named. A large file is looked for before its bytes
    // are copied again; a small one only where its name turns out to be
    // taken, which spares every other file a look at a free name.
    FileInfo existing;
    const auto takeExisting = [&](const std::string& existingName) {
        result = CopyResult();
        result.existing = true;
        result.name = existingName;
        result.copy = existing.stamp;
        result.size = static_cast<std::uint64_t>(existing.stamp.size);
        result.atimeSec = existing.atimeSec;
        result.atimeNsec = existing.atimeNsec;
        if (sum)
            result.checksum = sum->Hex();
        return std::error_code();
    };
    const bool lookFirst = !way.exactName && source.stamp.size > kLookFirstBytes;
    if (lookFirst) {
        std::string existingName = targetName;
        if (FindExistingCopy(fs, in.Get(), source, targetDir, existingName, existing, target,
                             sum ? &*sum : nullptr))
            return takeExisting(existingName);
        if (sum)
            sum->Reset(); // a candidate's bytes are no part of this copy
    }
    // The copy's own bytes went into `sum` already, and a copy found holds the same.
    ExistingCheck isCopy;
    if (!way.exactName && !lookFirst)
        isCopy = [&](const std::string& candidate, const FileInfo& taken) {
            return IsCopyThere(fs, in.Get(), source, targetDir, candidate, taken, existing, target,
                               nullptr);
        };
    bool found = false;

    UniqueFd out;
    std::optional<ScratchDirectories> ownScratch; // removed again when the copy ends
    if (!scratch)
        scratch = &ownScratch.emplace(fs);
    int tempDir = -1;
    std::string temporary; // stays empty for a file without a name
    if (const auto ec =
            OpenCopy(fs, targetDir, source.mode & 0777, out, *scratch, tempDir, temporary, target))
        return ec;
    auto ec = CopyBytes(fs, in.Get(), out.Get(), source, slice, result.side, sum ? &*sum : nullptr);
    if (!ec && sum) {
        result.checksum = sum->Hex();
        if (!way.expected.empty() && !EqualChecksums(result.checksum, way.expected))
            ec = EntryErrc::ChecksumMismatch; // nothing is named: the copy goes with its descriptor
    }
    if (!ec)
        ec = ApplyMetadata(fs, in.Get(), out.Get(), source, owner, target, result.attributesUnread);
    FileInfo after, written;
    if (!ec && (ec = fs.StatFd(in.Get(), after)))
        result.side = AccessSide::SourceRead;
    if (!ec && !Unchanged(after.stamp, source.stamp))
        ec = EntryErrc::SourceChanged;
    if (temporary.empty()) {
        if (!ec)
            ec = NameAnonymous(fs, out, targetDir, freeName, source, written, way.exactName, isCopy,
                               found);
        result.anonymous = !ec && !found;
    } else {
        if (ec) {
            (void)fs.Close(out);                     // the failure that counts is the one above
            RemoveTemporary(fs, tempDir, temporary); // a temporary never outlives the copy
        } else
            ec = NameTemporary(fs, out, tempDir, temporary, targetDir, freeName, source, written,
                               target, way.exactName, result.reserved, isCopy, found);
        result.named = !ec && !found;
    }
    if (ec)
        return ec;
    if (found)
        return takeExisting(freeName);
    result.name = freeName;
    result.copy = written.stamp;
    result.size = static_cast<std::uint64_t>(written.stamp.size);
    result.atimeSec = source.atimeSec;
    result.atimeNsec = source.atimeNsec;
    return {};
}

std::error_code CopyDirectory(FileSystem& fs, int sourceDir, int targetDir, const std::string& name,
                              DirectoryCopy& result, const TargetAbilities* target) {
    result = DirectoryCopy();
    if (!IsPlainName(name))
        return EntryErrc::UnsafeName;
    if (target)
        if (const auto refused = CheckName(*target, name))
            return refused;

    // The source, never through a link. One the process may not read (a
    // user below another's directory) can still be looked at from its parent.
    UniqueFd in;
    FileInfo& source = result.source;
    auto ec = fs.OpenSubdirectory(sourceDir, name, in);
    if (ec == std::errc::permission_denied) {
        if ((ec = fs.StatAt(sourceDir, name, source))) {
            result.side = AccessSide::SourceRead;
            return ec;
        }
        if (source.kind != EntryKind::Directory)
            return EntryErrc::SourceChanged;
    } else if (ec || (ec = fs.StatFd(in.Get(), source))) {
        result.side = AccessSide::SourceRead;
        return ec;
    }

    // Closed to everyone but its maker until it has its owner and ACLs.
    if ((ec = fs.MakeDirectoryAt(targetDir, name, 0700))) {
        if (ec == std::errc::illegal_byte_sequence || ec == std::errc::invalid_argument)
            return EntryErrc::NameRefused;
        return ec;
    }
    UniqueFd out;
    FileInfo made;
    ec = fs.OpenSubdirectory(targetDir, name, out);
    if (!ec)
        ec = fs.StatFd(out.Get(), made);
    if (!ec) {
        result.made = made.stamp;
        const NewFileOwner owner{made.uid, made.gid};
        bool groupKept = false;
        ec = ApplyOwner(fs, out.Get(), source, &owner, groupKept, target);
        if (!ec && in.Valid() &&
            (!target || (target->extendedAttributes && target->sourceAttributes)))
            ec =
                CopyAttributes(fs, in.Get(), out.Get(), result.attributesUnread, &result.inherited);
        // Set-user-id means nothing on a directory; set-group-id hands the
        // group on to new entries and stays where the group did. Until the
        // end its owner may enter and write, to fill a read-only directory.
        result.mode = (source.mode & 01777) | (groupKept ? source.mode & 02000 : 0);
        if (!ec && (!target || target->permissions))
            ec = fs.SetMode(out.Get(), result.mode | 0700);
    }
    if (ec) {
        // Take back what was made, and only that: it is empty still.
        FileInfo now;
        if (made.stamp.inode && !fs.StatAt(targetDir, name, now) && SameFile(now.stamp, made.stamp))
            (void)fs.RemoveDirectoryAt(targetDir, name); // where it stays, the failure says why
        return ec;
    }
    return {};
}

std::error_code FinishDirectory(FileSystem& fs, int dirFd, const DirectoryCopy& copy,
                                const TargetAbilities* target) {
    FileInfo now;
    if (const auto ec = fs.StatFd(dirFd, now))
        return ec;
    if (!SameFile(now.stamp, copy.made) && (!target || target->stableInodes))
        return EntryErrc::CopyChanged;
    if ((!target || target->permissions) && (now.mode & 07777) != copy.mode)
        if (const auto ec = fs.SetMode(dirFd, copy.mode))
            return ec;
    bool none = false;
    if (!copy.inherited.empty())
        if (const auto ec = SetAttributeIfKept(fs, dirFd, kDefaultAcl, copy.inherited, none))
            return ec;
    return fs.SetTimes(dirFd, copy.source);
}

std::error_code NoteReservation(FileSystem& fs, int runFd, const std::string& record,
                                const std::string& name, const FileStamp& reserved) {
    UniqueFd fd;
    if (const auto ec = fs.CreateExclusiveAt(runFd, record, 0600, fd))
        return ec;
    const std::string text = std::to_string(reserved.size) + ' ' +
                             std::to_string(reserved.mtimeSec) + ' ' +
                             std::to_string(reserved.mtimeNsec) + '\n' + name;
    auto ec = WriteAll(fs, fd.Get(), text.data(), text.size());
    if (const auto closed = fs.Close(fd); !ec)
        ec = closed;
    if (ec)
        (void)fs.DeleteFileAt(runFd, record);
    return ec;
}

bool IsReservationRecord(std::string_view name) {
    return name.substr(0, kReservationPrefix.size()) == kReservationPrefix;
}

void RemoveReservation(FileSystem& fs, int runFd, const std::string& record, int dirFd) {
    UniqueFd fd;
    if (fs.OpenForReading(runFd, record, fd))
        return;
    std::string text(4096 + 64, '\0');
    std::size_t got = 0;
    if (fs.ReadAt(fd.Get(), text.data(), text.size(), 0, got))
        return;
    text.resize(got);
    const auto end = text.find('\n');
    if (end == std::string::npos)
        return;
    long long size = -1, sec = 0, nsec = 0;
    if (std::sscanf(text.c_str(), "%lld %lld %lld", &size, &sec, &nsec) != 3)
        return;
    const std::string name = text.substr(end + 1);
    // Only the empty file that run made: a complete copy, or anything a
    // user put there since, stays.
    FileInfo now;
    if (!IsPlainName(name) || fs.StatAt(dirFd, name, now) || now.kind != EntryKind::Regular ||
        now.stamp.size != 0 || size != 0 || now.stamp.mtimeSec != sec ||
        now.stamp.mtimeNsec != nsec)
        return;
    (void)fs.DeleteFileAt(dirFd, name);
}

} // namespace warolin
