#include "ParameterSettings.h"

#include "Errors.h"

namespace warolin {

ParameterSettings::ParameterSettings(FileSystem& fs) : fs_(fs) {
    std::string current;
    if (auto ec = fs_.CurrentDirectory(current))
        throw EInOutError(3); // the working directory is gone; nothing can be read
    settings_.SourceDir = settings_.TargetDir = current;
}

// Setting a directory to the text it already holds changes nothing, the
// current directory included, as a directory list does.
void ParameterSettings::SetSourceDirectory(const std::string& path) {
    if (path == settings_.SourceDir)
        return;
    settings_.SourceDir = EnterDirectory(fs_, path);
}

void ParameterSettings::SetTargetDirectory(const std::string& path) {
    if (path == settings_.TargetDir)
        return;
    settings_.TargetDir = EnterDirectory(fs_, path);
}

} // namespace warolin
