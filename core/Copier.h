// Creating the missing directories under the target root and copying the
// listed files there, never replacing anything.
#pragma once

#include <string>
#include <vector>

#include "Action.h"
#include "CopiesMade.h"
#include "Reading.h"
#include "VisibleList.h"

namespace warolin {

class Copier {
  public:
    /// With `checksum` (--pruefsumme) every copy goes through memory and
    /// takes its content's checksum (CopyWay::checksum).
    Copier(ActionContext& context, Reading& reading, CopiesMade& copies, bool checksum = false)
        : ctx_(context), reading_(reading), copies_(copies), checksum_(checksum) {}

    /// Creates the listed directories under the target root, from the top,
    /// one level each, on the calling thread, each with the owner, extended
    /// attributes, ACLs and permission bits of its source (CopyDirectory);
    /// its times follow after the copy step. Throws EInOutError when one
    /// cannot be created or given what the process may give it (183 when
    /// the name exists already, 1921 where a link stands in the way); that
    /// directory is taken back, and that entry and the ones after it stay in
    /// the list. Throws ERootChanged, before creating anything, when a root
    /// no longer names the directory that was read.
    void MakeDirectories(VisibleList& list);

    /// Copies the listed files to the same place under the target root,
    /// appending "_" to the name until it is free; nothing is ever replaced
    /// (CopyEntry). The workers copy; the calling thread counts each entry
    /// as its copy ends, paints and hears a stop. A copy made leaves the
    /// list at once and is kept in CopiesMade for the deletion; a failure counts in
    /// ErrorCount and moves to the list's end (afterwards the list holds the
    /// failures in their order, and the entries a stop left at its top).
    /// `failed` receives the entries whose copy failed, also when a
    /// failure ends the action. Then, unless the user stopped it, the
    /// directories made since the reading get their final permission bits,
    /// default ACL and times, deepest first (FinishDirectory), also when
    /// there was nothing to copy; one that cannot is a failed entry of the
    /// log that counts in ErrorCount (its copies stand complete). Throws
    /// ERootChanged before copying anything when a root no longer names the
    /// directory that was read, and what the log threw once the copies under
    /// way have ended.
    void CopyFiles(VisibleList& list, std::vector<std::string>& failed);

  private:
    struct Job;
    /// Shows `status` and selects the first entry, the one at hand, as every
    /// change of the list does after; false, after showing "Fertig", when
    /// there is nothing to do.
    bool Begin(VisibleList& list, const char* status);
    void FinishDirectories();
    void CopyOne(Job& job, std::size_t i);
    /// Counts entry `i` as soon as its copy ended, also while one before it
    /// still runs, and takes a copy made off the list.
    void Ended(Job& job, std::size_t i, VisibleList& list);
    /// What stays of entry `i` once every entry before it ended: a failure
    /// goes to the end of the list, an abandoned copy stays at the top.
    void Take(Job& job, std::size_t i, VisibleList& list);

    ActionContext& ctx_;
    Reading& reading_;
    CopiesMade& copies_;
    bool checksum_;
};

} // namespace warolin
