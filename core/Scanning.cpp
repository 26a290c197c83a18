#include <climits>

#include "ControlLists.h"
#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

namespace {

// Attribute bits that exclude an entry unless the attribute word holds them.
constexpr std::uint16_t kFilteredAttributes = AttrHidden | AttrSystem | AttrVolume | AttrDirectory;

[[noreturn]] void ThrowEnter(std::error_code ec) {
    throw EInOutError(ErrorCodeOf(ec, ErrorSubject::Directory));
}

} // namespace

EntryKind ControlLists::KindOf(int dirFd, const DirEntry& entry) {
    if (entry.kind != EntryKind::Unknown)
        return entry.kind;
    FileInfo info;
    if (fs_.StatAt(dirFd, entry.name, info))
        return EntryKind::Unknown; // vanished since it was listed
    return info.kind;
}

void ControlLists::ReadVerz(const std::string& dir, std::vector<std::string>& list) {
    ScanTree(dir, list, nullptr);
}

void ControlLists::ReadDateien(const std::string& dir, std::vector<Candidate>& list) {
    if (!mask_)
        mask_.emplace(state_.Mask);
    UniqueFd fd;
    if (fs_.OpenDirectory(dir, fd))
        return; // a directory that cannot be searched contributes nothing
    std::vector<DirEntry> entries;
    fs_.ReadDirectory(fd.Get(), entries); // an error ends the listing; keep what was read
    CollectFiles(fd.Get(), AddSlash(dir), entries, list);
}

void ControlLists::ScanTree(const std::string& root, std::vector<std::string>& dirs,
                            std::vector<Candidate>* files) {
    if (!mask_)
        mask_.emplace(state_.Mask);
    UniqueFd fd;
    if (auto ec = fs_.OpenDirectory(root, fd))
        ThrowEnter(ec);
    std::string path = AddSlash(root);
    WalkDirectory(fd.Get(), path, dirs, files);
    if (auto ec = fs_.ChangeDirectory(fd.Get()))
        ThrowEnter(ec);
}

void ControlLists::WalkDirectory(int dirFd, std::string& path, std::vector<std::string>& dirs,
                                 std::vector<Candidate>* files) {
    std::vector<DirEntry> entries;
    fs_.ReadDirectory(dirFd, entries); // an error ends the listing; keep what was read
    if (files)
        CollectFiles(dirFd, path, entries, *files);

    const std::size_t base = path.size();
    for (const auto& entry : entries) {
        if (entry.name.front() == '.' || KindOf(dirFd, entry) != EntryKind::Directory)
            continue;
        path.resize(base);
        path += entry.name;
        // The current directory follows the scan only when it fails, so that
        // it stays at the last directory entered, as the user would expect.
        if (path.size() >= PATH_MAX) {
            (void)fs_.ChangeDirectory(dirFd); // best effort; the failure below is what counts
            throw EInOutError(ErrorCodeOf(std::make_error_code(std::errc::filename_too_long)));
        }
        dirs.push_back(path);
        UniqueFd child;
        if (auto ec = fs_.OpenSubdirectory(dirFd, entry.name, child)) {
            (void)fs_.ChangeDirectory(dirFd); // best effort, as above
            ThrowEnter(ec);
        }
        path += '/';
        WalkDirectory(child.Get(), path, dirs, files);
    }
    path.resize(base);
}

void ControlLists::CollectFiles(int dirFd, const std::string& dirPath,
                                std::vector<DirEntry>& entries, std::vector<Candidate>& files) {
    for (auto& entry : entries) {
        const std::uint16_t attr = AttributesOf(entry.name, KindOf(dirFd, entry));
        if (attr & AttrDirectory)
            continue;
        if (attr & ~SearchAttr & kFilteredAttributes)
            continue;
        if (!mask_->Matches(entry.name))
            continue;
        FileInfo info;
        if (fs_.StatAt(dirFd, entry.name, info) || info.kind == EntryKind::Directory)
            continue; // vanished or replaced by a directory since it was listed
        files.push_back(Candidate{dirPath + entry.name, info.stamp});
    }
}

} // namespace warolin
