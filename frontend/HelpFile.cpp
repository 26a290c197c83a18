#include "HelpFile.h"

namespace warolin {

std::string HelpFileBeside(const std::string& executablePath) {
    if (executablePath.empty())
        return {};
    const auto slash = executablePath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : executablePath.substr(0, slash + 1);
    return directory + HelpFileName;
}

std::string ProgramHelpFile(FileSystem& fs) {
    std::string executable;
    // Without the executable's path there is no place to look; the caller
    // gets an empty path, which help treats as "no help file".
    if (fs.ExecutablePath(executable))
        return {};
    return HelpFileBeside(executable);
}

} // namespace warolin
