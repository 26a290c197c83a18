/*
 * Empties and removes the run directories that a reading met in both trees. RecoverRunDirectories
 * hands the target's list to Recover as copies and then the source's as deletions. Recover opens
 * the directory around each one from the root's descriptor, passes over those not shown to be of
 * an ended run, deletes what copies left or puts originals back, and then tries to remove the
 * emptied directory. Only originals put back are counted in the result.
 */
#include "Recovery.h"

#include <vector>

#include "ControlListState.h"
#include "Copy.h"
#include "Errors.h"
#include "RunDirectory.h"

namespace warolin {

namespace {

std::size_t Recover(ActionContext& ctx, const Root& root, const Leftovers& leftovers,
                    RunPurpose purpose, PutBackTold told) {
    std::size_t putBack = 0;
    FileSystem& fs = ctx.fs;
    DirectoryCursor cursor(fs, root.Fd());
    for (const auto& [dir, name] : leftovers) {
        std::error_code ec;
        const int dirFd = cursor.Open(dir, ec);
        if (ec || !IsEndedRunDirectory(fs, dirFd, name, purpose))
            continue;
        UniqueFd runFd;
        std::vector<DirEntry> entries;
        if (fs.OpenSubdirectory(dirFd, name, runFd) || fs.ReadDirectory(runFd.Get(), entries))
            continue; // what cannot be looked at stays as it is
        // A name reserved in the directory around, still empty: the copy
        // meant for it never came.
        if (purpose == RunPurpose::Copy)
            for (const DirEntry& entry : entries)
                if (IsReservationRecord(entry.name))
                    RemoveReservation(fs, runFd.Get(), entry.name, dirFd);
        // Has to follow the loop over the reservations, because for copies it deletes the very
        // records that RemoveReservation was given there.
        for (const DirEntry& entry : entries) {
            if (purpose == RunPurpose::Copy) {
                (void)fs.DeleteFileAt(runFd.Get(), entry.name); // a partial copy, or a record
                continue;
            }
            std::string placed;
            ec = PutBack(fs, runFd.Get(), entry.name, dirFd, placed);
            // Built from `placed`, not from the old name: an original `a` that found its name
            // taken is reported as `a_`, where the user can find it.
            const std::string path = SubSlash(AddSlash(root.path) + dir) + "/" + placed;
            if (!ec)
                ++putBack;
            if (!ec && told == PutBackTold::AsNote) {
                ctx.Note(path, "Von einem abgebrochenen Lauf zurückgelegt und neu eingelesen");
                continue;
            }
            // Reached by a failed put-back whatever `told` says, and under AsFailure by a
            // successful one too, which then carries PutBackAfterStop as its code and raises both
            // `putBack` and ErrorCount.
            ++ctx.state.ErrorCount;
            ctx.Record(ActionRecord::Kind::Delete, path, {}, 0,
                       ec ? ec : std::error_code(EntryErrc::PutBackAfterStop));
        }
        (void)fs.RemoveDirectoryAt(dirFd, name); // not empty: it stays for a later run
    }
    return putBack;
}

} // namespace

std::size_t RecoverRunDirectories(ActionContext& context, Reading& reading, PutBackTold told) {
    std::size_t putBack = 0;
    if (reading.target.IsOpen())
        putBack +=
            Recover(context, reading.target, reading.targetLeftovers, RunPurpose::Copy, told);
    if (reading.source.IsOpen())
        putBack +=
            Recover(context, reading.source, reading.sourceLeftovers, RunPurpose::Delete, told);
    // Emptied before Rethrow, so that the lists are gone even when it throws, and a second call
    // with this reading finds nothing to do.
    reading.targetLeftovers.clear();
    reading.sourceLeftovers.clear();
    context.Rethrow();
    return putBack;
}

} // namespace warolin
