// What a run that ended before its time left in its run directories.
#pragma once

#include "Action.h"
#include "Reading.h"

namespace warolin {

/// Deals with the run directories of ended runs that `reading` met. In the
/// target tree: the named temporaries in them are removed, and so are they.
/// In the source tree: each original that waited there for its last check is
/// put back under its name in the directory around it ("_" appended while
/// that name is taken), and the log is told so (a failed deletion, counted
/// in ErrorCount): the user decides again. A run directory that is not
/// provably one of an ended run of this program is left alone. Clears the
/// reading's lists of them.
void RecoverRunDirectories(ActionContext& context, Reading& reading);

} // namespace warolin
