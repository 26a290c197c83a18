// What a target file system can keep and do. USB disks and file-server
// shares differ from a local Linux file system in ways that change how a copy
// gets its name, how it is recognised later, and which of its metadata stays:
// the target is asked once, by trying, before the first copy into it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Platform.h"

namespace warolin {

/// The abilities of one target file system. The defaults are those of a
/// local Linux file system, which is what an unprobed target is taken for.
struct TargetAbilities {
    bool probed = false;
    bool anonymousFiles = true;  ///< a file without a name (O_TMPFILE)
    bool renameNoReplace = true; ///< a rename that never replaces (RENAME_NOREPLACE)
    bool hardLinks = true;       ///< a second name for a file (linkat)
    /// A copy is named by a second name rather than by a rename, where the
    /// target has both: set by the caller for network and FUSE storage. The
    /// kernel lets only one rename between two directories run at a time
    /// on a file system, and on such storage holds that lock across the
    /// server's round trips; a second name takes no such lock, so the
    /// copies of many threads are named at once.
    bool namesByLink = false;
    bool symlinks = true; ///< symbolic links can be made
    /// The times and owner of a link itself can be set. Through SFTP they
    /// go to the file the link points to.
    bool linkMetadata = true;
    /// A name keeps the inode number its file had while it was being
    /// written. Many FUSE file systems number inodes by name, so a rename or
    /// link gives the same file a new number.
    bool stableInodes = true;
    bool owners = true;             ///< a change of owner is kept (asked only of root)
    bool permissions = true;        ///< permission bits are kept
    bool extendedAttributes = true; ///< user.* attributes are kept
    bool caseSensitive = true;      ///< "a" and "A" are two names
    /// The finest step of last-write times the target keeps, in nanoseconds
    /// (1 on ext4, 100 on NTFS, 10,000,000 on exFAT, 1,000,000,000 through
    /// SFTP, 2,000,000,000 on FAT).
    std::int64_t timeResolutionNs = 1;
    /// The characters of  : ? * " < > | \  that a name on the target may
    /// not hold, in that order.
    std::string refusedCharacters;
    bool refusesTrailingDotOrBlank = false; ///< "name." and "name " are refused or altered
    bool refusesNonAscii = false;           ///< umlauts and other non-ASCII names are refused
    /// Not asked of the target: the extended attributes of the source are
    /// read. A run stops reading them once a share could not give them: an
    /// SMB share through FUSE then fails every request for seconds.
    bool sourceAttributes = true;
};

/// Asks the file system of the open directory `dirFd` what it can do, by
/// trying each ability on files of its own in a private run directory made
/// in `dirFd` and removed again. Leaves nothing behind. Fails only where that
/// run directory cannot be made (the target cannot be written at all);
/// `out` then holds the defaults, `probed` false among them. A step that
/// fails for another reason than the ability (EIO) leaves that ability at
/// its default.
std::error_code ProbeTarget(FileSystem& fs, int dirFd, TargetAbilities& out);

/// One German line for each ability the target lacks that changes what a
/// copy keeps or how it is made, e.g. "Ziel speichert keine Besitzer:
/// Besitzer werden nicht übernommen". Empty for a local Linux file system.
std::vector<std::string> DescribeLimits(const TargetAbilities& abilities);

/// Empty where the target takes `name`; else why it refuses it
/// (EntryErrc::NameRefusedCharacter, NameRefusedEnding or NameRefusedNonAscii).
std::error_code CheckName(const TargetAbilities& abilities, std::string_view name);

/// True when the stamps `a` and `b` taken of one target name show the same
/// copy on a target with `abilities`: the same device, size and last-write
/// time (within the target's time resolution), and the same inode and change
/// time where the target keeps inode numbers.
bool SameCopy(const FileStamp& a, const FileStamp& b, const TargetAbilities& abilities);

} // namespace warolin
