// Reading a protocol back (--zuruecklegen): which files its runs moved, and
// which directories they made in the archive. The lines are JSON (read with
// nlohmann/json); each path comes back byte for byte, "\udcXX" undone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"
#include "PutBack.h"

namespace warolin {

/// What a protocol says was moved.
struct ProtocolRuns {
    /// The runs in the order of the file; a run of the windows program or
    /// of warolin-cli alike. A run's files are those it copied (or found in
    /// the archive) and then deleted, less those a later put-back in the
    /// same file ("zuruecklegen", "ok") put back already. A deletion of an
    /// -A run without the line of its copy is a file with `problem`
    /// NoCopyRecorded.
    std::vector<MovedRun> runs;
    /// German notes, one line each, about lines passed over: a line cut
    /// short by a run that was killed (the file's last line without a line
    /// end, or a line right before the start of a later run).
    std::vector<std::string> warnings;
};

/// Reads the protocol lines of `text`, as a file holds them. False with a
/// German reason in `error` where it is no protocol of Warolin: no line at
/// all, a first line that is no start of a run, a line that is no JSON
/// object (other than one cut short as `warnings` says), or a line of a copy,
/// deletion or directory without its fields.
bool ParseProtocol(std::string_view text, ProtocolRuns& out, std::string& error);

/// Reads the protocol file `path` (links followed) and parses it as
/// ParseProtocol does; the file is read piece by piece, a line at a time.
/// False with the German reason (the system's, or ParseProtocol's) where it
/// cannot be read or is no protocol.
bool ReadProtocol(FileSystem& fs, const std::string& path, ProtocolRuns& out, std::string& error);

/// A path as the protocol writes it (the text of a JSON string, without its
/// quotes) back to its bytes: "\udcXX" escapes give the byte XX again.
/// False where the text is no valid JSON string content or holds "\u0000",
/// which no path holds.
bool DecodeProtocolPath(std::string_view json, std::string& bytes);

} // namespace warolin
