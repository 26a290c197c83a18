// The number rule and how each parameter lands in the settings and flags.
#include <set>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Errors.h"
#include "ParameterSettings.h"
#include "TestSupport.h"

namespace warolin {
namespace {

// Feeds tables of inputs to the parameter parser and compares what comes out. NumberRule is tested
// alone; the DoParam tests then hand single parameters to a CommandLine and read the result in its
// flags, its returned effect, its warnings and the log of a RecordingTarget, which stands in for
// the real settings and needs no directories on disk. A CommandLine carries state from one
// parameter to the next, such as FirstDir or a waiting --ohne, so order counts where several go to
// the same object. The closing tests use the real ParameterSettings on a temporary directory.
TEST(NumberRuleTest, DecimalAndHexWithinThirtyTwoBits) {
    struct Row {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Hex digits fill the 32 bits as a pattern, so $FFFFFFFF is -1, while a decimal has to fit the
    // signed range. $1E is 1 * 16 + 14 = 30. Leading blanks are skipped, but a trailing blank, a
    // tab or a sign before the $ voids the whole text. The smallest value is written as
    // -2147483647 - 1 because the literal 2147483648 does not fit into 32 bits.
    const Row rows[] = {
        {"10", 10},
        {"  42", 42},
        {"+7", 7},
        {"-5", -5},
        {"$1E", 30},
        {"$1e", 30},
        {"$FFFFFFFF", -1},
        {"$000000001", 1}, // leading zeros are not significant
        {"$100000000", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"-$1", std::nullopt},
        {"10x", std::nullopt},
        {"10 ", std::nullopt},
        {"\t10", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NumberRule(row.text), row.value) << '"' << row.text << '"';
}

/// Records what the parameters set; directories exist when listed.
class RecordingTarget : public ParameterTarget {
  public:
    // Each setter appends one line of name and value, so a single vector comparison checks which
    // calls came, in what order and with what values.
    void SetSourceDirectory(const std::string& path) override { log.push_back("source " + path); }
    void SetTargetDirectory(const std::string& path) override { log.push_back("target " + path); }
    void SetMask(const std::string& mask) override { log.push_back("mask " + mask); }
    void SetWithSubdirs(bool on) override {
        log.push_back(std::string("subdirs ") + (on ? "on" : "off"));
    }
    void SetWithHidden(bool on) override {
        log.push_back(std::string("hidden ") + (on ? "on" : "off"));
    }
    void SetWithSystem(bool on) override {
        log.push_back(std::string("system ") + (on ? "on" : "off"));
    }
    void SetWithReadOnly(bool on) override {
        log.push_back(std::string("readonly ") + (on ? "on" : "off"));
    }
    void SetMinDays(std::int32_t days) override { log.push_back("min " + std::to_string(days)); }
    void SetMaxDays(std::int32_t days) override { log.push_back("max " + std::to_string(days)); }
    std::error_code TestDirectory(const std::string& path) override {
        // A default error_code means success. While the set is empty every path is refused, so no
        // parameter can become a directory.
        return directories.count(path) ? std::error_code()
                                       : std::make_error_code(std::errc::no_such_file_or_directory);
    }

    // To be filled before the first DoParam, because a directory is looked up at the moment its
    // parameter is handled.
    std::set<std::string> directories;
    std::vector<std::string> log;
};

TEST(DoParamTest, EachParameterHasItsEffect) {
    struct Row {
        const char* parameter;
        std::vector<std::string> log;
    };
    // The bare letter differs between switches: -S alone turns subdirectories on, -H alone turns
    // hidden files off. An empty log means that no setter was called at all: -I10x breaks the
    // number rule, and the old limit stays. -M without text does reach the setter, with an empty
    // mask.
    const Row rows[] = {
        {"-S", {"subdirs on"}},
        {"-s+", {"subdirs on"}},
        {"-S-", {"subdirs off"}},
        {"-H", {"hidden off"}},
        {"-h+", {"hidden on"}},
        {"-Y+", {"system on"}},
        {"-y-", {"system off"}},
        {"-R+", {"readonly on"}},
        {"-m*.doc", {"mask *.doc"}},
        {"-M*.alt 1", {"mask *.alt 1"}},
        {"-M", {"mask "}},
        {"-I10", {"min 10"}},
        {"-i$1E", {"min 30"}},
        {"-I-5", {"min -5"}},
        {"-I", {}},
        {"-I10x", {}},
        {"-I+", {}},
        {"-I2147483648", {}},
        {"-X999", {"max 999"}},
        {"-Q", {}},
        {"-", {}},
        {"--S", {}},
        {"/M*.doc", {}}, // "/" never starts an option
        {"/archiv", {}}, // and so cannot become -A
        {"gibt-es-nicht", {}},
    };
    for (const auto& row : rows) {
        // A new target and a new CommandLine for each row, so that no row sees what an earlier one
        // set.
        RecordingTarget target;
        CommandLine commandLine;
        commandLine.DoParam(target, row.parameter);
        EXPECT_EQ(target.log, row.log) << row.parameter;
        // No row holds -A or an existing directory, so both members must keep their starting
        // values; FirstDir stays true until a source has been accepted.
        EXPECT_FALSE(commandLine.AutoAll) << row.parameter;
        EXPECT_TRUE(commandLine.FirstDir) << row.parameter;
    }
}

TEST(DoParamTest, ASwitchCountsOnlyInItsExactForms) {
    struct Row {
        const char* parameter;
        bool valid;
    };
    // The valid forms are the letter alone or the letter with one sign, in either case. Anything
    // after that voids the switch, even a single blank or a second sign.
    const Row rows[] = {
        {"-S", true},        {"-S+", true},        {"-s-", true},     {"-H", true},
        {"-H+", true},       {"-H-", true},        {"-Y", true},      {"-y+", true},
        {"-R", true},        {"-R+", true},        {"-A", true},      {"-a-", true},
        {"-L", true},        {"-L-", true},        {"-all", false},   {"-list", false},
        {"-help", false},    {"-Sx", false},       {"-S--", false},   {"-Hidden", false},
        {"-Y++", false},     {"-Readonly", false}, {"-Alles", false}, {"-A-x", false},
        {"-Löschen", false}, {"-S ", false},
    };
    for (const auto& row : rows) {
        RecordingTarget target;
        CommandLine commandLine;
        const ParamEffect effect = commandLine.DoParam(target, row.parameter);
        // Valid says only that the form is recognised. -a- and -L- count as options too, although
        // they change nothing.
        if (row.valid) {
            EXPECT_EQ(effect, ParamEffect::Option) << row.parameter;
            EXPECT_TRUE(commandLine.Ignored.empty()) << row.parameter;
            continue;
        }
        // A word that merely begins with an option's letter does nothing:
        // "-all" is not "-A", "-list" is not "-L".
        EXPECT_EQ(effect, ParamEffect::Ignored) << row.parameter;
        EXPECT_TRUE(target.log.empty()) << row.parameter;
        EXPECT_FALSE(commandLine.AutoAll) << row.parameter;
        EXPECT_FALSE(commandLine.AutoDelete) << row.parameter;
        // An assertion that ends the test, because the next lines read element 0.
        ASSERT_EQ(commandLine.Ignored.size(), 1u) << row.parameter;
        EXPECT_EQ(commandLine.Ignored[0].parameter, row.parameter);
        EXPECT_EQ(commandLine.Ignored[0].reason, "unbekannte Option");
    }
}

// The minus form of -A and -L is accepted but does not take the flag back, unlike the minus of -S,
// -H, -Y and -R, which reaches its setter as off.
TEST(DoParamTest, FlagsCanOnlyBeSet) {
    RecordingTarget target;
    CommandLine commandLine;
    commandLine.DoParam(target, "-A-");
    commandLine.DoParam(target, "-L-");
    EXPECT_FALSE(commandLine.AutoAll);
    EXPECT_FALSE(commandLine.AutoDelete);
    commandLine.DoParam(target, "-a");
    // Comes after -a on purpose: if the minus cleared the flag, the check of AutoAll below would
    // fail.
    commandLine.DoParam(target, "-A-");
    commandLine.DoParam(target, "-l+");
    EXPECT_TRUE(commandLine.AutoAll);
    EXPECT_TRUE(commandLine.AutoDelete);
}

TEST(DoParamTest, TheFirstExistingDirectoryIsTheSourceEveryLaterOneTheTarget) {
    RecordingTarget target;
    target.directories = {"/eins", "/zwei", "/drei"};
    CommandLine commandLine;
    // /fehlt is not listed and takes no place, so /eins becomes the source. /zwei becomes the
    // target, -I5 in between does not disturb the order, and /drei then replaces /zwei.
    for (const char* parameter : {"/fehlt", "/eins", "/zwei", "-I5", "/drei"})
        commandLine.DoParam(target, parameter);
    EXPECT_EQ(target.log,
              (std::vector<std::string>{"source /eins", "target /zwei", "min 5", "target /drei"}));
    EXPECT_FALSE(commandLine.FirstDir);
    // The target that a later directory replaced is kept, so that an
    // unattended run can refuse and a reading can warn.
    EXPECT_EQ(commandLine.OverriddenTargets,
              (std::vector<std::pair<std::string, std::string>>{{"/zwei", "/drei"}}));
}

TEST(DoParamTest, TheOneFileSystemOptionIsALongOptionInAnyCase) {
    struct Row {
        const char* parameter;
        bool taken;
    };
    // Only the whole word with two dashes counts. One dash, an appended value or a shortened word
    // leaves the flag alone.
    const Row rows[] = {
        {"--ein-dateisystem", true}, {"--Ein-Dateisystem", true},     {"--EIN-DATEISYSTEM", true},
        {"-ein-dateisystem", false}, {"--ein-dateisystem=ja", false}, {"--ein", false},
    };
    for (const auto& row : rows) {
        RecordingTarget target;
        CommandLine commandLine;
        EXPECT_FALSE(commandLine.OneFileSystem);
        const ParamEffect effect = commandLine.DoParam(target, row.parameter);
        EXPECT_EQ(commandLine.OneFileSystem, row.taken) << row.parameter;
        // A spelling that is not taken has to be reported as ignored, not silently dropped.
        EXPECT_EQ(effect, row.taken ? ParamEffect::Option : ParamEffect::Ignored) << row.parameter;
        EXPECT_TRUE(target.log.empty()) << row.parameter;
    }
}

// The options an administrator's timer uses: each takes effect, or has none
// and is named, so that an unattended run refuses it.
TEST(DoParamTest, GoingOnOmittingAndTheMask) {
    // One row is a whole command line; the fields after the parameters are the complete expected
    // result, so an empty list means that nothing of that kind may appear.
    struct Row {
        const char* name;
        std::vector<std::string> parameters;
        bool keepGoing;
        std::vector<std::string> omitted;
        std::vector<std::string> warnings;
        std::vector<std::string> log;
    };
    // One slash at the end of a pattern is allowed and kept, as in Privat/, but a slash elsewhere
    // makes it a path, and / alone counts as empty. In the warnings a parameter that is empty or
    // holds a blank stands in single quotes.
    const Row rows[] = {
        {"go_on", {"--weiter"}, true, {}, {}, {}},
        {"go_on_capitals", {"--WEITER", "--Weiter"}, true, {}, {}, {}},
        {"go_on_no_value",
         {"--weiter=ja"},
         false,
         {},
         {"Parameter ohne Wirkung: --weiter=ja (unbekannte Option)"},
         {}},
        {"pattern_in_next_parameter",
         {"--ohne", "Privat/", "--OHNE=*.tmp"},
         false,
         {"Privat/", "*.tmp"},
         {},
         {}},
        // The next parameter is the pattern, whatever it looks like.
        {"pattern_like_an_option", {"--Ohne", "-A", "-S-"}, false, {"-A"}, {}, {"subdirs off"}},
        {"path_in_next_parameter",
         {"--ohne", "Briefe 2024/alt.doc"},
         false,
         {},
         {"Parameter ohne Wirkung: --ohne 'Briefe 2024/alt.doc' (ein Muster nennt Namen, keine "
          "Pfade)"},
         {}},
        {"path_after_equals",
         {"--ohne=/home/", "--ohne=a//"},
         false,
         {},
         {"Parameter ohne Wirkung: --ohne=/home/ (ein Muster nennt Namen, keine Pfade)",
          "Parameter ohne Wirkung: --ohne=a// (ein Muster nennt Namen, keine Pfade)"},
         {}},
        {"empty_patterns",
         {"--ohne=", "--ohne", "", "--ohne", "/"},
         false,
         {},
         {"Parameter ohne Wirkung: --ohne= (leeres Muster)",
          "Parameter ohne Wirkung: --ohne '' (leeres Muster)",
          "Parameter ohne Wirkung: --ohne / (leeres Muster)"},
         {}},
        {"pattern_missing_at_the_end",
         {"-I5", "--ohne"},
         false,
         {},
         {"Parameter ohne Wirkung: --ohne (kein Muster angegeben)"},
         {"min 5"}},
        {"option_word",
         {"--ohne-x"},
         false,
         {},
         {"Parameter ohne Wirkung: --ohne-x (unbekannte Option)"},
         {}},
        {"one_mask", {"-M*.txt"}, false, {}, {}, {"mask *.txt"}},
        {"masks_replaced",
         {"-M*.txt", "-m*.doc", "-M*.alt 1"},
         false,
         {},
         {"Mehr als eine Suchmaske angegeben: -M*.txt wird durch -m*.doc ersetzt",
          "Mehr als eine Suchmaske angegeben: -m*.doc wird durch '-M*.alt 1' ersetzt"},
         {"mask *.txt", "mask *.doc", "mask *.alt 1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingTarget target;
        CommandLine commandLine;
        for (const auto& parameter : row.parameters)
            commandLine.DoParam(target, parameter);
        EXPECT_EQ(commandLine.KeepGoing, row.keepGoing);
        // Matters for the row where -A follows --Ohne: there it is a pattern and must not start
        // the whole run as well.
        EXPECT_FALSE(commandLine.AutoAll);
        EXPECT_EQ(commandLine.Omitted.Patterns(), row.omitted);
        // Read after the last parameter, since only then is it certain that a closing --ohne got
        // no pattern.
        EXPECT_EQ(commandLine.Warnings(), row.warnings);
        EXPECT_EQ(target.log, row.log);
    }
}

// Adds nothing to the base; the name groups the tests that need real directories under root_.
class ParameterSettingsTest : public test::TempDirTest {};

TEST_F(ParameterSettingsTest, DefaultsAndRelativeDirectoriesCountFromTheOneBefore) {
    MakeDir("quelle/archiv");
    MakeDir("mit blank");
    ParameterSettings settings;
    const Settings defaults = settings.CurrentSettings();
    EXPECT_EQ(defaults.SourceDir, root_.string());
    EXPECT_EQ(defaults.TargetDir, root_.string());
    EXPECT_EQ(defaults.Mask, "*.*");
    EXPECT_EQ(defaults.MinDays, 365);
    EXPECT_EQ(defaults.MaxDays, 730);
    EXPECT_TRUE(defaults.WithSubdirs);
    // The three switches are joined by or, so the check holds only if all of them are off.
    EXPECT_FALSE(defaults.WithHidden || defaults.WithSystem || defaults.WithReadOnly);

    CommandLine commandLine;
    // Each path counts from the directory entered before it: quelle gives root/quelle, archiv/
    // gives root/quelle/archiv, and ../../ climbs back to the root, where "mit blank" lies. If all
    // counted from the root, archiv/ would not be found.
    for (const char* parameter : {"quelle", "archiv/", "../../mit blank"})
        commandLine.DoParam(settings, parameter);
    // The first directory stays the source; the third has replaced archiv as the target.
    EXPECT_EQ(settings.CurrentSettings().SourceDir, Path("quelle"));
    EXPECT_EQ(settings.CurrentSettings().TargetDir, Path("mit blank"));
}

TEST_F(ParameterSettingsTest, ADirectoryThatCannotBeEnteredRaisesTheAccessMessage) {
    // Overrides just the entering, so everything else still works on the real disk.
    class Refusing : public FileSystem {
      public:
        std::error_code ChangeDirectory(const std::string&) override {
            return std::make_error_code(std::errc::permission_denied);
        }
    } refusing;
    // The directory really exists, so the failure can come only from entering it, not from a
    // missing path.
    MakeDir("zu");
    ParameterSettings settings(refusing);
    CommandLine commandLine;
    try {
        commandLine.DoParam(settings, Path("zu"));
        // FAIL returns from the test, so a run without an exception does not go on to the handler.
        FAIL() << "no failure";
    } catch (const EInOutError& error) {
        EXPECT_STREQ(error.what(), "Dateizugriff verweigert");
    }
}

} // namespace
} // namespace warolin
