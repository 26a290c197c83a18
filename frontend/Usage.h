// What --help and --version print, for both programs.
#pragma once

#include <string>

#include "Platform.h"

namespace warolin {

/// The German help of warolin-cli.
std::string ConsoleHelpText();
/// The German help of the windows program warolin.
std::string WindowsHelpText();
/// The version record, the package version and where the help file is looked for.
std::string VersionText(FileSystem& fs = DefaultFileSystem());

} // namespace warolin
