// Working below an open root: reaching a directory without following a link,
// and copying one entry without ever replacing anything.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "ErrorCodes.h"
#include "Platform.h"
#include "RunDirectory.h"
#include "TargetProbe.h"

namespace warolin {

/// A name that stays inside its directory: not empty, no separator, not "." or "..".
bool IsPlainName(std::string_view name);

/// Splits a relative entry "a/b/c" into its directory part "a/b" and name "c".
void SplitEntry(std::string_view entry, std::string_view& directory, std::string_view& name);

/// Opens the directory `relative` below `rootFd` without leaving it and
/// without following a link: in one call where the kernel has openat2, else
/// one component at a time, holding no more than two descriptors. For
/// listing its entries when `list`, else only to work inside it.
std::error_code OpenBelow(FileSystem& fs, int rootFd, const std::string& relative, bool list,
                          UniqueFd& out);

/// Opens directories below one root descriptor by their relative path, never
/// leaving the root and never through a link, and keeps the last one open:
/// the lists are sorted, so the next entry mostly lies in the same directory.
class DirectoryCursor {
  public:
    DirectoryCursor(FileSystem& fs, int rootFd) : fs_(fs), root_(rootFd) {}

    /// The descriptor of `relative` ("" for the root itself), valid until the
    /// next call, or -1 with the reason in `ec` (ELOOP or ENOTDIR where a
    /// link or a file stands in the way, ENOENT where it is gone).
    int Open(std::string_view relative, std::error_code& ec);

