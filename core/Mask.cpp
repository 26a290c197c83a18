/*
 * Compiles a mask once into case-folded code points and compares names, folded the same way,
 * against it. The constructor settles the masks that match nothing or everything, so Matches folds
 * a name only for the remaining ones. A mask ending in ".*" keeps a second pattern without that
 * ending, which is tried on names that have no dot.
 */
#include "Mask.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace warolin {

namespace {

// Invalid bytes are mapped into the private-use area so that they match only themselves.
constexpr char32_t kRawByteBase = 0xF0000;

std::vector<char32_t> Folded(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out.push_back(kRawByteBase + bytes[start]);
            // U8_NEXT may have moved past several bytes of a broken sequence; going on right after
            // start gives each invalid byte an element of its own.
            i = start + 1;
        } else {
            out.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
        }
    }
    return out;
}

bool WildcardMatch(const std::vector<char32_t>& pattern, const std::vector<char32_t>& name) {
    // Greedy matching that backtracks only to the last "*": linear in most
    // cases, never worse than pattern length times name length.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            // The last star takes one more character and the pattern after it starts over: "*ab"
            // against "aab" fails at the second "a", then matches with the star holding the first.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over stand for nothing, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

} // namespace

Mask::Mask(std::string_view pattern) {
    if (pattern.empty() || pattern.find('/') != std::string_view::npos) {
        kind_ = Kind::Nothing;
        return;
    }
    if (pattern == "*" || pattern == "*.*") {
        kind_ = Kind::Everything;
        return;
    }
    pattern_ = Folded(pattern);
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        withoutDotStar_ = Folded(pattern.substr(0, pattern.size() - 2));
}

bool Mask::Matches(std::string_view name) const {
    switch (kind_) {
    case Kind::Nothing:
        return false;
    case Kind::Everything:
        return true;
    case Kind::Pattern:
        break;
    }
    const auto folded = Folded(name);
    if (WildcardMatch(pattern_, folded))
        return true;
    // "read.*" finds "READ" here. The mask ".*" leaves an empty second pattern, which is not
    // tried, so its names need a dot.
    return !withoutDotStar_.empty() && name.find('.') == std::string_view::npos &&
           WildcardMatch(withoutDotStar_, folded);
}

} // namespace warolin
