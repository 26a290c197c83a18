// The one place where errno values become the error codes that choose a message.
#pragma once

#include <system_error>

namespace warolin {

/// What the failing operation was about: a missing directory and a missing
/// file have different codes.
enum class ErrorSubject { Directory, File };

/// Maps a platform error to the code that chooses the message of EInOutError.
int ErrorCodeOf(std::error_code ec, ErrorSubject subject = ErrorSubject::Directory);

} // namespace warolin
