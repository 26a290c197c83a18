// The one place where errno values become the error codes that choose a message.
#pragma once

#include <string>
#include <system_error>

namespace warolin {

/// What the failing operation was about: a missing directory and a missing
/// file have different codes.
enum class ErrorSubject { Directory, File };

/// Maps a platform error to the code that chooses the message of EInOutError.
int ErrorCodeOf(std::error_code ec, ErrorSubject subject = ErrorSubject::Directory);

/// Which side of an entry a failure was about, where the system's error
/// alone does not tell: EACCES and EPERM say only that access was denied.
enum class AccessSide {
    Unknown,      ///< no side of an entry: the protocol file, stdout, a parameter
    SourceRead,   ///< reading the source tree: a file, a directory, a listing
    TargetRead,   ///< reading the target tree
    TargetWrite,  ///< writing the target: a directory or a copy made there
    SourceDelete, ///< deleting the original
};

/// The German reason of a platform error, said in brackets after the
/// message of its code where that message alone ("I/O-Fehler 1921") does not
/// tell: "zu viele Verweisebenen" for ELOOP. Every error ErrorCodeOf maps
/// has one; any other gives "Systemfehler <errno>", an error of another
/// category "unbekannte Ursache". For access denied (EACCES, EPERM, EISDIR)
/// it names the side: "Quelle nicht lesbar", "Ziel nicht beschreibbar",
/// "Quelle nicht löschbar".
std::string ErrorReason(std::error_code ec, AccessSide side = AccessSide::Unknown);

} // namespace warolin
