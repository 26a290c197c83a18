// What a run that ended before its time left in its run directories.
#pragma once

#include "Action.h"
#include "Reading.h"

namespace warolin {

/// How an original put back is told.
enum class PutBackTold {
    /// A failed deletion, counted in ErrorCount: the user decides again.
    AsFailure,
    /// A note: the run reads the tree again and deals with it itself.
    AsNote,
};

/// Deals with the run directories of ended runs that `reading` met. In the
/// target tree: the named temporaries in them are removed, and so are they.
/// In the source tree: each original that waited there for its last check is
/// put back under its name in the directory around it ("_" appended while
/// that name is taken), and the log is told so, as `told` says. A run
/// directory that is not provably one of an ended run of this program is
/// left alone. Clears the reading's lists of them. Gives how many originals
/// were put back.
std::size_t RecoverRunDirectories(ActionContext& context, Reading& reading,
                                  PutBackTold told = PutBackTold::AsFailure);

} // namespace warolin
