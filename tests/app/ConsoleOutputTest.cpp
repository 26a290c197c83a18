// The console's pieces on their own: its options, the failure and verbose
// lines fed by hand, the progress line, the report with NUL, and the
// protocol's JSON form.
#include <optional>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Action.h"
#include "ActionProtocol.h"
#include "Console.h"
#include "Diagnostic.h"
#include "Errors.h"
#include "FaultyFileSystem.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using Kind = ActionRecord::Kind;

// Base of the record helpers: with error left at its default the record counts as done. An empty
// target means the action has none, and ProtocolLine then writes "ziel":null.
ActionRecord Done(Kind kind, std::string source, std::string target = "", std::uint64_t size = 0) {
    ActionRecord record;
    record.kind = kind;
    record.source = std::move(source);
    record.target = std::move(target);
    record.size = size;
    return record;
}

// Takes no target because the rows use it for deletions. The begun flag alone separates it from a
// finished record: ConsoleLog prints nothing for it even when verbose, and ProtocolLine gives
// "begonnen" in place of "ok".
ActionRecord Begun(Kind kind, std::string source, std::uint64_t size) {
    ActionRecord record = Done(kind, std::move(source), "", size);
    record.begun = true;
    return record;
}

// The size stays 0. An empty message is allowed: ConsoleLog then works out the text from the error
// code, the kind of action and the side, as the row delete_failed_message_from_code shows.
ActionRecord Failed(Kind kind, std::string source, std::string target, int error,
                    std::string message) {
    ActionRecord record = Done(kind, std::move(source), std::move(target));
    // The generic category marks the value as an errno, which is what lets ProtocolLine print it;
    // an error of the program's own category gives "errno":null.
    record.error = std::error_code(error, std::generic_category());
    record.message = std::move(message);
    return record;
}

// --- Options ----------------------------------------------------------------

struct OptionRow {
    const char* name;
    std::vector<std::string> args;
    bool quiet, verbose, null;
    // Empty when no name was given, which includes a --protokoll with nothing usable after it;
    // that case is told apart by the error text.
    std::optional<std::string> protocol;
    // What TakeConsoleOptions did not take for itself, in the order given.
    std::vector<std::string> parameters;
    // Empty when the console's own options are in order; otherwise the message without the
    // "Warolin: " in front.
    std::string error;
};
// GoogleTest finds this through the row's namespace and prints the name in a failure; without it
// the parameter would come out as a dump of its bytes.
void PrintTo(const OptionRow& row, std::ostream* os) {
    *os << row.name;
}

class ConsoleOptionsTest : public ::testing::TestWithParam<OptionRow> {};

TEST_P(ConsoleOptionsTest, TakesItsOwnAndLeavesTheRest) {
    const OptionRow& row = GetParam();
    // All six results are compared for each row, so a row also proves what its words do not set
    // off: "-qv" must leave quiet and verbose false and stay among the parameters.
    const ConsoleOptions options = TakeConsoleOptions(row.args);
    EXPECT_EQ(options.quiet, row.quiet);
    EXPECT_EQ(options.verbose, row.verbose);
    EXPECT_EQ(options.null, row.null);
    EXPECT_EQ(options.protocol, row.protocol);
    EXPECT_EQ(options.parameters, row.parameters);
    EXPECT_EQ(options.error, row.error);
}

