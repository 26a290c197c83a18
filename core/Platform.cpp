/*
 * Holds the parts of the platform layer that issue no system call themselves: packing and
 * unpacking a listing, deriving attributes and directory names from text, and entering a directory
 * through FileSystem's virtual methods. The include at the end brings the Unix part into the same
 * translation unit.
 */
#include "Platform.h"

#include <limits>
#include <stdexcept>

#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

void DirListing::Add(std::string_view name, EntryKind kind, std::uint64_t inode) {
    // Item keeps its offset in 32 bits, so the new size, closing zero included, is checked before
    // anything is added.
    if (names_.size() + name.size() + 1 > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many names");
    items_.push_back(Item{inode, static_cast<std::uint32_t>(names_.size()), kind});
    names_.append(name);
    names_.push_back('\0');
}

std::error_code FileSystem::ReadDirectory(int dirFd, std::vector<DirEntry>& out) {
    DirListing listing;
    const auto ec = ReadDirectory(dirFd, listing);
    // Runs after an error too, so the entries read until then reach the caller along with the
    // code.
    for (std::size_t i = 0; i < listing.Size(); ++i)
        out.push_back(listing.At(i));
    return ec;
}

std::uint16_t AttributesOf(const std::string& name, EntryKind kind) {
    std::uint16_t attr = 0;
    if (!name.empty() && name.front() == '.')
        attr |= AttrHidden;
    if (kind == EntryKind::Directory)
        attr |= AttrDirectory;
    else if (kind != EntryKind::Regular)
        attr |= AttrSystem;
    return attr;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string EnterDirectory(FileSystem& fs, const std::string& path) {
    if (auto ec = fs.ChangeDirectory(path))
        throw EInOutError(ErrorCodeOf(ec, ErrorSubject::Directory), ec);
    std::string absolute;
    // Asked only after the change, so a relative path comes back absolute; a throw here leaves the
    // process in the new directory.
    if (auto ec = fs.CurrentDirectory(absolute))
        throw EInOutError(ErrorCodeOf(ec, ErrorSubject::Directory), ec);
    return absolute;
}

} // namespace warolin

#if defined(_WIN32)
#error "Warolin's platform layer has no Windows implementation yet"
#else
#include "Unix/Platform.inc"
#endif
