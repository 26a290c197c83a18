// File name masks: "*" matches any run of characters, "?" exactly one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace warolin {

/// A compiled mask. Letters match without regard to case, also outside
/// ASCII; names are UTF-8 byte strings, and a byte that is no valid UTF-8
/// matches only itself (or a wildcard). A mask ending in ".*" also matches a
/// name without a dot, so "*.*" matches every name. A mask that contains "/"
/// or is empty matches nothing: a mask names entries of one directory only.
class Mask {
  public:
    explicit Mask(std::string_view pattern);
    bool Matches(std::string_view name) const;

  private:
    enum class Kind { Nothing, Everything, Pattern };
    Kind kind_ = Kind::Pattern;
    std::vector<char32_t> pattern_;
    std::vector<char32_t> withoutDotStar_; ///< the pattern without its trailing ".*"
};

} // namespace warolin
