#include "ControlListState.h"

#include <chrono>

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

Counts ControlListState::CurrentCounts() const {
    return Counts{FVerz1.Count(), FDateien1.Count(), ZDateien1.Count(), DirsMade,
                  FilesCopied,    FilesDeleted,      ErrorCount};
}

void ControlListState::MakeStat() {
    display_.ShowCounts(CurrentCounts());
    display_.RepaintNow();
}

bool ControlListState::ProgressDue(bool force) {
    // Progress comes after every entry and every slice of a copy; a few
    // times a second is what a person can read, and what a terminal line or
    // a window title should be rewritten at.
    const auto now = std::chrono::steady_clock::now();
    if (!force && lastProgress_ && now - *lastProgress_ < std::chrono::milliseconds(100))
        return false;
    lastProgress_ = now;
    return true;
}

void ControlListState::ReportProgress(const Progress& progress, bool force) {
    if (ProgressDue(force))
        display_.ShowProgress(progress);
}

void ControlListState::ReportEntriesSeen(std::uint64_t seen, bool force) {
    if (ProgressDue(force))
        display_.ShowEntriesSeen(seen);
}

} // namespace warolin
