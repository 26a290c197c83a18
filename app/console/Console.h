// The console front end: the program's parameters, a reading, the actions
// the flags ask for, and a report on stdout.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ControlListDisplay.h"
#include "ControlListState.h"
#include "Platform.h"

namespace warolin {

/// What the console knows of where it runs.
struct ConsoleTerminal {
    bool inputIsTerminal = false; ///< stdin: a question can be answered
    bool errorIsTerminal = false; ///< stderr: the progress line may be shown
    int width = 80;               ///< columns of the terminal on stderr
    /// True once the user or the system asked the program to stop (SIGINT,
    /// SIGTERM): the running action ends after the entry at hand.
    std::function<bool()> interrupted;
};

/// The console's own options, taken out before the program's parameters
/// are applied. Each may be written in any case.
struct ConsoleOptions {
    bool help = false;                   ///< --help
    bool version = false;                ///< --version
    bool quiet = false;                  ///< -q, --quiet: no status lines, no progress
    bool verbose = false;                ///< -v, --verbose: one line per entry carried out
    bool null = false;                   ///< -0, --null: only the files' full paths, NUL-ended
    bool checksum = false;               ///< --pruefsumme: copies through memory, with a checksum
    std::optional<std::string> protocol; ///< --protokoll DATEI
    std::optional<std::string> putBack;  ///< --zuruecklegen PROTOKOLL
    std::string error;                   ///< a German message when an option is incomplete
    std::vector<std::string> parameters; ///< everything else, in order
};

/// Separates the console's options from the program's parameters.
ConsoleOptions TakeConsoleOptions(std::vector<std::string> args);

/// stderr of the console: status lines, messages, and the one progress line
/// that is rewritten in place on a terminal and cleared before anything else
/// is written.
class ConsoleErr {
  public:
    ConsoleErr(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
    /// Writes `text` and a line end, after clearing the progress line.
    void Line(const std::string& text);
    /// Writes `text` without a line end (a question).
    void Prompt(const std::string& text);
    /// Shows `text` as the progress line; nothing when stderr is no terminal.
    void ShowProgress(const std::string& text);
    void ClearProgress();

  private:
    std::ostream& err_;
    bool terminal_;
    bool progressShown_ = false;
};

/// The progress line's text: "3/10 Dateien, 1,5 von 20,0 MB: <entry>",
/// cut at the front of the entry to fit `width` columns.
std::string ProgressText(const Progress& progress, int width);

/// Status texts go to stderr as "Status: <text>" lines unless quiet; progress
/// as the progress line.
class ConsoleDisplay : public ControlListDisplay {
  public:
    ConsoleDisplay(ConsoleErr& err, bool quiet, int width)
        : err_(err), quiet_(quiet), width_(width) {}
    void ShowRoots(const std::string&, const std::string&) override {}
    void ShowStatusLine(const std::string& text) override;
    void ShowCounts(const Counts&) override {}
    void RepaintNow() override {}
    void SetBusyCursor(bool) override {}
    void ShowProgress(const Progress& progress) override;
    void ShowEntriesSeen(std::uint64_t seen) override;
    bool CancelRequested() override { return cancel && cancel(); }

    /// Asked between entries: true stops the running action.
    std::function<bool()> cancel;

  private:
    ConsoleErr& err_;
    bool quiet_;
    int width_;
};

/// Messages go to stderr; a question is asked only when `interactive`, after
/// `beforeQuestion` has run, and only "j", "ja", "J" or "Ja" (trailing CR and
/// blanks aside) answer Yes. Any other answer or the end of input answers No,
/// and "Nichts gelöscht" is said. Without a terminal the refusal is said.
class ConsoleDialogs : public Dialogs {
  public:
    ConsoleDialogs(ConsoleErr& err, std::istream& in, bool interactive)
        : err_(err), in_(in), interactive_(interactive) {}
    void Information(const std::string& text) override;
    bool Question(const std::string& caption, const std::string& text) override;

    std::function<void()> beforeQuestion;

  private:
    ConsoleErr& err_;
    std::istream& in_;
    bool interactive_;
};

/// Names every failed entry on stderr ("Warolin: <Quelle> -> <Ziel>: <Meldung>"
/// for a copy, "Warolin: <Pfad>: <Meldung>" otherwise, for a file not put
/// back the path the reason concerns) and, when verbose, every entry
/// carried out; a deletion about to begin says nothing. Remembers whether a
/// source directory was passed over, and counts the failure lines. A
/// directory left out as asked (--ein-dateisystem) is named, but counts as
/// no failure; nor does a note.
class ConsoleLog : public ActionLog {
  public:
    ConsoleLog(ConsoleErr& err, bool verbose) : err_(err), verbose_(verbose) {}
    void Record(const ActionRecord& record) override;
    bool PassedOver() const { return passedOver_; }
    bool AnyFailed() const { return failures_ > 0; }
    /// The failure lines named so far (FailureCount::Counts).
    std::uint64_t Failures() const { return failures_; }
    /// The path of the last failed entry, so a failure that ends the action
    /// on that same entry is not named twice.
    const std::string& LastFailedPath() const { return lastFailedPath_; }

  private:
    ConsoleErr& err_;
    bool verbose_;
    bool passedOver_ = false;
    std::uint64_t failures_ = 0;
    std::string lastFailedPath_;
};

/// Writes the three lists and the four counters in the report's fixed form,
/// "Fehler: <failures>" last: the failure lines the run wrote; with `null`
/// only the full path of each file to delete, ended by NUL.
void WriteReport(std::ostream& out, const ControlListState& state, std::uint64_t failures,
                 bool null = false);

/// Runs the console with the parameters after the program's name. Returns
/// the exit status: 0 when everything listed was done, 1 when entries could
/// not be copied or deleted or a source directory could not be listed, 2
/// when the parameters were refused, a failure ended the reading or an
/// action, or the report or protocol could not be written.
///
/// With --zuruecklegen PROTOKOLL it reads no trees but the protocol of
/// earlier runs and puts back what they moved (PutBackJob): without -A a
/// preview on stdout, one line "<Archivkopie> -> <Original>" per file that
/// would be put back, with -A carried out; each file skipped is named on
/// stderr with its reason. Beside -A only -q, -v, --protokoll (the
/// put-back's own protocol, with -A) and the two directories of the runs
/// to put back (both or none) are taken. 0 when every file was put back
/// (or would be), 1 when one was skipped or failed, 2 when it could not
/// run: parameters refused, the protocol unreadable or none, another run
/// holding a directory, a stop, or stdout or the protocol not written.
int RunConsole(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               std::istream& in, const ConsoleTerminal& terminal,
               FileSystem& fs = DefaultFileSystem());

/// The same, for a console whose stdin is a terminal when `interactive` and
/// whose stderr is none.
inline int RunConsole(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      std::istream& in, bool interactive, FileSystem& fs = DefaultFileSystem()) {
    return RunConsole(args, out, err, in, ConsoleTerminal{interactive, false, 80, {}}, fs);
}

} // namespace warolin
