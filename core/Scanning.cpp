#include <climits>

#include "ControlLists.h"
#include "Copy.h"
#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

namespace {

// Attribute bits that exclude an entry unless the attribute word holds them.
constexpr std::uint16_t kFilteredAttributes = AttrHidden | AttrSystem | AttrVolume | AttrDirectory;

[[noreturn]] void ThrowEnter(std::error_code ec, const std::string& path) {
    EInOutError failure(ErrorCodeOf(ec, ErrorSubject::Directory));
    failure.SetPath(SubSlash(path));
    throw failure;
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

ControlLists::OpenRoot ControlLists::OpenRootOf(const std::string& path, std::error_code& ec) {
    OpenRoot root;
    root.path = path;
    auto fd = std::make_shared<UniqueFd>();
    if ((ec = fs_.OpenDirectory(path, *fd)))
        return root;
    FileInfo info;
    if ((ec = fs_.StatFd(fd->Get(), info)))
        return root;
    root.fd = std::move(fd);
    root.id = info.stamp;
    return root;
}

void ControlLists::ReadVerz(const std::string& dir, std::vector<std::string>& list) {
    std::error_code ec;
    const OpenRoot root = OpenRootOf(dir, ec);
    if (ec)
        ThrowEnter(ec, dir);
    ScanTree(root, list, nullptr);
}

void ControlLists::ReadDateien(const std::string& dir, std::vector<Candidate>& list) {
    if (!mask_)
        mask_.emplace(state_.Mask);
    UniqueFd fd;
    if (fs_.OpenDirectory(dir, fd))
        return; // a directory that cannot be searched contributes nothing
    std::vector<DirEntry> entries;
    if (const auto ec = fs_.ReadDirectory(fd.Get(), entries)) // keep what was read
        Record(ActionRecord::Kind::ListDirectory, dir, {}, 0, ec);
    CollectFiles(fd.Get(), AddSlash(dir), entries, list);
}

void ControlLists::ScanTree(const OpenRoot& root, std::vector<std::string>& dirs,
                            std::vector<Candidate>* files) {
    if (!mask_)
        mask_.emplace(state_.Mask);
    if (const auto ec = fs_.CheckSearchable(root.fd->Get()))
        ThrowEnter(ec, root.path);
    std::string path = AddSlash(root.path);
    WalkDirectory(root.fd->Get(), path, path.size(), dirs, files);
    if (const auto ec = fs_.ChangeDirectory(root.fd->Get()))
        ThrowEnter(ec, root.path);
}

UniqueFd ControlLists::EnterSubdirectory(int dirFd, const std::string& name,
                                         const std::string& path, bool source) {
    UniqueFd fd;
    auto ec = fs_.OpenSubdirectory(dirFd, name, fd);
    if (!ec) {
        // Entering needs the search right; reading the entries needs the
        // read right, which the open above has shown.
        if (const auto searchEc = fs_.CheckSearchable(fd.Get())) {
            (void)fs_.ChangeDirectory(dirFd); // best effort; the failure is what counts
            ThrowEnter(searchEc, path);
        }
        return fd;
    }
    if (ec == std::errc::permission_denied) {
        // Not listable; it may still be enterable, and then it contributes
        // no entries and ends nothing.
        UniqueFd pathFd;
        if (!fs_.OpenSubdirectoryPath(dirFd, name, pathFd) &&
            !fs_.CheckSearchable(pathFd.Get())) {
            if (source)
                Record(ActionRecord::Kind::ListDirectory, path, {}, 0, ec);
            return UniqueFd();
        }
    }
    (void)fs_.ChangeDirectory(dirFd); // best effort, as above
    ThrowEnter(ec, path);
}

void ControlLists::WalkDirectory(int dirFd, std::string& path, std::size_t rootLength,
                                 std::vector<std::string>& dirs, std::vector<Candidate>* files) {
    std::vector<DirEntry> entries;
    if (const auto ec = fs_.ReadDirectory(dirFd, entries); ec && files) // keep what was read
        Record(ActionRecord::Kind::ListDirectory, SubSlash(path), {}, 0, ec);
    if (files) {
        CollectFiles(dirFd, path, entries, *files);
    } else if (collectLeftovers_) {
        for (const auto& entry : entries)
            if (TemporaryOwner(entry.name) >= 0)
                leftovers_.emplace_back(SubSlash(path.substr(rootLength)), entry.name);
    }

    // Subdirectories in the list comparison's order, whatever order the file
    // system keeps: the missing directories then read alphabetically within
    // each level, on every file system.
    std::vector<std::string_view> names;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (entry.name.front() == '.' || KindOf(dirFd, entry) != EntryKind::Directory)
            continue;
        names.push_back(entry.name);
        positions.push_back(i);
    }
    std::vector<std::uint32_t> order;
    if (names.size() > 1)
        order = collator_->SortOrder(names);
    else if (names.size() == 1)
        order = {0};

    const std::size_t base = path.size();
    for (const auto k : order) {
        const DirEntry& entry = entries[positions[k]];
        path.resize(base);
        path += entry.name;
        // The current directory follows the scan only when it fails, so that
        // it stays at the last directory entered, as the user would expect.
        if (path.size() >= PATH_MAX) {
            (void)fs_.ChangeDirectory(dirFd); // best effort; the failure below is what counts
            ThrowEnter(std::make_error_code(std::errc::filename_too_long), path);
        }
        // The target tree inside the source tree is no part of the source:
        // otherwise every run would move the archive one level deeper.
        const bool maybeTarget =
            files && targetRoot_.fd &&
            (entry.inode == targetRoot_.id.inode ||
             (!targetInSource_.empty() && std::string_view(path).substr(rootLength) == targetInSource_));
        if (!maybeTarget)
            dirs.push_back(path);
        UniqueFd child = EnterSubdirectory(dirFd, entry.name, path, files != nullptr);
        if (maybeTarget) {
            FileInfo info;
            if (child.Valid() && !fs_.StatFd(child.Get(), info) &&
                info.stamp.device == targetRoot_.id.device && info.stamp.inode == targetRoot_.id.inode)
                continue;
            dirs.push_back(path);
        }
        if (!child.Valid())
            continue;
        path += '/';
        WalkDirectory(child.Get(), path, rootLength, dirs, files);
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
        if (const auto ec = fs_.StatAt(dirFd, entry.name, info)) {
            // Vanished since it was listed: nothing to tell. Anything else
            // leaves a file out that the user would expect, so it is told.
            if (ec != std::errc::no_such_file_or_directory)
                Record(ActionRecord::Kind::ListDirectory, dirPath + entry.name, {}, 0, ec);
            continue;
        }
        if (info.kind == EntryKind::Directory)
            continue; // replaced by a directory since it was listed
        files.push_back(Candidate{dirPath + entry.name, info.stamp});
    }
}

} // namespace warolin
