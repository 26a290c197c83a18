#include "Recovery.h"

#include <vector>

#include "ControlListState.h"
#include "Copy.h"
#include "Errors.h"
#include "RunDirectory.h"

namespace warolin {

namespace {

void Recover(ActionContext& ctx, const Root& root, const Leftovers& leftovers, RunPurpose purpose) {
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
        for (const DirEntry& entry : entries) {
            if (purpose == RunPurpose::Copy) {
                (void)fs.DeleteFileAt(runFd.Get(), entry.name); // a partial copy, or a record
                continue;
            }
            std::string placed;
            ec = PutBack(fs, runFd.Get(), entry.name, dirFd, placed);
            ++ctx.state.ErrorCount;
            ctx.Record(ActionRecord::Kind::Delete,
                       SubSlash(AddSlash(root.path) + dir) + "/" + placed, {}, 0,
                       ec ? ec : std::error_code(EntryErrc::PutBackAfterStop));
        }
        (void)fs.RemoveDirectoryAt(dirFd, name); // not empty: it stays for a later run
    }
}

} // namespace

void RecoverRunDirectories(ActionContext& context, Reading& reading) {
    if (reading.target.IsOpen())
        Recover(context, reading.target, reading.targetLeftovers, RunPurpose::Copy);
    if (reading.source.IsOpen())
        Recover(context, reading.source, reading.sourceLeftovers, RunPurpose::Delete);
    reading.targetLeftovers.clear();
    reading.sourceLeftovers.clear();
    context.Rethrow();
}

} // namespace warolin
