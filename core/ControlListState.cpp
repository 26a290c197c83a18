#include "ControlListState.h"

namespace warolin {

std::string AddSlash(const std::string& path) {
    if (!path.empty() && path.back() == '/')
        return path;
    return path + '/';
}

std::string SubSlash(const std::string& path) {
    if (!path.empty() && path.back() == '/')
        return path.substr(0, path.size() - 1);
    return path;
}

std::string RelativeEntry(const std::string& root, const std::string& fullPath) {
    const std::size_t cut = AddSlash(root).size();
    return cut < fullPath.size() ? fullPath.substr(cut) : std::string();
}

void ControlListState::ShowStatus(const std::string& text) {
    statusText_ = text;
    display_.ShowStatusLine(text);
    MakeStat();
}

void ControlListState::MakeStat() {
    display_.ShowCounts({
        std::to_string(FVerz1.Count()),
        std::to_string(FDateien1.Count()),
        std::to_string(ZDateien1.Count()),
        std::to_string(DirsMade),
        std::to_string(FilesCopied),
        std::to_string(FilesDeleted),
        std::to_string(ErrorCount),
    });
    display_.RepaintNow();
}

} // namespace warolin
