#include "PutBack.h"

#include <string_view>

#include "Checksum.h"
#include "ControlListState.h"
#include "Deleter.h"
#include "Errors.h"
#include "RunDirectory.h"
#include "RunLock.h"

namespace warolin {

namespace {

/// Splits `full`, a path below `root`, into the directory part and the name
/// of its entry there; false where it does not lie below `root` or a part
/// of it could leave it ("..", ".", an empty part).
bool EntryBelow(const std::string& root, const std::string& full, std::string& dir,
                std::string& name) {
    const std::string prefix = AddSlash(root);
    if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string entry = full.substr(prefix.size());
    std::string_view dirPart, namePart;
    SplitEntry(entry, dirPart, namePart);
    dir.assign(dirPart);
    name.assign(namePart);
    if (!IsPlainName(name))
        return false;
    for (std::size_t start = 0; !dir.empty();) {
        const auto end = dir.find('/', start);
        if (!IsPlainName(std::string_view(dir).substr(start, end - start)))
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

/// Opens the directory `dir` below `root` ("" for the root itself) to work
/// inside it, never through a link.
std::error_code OpenIn(FileSystem& fs, const Root& root, const std::string& dir, UniqueFd& out) {
    if (dir.empty())
        return fs.OpenSubdirectoryPath(root.Fd(), ".", out);
    return OpenBelow(fs, root.Fd(), dir, false, out);
}

std::int64_t MtimeNs(const FileInfo& info) {
    return Nanoseconds(info.stamp.mtimeSec, info.stamp.mtimeNsec);
}

std::int64_t AtimeNs(const FileInfo& info) {
    return Nanoseconds(info.atimeSec, info.atimeNsec);
}

/// The copy in the archive as it must be: a regular file (or a link, where
/// no checksum was recorded) of the recorded size and last-write time.
bool AsRecorded(const FileInfo& seen, const MovedFile& file) {
    const bool regular = seen.kind == EntryKind::Regular;
    if (!regular && (seen.kind != EntryKind::Symlink || !file.checksum.empty()))
        return false;
    return seen.stamp.size >= 0 && static_cast<std::uint64_t>(seen.stamp.size) == file.size &&
           file.mtimeNs && MtimeNs(seen) == *file.mtimeNs;
}

/// Empty when `name` of `dir`, looked at as `seen`, holds the content whose
/// checksum is `checksum`. It is read without moving its access time where
/// the process may ask so.
std::error_code CheckContent(FileSystem& fs, int dir, const std::string& name, const FileInfo& seen,
                             const std::string& checksum) {
    UniqueFd fd;
    auto ec = fs.OpenForReadingUntouched(dir, name, fd);
    if (ec == std::errc::operation_not_permitted)
        ec = fs.OpenForReading(dir, name, fd);
    if (ec == std::errc::no_such_file_or_directory)
        return EntryErrc::ArchiveCopyMissing;
    if (ec)
        return ec;
    FileInfo opened;
    if ((ec = fs.StatFd(fd.Get(), opened)))
        return ec;
    if (!SameFile(opened.stamp, seen.stamp) || opened.stamp.size != seen.stamp.size ||
        MtimeNs(opened) != MtimeNs(seen))
        return EntryErrc::ArchiveCopyChanged; // replaced between the look and the open
    std::string hex;
    ec = ChecksumOfFile(fs, fd.Get(), static_cast<std::uint64_t>(seen.stamp.size), hex);
    if (ec == EntryErrc::ShortCopy)
        return EntryErrc::ArchiveCopyChanged;
    if (ec)
        return ec;
    return EqualChecksums(hex, checksum) ? std::error_code()
                                         : std::error_code(EntryErrc::ChecksumMismatch);
}

} // namespace

/// What became of one file.
struct PutBackJob::Outcome {
    std::error_code ec;
    bool aboutTarget = false; ///< the failure concerns the original's path
    std::string message;      ///< where it says more than EntryMessage(ec)
    bool placed = false;      ///< the file stands in the source again (also with `ec`)
    FileInfo info;            ///< its look there
};

void PutBackJob::Run(const MovedRun& run) {
    RunLock lock;
    RunLock::Waiting how;
    how.wait = lockWait;
    how.cancelled = cancelled_;
    how.waiting = waiting;
    lock.Take(fs_, {run.sourceRoot, run.targetRoot}, how);
    Root source, target;
    const auto sourceOpen = OpenRoot(fs_, run.sourceRoot, source);
    const auto targetOpen = OpenRoot(fs_, run.targetRoot, target);
    made_.clear();
    for (const MovedFile& file : run.files) {
        if (Cancelled()) {
            stopped_ = true;
            break;
        }
        Outcome out;
        One(file, source, target, sourceOpen, targetOpen, out);
        if (out.ec == EntryErrc::Cancelled) {
            // Abandoned on the user's word: nothing of it was left behind.
            stopped_ = true;
            break;
        }
        ActionRecord record;
        record.kind = ActionRecord::Kind::PutBack;
        record.source = file.archive;
        record.target = file.source;
        record.size = file.size;
        record.error = out.ec;
        record.aboutTarget = out.aboutTarget;
        if (out.ec)
            record.message = out.message.empty() ? EntryMessage(out.ec) : out.message;
        if (out.placed) {
            record.mtimeNs = MtimeNs(out.info);
            record.atimeNs = AtimeNs(out.info);
        }
        if (!out.ec || out.placed)
            record.checksum = file.checksum;
        if (out.placed || (!carryOut && !out.ec))
            ++putBack_;
        else
            ++skipped_;
        if (out.ec)
            ++failures_;
        log_.Record(record);
    }
    if (carryOut && source.IsOpen())
        FinishSourceDirectories(source);
    if (carryOut && target.IsOpen() && !stopped_)
        RemoveArchiveDirectories(run, target);
}

void PutBackJob::One(const MovedFile& file, const Root& source, const Root& target,
                     std::error_code sourceOpen, std::error_code targetOpen, Outcome& out) {
    const auto fail = [&](std::error_code ec, bool aboutTarget) {
        out.ec = ec;
        out.aboutTarget = aboutTarget;
    };
    if (file.problem)
        return fail(file.problem, file.archive.empty());
    std::string archiveDir, archiveName, sourceDir, name;
    if (!EntryBelow(target.path, file.archive, archiveDir, archiveName))
        return fail(EntryErrc::OutsideRun, false);
    if (!EntryBelow(source.path, file.source, sourceDir, name))
        return fail(EntryErrc::OutsideRun, true);
    if (!file.mtimeNs)
        return fail(EntryErrc::TimesNotRecorded, false);
    const auto rootFailed = [&](std::error_code ec, const std::string& root, bool aboutTarget) {
        fail(ec, aboutTarget);
        out.message =
            "Verzeichnis des Laufs nicht zugänglich: " + root + " (" + EntryMessage(ec) + ")";
    };
    if (targetOpen)
        return rootFailed(targetOpen, target.path, false);
    if (sourceOpen)
        return rootFailed(sourceOpen, source.path, true);

    // The copy in the archive: still as recorded.
    UniqueFd archive;
    std::error_code ec = OpenIn(fs_, target, archiveDir, archive);
    FileInfo seen;
    if (!ec)
        ec = fs_.StatAt(archive.Get(), archiveName, seen);
    if (ec)
        return fail(ec == std::errc::no_such_file_or_directory
                        ? std::error_code(EntryErrc::ArchiveCopyMissing)
                        : ec,
                    false);
    if (!AsRecorded(seen, file))
        return fail(EntryErrc::ArchiveCopyChanged, false);

    // Its place in the source: free, below directories that are there or
    // can be made.
    UniqueFd place;
    ec = OpenIn(fs_, source, sourceDir, place);
    const bool missing = ec == std::errc::no_such_file_or_directory;
    if (ec && !missing)
        return fail(ec, true);
    if (!missing) {
        FileInfo taken;
        ec = fs_.StatAt(place.Get(), name, taken);
        if (!ec)
            return fail(EntryErrc::SourceNameTaken, true);
        if (ec != std::errc::no_such_file_or_directory)
            return fail(ec, true);
    }

    if (!carryOut) {
        // A preview reads the content where a checksum says what it must be.
        if (!file.checksum.empty() &&
            (ec = CheckContent(fs_, archive.Get(), archiveName, seen, file.checksum)))
            return fail(ec, false);
        return;
    }
    if (missing && (ec = SourceDirectory(source, target, sourceDir, archiveDir, place)))
        return fail(ec, true);
    MoveOrCopy(file, archive.Get(), archiveName, seen, place.Get(), name, out);
    if (out.placed)
        Restamp(file, place.Get(), name, out);
}

std::error_code PutBackJob::SourceDirectory(const Root& source, const Root& target,
                                            const std::string& dir, const std::string& archiveDir,
                                            UniqueFd& out) {
    // From the top down: every part that is missing is made, from its
    // counterpart in the archive where the file lies at the same place there.
    UniqueFd parent;
    for (std::size_t start = 0;;) {
        const auto end = dir.find('/', start);
        const std::string part = dir.substr(start, end == std::string::npos ? end : end - start);
        const std::string entry = dir.substr(0, end);
        const int parentFd = parent.Valid() ? parent.Get() : source.Fd();
        UniqueFd here;
        auto ec = fs_.OpenSubdirectoryPath(parentFd, part, here);
        if (ec == std::errc::no_such_file_or_directory) {
            if (archiveDir == dir) {
                UniqueFd counterpart;
                DirectoryCopy made;
                ec = OpenIn(fs_, target, start == 0 ? std::string() : dir.substr(0, start - 1),
                            counterpart);
                if (!ec)
                    ec = CopyDirectory(fs_, counterpart.Get(), parentFd, part, made);
                if (!ec)
                    made_.push_back({entry, std::move(made)});
            } else {
                ec = fs_.MakeDirectoryAt(parentFd, part, 0777);
            }
            if (!ec)
                ec = fs_.OpenSubdirectoryPath(parentFd, part, here);
        }
        if (ec)
            return ec;
        if (end == std::string::npos) {
            out = std::move(here);
            return {};
        }
        parent = std::move(here);
        start = end + 1;
    }
}

void PutBackJob::MoveOrCopy(const MovedFile& file, int archiveDir, const std::string& archiveName,
                            const FileInfo& seen, int sourceDir, const std::string& name,
                            Outcome& out) {
    const auto fail = [&](std::error_code ec, bool aboutTarget) {
        out.ec = ec;
        out.aboutTarget = aboutTarget;
    };
    const auto archiveKept = [&](std::error_code ec) {
        out.ec = ec;
        out.message = "Zurückgelegt, aber die Archivkopie blieb: " + EntryMessage(ec);
    };
    FileInfo archiveInfo, sourceInfo;
    std::error_code ec;
    if ((ec = fs_.StatFd(archiveDir, archiveInfo)))
        return fail(ec, false);
    if ((ec = fs_.StatFd(sourceDir, sourceInfo)))
        return fail(ec, true);

    if (archiveInfo.stamp.device == sourceInfo.stamp.device) {
        // One file system: the copy itself goes back under the old name.
        // The content first, where a checksum says what it must be.
        if (!file.checksum.empty() &&
            (ec = CheckContent(fs_, archiveDir, archiveName, seen, file.checksum)))
            return fail(ec, false);
        bool linked = false;
        ec = fs_.RenameNoReplace(archiveDir, archiveName, sourceDir, name);
        if (NoReplaceUnsupported(ec)) {
            // Without a rename that never replaces: a second name, which
            // never replaces either; the archive name goes after the check.
            ec = fs_.LinkAt(archiveDir, archiveName, sourceDir, name);
            linked = !ec;
        }
        const bool copyInstead =
            ec == std::errc::cross_device_link || (!linked && ec && LinksUnsupported(ec));
        if (ec == std::errc::file_exists)
            return fail(EntryErrc::SourceNameTaken, true);
        if (ec && !copyInstead)
            return fail(ec, true);
        if (!copyInstead) {
            FileInfo now;
            ec = fs_.StatAt(sourceDir, name, now);
            if (ec || !SameFile(now.stamp, seen.stamp) || now.stamp.size != seen.stamp.size ||
                MtimeNs(now) != MtimeNs(seen)) {
                // Another file took the copy's place between the look and
                // the move: it goes back where it was.
                if (!ec && linked) {
                    (void)fs_.DeleteFileAt(sourceDir, name); // its archive name still holds it
                } else if (!ec) {
                    std::string placed;
                    (void)warolin::PutBack(fs_, sourceDir, name, archiveDir, placed);
                }
                return fail(EntryErrc::ArchiveCopyChanged, false);
            }
            out.placed = true;
            out.info = now;
            if (linked) {
                DeletionRoom room;
                bool swapped = false;
                ec = DeleteVerified(fs_, archiveDir, archiveName, seen, room, swapped);
                RemoveRoom(fs_, archiveDir, room);
                if (ec)
                    archiveKept(ec);
            }
            return;
        }
    }

    // Another file system (or one that moves nothing between these two
    // places): a copy under the exact name, the content checked on the way.
    const NewFileOwner owner{fs_.EffectiveUser(),
                             (sourceInfo.mode & 02000) ? sourceInfo.gid : fs_.EffectiveGroup()};
    CopyWay way;
    way.checksum = !file.checksum.empty();
    way.exactName = true;
    way.expected = file.checksum;
    CopyResult made;
    ec = CopyEntry(
        fs_, archiveDir, archiveName, sourceDir, name, made,
        [&](std::uint64_t) { return !Cancelled(); }, &owner, nullptr, nullptr, way);
    if (ec == std::errc::file_exists || ec == EntryErrc::DirectoryBearsName)
        return fail(EntryErrc::SourceNameTaken, true);
    if (ec == EntryErrc::SourceChanged || ec == EntryErrc::ShortCopy)
        return fail(EntryErrc::ArchiveCopyChanged, false);
    if (ec == EntryErrc::ChecksumMismatch || ec == std::errc::no_such_file_or_directory)
        return fail(ec == EntryErrc::ChecksumMismatch ? ec : EntryErrc::ArchiveCopyMissing, false);
    if (ec)
        return fail(ec, ec != EntryErrc::Cancelled);
    // The copy in the archive must still be the file looked at: the same
    // file, unchanged to its change time, which no program can set back.
    FileInfo again, now;
    ec = fs_.StatAt(archiveDir, archiveName, again);
    const bool madeStands = !fs_.StatAt(sourceDir, name, now) && SameFile(now.stamp, made.copy) &&
                            static_cast<std::uint64_t>(now.stamp.size) == file.size;
    if (ec || again.stamp != seen.stamp || !madeStands) {
        if (madeStands)
            (void)fs_.DeleteFileAt(sourceDir, name); // only the copy made here
        return fail(EntryErrc::ArchiveCopyChanged, false);
    }
    out.placed = true;
    out.info = now;
    DeletionRoom room;
    bool swapped = false;
    ec = DeleteVerified(fs_, archiveDir, archiveName, again, room, swapped);
    RemoveRoom(fs_, archiveDir, room);
    if (ec)
        archiveKept(ec);
}

void PutBackJob::Restamp(const MovedFile& file, int sourceDir, const std::string& name,
                         Outcome& out) {
    // The original's last-write time as it was deleted (a target with
    // coarser times kept the copy's rounded), and the access time the copy
    // was given, which is the original's before the run read it.
    FileInfo wanted = out.info;
    const std::int64_t mtime = file.originalMtimeNs.value_or(*file.mtimeNs);
    SplitNanoseconds(mtime, wanted.stamp.mtimeSec, wanted.stamp.mtimeNsec);
    if (file.atimeNs)
        SplitNanoseconds(*file.atimeNs, wanted.atimeSec, wanted.atimeNsec);
    if (MtimeNs(wanted) == MtimeNs(out.info) && AtimeNs(wanted) == AtimeNs(out.info))
        return;
    const auto ec = fs_.SetLinkTimesAt(sourceDir, name, wanted);
    FileInfo now;
    if (!fs_.StatAt(sourceDir, name, now) && SameFile(now.stamp, out.info.stamp))
        out.info = now;
    // An access time that could not be set is no failure; a last-write time is.
    if (ec && MtimeNs(out.info) != mtime && !out.ec) {
        out.ec = ec;
        out.aboutTarget = true;
        out.message = "Zurückgelegt, aber ohne seine Änderungszeit: " + EntryMessage(ec);
    }
}

void PutBackJob::FinishSourceDirectories(const Root& source) {
    // Deepest first: filling a directory changes its times.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        std::string_view dir, name;
        SplitEntry(it->entry, dir, name);
        UniqueFd parent;
        if (OpenIn(fs_, source, std::string(dir), parent))
            continue;
        // One that nothing came back into goes again, and only it.
        FileInfo now;
        if (!fs_.StatAt(parent.Get(), std::string(name), now) &&
            SameFile(now.stamp, it->copy.made) &&
            !fs_.RemoveDirectoryAt(parent.Get(), std::string(name)))
            continue;
        UniqueFd made;
        auto ec = OpenBelow(fs_, source.Fd(), it->entry, true, made);
        if (!ec)
            ec = FinishDirectory(fs_, made.Get(), it->copy);
        if (ec) {
            ActionRecord note;
            note.kind = ActionRecord::Kind::Note;
            note.source = AddSlash(source.path) + it->entry;
            note.message =
                "Rechte oder Zeiten des Verzeichnisses nicht gesetzt: " + EntryMessage(ec);
            log_.Record(note);
        }
    }
    made_.clear();
}

void PutBackJob::RemoveArchiveDirectories(const MovedRun& run, const Root& target) {
    // Children before their parents; only what is empty goes.
    for (auto it = run.madeDirectories.rbegin(); it != run.madeDirectories.rend(); ++it) {
        std::string dir, name;
        UniqueFd parent;
        FileInfo info;
        if (!EntryBelow(target.path, *it, dir, name) || OpenIn(fs_, target, dir, parent) ||
            fs_.StatAt(parent.Get(), name, info) || info.kind != EntryKind::Directory)
            continue;
        const auto ec = fs_.RemoveDirectoryAt(parent.Get(), name);
        if (!ec || ec == std::errc::directory_not_empty || ec == std::errc::file_exists ||
            ec == std::errc::no_such_file_or_directory)
            continue;
        ActionRecord note;
        note.kind = ActionRecord::Kind::Note;
        note.source = *it;
        note.message = "Verzeichnis des Laufs nicht entfernt: " + EntryMessage(ec);
        log_.Record(note);
    }
}

} // namespace warolin
