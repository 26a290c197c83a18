// Where the program finds its help file: "Warolin.hlp" beside the executable.
#pragma once

#include <string>

#include "Platform.h"

namespace warolin {

/// The name of the help file.
inline constexpr const char* HelpFileName = "Warolin.hlp";

/// The help file beside `executablePath`: the path up to and including its
/// last "/", followed by "Warolin.hlp". A path without "/" gives the bare
/// name; an empty path gives an empty text.
std::string HelpFileBeside(const std::string& executablePath);

/// The help file of the running program, beside the executable itself: a
/// program started through a link finds the file beside the link's target.
/// Whether the file exists is not tested. Empty when the system does not
/// tell the executable's path; help then shows nothing.
std::string ProgramHelpFile(FileSystem& fs = DefaultFileSystem());

} // namespace warolin