  private:
    FileSystem& fs_;
    int root_;
    std::string lastPath_;
    UniqueFd last_;
};

/// True when linkat failed only because the file system gives no file a
/// second name (FAT, exFAT, SMB through FUSE).
bool LinksUnsupported(std::error_code ec);

/// What a copy made.
struct CopyResult {
    std::string name; ///< the name it got in the target directory ("_"s included)
    FileStamp copy;   ///< device, inode, size and last-write time of the copy
    std::uint64_t size = 0;
    bool anonymous = false; ///< written as a file without a name, then linked
    bool named = false;     ///< written under a named temporary, then renamed
    bool symlink = false;   ///< a symbolic link, made directly under its name
    bool reserved = false;  ///< its name was reserved first, then the temporary renamed onto it
    /// Nothing was copied: the name (or one with "_" appended) holds a file
    /// with the original's size, last-write time and content already, as a
    /// run that was stopped before its deletion leaves it.
    bool existing = false;
    /// Why the source's extended attributes could not be read (EIO from a
    /// share, E2BIG): the copy stands without them. Empty where they were.
    std::error_code attributesUnread;
    /// Which side a failure was about: reading the source (its look, its
    /// opening, its bytes), else writing the target.
    AccessSide side = AccessSide::TargetWrite;
    /// The last-access time the copy was given (the source's as it was
    /// opened, before it was read), or that a copy found has.
    std::int64_t atimeSec = 0;
    std::int64_t atimeNsec = 0;
    /// With CopyWay::checksum: the content's XXH3-128 checksum as 32
    /// hexadecimal digits (ContentChecksum::Hex); empty for a link.
    std::string checksum;
};

/// How CopyEntry goes about a copy, beyond what it always does.
struct CopyWay {
    /// The content goes through memory, in a read/write loop (never
    /// copy_file_range, so no server-side copy and no clone), and its
    /// XXH3-128 checksum is taken from the bytes as they pass, holes as
    /// zeros: CopyResult::checksum. For a copy found in place it is taken
    /// while the two contents are compared.
    bool checksum = false;
    /// Only `targetName` itself: where it is taken, the copy fails with
    /// EEXIST (DirectoryBearsName for a directory) instead of getting "_"
    /// appended, and no copy already in place is looked for.
    bool exactName = false;
    /// Where not empty (with `checksum`): the checksum the content must
    /// have. A copy whose bytes give another fails with ChecksumMismatch
    /// before it gets a name, and leaves nothing.
    std::string expected;
    /// Where not null: the stamp of the regular file the reading saw under
    /// the name. The file opened must be that file (its device and inode, or
    /// all else where a share numbered it anew) or fails with SourceChanged.
    /// The name is looked at before it is opened either way.
    const FileStamp* seen = nullptr;
};

/// Whom a new file in a target directory belongs to: the process's user,
/// and its group or the directory's where that has the set-group-id bit.
struct NewFileOwner {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

/// Told the bytes of each slice as a long copy proceeds; false stops the copy.
using CopySlice = std::function<bool(std::uint64_t bytes)>;

/// Copies the entry `name` of `sourceDir` into `targetDir` as `targetName`
/// or, while that is taken by anything but a directory, with "_" appended.
/// Never replaces an entry and never leaves a partial file under a real name:
/// the content goes into a file without a name (or, where the file system
/// has none, a named temporary in a run directory of `scratch`, or of its
/// own when null) and gets its name only once it is complete:
/// every byte of the size the source had when it was opened, the source
/// unchanged meanwhile, every write and close successful. A link is copied as
/// a link; a FIFO, socket or device fails without being opened. Keeps times,
/// permission bits (without set-id bits), owner and group where the process
/// may set them (running as root a failure to do so fails the copy), and
/// extended attributes and ACLs where the target takes them.
/// `owner`, where known, saves setting an owner the copy has already.
/// `target`, where probed, says what the target can do: how the copy gets its
/// name (a rename that never replaces, a second name, or a name reserved by
/// an exclusive create and then replaced by the complete copy), how it is
/// recognised after that, which names it refuses, and which metadata it
/// cannot keep (then not a failure). `way` asks for a checksum or the exact
/// name (CopyWay).
std::error_code CopyEntry(FileSystem& fs, int sourceDir, const std::string& name, int targetDir,
                          const std::string& targetName, CopyResult& result,
                          const CopySlice& slice = {}, const NewFileOwner* owner = nullptr,
                          ScratchDirectories* scratch = nullptr,
                          const TargetAbilities* target = nullptr, const CopyWay& way = {});

/// A directory made for a source directory, and what it takes once its
/// entries are in place: copying into it changes its times, and entries made
/// in it would inherit its default ACL.
struct DirectoryCopy {
    FileInfo source;                  ///< the source directory as it was looked at: its times
    FileStamp made;                   ///< device and inode of the directory made
    std::uint32_t mode = 0;           ///< its permission bits in the end
    std::string inherited;            ///< the source's default ACL; empty where it has none
    std::error_code attributesUnread; ///< why the source's extended attributes could not be read
    /// Which side a failure was about: looking at the source, else making
    /// the directory on the target.
    AccessSide side = AccessSide::TargetWrite;
};

/// Makes the directory `name` in `targetDir` for the directory `name` in
/// `sourceDir` (never through a link). It is made 0700 and gets the owner
/// and group where the process may set them (as CopyEntry), then the
/// extended attributes and the access ACL, and only then the source's
/// permission bits: set-user-id dropped, set-group-id kept where the group
/// is, and the owner's rwx while it is filled. Where the source may not be
/// read it takes only what a look at it gives. A failure takes back the
/// directory made.
std::error_code CopyDirectory(FileSystem& fs, int sourceDir, int targetDir, const std::string& name,
                              DirectoryCopy& result, const TargetAbilities* target = nullptr);

/// Gives the directory made, open for reading as `dirFd`, its exact
/// permission bits, the default ACL and the times of its source. CopyChanged
/// where `dirFd` is not the directory made.
std::error_code FinishDirectory(FileSystem& fs, int dirFd, const DirectoryCopy& copy,
                                const TargetAbilities* target = nullptr);

/// The record a run keeps in its run directory `runFd` of a name it
/// reserved in the directory around it: `name` and the stamp of the empty
/// file made for it. Removed once the copy has taken the name.
std::error_code NoteReservation(FileSystem& fs, int runFd, const std::string& record,
                                const std::string& name, const FileStamp& reserved);
/// True for the name of such a record.
bool IsReservationRecord(std::string_view name);
/// Removes what the record `record` of an ended run's directory `runFd`
/// names in `dirFd`, where it is still the empty file that run reserved.
void RemoveReservation(FileSystem& fs, int runFd, const std::string& record, int dirFd);

} // namespace warolin
