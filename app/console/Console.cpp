#include "Console.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <istream>
#include <new>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "ActionProtocol.h"
#include "Ascii.h"
#include "CommandLine.h"
#include "ControlLists.h"
#include "Diagnostic.h"
#include "ErrorCodes.h"
#include "Errors.h"
#include "ParameterSettings.h"
#include "ProtocolReader.h"
#include "PutBack.h"
#include "RunLock.h"
#include "Usage.h"

namespace warolin {

namespace {

/// The German message for a system error about a file, with its reason.
std::string MessageOf(std::error_code ec) {
    return EntryMessage(ec);
}

/// Bytes in the unit that suits `total`, with one decimal and a comma.
std::string Amount(std::uint64_t bytes, std::uint64_t total, const char** unit) {
    double divisor = 1e3;
    *unit = "kB";
    if (total >= 1000000000ULL) {
        divisor = 1e9;
        *unit = "GB";
    } else if (total >= 1000000ULL) {
        divisor = 1e6;
        *unit = "MB";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / divisor);
    std::string amount = text;
    for (char& c : amount)
        if (c == '.')
            c = ',';
    return amount;
}

/// `text` with every control character as "?", so that it stays on one line.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

/// Columns that `text` takes: one per UTF-8 character.
std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++columns;
    return columns;
}

void WriteList(std::ostream& out, const char* heading, const VisibleList& list, char end) {
    out << heading << ": " << list.Count() << end;
    for (std::size_t i = 0; i < list.Count(); ++i)
        out << "  " << list.At(i) << end;
}

void WriteLists(std::ostream& out, const ControlListState& state, char end) {
    out << "Quellverzeichnis: " << state.Taken.SourceDir << end;
    out << "Zielverzeichnis: " << state.Taken.TargetDir << end;
    WriteList(out, "Fehlende Verzeichnisse", state.FVerz1, end);
    WriteList(out, "Zu kopierende Dateien", state.FDateien1, end);
    WriteList(out, "Zu löschende Dateien", state.ZDateien1, end);
}

/// The line before the deletion question: how many of the files to delete
/// are still to be copied, so that no copy of them lies in the archive.
std::string UncopiedDeletionText(const ControlListState& state) {
    std::unordered_set<std::string> uncopied;
    for (std::size_t i = 0; i < state.FDateien1.Count(); ++i)
        uncopied.insert(state.FDateien1.At(i));
    std::size_t count = 0;
    for (std::size_t i = 0; i < state.ZDateien1.Count(); ++i)
        count += uncopied.contains(state.ZDateien1.At(i)) ? 1 : 0;
    if (count == 1)
        return "1 Datei wird gelöscht, ohne dass eine Kopie im Archiv liegt.";
    return std::to_string(count) +
           " Dateien werden gelöscht, ohne dass eine Kopie im Archiv liegt.";
}

/// Writes the report and tells whether it reached its stream; `error` then
/// holds the system's reason as far as it is known.
bool ReportWritten(std::ostream& out, const ControlListState& state, std::uint64_t failures,
                   bool null, std::error_code& error) {
    errno = 0;
    WriteReport(out, state, failures, null);
    if (out.good())
        return true;
    error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return false;
}

} // namespace

ConsoleOptions TakeConsoleOptions(std::vector<std::string> args) {
    ConsoleOptions options;
    options.protocol = TakeProtocolOption(args, options.error);
    if (options.error.empty())
        options.putBack = TakeFileOption(args, "--zuruecklegen", options.error);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string& arg = args[i];
        const std::string lower = AsciiLower(arg);
        if (lower == "--ohne" && i + 1 < args.size()) {
            // Its pattern is the next parameter, even one that looks like -q.
            options.parameters.push_back(std::move(arg));
            options.parameters.push_back(std::move(args[++i]));
        } else if (lower == "--help")
            options.help = true;
        else if (lower == "--version")
            options.version = true;
        else if (lower == "-q" || lower == "--quiet")
            options.quiet = true;
        else if (lower == "-v" || lower == "--verbose")
            options.verbose = true;
        else if (lower == "-0" || lower == "--null")
            options.null = true;
        else if (lower == "--pruefsumme")
            options.checksum = true;
        else
            options.parameters.push_back(std::move(arg));
    }
    return options;
}

