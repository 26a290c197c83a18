// Names a reading leaves alone (--ohne): files by one set of masks,
// directories by another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Mask.h"

namespace warolin {

/// Masks in the program's own syntax (Mask), each for one kind of entry: a
/// pattern ending in "/" names directories, any other pattern files.
class Exclusions {
  public:
    /// Whether `pattern` can be one: it is not empty, and a "/" stands at
    /// its end only ("/" alone names nothing).
    static bool Valid(std::string_view pattern);

    /// Adds `pattern`; false (nothing added) when it is not Valid.
    bool Add(std::string_view pattern);

    bool ExcludesFile(std::string_view name) const;
    bool ExcludesDirectory(std::string_view name) const;
    bool Empty() const { return patterns_.empty(); }
    /// The patterns added, as given, in order.
    const std::vector<std::string>& Patterns() const { return patterns_; }

  private:
    std::vector<std::string> patterns_;
    std::vector<Mask> files_;
    std::vector<Mask> directories_;
};

} // namespace warolin
