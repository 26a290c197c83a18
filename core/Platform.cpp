#include "Platform.h"

#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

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