void ConsoleErr::Line(const std::string& text) {
    ClearProgress();
    err_ << text << '\n' << std::flush;
}

void ConsoleErr::Prompt(const std::string& text) {
    ClearProgress();
    err_ << text << std::flush;
}

void ConsoleErr::ShowProgress(const std::string& text) {
    if (!terminal_)
        return;
    // Carriage return and "erase to end of line": the line is rewritten in place.
    err_ << "\r\x1b[K" << text << std::flush;
    progressShown_ = true;
}

void ConsoleErr::ClearProgress() {
    if (!progressShown_)
        return;
    err_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
}

std::string ProgressText(const Progress& progress, int width) {
    std::string text =
        std::to_string(progress.filesDone) + "/" + std::to_string(progress.filesTotal) + " Dateien";
    if (progress.bytesTotal > 0) {
        const char* unit = "";
        const std::string done = Amount(progress.bytesDone, progress.bytesTotal, &unit);
        const std::string total = Amount(progress.bytesTotal, progress.bytesTotal, &unit);
        text += ", " + done + " von " + total + " " + unit;
    }
    if (progress.current.empty())
        return text;
    // A control character in a name would break the line.
    std::string entry = Printable(progress.current);
    text += ": ";
    // One column stays free, so that the cursor never wraps to a new line.
    const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
    const std::size_t used = Columns(text);
    if (used + Columns(entry) > room) {
        if (used + 2 > room)
            return text.substr(0, text.size() - 2);
        std::size_t drop = used + Columns(entry) + 1 - room; // 1 for the ellipsis
        std::size_t i = 0;
        while (i < entry.size() && drop > 0) {
            ++i;
            while (i < entry.size() && (static_cast<unsigned char>(entry[i]) & 0xC0) == 0x80)
                ++i;
            --drop;
        }
        entry = "…" + entry.substr(i);
    }
    return text + entry;
}

void ConsoleDisplay::ShowStatusLine(const std::string& text) {
    if (!quiet_)
        err_.Line("Status: " + text);
}

void ConsoleDisplay::ShowProgress(const Progress& progress) {
    if (!quiet_)
        err_.ShowProgress(ProgressText(progress, width_));
}

void ConsoleDisplay::ShowEntriesSeen(std::uint64_t seen) {
    if (quiet_)
        return;
    // Thousands grouped with a dot, as German writes them.
    const std::string digits = std::to_string(seen);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += '.';
        grouped += digits[i];
    }
    err_.ShowProgress(grouped + " Einträge gelesen");
}

void ConsoleDialogs::Information(const std::string& text) {
    err_.Line(Diagnostic(ReportText(text)));
}

bool ConsoleDialogs::Question(const std::string& /*caption*/, const std::string& text) {
    if (!interactive_) {
        err_.Line(Diagnostic("Keine Rückfrage möglich (kein Terminal): Dateien nicht gelöscht"));
        return false;
    }
    if (beforeQuestion)
        beforeQuestion();
    err_.Prompt(text + " (j/n) ");
    std::string answer;
    if (std::getline(in_, answer)) {
        // A line from a terminal in raw mode or typed with a trailing blank
        // ends in CR or blanks; they are no part of the answer.
        while (!answer.empty() &&
               (answer.back() == '\r' || answer.back() == ' ' || answer.back() == '\t'))
            answer.pop_back();
        if (answer == "j" || answer == "ja" || answer == "J" || answer == "Ja")
            return true;
    }
    err_.Line(Diagnostic("Nichts gelöscht"));
    return false;
}

