#include "ConsoleSettings.h"

#include "Errors.h"

namespace warolin {

ConsoleSettings::ConsoleSettings(FileSystem& fs) : fs_(fs) {
    std::string current;
    if (auto ec = fs_.CurrentDirectory(current))
        throw EInOutError(3); // the working directory is gone; nothing can be read
    settings_.sourceDir = settings_.targetDir = current;
}

// Setting a directory to the text it already holds changes nothing, the
// current directory included, as a directory list does.
void ConsoleSettings::SetSourceDirectory(const std::string& path) {
    if (path == settings_.sourceDir)
        return;
    settings_.sourceDir = EnterDirectory(fs_, path);
}

void ConsoleSettings::SetTargetDirectory(const std::string& path) {
    if (path == settings_.targetDir)
        return;
    settings_.targetDir = EnterDirectory(fs_, path);
}

} // namespace warolin
