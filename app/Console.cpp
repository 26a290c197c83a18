/*
 * Turns the argument list into one run and an exit status. The parameters are applied to a
 * ConsoleSettings, the ControlLists engine reads from it, at most one action follows, and the
 * report is written from the engine's state. The engine talks back through ConsoleDisplay and
 * ConsoleDialogs, which write to the error stream, so the output stream carries just the report or
 * a requested text. Failures thrown on the way are caught in RunConsole and become a message and
 * status 2.
 */
#include "Console.h"

#include <istream>
#include <new>
#include <ostream>

#include "CommandLine.h"
#include "ConsoleSettings.h"
#include "ControlLists.h"
#include "Errors.h"
#include "HelpFile.h"
#include "VersionRecord.h"

namespace warolin {

// Flushed per line, so the text shows while a long step is still running, whatever stream err_ is.
void ConsoleDisplay::ShowStatusLine(const std::string& text) {
    err_ << "Status: " << text << '\n' << std::flush;
}

void ConsoleDialogs::Information(const std::string& text) {
    err_ << "Warolin: " << ReportText(text) << '\n' << std::flush;
}

bool ConsoleDialogs::Question(const std::string& /*caption*/, const std::string& text) {
    // Without a terminal nothing is printed or read, so a script neither hangs here nor loses a
    // line of its input.
    if (!interactive_)
        return false;
    // The prompt ends without a line break, so it must be flushed by hand before getline blocks.
    err_ << text << " (j/n) " << std::flush;
    std::string answer;
    if (!std::getline(in_, answer))
        return false;
    // The whole line is compared: "ja", "j " and an empty line are all No.
    return answer == "j" || answer == "J";
}

namespace {

void WriteList(std::ostream& out, const char* heading, const VisibleList& list) {
    // The count stands in the heading even for an empty list, which then gives just "heading: 0".
    out << heading << ": " << list.Count() << '\n';
    for (std::size_t i = 0; i < list.Count(); ++i)
        out << "  " << list.At(i) << '\n';
}

} // namespace

void WriteReport(std::ostream& out, const ControlListState& state) {
    out << "Quellverzeichnis: " << state.SourceDir << '\n';
    out << "Zielverzeichnis: " << state.TargetDir << '\n';
    WriteList(out, "Fehlende Verzeichnisse", state.FVerz1);
    WriteList(out, "Zu kopierende Dateien", state.FDateien1);
    WriteList(out, "Zu löschende Dateien", state.ZDateien1);
    out << "Verzeichnisse erzeugt: " << state.DirsMade << '\n';
    out << "Dateien kopiert: " << state.FilesCopied << '\n';
    out << "Dateien gelöscht: " << state.FilesDeleted << '\n';
    out << "Fehler: " << state.ErrorCount << '\n';
    // RunConsole may write an error message next; flushing first keeps the report ahead of it on a
    // shared terminal.
    out.flush();
}

std::string HelpText() {
    // The HELP delimiter is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string. Defaults and exit statuses are plain text here
    // and must be kept in step with the code by hand.
    return R"HELP(Aufruf: warolin-cli [QUELLE] [ZIEL] [OPTIONEN]

Warolin verschiebt Dateien eines gewählten Alters aus einem Arbeitsbaum
(Quelle) in einen Archivbaum (Ziel). Ohne -A oder -L wird nur eingelesen:
die drei Kontrollisten werden ausgegeben, auf der Platte ändert sich nichts.

Verzeichnisse:
  Das erste vorhandene Verzeichnis ist die Quelle, jedes weitere das Ziel.
  Ohne Angabe sind beide das aktuelle Verzeichnis. Ein relativer Pfad zählt
  vom zuvor gesetzten Verzeichnis aus. Ein Parameter, der mit "/" beginnt,
  ist immer ein Verzeichnis, nie eine Option.

Optionen (Groß- oder Kleinbuchstaben):
  -S    Unterverzeichnisse einbeziehen (Vorgabe); -S- schaltet sie aus
  -H+   versteckte Dateien (Name beginnt mit ".") einbeziehen; -H schaltet aus
  -Y+   Systemdateien (Verknüpfungen, FIFOs, Sockets, Geräte) einbeziehen; -Y schaltet aus
  -R+   Nur-Lese-Dateien (ändert die Auswahl nicht); -R schaltet aus
  -MMASKE  Suchmaske, z. B. -M*.doc oder "-M*.alt 1"; Vorgabe *.*
  -IN   mindestens N Tage alt, genauer: älter als N Tage (Vorgabe 365)
  -XN   höchstens N Tage alt (Vorgabe 730); N dezimal oder hex mit "$"
  -A    alles erledigen: fehlende Verzeichnisse erzeugen, Dateien kopieren,
        Originale löschen, ohne Rückfrage
  -L    nur löschen; ohne -A wird gefragt, solange noch Dateien zu kopieren
        sind ("Wollen Sie die Dateien wirklich löschen? (j/n)"); ohne
        Terminal gilt die Antwort Nein. -A mit -L löscht ohne Rückfrage und
        kopiert nichts.
  --help     diese Hilfe
  --version  Version und der Ort, an dem die Hilfedatei Warolin.hlp
             gesucht wird (neben dem Programm)

Eine Kopie überschreibt nie eine vorhandene Datei: der neue Name erhält "_"
am Ende, bis er frei ist. Eine Datei, deren Kopie misslang oder die sich seit
dem Einlesen geändert hat, wird nicht gelöscht.

Exit-Status:
  0  alles Aufgelistete wurde erledigt
  1  einzelne Einträge konnten nicht kopiert oder gelöscht werden (der
     Zähler "Fehler" ist größer als 0, oder nach dem Löschen sind noch
     Dateien zum Löschen aufgelistet, auch wenn die Rückfrage nicht mit
     "j" beantwortet wurde)
  2  ein Fehler hat das Einlesen oder eine Aktion beendet
     (Meldung auf stderr als "Warolin: <Meldung>")
)HELP";
}

