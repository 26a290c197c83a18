// The nine settings a reading takes, and who holds them.
#pragma once

#include <cstdint>
#include <string>

namespace warolin {

struct Settings {
    std::string sourceDir;
    std::string targetDir;
    std::string mask = "*.*";
    std::int32_t minDays = 365;
    std::int32_t maxDays = 730;
    bool withSubdirs = true;
    bool withHidden = false;
    bool withSystem = false;
    bool withReadOnly = false;
};

/// Whoever is the home of the settings: the main window, or the command line
/// in the console. The reading asks it once, when it starts.
class SettingsHolder {
  public:
    virtual ~SettingsHolder() = default;
    virtual Settings CurrentSettings() const = 0;
};

} // namespace warolin
