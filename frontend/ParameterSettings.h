// The nine settings as the command line gives them, without a window: the
// console reads with them, and the windows begin an unattended reading with
// them before their controls exist.
#pragma once

#include "CommandLine.h"
#include "Platform.h"
#include "Settings.h"

namespace warolin {

class ParameterSettings : public ParameterTarget, public SettingsHolder {
  public:
    /// Both directories start as the current directory.
    explicit ParameterSettings(FileSystem& fs = DefaultFileSystem());

    void SetSourceDirectory(const std::string& path) override;
    void SetTargetDirectory(const std::string& path) override;
    void SetMask(const std::string& mask) override { settings_.Mask = mask; }
    void SetWithSubdirs(bool on) override { settings_.WithSubdirs = on; }
    void SetWithHidden(bool on) override { settings_.WithHidden = on; }
    void SetWithSystem(bool on) override { settings_.WithSystem = on; }
    void SetWithReadOnly(bool on) override { settings_.WithReadOnly = on; }
    void SetMinDays(std::int32_t days) override { settings_.MinDays = days; }
    void SetMaxDays(std::int32_t days) override { settings_.MaxDays = days; }
    std::error_code TestDirectory(const std::string& path) override {
        return fs_.TestDirectory(path);
    }

    Settings CurrentSettings() const override { return settings_; }

  private:
    FileSystem& fs_;
    Settings settings_;
};

} // namespace warolin