void ConsoleLog::Record(const ActionRecord& record) {
    // Only what became of an entry is said; its result follows.
    if (record.begun)
        return;
    if (record.kind == ActionRecord::Kind::Note) {
        err_.Line(Diagnostic(record.source, record.message)); // even when quiet: a warning
        return;
    }
    if (record.Failed()) {
        if (FailureCount::Counts(record)) {
            ++failures_;
            lastFailedPath_ = record.source;
            if (record.kind == ActionRecord::Kind::ListDirectory)
                passedOver_ = true;
        }
        // Quoted where needed, so a name with a blank or a line break in it
        // is still one unambiguous line.
        const std::string message =
            record.message.empty() ? EntryMessage(record.error, record.Side()) : record.message;
        if (record.kind == ActionRecord::Kind::Copy && !record.target.empty())
            err_.Line(Diagnostic(record.source, record.target, message));
        else if (record.kind == ActionRecord::Kind::PutBack)
            err_.Line(Diagnostic(record.aboutTarget || record.source.empty() ? record.target
                                                                             : record.source,
                                 message));
        else
            err_.Line(Diagnostic(record.source, message));
        return;
    }
    // One line per entry, also for a name with a line break in it: control
    // characters show as "?" here; the protocol keeps the exact bytes.
    const std::string source = Printable(record.source);
    const std::string target = Printable(record.target);
    if (!verbose_)
        return;
    switch (record.kind) {
    case ActionRecord::Kind::MakeDirectory:
        err_.Line("Verzeichnis erzeugt: " + source);
        break;
    case ActionRecord::Kind::Copy:
        err_.Line((record.existing ? "Bereits im Archiv: " : "Kopiert: ") + source + " -> " +
                  target);
        break;
    case ActionRecord::Kind::Delete:
        err_.Line("Gelöscht: " + source);
        break;
    case ActionRecord::Kind::PutBack:
        err_.Line("Zurückgelegt: " + source + " -> " + target);
        break;
    case ActionRecord::Kind::ListDirectory:
    case ActionRecord::Kind::Note:
        break;
    }
}

void WriteReport(std::ostream& out, const ControlListState& state, std::uint64_t failures,
                 bool null) {
    if (null) {
        // Only names, for xargs -0 and the like: the files to delete as the
        // report lists them, each as a full path and ended by NUL.
        const std::string root = AddSlash(state.Taken.SourceDir);
        const VisibleList& files = state.ZDateien1;
        for (std::size_t i = 0; i < files.Count(); ++i)
            out << root << files.At(i) << '\0';
        out.flush();
        return;
    }
    WriteLists(out, state, '\n');
    out << "Verzeichnisse erzeugt: " << state.DirsMade << '\n';
    out << "Dateien kopiert: " << state.FilesCopied << '\n';
    out << "Dateien gelöscht: " << state.FilesDeleted << '\n';
    out << "Fehler: " << failures << '\n';
    out.flush();
}

namespace {

/// Writes a run's last protocol line with `writeEnd`, where a protocol is
/// open; gives `status`, or 2 (with the reason said) when that line could
/// not be written. A failure before this line has had its say, or its part
/// in the status.
int WithEndLine(ProtocolWriter& protocol, ConsoleErr& console, int status,
                const std::function<void()>& writeEnd) {
    if (!protocol.IsOpen())
        return status;
    const bool failedBefore = static_cast<bool>(protocol.Error());
    writeEnd();
    if (failedBefore || !protocol.Error())
        return status;
    console.Line(Diagnostic(protocol.Path(), MessageOf(protocol.Error())));
    return 2;
}

/// One run of the console: what it writes to, and the parts it drives.
class ConsoleRun {
  public:
    ConsoleRun(const ConsoleOptions& options, std::ostream& out, std::ostream& err,
               std::istream& in, const ConsoleTerminal& terminal, FileSystem& fs)
        : options_(options), out_(out), terminal_(terminal), fs_(fs),
          console_(err, terminal.errorIsTerminal && !options.quiet),
          display_(console_, options.quiet, terminal.width),
          dialogs_(console_, in, terminal.inputIsTerminal), log_(console_, options.verbose),
          engine_(display_, dialogs_, fs) {
        logs_.Add(&log_);
        engine_.SetActionLog(&logs_);
        dialogs_.beforeQuestion = [this, &err] {
            console_.ClearProgress();
            WriteLists(err, engine_.State(), '\n');
            console_.Line(UncopiedDeletionText(engine_.State()));
        };
        // The run stops after the entry at hand once its record cannot be written.
        display_.cancel = [this] { return protocol_.Error() || Interrupted(); };
    }

