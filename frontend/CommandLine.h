// The program's parameters: directories, options and the three flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Exclusions.h"
#include "Platform.h"
#include "Settings.h"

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
    /// Empty when `path` names an existing directory (links followed);
    /// otherwise why not: ENOENT, ENOTDIR, or the reason stat failed.
    virtual std::error_code TestDirectory(const std::string& path) = 0;
};

/// What a parameter did, so that a front end can mention the ones it ignored.
enum class ParamEffect { Option, Directory, Ignored };

/// A parameter that had no effect, and why, in German.
struct IgnoredParameter {
    std::string parameter;
    std::string reason;
    bool directory = false; ///< it was taken for a directory
};

/// The flags the parameters set, and DoParam, which applies one parameter.
class CommandLine {
  public:
    bool AutoAll = false;    ///< -A: the whole job runs unattended
    bool AutoDelete = false; ///< -L: the deletion alone runs unattended
    bool FirstDir = true;    ///< the next directory parameter is the source
    /// --ein-dateisystem: each walk stays on its root's file system.
    bool OneFileSystem = false;
    /// --weiter: a source directory that cannot be entered is passed over,
    /// and the reading goes on.
    bool KeepGoing = false;
    /// --ohne MUSTER, once for each pattern: names the reading neither lists
    /// nor enters in the source tree.
    Exclusions Omitted;

    /// Every parameter that had no effect, in command-line order.
    std::vector<IgnoredParameter> Ignored;
    /// How many directory parameters were applied.
    int DirectoriesApplied = 0;
    /// Each target that a later directory parameter replaced, with the one
    /// that replaced it, as given on the command line.
    std::vector<std::pair<std::string, std::string>> OverriddenTargets;
    /// Each -M that a later -M replaced, with the one that replaced it, both
    /// as given on the command line.
    std::vector<std::pair<std::string, std::string>> ReplacedMasks;

    /// What a reading alone warns of: every parameter without effect (a
    /// last "--ohne" without its pattern too), every target replaced by a
    /// later directory and every mask replaced by a later one, as German
    /// messages.
    std::vector<std::string> Warnings() const;

    /// Why an unattended run (-A or -L) must not start with what the
    /// parameters gave: each of the Warnings, fewer than two directories, or
    /// source and target being one directory. Empty when it may start. Each
    /// text is a German message naming the parameter or path.
    std::vector<std::string> UnattendedRefusal(const Settings& settings, FileSystem& fs) const;

    /// Applies one parameter. "-" introduces an option; a switch counts only
    /// as its letter alone or followed by "+" or "-" (-S, -H+, -A-), while
    /// -M, -I and -X take the rest as their value; "--ein-dateisystem" in any
    /// case sets OneFileSystem, "--weiter" KeepGoing. "--ohne" takes the next
    /// parameter as its pattern, whatever it is ("--ohne=MUSTER" the rest); a
    /// pattern that is empty or holds a "/" before its end has no effect.
    /// Anything else names a directory, the first existing one the source,
    /// every later one the target. A parameter that is neither has no effect
    /// and lands in Ignored. Throws EInOutError when an existing directory
    /// cannot be entered.
    ParamEffect DoParam(ParameterTarget& target, const std::string& parameter);

  private:
    /// Adds `pattern` to Omitted; `given` is how the parameter read.
    ParamEffect Omit(const std::string& given, const std::string& pattern);

    std::string lastTarget_; ///< the target directory parameter applied last
    std::string lastMask_;   ///< the -M parameter applied last
    /// The "--ohne" (as given) whose pattern the next parameter is.
    std::optional<std::string> omitPending_;
};

} // namespace warolin
