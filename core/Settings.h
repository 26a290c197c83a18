// The nine settings a reading takes, and who holds them.
#pragma once

#include <cstdint>
#include <string>

namespace warolin {

struct Settings {
    std::string SourceDir;
    std::string TargetDir;
    std::string Mask = "*.*";
    std::int32_t MinDays = 365; ///< a file must be older than this many days
    std::int32_t MaxDays = 730; ///< and at most this many days old
    bool WithSubdirs = true;
    bool WithHidden = false;
    bool WithSystem = false;
    bool WithReadOnly = false;

    bool operator==(const Settings&) const = default;
};

/// Whoever is the home of the settings: the main window, or the command line
/// in the console. The reading asks it once, when it starts.
class SettingsHolder {
  public:
    virtual ~SettingsHolder() = default;
    virtual Settings CurrentSettings() const = 0;
};

} // namespace warolin