    /// The exit status of the whole run.
    int Run();

  private:
    int Steps();
    /// Writes the protocol's line of the run's end; gives `status`, or 2
    /// (with the reason said) when that line could not be written.
    int Ended(int status);
    bool Interrupted() const { return terminal_.interrupted && terminal_.interrupted(); }
    /// Applies the parameters; false (with the reasons said) when the run
    /// must not go on.
    bool ApplyParameters(ParameterSettings& settings, CommandLine& commandLine);
    bool OpenProtocol(const std::string& path);
    int RunJob(ParameterSettings& settings, const CommandLine& commandLine);
    /// Writes the report; false (with the reason said) when stdout failed.
    bool Report();
    int Failed(const Failure& failure);
    /// The failure lines the run wrote: the entries', and one that ended it.
    std::uint64_t Failures() const { return log_.Failures() + (endedByFailure_ ? 1 : 0); }

    const ConsoleOptions& options_;
    std::ostream& out_;
    const ConsoleTerminal& terminal_;
    FileSystem& fs_;
    ConsoleErr console_;
    ConsoleDisplay display_;
    ConsoleDialogs dialogs_;
    ConsoleLog log_;
    ProtocolWriter protocol_;
    ActionLogs logs_;
    ControlLists engine_;
    Settings started_; ///< the settings the run started with
    bool read_ = false;
    bool endedByFailure_ = false; ///< a failure line of its own ended the run
};

bool ConsoleRun::ApplyParameters(ParameterSettings& settings, CommandLine& commandLine) {
    for (const auto& arg : options_.parameters) {
        try {
            commandLine.DoParam(settings, arg);
        } catch (const EInOutError& failure) {
            console_.Line(Diagnostic(arg, failure.Detailed()));
            return false;
        }
    }
    if (commandLine.AutoAll || commandLine.AutoDelete) {
        // Nothing is read or touched unless every parameter took effect
        // and the two trees are two different existing directories.
        const auto reasons = commandLine.UnattendedRefusal(settings.CurrentSettings(), fs_);
        for (const auto& reason : reasons)
            console_.Line(Diagnostic(reason));
        return reasons.empty();
    }
    for (const auto& warning : commandLine.Warnings())
        console_.Line(Diagnostic(warning));
    return true;
}

bool ConsoleRun::OpenProtocol(const std::string& path) {
    if (const auto ec = protocol_.Open(path)) {
        console_.Line(Diagnostic(path, MessageOf(ec)));
        return false;
    }
    logs_.Add(&protocol_);
    return true;
}

bool ConsoleRun::Report() {
    std::error_code error;
    if (ReportWritten(out_, engine_.State(), Failures(), options_.null, error))
        return true;
    console_.Line(Diagnostic("Standardausgabe", MessageOf(error)));
    return false;
}

int ConsoleRun::RunJob(ParameterSettings& settings, const CommandLine& commandLine) {
    engine_.AutoAll = commandLine.AutoAll;
    engine_.OneFileSystem = commandLine.OneFileSystem;
    engine_.KeepGoing = commandLine.KeepGoing;
    engine_.Omitted = commandLine.Omitted;
    engine_.Checksum = options_.checksum;
    engine_.FormActivate(settings);
    read_ = true;
    if (Interrupted()) {
        // Stopped as the reading ended: the lists as read, and no action.
        Report();
        console_.Line(Diagnostic("Abgebrochen"));
        return 2;
    }
    // -L wins over -A: together they delete without a question and copy nothing.
    const bool deletes = commandLine.AutoDelete || commandLine.AutoAll;
    if (commandLine.AutoDelete)
        engine_.MzDateien1Click();
    else if (commandLine.AutoAll)
        engine_.MAllesClick();
    console_.ClearProgress();

    const ControlListState& state = engine_.State();
    int status = 0;
    // After a deletion, a file still listed was not deleted: it failed,
    // changed since the reading, or the question was not answered Yes.
    if (state.ErrorCount > 0 || (deletes && !state.ZDateien1.Empty()) || log_.AnyFailed())
        status = 1;
    if (!Report())
        status = 2;
    if (const auto ec = protocol_.Error()) {
        console_.Line(Diagnostic(protocol_.Path(), MessageOf(ec)));
        status = 2;
    }
    if (Interrupted()) {
        console_.Line(Diagnostic("Abgebrochen"));
        status = 2;
    }
    return status;
}

int ConsoleRun::Failed(const Failure& failure) {
    console_.ClearProgress();
    // Named once: a failure of the entry named last is that entry's line.
    const bool named = !failure.Path().empty() && failure.Path() == log_.LastFailedPath();
    endedByFailure_ = !named;
    // The report shows what a failed action did before it stopped, the
    // line that follows it counted.
    if (read_)
        Report();
    if (failure.Path().empty())
        console_.Line(Diagnostic(ReportText(failure.Detailed())));
    else if (!named)
        console_.Line(Diagnostic(failure.Path(), failure.Detailed()));
    return 2;
}

int ConsoleRun::Ended(int status) {
    return WithEndLine(protocol_, console_, status, [&] {
        const ControlListState& state = engine_.State();
        protocol_.RecordEnd({started_.SourceDir, started_.TargetDir, state.DirsMade,
                             state.FilesCopied, state.FilesDeleted, Failures(), status,
                             fs_.ProcessId()});
    });
}

int ConsoleRun::Run() {
    return Ended(Steps());
}

int ConsoleRun::Steps() {
    try {
        ParameterSettings settings(fs_);
        // The protocol's name counts from the directory the program was
        // started in; applying a directory parameter changes the current
        // directory.
        const std::string protocolPath =
            options_.protocol ? ProtocolPath(fs_, *options_.protocol) : std::string();
        CommandLine commandLine;
        if (!ApplyParameters(settings, commandLine))
            return 2;
        if (options_.protocol) {
            if (!OpenProtocol(protocolPath))
                return 2;
            started_ = settings.CurrentSettings();
            protocol_.RecordStart({"warolin-cli", started_, commandLine.AutoAll,
                                   commandLine.AutoDelete, fs_.ProcessId(), commandLine.KeepGoing,
                                   commandLine.Omitted.Patterns()});
            // Nothing is read or done without the record it was asked to keep.
            if (const auto ec = protocol_.Error()) {
                console_.Line(Diagnostic(protocol_.Path(), MessageOf(ec)));
                return 2;
            }
        }
        return RunJob(settings, commandLine);
    } catch (const ECancelled&) {
        // Stopped while reading: nothing was listed and nothing changed.
        console_.ClearProgress();
        console_.Line(Diagnostic("Abgebrochen"));
        return 2;
    } catch (const Failure& failure) {
        return Failed(failure);
    } catch (const std::bad_alloc&) {
        // Memory ran out outside a list append: still a message, not a crash.
        console_.Line(Diagnostic(ReportText(EListError().what())));
        return 2;
    } catch (const std::exception& failure) {
        console_.Line(Diagnostic(ReportText(failure.what())));
        return 2;
    }
}

/// The lines of a preview on stdout: "<Archivkopie> -> <Original>" for each
/// file that would be put back.
class PreviewList : public ActionLog {
  public:
    explicit PreviewList(std::ostream& out) : out_(out) {}
    void Record(const ActionRecord& record) override {
        if (record.kind == ActionRecord::Kind::PutBack && !record.Failed())
            out_ << Printable(record.source) << " -> " << Printable(record.target) << '\n';
    }