int RunConsole(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               std::istream& in, bool interactive, FileSystem& fs) {
    // A separate pass, so that either word wins at any position before a directory is entered or
    // an option applied. If both are given, the first one decides.
    for (const auto& arg : args) {
        if (arg == "--help") {
            out << HelpText();
            return 0;
        }
        if (arg == "--version") {
            out << version::ProductName << ' ' << version::ProductVersion << " ("
                << version::FileVersion << ", " << version::Comments << ")\n"
                << version::FileDescription << '\n';
            const std::string helpFile = ProgramHelpFile(fs);
            out << "Hilfedatei: " << (helpFile.empty() ? "unbekannt" : helpFile) << '\n';
            return 0;
        }
    }

    // These live outside the try block because the handler for Failure still reads the engine's
    // state.
    ConsoleDisplay display(err);
    ConsoleDialogs dialogs(err, in, interactive);
    ControlLists engine(display, dialogs, fs);
    bool read = false;
    try {
        ConsoleSettings settings(fs);
        CommandLine commandLine;
        // Order counts: each directory entered becomes the base for the next relative path. An
        // ignored parameter is just reported, and the run goes on.
        for (const auto& arg : args) {
            if (commandLine.DoParam(settings, arg) == ParamEffect::Ignored)
                err << "Warolin: Parameter ohne Wirkung: " << arg << '\n';
        }

        // AutoDelete is not handed over; it merely picks the action below. With -L alone the
        // engine's AutoAll therefore stays false.
        engine.AutoAll = commandLine.AutoAll;
        engine.FormActivate(settings);
        // Set once the reading has returned, so a failure during it produces no report of
        // half-filled lists.
        read = true;
        // -L wins over -A: together they delete without a question and copy nothing.
        const bool deletes = commandLine.AutoDelete || commandLine.AutoAll;
        // With neither flag no action runs. Files listed for deletion are then a normal result:
        // five listed files give status 0, while one left after -L gives 1.
        if (commandLine.AutoDelete)
            engine.MzDateien1Click();
        else if (commandLine.AutoAll)
            engine.MAllesClick();
        const ControlListState& state = engine.State();
        WriteReport(out, state);
        // After a deletion, a file still listed was not deleted: it failed,
        // changed since the reading, or the question was not answered Yes.
        return state.ErrorCount > 0 || (deletes && !state.ZDateien1.Empty()) ? 1 : 0;
    } catch (const Failure& failure) {
        // The report shows what a failed action did before it stopped.
        if (read)
            WriteReport(out, engine.State());
        err << "Warolin: " << ReportText(failure.what()) << '\n';
        return 2;
    } catch (const std::bad_alloc&) {
        // Memory ran out outside a list append: still a message, not a crash.
        err << "Warolin: " << ReportText(EListError().what()) << '\n';
        return 2;
    } catch (const std::exception& failure) {
        // Like the handler above, this one writes no report, even when the reading was complete.
        err << "Warolin: " << ReportText(failure.what()) << '\n';
        return 2;
    }
}

} // namespace warolin
