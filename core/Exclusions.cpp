/*
 * Sorts exclusion patterns by a trailing "/" into two mask lists, one asked about files and one
 * about directories; a single matching mask is enough to exclude a name.
 */
#include "Exclusions.h"

#include <algorithm>

namespace warolin {

bool Exclusions::Valid(std::string_view pattern) {
    if (!pattern.empty() && pattern.back() == '/')
        pattern.remove_suffix(1);
    return !pattern.empty() && pattern.find('/') == std::string_view::npos;
}

bool Exclusions::Add(std::string_view pattern) {
    if (!Valid(pattern))
        return false;
    patterns_.emplace_back(pattern);
    // The "/" is cut off before the mask is built, because a Mask containing "/" matches nothing:
    // "build/" becomes the directory mask "build".
    if (pattern.back() == '/')
        directories_.emplace_back(pattern.substr(0, pattern.size() - 1));
    else
        files_.emplace_back(pattern);
    return true;
}

bool Exclusions::ExcludesFile(std::string_view name) const {
    return std::any_of(files_.begin(), files_.end(),
                       [name](const Mask& mask) { return mask.Matches(name); });
}

bool Exclusions::ExcludesDirectory(std::string_view name) const {
    return std::any_of(directories_.begin(), directories_.end(),
                       [name](const Mask& mask) { return mask.Matches(name); });
}

} // namespace warolin