  private:
    std::ostream& out_;
};

/// --zuruecklegen: puts back what the runs of a protocol moved, or shows
/// what it would put back.
class PutBackRun {
  public:
    PutBackRun(const ConsoleOptions& options, std::ostream& out, std::ostream& err,
               const ConsoleTerminal& terminal, FileSystem& fs)
        : options_(options), out_(out), terminal_(terminal), fs_(fs),
          console_(err, terminal.errorIsTerminal && !options.quiet),
          log_(console_, options.verbose), quietLog_(console_, false), preview_(out) {}

    int Run();

  private:
    /// The parameters beside --zuruecklegen; false (with the reasons said)
    /// when they make no sense with it.
    bool TakeParameters();
    /// Keeps the runs between the two directories given, where they were.
    bool KeepRunsOfPair(ProtocolRuns& runs);
    int Steps();
    void Status(const std::string& text) {
        if (!options_.quiet)
            console_.Line("Status: " + text);
    }
    bool Interrupted() const { return terminal_.interrupted && terminal_.interrupted(); }

    const ConsoleOptions& options_;
    std::ostream& out_;
    const ConsoleTerminal& terminal_;
    FileSystem& fs_;
    ConsoleErr console_;
    ConsoleLog log_;
    ConsoleLog quietLog_; ///< for a preview: its list is on stdout
    PreviewList preview_;
    ProtocolWriter protocol_{fs_};
    ActionLogs logs_;
    bool carryOut_ = false;
    std::string source_, target_; ///< the directories given, or empty
    std::string read_;            ///< the protocol read, absolute
    std::uint64_t putBack_ = 0, skipped_ = 0;
};

bool PutBackRun::TakeParameters() {
    std::vector<std::string> refused;
    if (options_.checksum)
        refused.push_back("--pruefsumme gilt nicht mit --zuruecklegen: eine protokollierte "
                          "Prüfsumme wird beim Zurücklegen immer geprüft");
    if (options_.null)
        refused.push_back("-0 gilt nicht mit --zuruecklegen");
    ParameterSettings settings(fs_);
    CommandLine commandLine;
    for (const auto& arg : options_.parameters) {
        const std::string lower = AsciiLower(arg);
        if (lower == "-a" || lower == "-a+") {
            carryOut_ = true;
            continue;
        }
        if (lower == "-a-") {
            carryOut_ = false;
            continue;
        }
        if (!arg.empty() && arg.front() == '-') {
            refused.push_back("Parameter passt nicht zu --zuruecklegen: " + arg);
            continue;
        }
        try {
            commandLine.DoParam(settings, arg);
        } catch (const EInOutError& failure) {
            refused.push_back(Quoted(arg) + ": " + failure.what());
        }
    }
    for (const auto& warning : commandLine.Warnings())
        refused.push_back(warning);
    if (commandLine.DirectoriesApplied == 1)
        refused.push_back("Zu --zuruecklegen gehören beide Verzeichnisse eines Laufs (Quelle und "
                          "Ziel) oder keines");
    for (const auto& reason : refused)
        console_.Line(Diagnostic(reason));
    if (!refused.empty())
        return false;
    if (commandLine.DirectoriesApplied >= 2) {
        const Settings chosen = settings.CurrentSettings();
        source_ = chosen.SourceDir;
        target_ = chosen.TargetDir;
    }
    return true;
}

bool PutBackRun::KeepRunsOfPair(ProtocolRuns& protocol) {
    if (source_.empty())
        return true;
    FileInfo source, target;
    if (const auto ec = fs_.StatPath(source_, source)) {
        console_.Line(Diagnostic(source_, MessageOf(ec)));
        return false;
    }
    if (const auto ec = fs_.StatPath(target_, target)) {
        console_.Line(Diagnostic(target_, MessageOf(ec)));
        return false;
    }
    const auto same = [&](const std::string& path, const FileInfo& chosen) {
        FileInfo info;
        return !fs_.StatPath(path, info) && SameFile(info.stamp, chosen.stamp);
    };
    std::erase_if(protocol.runs, [&](const MovedRun& run) {
        return !same(run.sourceRoot, source) || !same(run.targetRoot, target);
    });
    if (!protocol.runs.empty())
        return true;
    console_.Line(Diagnostic(read_, "Das Protokoll verzeichnet keinen Lauf von " + Quoted(source_) +
                                        " nach " + Quoted(target_)));
    return false;
}

int PutBackRun::Steps() {
    // Both names count from the directory the program was started in.
    read_ = ProtocolPath(fs_, *options_.putBack);
    const std::string written = options_.protocol ? ProtocolPath(fs_, *options_.protocol) : "";
    if (!TakeParameters())
        return 2;
    ProtocolRuns protocol;
    std::string error;
    if (!ReadProtocol(fs_, read_, protocol, error)) {
        console_.Line(Diagnostic(read_, error));
        return 2;
    }
    for (const auto& warning : protocol.warnings)
        console_.Line(Diagnostic(read_, warning));
    if (!KeepRunsOfPair(protocol))
        return 2;

    logs_.Add(carryOut_ ? &log_ : &quietLog_);
    if (!carryOut_) {
        logs_.Add(&preview_);
        if (options_.protocol)
            console_.Line(Diagnostic("Vorschau ohne -A: kein Protokoll geschrieben"));
    } else if (options_.protocol) {
        if (const auto ec = protocol_.Open(written)) {
            console_.Line(Diagnostic(written, MessageOf(ec)));
            return 2;
        }
        protocol_.RecordPutBackStart({"warolin-cli", read_, fs_.ProcessId()});
        if (const auto ec = protocol_.Error()) {
            console_.Line(Diagnostic(protocol_.Path(), MessageOf(ec)));
            return 2;
        }
        logs_.Add(&protocol_);
    }

    Status(carryOut_ ? "Lege zurück" : "Vorschau: ohne -A wird nichts verändert");
    PutBackJob job(fs_, logs_, [this] { return Interrupted() || protocol_.Error(); });
    job.carryOut = carryOut_;
    job.waiting = [this](std::int64_t holder) { Status(WaitingText(holder)); };
    int status = 0;
    try {
        // The latest run first: each is undone on what the runs after it left.
        for (auto it = protocol.runs.rbegin(); it != protocol.runs.rend() && !job.Stopped(); ++it)
            job.Run(*it);
    } catch (const Failure& failure) {
        console_.ClearProgress();
        if (failure.Path().empty())
            console_.Line(Diagnostic(ReportText(failure.what())));
        else
            console_.Line(Diagnostic(failure.Path(), failure.what()));
        status = 2;
    }
    putBack_ = job.PutBack();
    skipped_ = job.Skipped();
    if (status == 0 && job.Failures() > 0)
        status = 1;
    errno = 0;
    out_ << (carryOut_ ? "Zurückgelegt: " : "Zurückzulegen: ") << putBack_ << '\n'
         << "Übersprungen: " << skipped_ << '\n'
         << std::flush;
    if (!out_.good()) {
        console_.Line(
            Diagnostic("Standardausgabe",
                       MessageOf(std::error_code(errno ? errno : EIO, std::generic_category()))));
        status = 2;
    }
    if (const auto ec = protocol_.Error()) {
        console_.Line(Diagnostic(protocol_.Path(), MessageOf(ec)));
        status = 2;
    }
    if (job.Stopped() || Interrupted()) {
        console_.Line(Diagnostic("Abgebrochen"));
        status = 2;
    }
    if (status != 2)
        Status("Fertig");
    return status;
}

int PutBackRun::Run() {
    int status = 2;
    try {
        status = Steps();
    } catch (const std::bad_alloc&) {
        console_.Line(Diagnostic(ReportText(EListError().what())));
    } catch (const std::exception& failure) {
        console_.Line(Diagnostic(ReportText(failure.what())));
    }
    return WithEndLine(protocol_, console_, status, [&] {
        protocol_.RecordPutBackEnd({read_, putBack_, skipped_, status, fs_.ProcessId()});
    });
}

} // namespace

int RunConsole(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               std::istream& in, const ConsoleTerminal& terminal, FileSystem& fs) {
    const ConsoleOptions options = TakeConsoleOptions(args);
    if (!options.error.empty()) {
        err << Diagnostic(options.error) << '\n';
        return 2;
    }
    if (options.help || options.version) {
        errno = 0;
        out << (options.help ? ConsoleHelpText() : VersionText(fs)) << std::flush;
        if (out.good())
            return 0;
        err << Diagnostic("Standardausgabe",
                          MessageOf(std::error_code(errno ? errno : EIO, std::generic_category())))
            << '\n';
        return 2;
    }
    if (options.putBack)
        return PutBackRun(options, out, err, terminal, fs).Run();
    return ConsoleRun(options, out, err, in, terminal, fs).Run();
}

} // namespace warolin
