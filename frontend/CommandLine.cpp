/*
 * Turns command-line parameters into settings and flags, one DoParam call per parameter, in the
 * order given. Options and directories go straight to a ParameterTarget, while flags, patterns and
 * everything ignored or replaced stay in the CommandLine object. Order matters, because the first
 * usable directory becomes the source, and a trailing "--ohne" claims whatever the next call
 * brings. Once all parameters are in, Warnings puts the collected remarks into German, and
 * UnattendedRefusal adds checks on the directories themselves; an empty list lets an unattended
 * run start.
 */
#include "CommandLine.h"

#include "Ascii.h"
#include "Diagnostic.h"
#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

namespace {

// Gives 0 to 15, or -1 for anything that is no hexadecimal digit; NumberRule rejects the whole
// text on -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = AsciiUpper(c);
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> NumberRule(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i == text.size())
        return std::nullopt;

    if (text[i] == '$') {
        ++i;
        if (i == text.size())
            return std::nullopt;
        std::uint64_t value = 0;
        int significant = 0;
        for (; i < text.size(); ++i) {
            const int digit = HexValue(text[i]);
            if (digit < 0)
                return std::nullopt;
            // Leading zeros are not counted, so "$0000000010" has two significant digits and gives
            // 16.
            if (value != 0 || digit != 0)
                ++significant;
            // Eight digits fill 32 bits exactly, so stopping here also keeps the 64-bit value from
            // overflowing however long the text is.
            if (significant > 8)
                return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        // Keeps the bit pattern, so "$FFFFFFFF" gives -1 and "$80000000" gives -2147483648.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    // A sign without digits is no number.
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked at each digit, so a long text is refused before the 64-bit value can overflow.
        // The bound is one above the largest positive result, because the sign is applied only
        // after the loop and "-2147483648" must get through.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Refuses 2147483648 without a minus sign, the one value the loop lets through that does not
    // fit.
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

namespace {

/// Why a parameter taken for a directory had no effect.
std::string DirectoryReason(std::error_code ec) {
    if (ec == std::errc::no_such_file_or_directory)
        return "Verzeichnis nicht gefunden";
    if (ec == std::errc::not_a_directory)
        return "kein Verzeichnis";
    return InOutMessage(ErrorCodeOf(ec, ErrorSubject::Directory), ec);
}

} // namespace

std::vector<std::string> CommandLine::UnattendedRefusal(const Settings& settings,
                                                        FileSystem& fs) const {
    std::vector<std::string> reasons = Warnings();
    // With fewer than two directories applied, the settings' paths did not both come from the
    // parameters, so comparing them would tell nothing.
    if (DirectoriesApplied < 2) {
        reasons.push_back("Quelle und Ziel müssen als Verzeichnisse angegeben werden");
        return reasons;
    }
    // The chain gives at most one reason: the target is looked at only if the source could be
    // read, and the stamps are compared only when both calls have filled them.
    FileInfo source, target;
    // "<path>: <reason>", as every failure line reads.
    if (auto ec = fs.StatPath(settings.SourceDir, source))
        reasons.push_back(
            Quoted(settings.SourceDir) + ": " +
            InOutMessage(ErrorCodeOf(ec, ErrorSubject::Directory), ec, AccessSide::SourceRead));
    else if (auto ec2 = fs.StatPath(settings.TargetDir, target))
        reasons.push_back(
            Quoted(settings.TargetDir) + ": " +
            InOutMessage(ErrorCodeOf(ec2, ErrorSubject::Directory), ec2, AccessSide::TargetRead));
    else if (SameFile(source.stamp, target.stamp))
        reasons.push_back("Quelle und Ziel sind dasselbe Verzeichnis: " + settings.SourceDir);
    return reasons;
}

std::vector<std::string> CommandLine::Warnings() const {
    std::vector<std::string> warnings;
    for (const auto& ignored : Ignored)
        warnings.push_back("Parameter ohne Wirkung: " + ignored.parameter + " (" + ignored.reason +
                           ")");
    // Still set only if "--ohne" was the last parameter, since any following one would have been
    // taken as its pattern.
    if (omitPending_)
        warnings.push_back("Parameter ohne Wirkung: " + *omitPending_ + " (kein Muster angegeben)");
    for (const auto& [replaced, by] : OverriddenTargets)
        warnings.push_back("Mehr als zwei Verzeichnisse angegeben: " + Quoted(replaced) +
                           " wird durch " + Quoted(by) + " ersetzt");
    for (const auto& [replaced, by] : ReplacedMasks)
        warnings.push_back("Mehr als eine Suchmaske angegeben: " + Quoted(replaced) +
                           " wird durch " + Quoted(by) + " ersetzt");
    return warnings;
}

ParamEffect CommandLine::Omit(const std::string& given, const std::string& pattern) {
    if (Omitted.Add(pattern))
        return ParamEffect::Option;
    // A mask matches names within one directory; a path would never match.
    const bool empty = pattern.empty() || pattern == "/";
    Ignored.push_back(
        {given, empty ? "leeres Muster" : "ein Muster nennt Namen, keine Pfade", false});
    return ParamEffect::Ignored;
}

ParamEffect CommandLine::DoParam(ParameterTarget& target, const std::string& parameter) {
    const char first = parameter.size() > 0 ? AsciiUpper(parameter[0]) : '\0';
    const char second = parameter.size() > 1 ? AsciiUpper(parameter[1]) : '\0';
    const char third = parameter.size() > 2 ? AsciiUpper(parameter[2]) : '\0';

    // The pattern of "--ohne" is the next parameter, whatever it looks like.
    if (omitPending_) {
        // Built before the reset, which destroys the stored option text.
        const std::string given = *omitPending_ + " " + Quoted(parameter);
        omitPending_.reset();
        return Omit(given, parameter);
    }

    // Only "-" introduces an option: a parameter beginning with "/" is an
    // absolute path, so that an archive such as "/archiv" can never turn
    // into the option -A.
    if (first == '-') {
        // Lowercase serves only to recognise the option words; patterns, masks and paths are taken
        // from the parameter itself and keep their case.
        const std::string lower = AsciiLower(parameter);
        if (lower == "--ein-dateisystem") {
            OneFileSystem = true;
            return ParamEffect::Option;
        }
        if (lower == "--weiter") {
            KeepGoing = true;
            return ParamEffect::Option;
        }
        if (lower == "--ohne") {
            omitPending_ = parameter;
            return ParamEffect::Option;
        }
        // Seven is the length of "--ohne=". With nothing after it the pattern is empty, which Omit
        // reports as ignored.
        if (lower.starts_with("--ohne="))
            return Omit(parameter, parameter.substr(7));
        const std::string rest = parameter.size() > 2 ? parameter.substr(2) : std::string();
        // A switch is its letter alone or followed by "+" or "-": a word that
        // merely begins with the letter ("-all", "-list") is no switch.
        const auto unknown = [&] {
            Ignored.push_back({parameter, "unbekannte Option", false});
            return ParamEffect::Ignored;
        };
        const bool isSwitch =
            second != '\0' && std::string_view("SHYRAL").find(second) != std::string_view::npos;
        const bool switchForm =
            parameter.size() == 2 || (parameter.size() == 3 && (third == '+' || third == '-'));
        if (isSwitch && !switchForm)
            return unknown();
        switch (second) {
        // Alone, "-S" turns subdirectories on, as only "-S-" turns them off. The next three work
        // the other way round: "-H", "-Y" and "-R" switch on only with "+".
        case 'S':
            target.SetWithSubdirs(third != '-');
            return ParamEffect::Option;
        case 'H':
            target.SetWithHidden(third == '+');
            return ParamEffect::Option;
        case 'Y':
            target.SetWithSystem(third == '+');
            return ParamEffect::Option;
        case 'R':
            target.SetWithReadOnly(third == '+');
            return ParamEffect::Option;
        case 'A':
            // "-A-" changes nothing, so it does not take back an earlier "-A"; the same holds for
            // "-L-".
            if (third != '-')
                AutoAll = true;
            return ParamEffect::Option;
        case 'L':
            if (third != '-')
                AutoDelete = true;
            return ParamEffect::Option;
        case 'M':
            // The whole parameter is remembered, not just the mask, so even a bare "-M" is
            // non-empty and counts as replaced by a later one.
            if (!lastMask_.empty())
                ReplacedMasks.emplace_back(lastMask_, parameter);
            lastMask_ = parameter;
            target.SetMask(rest);
            return ParamEffect::Option;
        case 'I':
            // Tests whether there is a number, not its value, so "-I0" sets zero days. On a bad
            // number the earlier setting stays.
            if (auto days = NumberRule(rest)) {
                target.SetMinDays(*days);
                return ParamEffect::Option;
            }
            Ignored.push_back({parameter, "ungültige Zahl", false});
            return ParamEffect::Ignored;
        case 'X':
            if (auto days = NumberRule(rest)) {
                target.SetMaxDays(*days);
                return ParamEffect::Option;
            }
            Ignored.push_back({parameter, "ungültige Zahl", false});
            return ParamEffect::Ignored;
        default:
            return unknown();
        }
    }

    // A directory that fails the test does not use up FirstDir: if the first of three is missing,
    // the second becomes the source and the third the target.
    if (auto ec = target.TestDirectory(parameter)) {
        Ignored.push_back({parameter, DirectoryReason(ec), true});
        return ParamEffect::Ignored;
    }
    ++DirectoriesApplied;
    if (FirstDir) {
        // Setting a directory also makes it the current one, so a relative target given afterwards
        // is resolved from inside the source.
        target.SetSourceDirectory(parameter);
        FirstDir = false;
    } else {
        // Directories a, b, c and d leave a as source and d as target, and record the pairs (b, c)
        // and (c, d).
        if (!lastTarget_.empty())
            OverriddenTargets.emplace_back(lastTarget_, parameter);
        target.SetTargetDirectory(parameter);
        lastTarget_ = parameter;
    }
    return ParamEffect::Directory;
}

} // namespace warolin