// Long options count in any mixture of capitals, and short letters are not split out of a group. A
// word that takes a value takes the next one whatever it looks like: "--protokoll -A" names the
// file "-A", and "--ohne --help" leaves both words for the command line, while the "-v" after them
// is free again and is taken. A --protokoll without a name stays in the parameters and sets the
// error.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleOptionsTest,
    ::testing::Values(
        OptionRow{"none", {"q", "-A"}, false, false, false, std::nullopt, {"q", "-A"}, ""},
        OptionRow{"short", {"-q", "-v", "-0", "z"}, true, true, true, std::nullopt, {"z"}, ""},
        OptionRow{"long_in_capitals",
                  {"--QUIET", "--Verbose", "--NULL"},
                  true,
                  true,
                  true,
                  std::nullopt,
                  {},
                  ""},
        OptionRow{"hidden_switch_stays",
                  {"-h", "-H+", "-S-"},
                  false,
                  false,
                  false,
                  std::nullopt,
                  {"-h", "-H+", "-S-"},
                  ""},
        OptionRow{
            "quiet_with_more_letters", {"-qv"}, false, false, false, std::nullopt, {"-qv"}, ""},
        OptionRow{"protocol_separate",
                  {"--protokoll", "a b.jsonl", "-A"},
                  false,
                  false,
                  false,
                  "a b.jsonl",
                  {"-A"},
                  ""},
        OptionRow{"protocol_joined_last_counts",
                  {"--Protokoll=erst.jsonl", "--protokoll=zweit.jsonl"},
                  false,
                  false,
                  false,
                  "zweit.jsonl",
                  {},
                  ""},
        OptionRow{
            "protocol_takes_a_dash_name", {"--protokoll", "-A"}, false, false, false, "-A", {}, ""},
        // The pattern after --ohne is the command line's, whatever it is.
        OptionRow{"omission_takes_a_dash_pattern",
                  {"--OHNE", "-q", "--ohne", "--help", "-v", "--ohne"},
                  false,
                  true,
                  false,
                  std::nullopt,
                  {"--OHNE", "-q", "--ohne", "--help", "--ohne"},
                  ""},
        OptionRow{"protocol_missing",
                  {"-A", "--protokoll"},
                  false,
                  false,
                  false,
                  std::nullopt,
                  {"-A", "--protokoll"},
                  "--protokoll braucht einen Dateinamen"},
        OptionRow{"protocol_empty",
                  {"--protokoll="},
                  false,
                  false,
                  false,
                  std::nullopt,
                  {"--protokoll="},
                  "--protokoll braucht einen Dateinamen"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failure and verbose lines ----------------------------------------------

struct LogRow {
    const char* name;
    ActionRecord record;
    bool verbose;
    // All that reaches stderr, line end included; empty where the record must stay unmentioned.
    std::string err;
    // True when a directory that could not be listed was left out. A ListDirectory record alone is
    // not enough: one on another file system is named but does not count here.
    bool passedOver;
    bool failsTheRun = true; ///< when the record is a failure
};
void PrintTo(const LogRow& row, std::ostream* os) {
    *os << row.name;
}

class ConsoleLogTest : public ::testing::TestWithParam<LogRow> {};

// Each row gets its own console and log, so the flags read at the end come from this one record.
// The console is told that it is no terminal, which keeps erase sequences out of the compared
// text.
TEST_P(ConsoleLogTest, OneLinePerRecord) {
    const LogRow& row = GetParam();
    std::ostringstream err;
    ConsoleErr console(err, false);
    ConsoleLog log(console, row.verbose);
    log.Record(row.record);
    EXPECT_EQ(err.str(), row.err);
    EXPECT_EQ(log.PassedOver(), row.passedOver);
    // A failure normally fails the run. The directory on another file system is the exception: it
    // has an error and a line on stderr, yet AnyFailed() must stay false.
    EXPECT_EQ(log.AnyFailed(), row.record.Failed() && row.failsTheRun);
}

// The record for a directory on another file system, which is named and not entered. Failed()
// cannot build it, because that helper puts its number in the generic category and this error
// belongs to EntryErrc.
ActionRecord LeftOut(const std::string& path) {
    ActionRecord record;
    record.kind = Kind::ListDirectory;
    record.source = path;
    record.error = EntryErrc::OtherFileSystem;
    // Taken from the error itself, so the expected line in the row checks the text of EntryMessage
    // as well.
    record.message = EntryMessage(record.error);
    return record;
}

// Failures are printed whether verbose is set or not, finished actions only when it is. A copy's
// line shows the target as recorded, so a changed name such as "/z/a__" is seen by the user. In
// copy_failed both paths hold a blank and both are quoted.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleLogTest,
    ::testing::Values(
        LogRow{"copy_failed",
               Failed(Kind::Copy, "/q/Briefe/an Anna.doc", "/z/Briefe/an Anna.doc_", ENOSPC,
                      "Kapazität der Diskette/Festplatte erschöpft"),
               false,
               "Warolin: '/q/Briefe/an Anna.doc' -> '/z/Briefe/an Anna.doc_': Kapazität der "
               "Diskette/Festplatte erschöpft\n",
               false},
        LogRow{"delete_failed_message_from_code",
               Failed(Kind::Delete, "/q/Übersicht.txt", "", EACCES, ""), false,
               "Warolin: /q/Übersicht.txt: Dateizugriff verweigert (Quelle nicht löschbar)\n",
               false},
        LogRow{"directory_passed_over",
               Failed(Kind::ListDirectory, "/q/gesperrt", "", EIO, "I/O-Fehler 23"), false,
               "Warolin: /q/gesperrt: I/O-Fehler 23\n", true},
        LogRow{"other_file_system_named_not_failed", LeftOut("/q/Platte"), false,
               "Warolin: /q/Platte: Anderes Dateisystem: nicht betreten\n", false, false},
        LogRow{"directory_failed", Failed(Kind::MakeDirectory, "/z/neu", "", EEXIST, ""), true,
               "Warolin: /z/neu: I/O-Fehler 183 (Name schon vorhanden)\n", false},
        LogRow{"line_break_in_name",
               Failed(Kind::Delete, "/q/zwei\nZeilen", "", EACCES, "Dateizugriff verweigert"),
               false, "Warolin: '/q/zwei'$'\\n''Zeilen': Dateizugriff verweigert\n", false},
        LogRow{"copy_done_quiet", Done(Kind::Copy, "/q/a", "/z/a", 5), false, "", false},
        LogRow{"copy_done_verbose", Done(Kind::Copy, "/q/a", "/z/a__", 5), true,
               "Kopiert: /q/a -> /z/a__\n", false},
        LogRow{"delete_done_verbose", Done(Kind::Delete, "/q/a", "", 5), true, "Gelöscht: /q/a\n",
               false},
        LogRow{"delete_begun_verbose", Begun(Kind::Delete, "/q/a", 5), true, "", false},
        LogRow{"directory_made_verbose", Done(Kind::MakeDirectory, "/z/Akten"), true,
               "Verzeichnis erzeugt: /z/Akten\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Messages with their reasons -------------------------------------------------

struct ReasonRow {
    const char* name;
    int error;
    // Chooses the wording where access is denied and the side is unknown: EPERM gives "Quelle
    // nicht löschbar" for a Delete, and EACCES gives "Quelle nicht lesbar" for a ListDirectory but
    // only "keine Berechtigung" for a Copy.
    Kind kind;
    AccessSide side;     ///< as the engine tells it
    std::string message; ///< as the console and the protocol say it
};
void PrintTo(const ReasonRow& row, std::ostream* os) {
    *os << row.name;
}

// The messages are written out in full, so a change to a code or a reason in the mapping must be
// repeated here. The row any_other builds its text from EL2HLT, because the number shown is the
// system's own.
const ReasonRow ReasonRows[] = {
    // Every error that has the message "I/O-Fehler <code>", with its reason.
    {"exists", EEXIST, Kind::MakeDirectory, AccessSide::TargetWrite,
     "I/O-Fehler 183 (Name schon vorhanden)"},
    {"name_too_long", ENAMETOOLONG, Kind::Copy, AccessSide::TargetWrite,
     "I/O-Fehler 206 (Name zu lang)"},
    {"loop", ELOOP, Kind::Copy, AccessSide::SourceRead, "I/O-Fehler 1921 (zu viele Verweisebenen)"},
    {"no_medium", ENOMEDIUM, Kind::Copy, AccessSide::SourceRead,
     "I/O-Fehler 21 (kein Datenträger eingelegt)"},
    {"io", EIO, Kind::Copy, AccessSide::SourceRead,
     "I/O-Fehler 23 (Ein-/Ausgabefehler des Datenträgers)"},
    {"read_only", EROFS, Kind::Copy, AccessSide::TargetWrite, "I/O-Fehler 19 (schreibgeschützt)"},
    {"busy", EBUSY, Kind::Delete, AccessSide::Unknown, "I/O-Fehler 32 (in Benutzung)"},
    {"text_busy", ETXTBSY, Kind::Delete, AccessSide::Unknown,
     "I/O-Fehler 32 (Programmdatei in Benutzung)"},
    {"no_device", ENODEV, Kind::Copy, AccessSide::SourceRead,
     "I/O-Fehler 15 (Gerät nicht vorhanden)"},
    {"no_device_or_address", ENXIO, Kind::Copy, AccessSide::SourceRead,
     "I/O-Fehler 15 (Gerät oder Adresse nicht vorhanden)"},
    {"cross_device", EXDEV, Kind::Copy, AccessSide::TargetWrite,
     "I/O-Fehler 17 (nicht dasselbe Dateisystem)"},
    {"not_empty", ENOTEMPTY, Kind::Delete, AccessSide::Unknown,
     "I/O-Fehler 145 (Verzeichnis nicht leer)"},
    {"invalid", EINVAL, Kind::Copy, AccessSide::TargetWrite, "I/O-Fehler 87 (ungültiges Argument)"},
    {"no_memory", ENOMEM, Kind::Copy, AccessSide::TargetWrite,
     "I/O-Fehler 8 (zu wenig Arbeitsspeicher)"},
    // The rest give code 31: a reason where a file system gives them, else the number.
    {"stale", ESTALE, Kind::Copy, AccessSide::SourceRead,
     "I/O-Fehler 31 (veraltete Dateikennung, Netzlaufwerk neu verbunden)"},
    {"not_connected", ENOTCONN, Kind::ListDirectory, AccessSide::Unknown,
     "I/O-Fehler 31 (Verbindung zum Dateisystem getrennt)"},
    {"too_big", EFBIG, Kind::Copy, AccessSide::TargetWrite,
     "I/O-Fehler 31 (Datei zu groß für das Dateisystem)"},
    {"not_supported", EOPNOTSUPP, Kind::Copy, AccessSide::TargetWrite,
     "I/O-Fehler 31 (vom Dateisystem nicht unterstützt)"},
    {"any_other", EL2HLT, Kind::Copy, AccessSide::TargetWrite,
     "I/O-Fehler 31 (Systemfehler " + std::to_string(EL2HLT) + ")"},
    // Access denied says which side was refused.
    {"source_unreadable", EACCES, Kind::Copy, AccessSide::SourceRead,
     "Dateizugriff verweigert (Quelle nicht lesbar)"},
    {"target_unwritable", EACCES, Kind::Copy, AccessSide::TargetWrite,
     "Dateizugriff verweigert (Ziel nicht beschreibbar)"},
    {"target_not_permitted", EPERM, Kind::MakeDirectory, AccessSide::TargetWrite,
     "Dateizugriff verweigert (Ziel nicht beschreibbar)"},
    {"source_undeletable", EPERM, Kind::Delete, AccessSide::Unknown,
     "Dateizugriff verweigert (Quelle nicht löschbar)"},
    {"directory_unlistable", EACCES, Kind::ListDirectory, AccessSide::Unknown,
     "Dateizugriff verweigert (Quelle nicht lesbar)"},
    {"source_is_a_directory", EISDIR, Kind::Copy, AccessSide::SourceRead,
     "Dateizugriff verweigert (Quelle ist ein Verzeichnis)"},
    {"no_side_known", EACCES, Kind::Copy, AccessSide::Unknown,
     "Dateizugriff verweigert (keine Berechtigung)"},
    // The other messages of their own say it all.
    {"disk_full", ENOSPC, Kind::Copy, AccessSide::TargetWrite,
     "Kapazität der Diskette/Festplatte erschöpft"},
    {"quota", EDQUOT, Kind::Copy, AccessSide::TargetWrite,
     "Kapazität der Diskette/Festplatte erschöpft"},
    {"too_many_files", EMFILE, Kind::Copy, AccessSide::SourceRead, "Zu viele Dateien geöffnet"},
    {"too_many_files_system", ENFILE, Kind::Copy, AccessSide::SourceRead,
     "Zu viele Dateien geöffnet"},
    {"gone", ENOENT, Kind::Delete, AccessSide::Unknown, "Datei nicht gefunden"},
    {"no_directory", ENOTDIR, Kind::Copy, AccessSide::SourceRead, "Ungültiger Dateiname"},
};

class ReasonTest : public ::testing::TestWithParam<ReasonRow> {};

// The record goes the engine's way (ActionContext), then to the console's
// failure line and to the protocol's line.
TEST_P(ReasonTest, TheConsoleAndTheProtocolSayTheReason) {
    const ReasonRow& row = GetParam();
    // Copies each record, because the reference passed to Record need not be valid once the call
    // has returned. It is declared before the context that holds a pointer to it, and so is
    // destroyed after it.
    struct Kept : ActionLog {
        std::vector<ActionRecord> records;
        void Record(const ActionRecord& record) override { records.push_back(record); }
    } kept;
    test::RecordingDisplay display;
    ControlListState state(display);
    WorkerPool pool(1);
    ActionContext context(DefaultFileSystem(), pool, state, &kept, {});
    // Only a copy has two paths. The blank in both names forces quoting, so the comparison further
    // down also covers the quoted form of the line.
    const std::string target = row.kind == Kind::Copy ? "/z/a b" : "";
    // No message is passed in: the context has to make it from the error, the kind and the side,
    // and the stored record must already carry it for both outputs.
    context.Record(row.kind, "/q/a b", target, 0,
                   std::error_code(row.error, std::generic_category()), row.side);
    // Stops the test here, since records[0] is read from now on.
    ASSERT_EQ(kept.records.size(), 1u);

    std::ostringstream err;
    ConsoleErr console(err, false);
    ConsoleLog log(console, false);
    log.Record(kept.records[0]);
    // With a target the line reads "source -> target: reason", without one "source: reason"; the
    // two overloads of Diagnostic match the two shapes. ConsoleLog adds the line end.
    EXPECT_EQ(err.str(), (target.empty() ? Diagnostic("/q/a b", row.message)
                                         : Diagnostic("/q/a b", target, row.message)) +
                             "\n");
    EXPECT_EQ(log.Failures(), 1u);

    // The time is passed in, so a fixed "T" is enough here.
    const std::string line = ProtocolLine(kept.records[0], "T");
    // The closing brace belongs to the text searched for: it pins errno as the last field and
    // keeps a number from matching as the beginning of a longer one, 13 in 131 for instance.
    EXPECT_NE(line.find(R"("ergebnis":"fehler","meldung":)" + JsonString(row.message) +
                        R"(,"errno":)" + std::to_string(row.error) + "}"),
              std::string::npos)
        << line;
}

INSTANTIATE_TEST_SUITE_P(Rows, ReasonTest, ::testing::ValuesIn(ReasonRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the errno, a message "I/O-Fehler <code>" is never bare: those the
// mapping names have a reason of their own, the rest at least their number.
TEST(ReasonSweepTest, NoErrorIsLeftWithTheBareCode) {
    // Numbers with no errno behind them may be among these; they have to get a message with a
    // reason just the same.
    for (int error = 1; error < 134; ++error) {
        const std::error_code ec(error, std::generic_category());
        const std::string message = EntryMessage(ec, AccessSide::TargetWrite);
        SCOPED_TRACE(std::to_string(error) + ": " + message);
        // The expectation is built from the mapping itself, so the loop needs no table: code and
        // bare text come from the same functions that serve the real messages.
        const int code = ErrorCodeOf(ec, ErrorSubject::File);
        const std::string bare = InOutMessage(code);
        // A text of its own, such as "Datei nicht gefunden", must come through unchanged. Code 5
        // is held back from this branch: its text does not have to begin with "I/O-Fehler ", but
        // it needs a reason in brackets like the others.
        if (bare.rfind("I/O-Fehler ", 0) != 0 && code != 5) {
            EXPECT_EQ(message, bare);
            continue;
        }
        // An assertion and not an expectation, because the substr for the reason would throw on a
        // message shorter than the bare text and " (".
        ASSERT_EQ(message.substr(0, bare.size() + 2), bare + " (");
        EXPECT_EQ(message.back(), ')');
        const std::string reason = message.substr(bare.size() + 2);
        // The reason still has its closing bracket here, so "more than 2" means at least two
        // characters of text between the brackets; an empty "()" would give 1.
        EXPECT_GT(reason.size(), 2u);
        // Code 31 is where errors without a code of their own end up, so it alone may fall back on
        // "Systemfehler" and the number. Any other code needs a reason in words.
        if (code != 31) {
            EXPECT_EQ(reason.rfind("Systemfehler", 0), std::string::npos);
        }
    }
}

// --- Progress -----------------------------------------------------------------

struct ProgressRow {
    const char* name;
    // In order: files done, files in all, bytes done, bytes in all, and the name being worked on.
    // A total of 0 bytes drops the part with the sizes, and an empty name drops the colon.
    Progress progress;
    // Columns of the terminal, counted in characters and not in bytes: the cut name holds an
    // ellipsis that is three bytes long.
    int width;
    std::string text;
};
void PrintTo(const ProgressRow& row, std::ostream* os) {
    *os << row.name;
}

class ProgressTextTest : public ::testing::TestWithParam<ProgressRow> {};

TEST_P(ProgressTextTest, FitsTheTerminal) {
    const ProgressRow& row = GetParam();
    EXPECT_EQ(ProgressText(row.progress, row.width), row.text);
}

// The total picks the unit for both figures: 260000000 of 4000000000 bytes is "0,3 von 4,0 GB",
// not 260 MB. At width 24 the fixed part "1/2 Dateien: " takes 13 columns and the ellipsis with
// "sicht.txt" 10, which makes 23 and leaves the last column free. The name loses its front, so the
// file's ending stays visible. A line break becomes "?", since it would push the progress onto a
// second line.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressTextTest,
    ::testing::Values(
        ProgressRow{"files_only", {3, 10, 0, 0, ""}, 80, "3/10 Dateien"},
        ProgressRow{"megabytes",
                    {3, 10, 1500000, 20000000, "a.txt"},
                    80,
                    "3/10 Dateien, 1,5 von 20,0 MB: a.txt"},
        ProgressRow{"gigabytes",
                    {0, 1, 260000000, 4000000000ULL, "iso"},
                    80,
                    "0/1 Dateien, 0,3 von 4,0 GB: iso"},
        ProgressRow{"kilobytes", {1, 2, 512, 2048, "x"}, 80, "1/2 Dateien, 0,5 von 2,0 kB: x"},
        ProgressRow{"name_cut_at_its_front",
                    {1, 2, 0, 0, "Briefe/Übersicht.txt"},
                    24,
                    "1/2 Dateien: …sicht.txt"},
        ProgressRow{
            "newline_in_name", {1, 2, 0, 0, "zwei\nZeilen"}, 80, "1/2 Dateien: zwei?Zeilen"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every progress text begins with a carriage return and the sequence that erases to the end of the
// line, and ends without a line feed. Line() erases what stands there before it writes. The last
// ClearProgress() must add nothing, because no progress is on the screen any more.
TEST(ConsoleErrTest, ProgressOnATerminalIsRewrittenInPlaceAndClearedBeforeALine) {
    std::ostringstream err;
    ConsoleErr console(err, true);
    console.ShowProgress("1/2 Dateien");
    console.ShowProgress("2/2 Dateien");
    console.Line("Status: Fertig");
    console.ClearProgress();
    EXPECT_EQ(err.str(), "\r\x1b[K1/2 Dateien\r\x1b[K2/2 Dateien\r\x1b[KStatus: Fertig\n");
}

// The display is not quiet, so the missing progress is due only to the console not being a
// terminal. The status line still comes through, with its "Status: " in front.
TEST(ConsoleErrTest, NoProgressReachesAPipe) {
    std::ostringstream err;
    ConsoleErr console(err, false);
    ConsoleDisplay display(console, false, 80);
    display.ShowProgress({1, 2, 10, 20, "a"});
    display.ShowStatusLine("Fertig");
    EXPECT_EQ(err.str(), "Status: Fertig\n");
}

// The other way round: the console is a terminal and would show progress, but a quiet display
// passes neither kind of text on.
TEST(ConsoleErrTest, QuietShowsNeitherStatusNorProgress) {
    std::ostringstream err;
    ConsoleErr console(err, true);
    ConsoleDisplay display(console, true, 80);
    display.ShowProgress({1, 2, 10, 20, "a"});
    display.ShowStatusLine("Fertig");
    EXPECT_EQ(err.str(), "");
}

// --- Diagnostics ----------------------------------------------------------------

TEST(DiagnosticTest, NamesAreQuotedWhereABlankOrAControlCharacterWouldMisleadOnly) {
    struct Row {
        const char* name;
        std::string path, quoted;
    };
    // The quoted form can be pasted into a shell such as bash. For a line break the quotes are
    // closed, the character is written as $'\n' and the quotes are opened again; a single quote
    // becomes '\''. A control character at the very end is not followed by an empty pair of
    // quotes. An empty path gives '' so that it does not vanish from the message.
    const Row rows[] = {
        {"plain, umlauts too", "/q/Übersicht.txt", "/q/Übersicht.txt"},
        {"blank", "/q/an Anna.doc", "'/q/an Anna.doc'"},
        {"line break", "/q/zwei\nZeilen", "'/q/zwei'$'\\n''Zeilen'"},
        {"single quote", "/q/it's", "'/q/it'\\''s'"},
        {"escape character at the end", "/q/x\x1b", "'/q/x'$'\\033'"},
        {"empty", "", "''"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Quoted(row.path), row.quoted) << row.name;
        EXPECT_EQ(Diagnostic(row.path, "Grund"), "Warolin: " + row.quoted + ": Grund") << row.name;
    }
}

// --- Report ---------------------------------------------------------------------

TEST(ReportTest, NullWritesOnlyFullPathsSoThatANewlineInANameIsNoEnd) {
    test::RecordingDisplay display;
    ControlListState state(display);
    // The paths in the report must begin with the source directory; a target directory is set too,
    // so that a mix-up would show as "/z/".
    state.Taken.SourceDir = "/q";
    state.Taken.TargetDir = "/z";
    // A new directory, which must not appear in the output: with NUL as the separator only files
    // are listed.
    state.FVerz1.Append("neu");
    state.FDateien1.Append("zwei\nZeilen.txt");
    state.ZDateien1.Append("zwei\nZeilen.txt");
    // This file lies in the new directory and is entered only here, not in FDateien1, yet it has
    // to be in the output as well.
    state.ZDateien1.Append("neu/a.txt");
    state.FilesCopied = 2;
    std::ostringstream out;
    WriteReport(out, state, 0, true);
    // The length is needed because a std::string made from the bare literal would end at the first
    // NUL. It is 18 bytes for the first path, 12 for the second and one NUL after each, 32 in all;
    // the last path has its NUL too.
    EXPECT_EQ(out.str(), std::string("/q/zwei\nZeilen.txt\0/q/neu/a.txt\0", 32));
}

// --- Protocol form --------------------------------------------------------------

struct JsonRow {
    const char* name;
    // Raw bytes of a name, which on Linux need not be valid UTF-8.
    std::string bytes;
    // The complete JSON string with its outer quotes.
    std::string json;
};
void PrintTo(const JsonRow& row, std::ostream* os) {
    *os << row.name;
}

class JsonStringTest : public ::testing::TestWithParam<JsonRow> {};

TEST_P(JsonStringTest, EscapesWhatJsonNeedsAndKeepsEveryByte) {
    EXPECT_EQ(JsonString(GetParam().bytes), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonStringTest,
    ::testing::Values(JsonRow{"umlauts", "/srv/Übersicht ä.txt", "\"/srv/Übersicht ä.txt\""},
                      JsonRow{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      JsonRow{"newline_and_tab", "a\nb\tc", "\"a\\nb\\tc\""},
                      JsonRow{"control", std::string("a\x01", 2), "\"a\\u0001\""},
                      JsonRow{"latin1_byte", "caf\xe9", "\"caf\\udce9\""},
                      JsonRow{"overlong_slash", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
                      JsonRow{"surrogate_bytes", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
                      JsonRow{"cut_sequence", "\xe2\x82", "\"\\udce2\\udc82\""},
                      JsonRow{"four_bytes", "\xf0\x9f\x93\x81", "\"\xf0\x9f\x93\x81\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Compared as whole text on purpose: the order of the fields, null for what does not apply, and
// the missing blanks are all part of the form that readers of the protocol rely on. On Linux
// EACCES is 13.
TEST(ProtocolLineTest, CopyAndFailureInTheirFixedForm) {
    EXPECT_EQ(ProtocolLine(Done(Kind::Copy, "/q/a b", "/z/a b_", 12), "T"),
              R"({"zeit":"T","aktion":"kopie","quelle":"/q/a b","ziel":"/z/a b_","groesse":12,)"
              R"("ergebnis":"ok","meldung":null,"errno":null})");
    EXPECT_EQ(
        ProtocolLine(Failed(Kind::Delete, "/q/x", "", EACCES, "Dateizugriff verweigert"), "T"),
        R"({"zeit":"T","aktion":"loeschung","quelle":"/q/x","ziel":null,"groesse":0,)"
        R"("ergebnis":"fehler","meldung":"Dateizugriff verweigert","errno":13})");
}

TEST(ProtocolLineTest, ACopyFoundInTheArchiveAlreadyAndANoteHaveTheirResult) {
    ActionRecord existing = Done(Kind::Copy, "/q/a", "/z/a", 3);
    // Changes only the result, from "ok" to "vorhanden"; size and target are reported as for a
    // copy that was made.
    existing.existing = true;
    EXPECT_EQ(ProtocolLine(existing, "T"),
              R"({"zeit":"T","aktion":"kopie","quelle":"/q/a","ziel":"/z/a","groesse":3,)"
              R"("ergebnis":"vorhanden","meldung":null,"errno":null})");
    // A note carries a message but no error. The result must then be "hinweis", so a filled
    // message alone does not make a line a failure.
    ActionRecord note;
    note.kind = Kind::Note;
    note.source = "/z";
    note.message = "Ziel speichert keine Besitzer: Besitzer werden nicht übernommen";
    EXPECT_EQ(ProtocolLine(note, "T"),
              R"({"zeit":"T","aktion":"hinweis","quelle":"/z","ziel":null,"groesse":0,)"
              R"("ergebnis":"hinweis","meldung":"Ziel speichert keine Besitzer: Besitzer )"
              R"(werden nicht übernommen","errno":null})");
}

// Has the same fields as the line of a finished deletion, size included, and differs only in
// "ergebnis", so a reader must look at that field before counting a file as deleted.
TEST(ProtocolLineTest, ADeletionAboutToBeginHasALineOfItsOwn) {
    EXPECT_EQ(ProtocolLine(Begun(Kind::Delete, "/q/a b", 12), "T"),
              R"({"zeit":"T","aktion":"loeschung","quelle":"/q/a b","ziel":null,"groesse":12,)"
              R"("ergebnis":"begonnen","meldung":null,"errno":null})");
}

TEST(ProtocolLineTest, AReasonOfTheProgramsOwnHasNoErrno) {
    ActionRecord record = Done(Kind::Copy, "/q/rohr", "/z/rohr");
    // This error lies outside the generic category, so its number is not an errno and must not be
    // passed off as one: the field is null although the result is "fehler".
    record.error = make_error_code(EntryErrc::NotRegularFile);
    record.message = "keine Datei";
    EXPECT_EQ(ProtocolLine(record, "T"),
              R"({"zeit":"T","aktion":"kopie","quelle":"/q/rohr","ziel":"/z/rohr","groesse":0,)"
              R"("ergebnis":"fehler","meldung":"keine Datei","errno":null})");
}

TEST(ProtocolLineTest, TimeIsLocalWithItsOffset) {
    // The zone is set for the whole test program; Berlin is one or two hours ahead.
    const std::string time = ProtocolTime();
    // The 29 characters are 10 for the date, "T", 8 for the time, a point, 3 digits and 6 for the
    // offset, which therefore starts at 23. An assertion, because substr(23) would throw on a text
    // shorter than that. Other tests cut the time out of a line by the same length.
    ASSERT_EQ(time.size(), 29u) << time;
    EXPECT_TRUE(time.substr(23) == "+01:00" || time.substr(23) == "+02:00") << time;
    EXPECT_EQ(time[10], 'T');
    EXPECT_EQ(time[19], '.');
}

// Gives each test its own directory and a file system whose calls can be logged or made to fail.
// As a member of the fixture it outlives the writers, which are local to the tests and still use
// it when they are destroyed.
class ProtocolWriterTest : public test::TempDirTest {
  protected:
    /// Opens `writer` (on `faulty`, which logs its calls) and writes one line.
    void OpenAndWriteOne(ProtocolWriter& writer) {
        // Must come before Open, or the opening would be missing from the log. The line written
        // here counts as the first WriteSome in the tests that use this helper. Its assertions
        // leave only the helper, not the calling test.
        faulty.logging = true;
        ASSERT_FALSE(writer.Open(Path("protokoll.jsonl")));
        writer.Record(Done(Kind::MakeDirectory, "/z/neu"));
        ASSERT_FALSE(writer.Error());
    }
    test::FaultyFileSystem faulty;
};

TEST_F(ProtocolWriterTest, AppendsOneLinePerRecordToWhatIsThere) {
    const std::string path = MakeFile("protokoll.jsonl", "alte Zeile\n");
    {
        // The inner block ends the writer's life before the file is read for the last time.
        ProtocolWriter writer;
        ASSERT_FALSE(writer.Open(path));
        writer.Record(Done(Kind::MakeDirectory, "/z/neu"));
        // Each line is in the file at once, before the writer goes away.
        EXPECT_EQ(test::ReadFile(path).substr(0, 11), "alte Zeile\n");
        EXPECT_NE(test::ReadFile(path).find("\"aktion\":\"verzeichnis\""), std::string::npos);
        writer.Record(Failed(Kind::ListDirectory, "/q/x", "", EIO, "I/O-Fehler 23"));
    }
    const std::string text = test::ReadFile(path);
    // One old line and two new ones: the existing content is kept and not overwritten.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find("\"aktion\":\"auflistung\""), std::string::npos);
}

TEST_F(ProtocolWriterTest, ANewProtocolIsNotReadableByOthers) {
    // It names the files of trees that may be private.
    const mode_t mask = ::umask(022);
    ProtocolWriter writer;
    // The result is stored first, so that the umask, which belongs to the whole process, is put
    // back before an assertion can leave the test.
    const std::error_code ec = writer.Open(Path("neu.jsonl"));
    ::umask(mask);
    ASSERT_FALSE(ec);
    struct stat st {};
    ASSERT_EQ(::stat(Path("neu.jsonl").c_str(), &st), 0);
    // A file made with the usual 0666 would end up as 0644 under the umask 022, so 0640 shows that
    // the writer itself asks for less. The mask 07777 strips the file type from st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// On Linux /dev/full can be opened but refuses every write with "no space left", so Open succeeds
// and the error turns up only with the first record, where Error() keeps it.
TEST_F(ProtocolWriterTest, AFullDeviceIsAnErrorAndStopsTheRecord) {
    ProtocolWriter writer;
    ASSERT_FALSE(writer.Open("/dev/full"));
    writer.Record(Done(Kind::Copy, "/q/a", "/z/a", 1));
    EXPECT_EQ(writer.Error(), std::errc::no_space_on_device);
}

TEST_F(ProtocolWriterTest, OpensWritesAndSyncsThroughItsFileSystem) {
    const std::string path = Path("protokoll.jsonl");
    {
        ProtocolWriter writer(faulty);
        OpenAndWriteOne(writer);
        writer.Record(Done(Kind::Copy, "/q/a", "/z/a", 1));
        // Syncing after each record would slow a run with many files, so none may have happened
        // while the writer is still alive.
        EXPECT_TRUE(faulty.NamesOf(test::Op::SyncData).empty());
    }
    EXPECT_EQ(faulty.NamesOf(test::Op::OpenForAppend), std::vector<std::string>{path});
    // One write per line, and the data brought to the disk once, at the end.
    EXPECT_EQ(faulty.NamesOf(test::Op::WriteSome).size(), 2u);
    // As there was none before the block ended, this one comes from the writer's destruction.
    EXPECT_EQ(faulty.NamesOf(test::Op::SyncData).size(), 1u);
    const std::string text = test::ReadFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(ProtocolWriterTest, GivesTheReasonItCouldNotOpen) {
    // One refusal would not be enough for this: the row write_only of ProtocolOpenFaultTest shows
    // that Open gets past a single one. Here the opening must fail for good, with the reason
    // handed on and no empty file left behind.
    faulty.Fail(test::Op::OpenForAppend, std::errc::permission_denied);
    ProtocolWriter writer(faulty);
    EXPECT_EQ(writer.Open(Path("protokoll.jsonl")), std::errc::permission_denied);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(test::EntryExists(Path("protokoll.jsonl")));
}

// A run that broke off can leave the file without a final line end. The first new record must then
// begin on a fresh line, or the remains and the new object would run together and neither could be
// read.
struct CutLineRow {
    const char* name;
    std::optional<std::string> before; ///< the file's content before; none: no file
    int records;                       ///< lines the writer then writes
    // Includes the line end that the writer adds to a cut line, so for cut_line it is one
    // character longer than the content before.
    std::string kept;                  ///< what the file begins with afterwards
};
void PrintTo(const CutLineRow& row, std::ostream* os) {
    *os << row.name;
}

class ProtocolCutLineTest : public ProtocolWriterTest,
                            public ::testing::WithParamInterface<CutLineRow> {};

TEST_P(ProtocolCutLineTest, EveryNewLineStandsOnItsOwn) {
    const CutLineRow& row = GetParam();
    const std::string path = Path("protokoll.jsonl");
    if (row.before)
        MakeFile("protokoll.jsonl", *row.before);
    {
        ProtocolWriter writer;
        ASSERT_FALSE(writer.Open(path));
        for (int i = 0; i < row.records; ++i)
            writer.Record(Done(Kind::Delete, "/q/a", "", 1));
        ASSERT_FALSE(writer.Error());
    }
    const std::string text = test::ReadFile(path);
    // An assertion, since the substr that follows would throw if the file were shorter than the
    // part to be kept.
    ASSERT_EQ(text.substr(0, row.kept.size()), row.kept) << text;
    std::istringstream rest(text.substr(row.kept.size()));
    int lines = 0;
    // The time differs from run to run, so it is taken from the line itself: {"zeit":" is 9
    // characters long and the time after it 29. Everything else in the line is compared. An empty
    // line in between would be counted too and spoil the number of lines.
    for (std::string line; std::getline(rest, line); ++lines)
        EXPECT_EQ(line, ProtocolLine(Done(Kind::Delete, "/q/a", "", 1), line.substr(9, 29)));
    EXPECT_EQ(lines, row.records) << text;
    // getline does not tell whether the last line had its line end, so this is checked separately.
    // Without records a cut line stays cut, hence the exception.
    EXPECT_TRUE(text.empty() || text.back() == '\n' || row.records == 0) << text;
}

// In cut_line the file ends in the middle of a date; the writer puts a line end after it and then
// its two lines, so three lines stand there. Files that are new, empty or end in a line end get
// nothing extra, or an empty line would appear.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProtocolCutLineTest,
    ::testing::Values(CutLineRow{"new_file", std::nullopt, 2, ""},
                      CutLineRow{"empty_file", "", 2, ""},
                      CutLineRow{"whole_lines", "{\"alt\":1}\n", 2, "{\"alt\":1}\n"},
                      CutLineRow{"cut_line", "{\"zeit\":\"2026-12-1", 2, "{\"zeit\":\"2026-12-1\n"},
                      // Nothing to write, nothing mended: the file stays as it was.
                      CutLineRow{"cut_line_and_no_record", "{\"zeit\"", 0, "{\"zeit\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenFaultRow {
    const char* name;
    test::Op op;              ///< the first call of this fails
    std::errc error;          ///< with this
    // An empty code means that Open gets over the fault and the writer is usable.
    std::error_code expected; ///< what Open gives
};
void PrintTo(const OpenFaultRow& row, std::ostream* os) {
    *os << row.name;
}

class ProtocolOpenFaultTest : public ProtocolWriterTest,
                              public ::testing::WithParamInterface<OpenFaultRow> {};

TEST_P(ProtocolOpenFaultTest, AFileForWritingOnlyIsAppendedToAndAnUnreadableEndIsAnError) {
    const OpenFaultRow& row = GetParam();
    const std::string path = MakeFile("protokoll.jsonl", "{\"alt\":1}\n");
    bool failed = false;
    // An empty code lets the call go ahead. Only the first call of the row's kind is refused, so a
    // second attempt by the writer can succeed; that is what the row write_only depends on.
    faulty.before = [&](const test::Call& call) -> std::error_code {
        if (call.op != row.op || failed)
            return {};
        failed = true;
        return std::make_error_code(row.error);
    };
    // Declared after `failed`, which the hook holds by reference: the writer is destroyed first,
    // and calls it makes then still find the variable alive.
    ProtocolWriter writer(faulty);
    EXPECT_EQ(writer.Open(path), row.expected);
    // Proves that the writer made the call at all; otherwise the row write_only would pass without
    // any fault having occurred.
    EXPECT_TRUE(failed);
    EXPECT_EQ(writer.IsOpen(), !row.expected);
    // Called after a failed Open as well: it must then do nothing, so the file keeps its single
    // old line instead of getting a second one.
    writer.Record(Done(Kind::Delete, "/q/a", "", 1));
    const std::string text = test::ReadFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), row.expected ? 1 : 2) << text;
}

// If the opening is refused for lack of permission, a second attempt without the right to read is
// made, and the end of the file is not checked. If the file can be read but its end gives an
// error, Open fails, because it cannot tell whether the last line is whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProtocolOpenFaultTest,
    ::testing::Values(
        // Writing only: appended to as before, without a look at the end.
        OpenFaultRow{"write_only", test::Op::OpenForAppend, std::errc::permission_denied, {}},
        OpenFaultRow{"end_unreadable", test::Op::ReadAt, std::errc::io_error,
                     std::make_error_code(std::errc::io_error)}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProtocolFaultRow {
    const char* name;
    std::optional<std::errc> writeError; ///< the write fails with this
    // Used only when writeError is empty; 0 stands for a write that reports success but moves
    // nothing.
    std::size_t allowed;                 ///< else it moves this many bytes
    // A write that moves too little brings no error code of its own, so the writer reports it as a
    // full disk.
    std::errc expected;
};
void PrintTo(const ProtocolFaultRow& row, std::ostream* os) {
    *os << row.name;
}

class ProtocolWriterFaultTest : public ProtocolWriterTest,
                                public ::testing::WithParamInterface<ProtocolFaultRow> {};

// After the first error the writer is finished: later records are dropped and the error stays. A
// line written after a lost one would hide that something is missing in between.
TEST_P(ProtocolWriterFaultTest, AFailedLineIsKeptAndNothingFollowsIt) {
    const ProtocolFaultRow& row = GetParam();
    ProtocolWriter writer(faulty);
    OpenAndWriteOne(writer);
    // Set up only after a whole line was written, so opening and first line are sound and the
    // fault hits the second record.
    if (row.writeError)
        faulty.Fail(test::Op::WriteSome, *row.writeError);
    else
        faulty.transfer = [&](const test::Call&, std::size_t) { return row.allowed; };
    writer.Record(Done(Kind::Copy, "/q/a", "/z/a", 1));
    EXPECT_EQ(writer.Error(), row.expected);
    writer.Record(Done(Kind::Delete, "/q/a", "", 1));
    // The third record was not tried: the file holds no gap.
    EXPECT_EQ(faulty.NamesOf(test::Op::WriteSome).size(), 2u);
    EXPECT_EQ(writer.Error(), row.expected);
}

TEST_P(ProtocolWriterFaultTest, TheNextRunsLinesStandOnTheirOwn) {
    const ProtocolFaultRow& row = GetParam();
    {
        // The block closes the failed writer before the next one opens the same file, as two runs
        // of the program would.
        ProtocolWriter writer(faulty);
        OpenAndWriteOne(writer);
        if (row.writeError)
            faulty.Fail(test::Op::WriteSome, *row.writeError);
        else
            faulty.transfer = [&](const test::Call&, std::size_t) { return row.allowed; };
        writer.Record(Done(Kind::Copy, "/q/a", "/z/a", 1));
        ASSERT_EQ(writer.Error(), row.expected);
    }
    // Uses the default file system, so the fault set on `faulty` does not reach it.
    ProtocolWriter next;
    ASSERT_FALSE(next.Open(Path("protokoll.jsonl")));
    next.Record(Done(Kind::Delete, "/q/a", "", 1));
    ASSERT_FALSE(next.Error());
    // The line cut by the full disk stays as a line of its own; the next
    // run's line follows whole, and no empty line comes between.
    std::istringstream lines(test::ReadFile(Path("protokoll.jsonl")));
    std::vector<std::string> read;
    for (std::string line; std::getline(lines, line);)
        read.push_back(line);
    // With bytes from the failed write there are three lines: the whole one, the fragment and the
    // new one. If nothing was written the file still ends in a line end, and only two may be
    // there. An assertion, because read.back() and read[1] follow.
    ASSERT_EQ(read.size(), row.allowed > 0 ? 3u : 2u);
    EXPECT_EQ(read.back(),
              ProtocolLine(Done(Kind::Delete, "/q/a", "", 1), read.back().substr(9, 29)));
    if (row.allowed > 0) {
        // The fragment is neither removed nor lengthened: for short_write it is the 10 bytes
        // {"zeit":" and the first digit of the year, followed by the line end the next writer
        // added.
        EXPECT_EQ(read[1].size(), row.allowed);
    }
}

// Two rows fail with an error code and two without one. Only short_write leaves bytes behind;
// nothing_written has to end as a full disk and must not set off endless new attempts.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProtocolWriterFaultTest,
    ::testing::Values(
        ProtocolFaultRow{"write_fails", std::errc::io_error, 0, std::errc::io_error},
        ProtocolFaultRow{"write_reports_full_disk", std::errc::no_space_on_device, 0,
                         std::errc::no_space_on_device},
        ProtocolFaultRow{"short_write", std::nullopt, 10, std::errc::no_space_on_device},
        ProtocolFaultRow{"nothing_written", std::nullopt, 0, std::errc::no_space_on_device}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace warolin
