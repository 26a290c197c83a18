// The program's parameters: directories, options and the three flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace warolin {

/// Reads a whole number: leading blanks, then an optional sign and decimal
/// digits, or "$" and at most eight significant hexadecimal digits (their bit
/// pattern as a signed 32-bit value). Nothing may follow. Anything else,
/// the empty text included, or a decimal beyond 32 bits, gives no number.
std::optional<std::int32_t> NumberRule(std::string_view text);

/// Where the parameters land: the main window's controls, or the console's
/// settings. Setting a directory makes it the current directory and may
/// throw EInOutError when it cannot be entered.
class ParameterTarget {
public:
    virtual ~ParameterTarget() = default;
    virtual void SetSourceDirectory(const std::string& path) = 0;
    virtual void SetTargetDirectory(const std::string& path) = 0;
    virtual void SetMask(const std::string& mask) = 0;
    virtual void SetWithSubdirs(bool on) = 0;
    virtual void SetWithHidden(bool on) = 0;
    virtual void SetWithSystem(bool on) = 0;
    virtual void SetWithReadOnly(bool on) = 0;
    virtual void SetMinDays(std::int32_t days) = 0;
    virtual void SetMaxDays(std::int32_t days) = 0;
    /// True when `path` names an existing directory (links followed).
    virtual bool IsDirectory(const std::string& path) = 0;
};

/// What a parameter did, so that a front end can mention the ones it ignored.
enum class ParamEffect { Option, Directory, Ignored };

/// The flags the parameters set, and DoParam, which applies one parameter.
class CommandLine {
public:
    bool AutoAll = false;    ///< -A: the whole job runs unattended
    bool AutoDelete = false; ///< -L: the deletion alone runs unattended
    bool FirstDir = true;    ///< the next directory parameter is the source

    /// Applies one parameter. "-" introduces an option; anything else names a
    /// directory, the first existing one the source, every later one the
    /// target. A parameter that is neither has no effect. Throws EInOutError
    /// when an existing directory cannot be entered.
    ParamEffect DoParam(ParameterTarget& target, const std::string& parameter);
};

} // namespace warolin
