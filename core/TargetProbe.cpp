// Interim: every target is taken for a local Linux file system until the
// probe that asks it lands.
#include "TargetProbe.h"

#include "Errors.h"

namespace warolin {

std::error_code ProbeTarget(FileSystem& /*fs*/, int /*dirFd*/, TargetAbilities& out) {
    out.probed = true;
    return {};
}

std::vector<std::string> DescribeLimits(const TargetAbilities& /*abilities*/) {
    return {};
}

std::error_code CheckName(const TargetAbilities& abilities, std::string_view name) {
    if (name.find_first_of(abilities.refusedCharacters) != std::string_view::npos)
        return EntryErrc::NameRefusedCharacter;
    return {};
}

bool SameCopy(const FileStamp& a, const FileStamp& b, const TargetAbilities& abilities) {
    return a.device == b.device && a.size == b.size && a.mtimeSec == b.mtimeSec &&
           (!abilities.stableInodes || a.inode == b.inode);
}

} // namespace warolin
