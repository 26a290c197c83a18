/*
 * Builds the help and version texts of the two programs as German strings and prints nothing
 * itself. Each help text is joined from three pieces: its own introduction, the parameter block
 * both programs share, and its own ending with further options and the exit statuses. An edit to
 * the shared block therefore shows in both programs, while the statuses are written out twice and
 * must be kept in step by hand. The version text combines the version constants, the build's
 * version and the help file's path, which is looked up on every call.
 */
#include "Usage.h"

#include "HelpFile.h"
#include "VersionRecord.h"

#ifndef WAROLIN_VERSION
#error "WAROLIN_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace warolin {

namespace {

// The parameters both programs understand.
const char* const ParameterText = R"TEXT(Verzeichnisse:
  Das erste vorhandene Verzeichnis ist die Quelle, das zweite das Ziel; ein
  weiteres ersetzt das Ziel (eine Warnung; mit -A oder -L abgelehnt).
  Ohne Angabe sind beide das aktuelle Verzeichnis. Ein relativer Pfad zählt
  vom zuvor gesetzten Verzeichnis aus. Ein Parameter, der mit "/" beginnt,
  ist immer ein Verzeichnis, nie eine Option.

Optionen (Groß- oder Kleinbuchstaben; ein Schalter gilt nur genau so, wie er
hier steht, mit "+" oder "-": -all ist nicht -A, -list nicht -L):
  -S    Unterverzeichnisse einbeziehen (Vorgabe); -S- schaltet sie aus
  -H+   versteckte Dateien (Name beginnt mit ".") einbeziehen; -H schaltet aus
  -Y+   Systemdateien (Verknüpfungen, FIFOs, Sockets, Geräte) einbeziehen;
        -Y schaltet aus
  -R+   Nur-Lese-Dateien (ändert die Auswahl nicht); -R schaltet aus
  -MMASKE  Suchmaske, z. B. -M*.doc oder "-M*.alt 1"; Vorgabe *.*; eine
        weitere ersetzt sie (eine Warnung; mit -A oder -L abgelehnt)
  -IN   mindestens N Tage alt, genauer: älter als N Tage (Vorgabe 365)
  -XN   höchstens N Tage alt (Vorgabe 730); N dezimal oder hex mit "$"
  -A    alles erledigen: fehlende Verzeichnisse erzeugen, Dateien kopieren,
        Originale löschen, ohne Rückfrage
  -L    nur löschen; ohne -A wird gefragt, solange noch Dateien zu kopieren
        sind ("Wollen Sie die Dateien wirklich löschen? (j/n)"). -A mit -L
        löscht ohne Rückfrage und kopiert nichts.
  --ein-dateisystem
        bleibt auf dem Dateisystem der Quelle und dem des Ziels (wie
        find -xdev): ein Einhängepunkt wird nicht betreten, in der Quelle
        weder gelesen noch aufgeführt, sondern genannt ("Anderes
        Dateisystem: nicht betreten"); ohne die Option gilt der ganze Baum
  --weiter
        ein Quellverzeichnis, das nicht betreten oder gelesen werden kann,
        wird mit allem darunter übergangen und genannt ("Warolin: <Pfad>:
        <Meldung>", auch im Protokoll); der Rest wird erledigt, Status 1.
        Ohne die Option beendet es das Einlesen mit Status 2. Beispiel:
        warolin-cli -q -A --weiter /srv/daten /srv/archiv
  --ohne MUSTER, --ohne=MUSTER
        lässt Namen aus, auf die MUSTER passt (wie bei -M, Groß- und
        Kleinschreibung gleich): ein Muster mit "/" am Ende nennt
        Verzeichnisse der Quelle, die mit allem darunter weder gelesen noch
        aufgeführt werden, jedes andere Dateien; mehrfach erlaubt. Ein
        Muster mit "/" an anderer Stelle nennt einen Pfad und bleibt ohne
        Wirkung. Beispiel: --ohne Privat/ --ohne '*.tmp'
  --protokoll DATEI
        hängt für jeden erledigten oder misslungenen Eintrag eine Zeile im
        Format JSON Lines an DATEI an (siehe man warolin-cli)
)TEXT";

} // namespace

// Some words here repeat what other code matches or writes: "aktion", "zuruecklegen" and "xxh3"
// are what the protocol parser looks for, and the error lines with their '...' around names follow
// Diagnostic and Quoted. Warolin.hlp is spelled out too, not taken from HelpFileName. Nothing ties
// these to the code, so a renaming must be carried over by hand.
std::string ConsoleHelpText() {
    // The first piece is made a std::string because two plain character pointers cannot be added;
    // from there + appends from left to right. The shared block ends within the option list, right
    // after a line end, so the next piece must begin with an option line, its two leading blanks
    // included. The literals are raw: blanks and line breaks come out as typed, and indenting them
    // with the code would shift the output.
    return std::string(R"TEXT(Aufruf: warolin-cli [QUELLE] [ZIEL] [OPTIONEN]

Warolin verschiebt Dateien eines gewählten Alters aus einem Arbeitsbaum
(Quelle) in einen Archivbaum (Ziel). Ohne -A oder -L wird nur eingelesen:
die drei Kontrollisten werden ausgegeben, auf der Platte ändert sich nichts.

)TEXT") + ParameterText +
           R"TEXT(  -q, --quiet    keine Status-Zeilen und kein Fortschritt; Fehler und
                 Warnungen erscheinen weiter auf stderr
  -v, --verbose  eine Zeile je erledigtem Eintrag auf stderr
  -0, --null     statt des Berichts nur die vollen Pfade der zu löschenden
                 Dateien, jeder mit NUL beendet (für xargs -0)
  --pruefsumme   jede Kopie geht durch den Speicher (lesen und schreiben
                 statt copy_file_range, also ohne Kopie auf dem Server und
                 ohne Reflink: etwa so schnell wie Lesen plus Schreiben) und
                 bildet dabei die Prüfsumme XXH3-128 ihres Inhalts, die das
                 Protokoll bei Kopie und Löschung festhält ("xxh3")
  --zuruecklegen PROTOKOLL
                 legt zurück, was die Läufe im PROTOKOLL (von --protokoll)
                 verschoben haben: jede Archivkopie an den Platz ihres
                 Originals. Ohne -A nur eine Vorschau ("Archivkopie ->
                 Original" je Datei), mit -A ausgeführt; --protokoll schreibt
                 dann ein eigenes Protokoll ("aktion":"zuruecklegen"). Eine
                 Archivkopie, die nicht mehr wie protokolliert ist (Größe,
                 Änderungszeit, Prüfsumme), und ein inzwischen vergebener Name
                 in der Quelle werden genannt und übersprungen; nichts wird
                 überschrieben. Quelle und Ziel stehen im Protokoll; als
                 Parameter angegeben (beide) wählen sie dessen Läufe aus.
  --help         diese Hilfe
  --version      Version und der Ort, an dem die Hilfedatei Warolin.hlp
                 gesucht wird (neben dem Programm)

Mit -A oder -L muss jeder Parameter wirken: ein unbekannter Parameter, ein
nicht gefundenes Verzeichnis, weniger oder mehr als zwei Verzeichnisse, mehr
als eine Suchmaske oder Quelle gleich Ziel beenden den Aufruf mit Status 2,
bevor etwas gelesen wird.
Beim bloßen Einlesen bleibt ein Parameter ohne Wirkung eine Warnung.

Mit -L ohne -A fragt das Programm am Terminal, nachdem es die Listen und
die Zahl der Dateien ohne Kopie im Archiv gezeigt hat; "j", "ja", "J" oder
"Ja" löscht, jede andere Antwort löscht nichts ("Warolin: Nichts gelöscht",
Status 1). Ohne Terminal löscht es nichts und sagt das auf stderr.

Eine Kopie überschreibt nie eine vorhandene Datei: der neue Name erhält "_"
am Ende, bis er frei ist. Eine Datei, deren Kopie misslang oder die sich seit
dem Einlesen geändert hat, wird nicht gelöscht. Jeder misslungene Eintrag
steht als "Warolin: <Quelle> -> <Ziel>: <Meldung>" oder "Warolin: <Pfad>:
<Meldung>" auf stderr; Namen mit Leer- oder Steuerzeichen in '...'.
Strg+C beendet das Einlesen sofort und eine Aktion nach dem Eintrag, an dem
sie gerade arbeitet.

Exit-Status:
  0  alles Aufgelistete wurde erledigt
  1  einzelne Einträge konnten nicht kopiert oder gelöscht werden oder ein
     Quellverzeichnis konnte nicht gelesen (mit --weiter: nicht betreten)
     werden (der Zähler "Fehler" ist
     größer als 0, oder nach dem Löschen sind noch Dateien zum Löschen
     aufgelistet, auch wenn die Rückfrage nicht mit "j" oder "ja" beantwortet
     wurde)
  2  die Parameter wurden abgelehnt, ein Fehler hat das Einlesen oder eine
     Aktion beendet, oder Bericht oder Protokoll konnten nicht geschrieben
     werden (Meldung auf stderr als "Warolin: <Meldung>")

Mit --zuruecklegen: 0, wenn jede Datei zurückgelegt wurde (in der Vorschau:
würde), 1, wenn eine übersprungen wurde oder misslang, 2, wenn das
Zurücklegen nicht stattfinden konnte (Protokoll nicht lesbar oder keines,
unpassende Parameter, ein anderer Lauf, Abbruch).
)TEXT";
}

// Leaves out what only the console text lists, such as -q, -0 and --zuruecklegen; an option meant
// for both belongs in ParameterText. The exit statuses differ as well: 0 here also covers a main
// window closed without -A or -L, so the console's list cannot simply be reused.
std::string WindowsHelpText() {
    // The delimiter TEXT is needed in the shared piece: its question ends in (j/n)", and a raw
    // literal without a delimiter would stop at that bracket and quote.
    return std::string(R"TEXT(Aufruf: warolin [QUELLE] [ZIEL] [OPTIONEN]

Warolin verschiebt Dateien eines gewählten Alters aus einem Arbeitsbaum
(Quelle) in einen Archivbaum (Ziel). Dieses Programm zeigt seine Fenster und
braucht dafür eine grafische Sitzung; ohne Bildschirm, in Skripten und
zeitgesteuerten Läufen dient warolin-cli mit denselben Parametern.

)TEXT") + ParameterText +
           R"TEXT(  --help         diese Hilfe
  --version      Version und der Ort der Hilfedatei Warolin.hlp

Mit -A oder -L erledigt das Programm die Arbeit, sobald das Hauptfenster
erscheint, und endet danach von selbst.

Exit-Status:
  0  alles Aufgelistete wurde erledigt, oder ohne -A und -L das Hauptfenster
     geschlossen
  1  einzelne Einträge konnten nicht kopiert oder gelöscht werden, ein
     Quellverzeichnis konnte nicht gelesen werden, oder nach dem Löschen sind
     noch Dateien zum Löschen aufgelistet
  2  der Lauf fand nicht statt (Parameter abgelehnt, Einlesen abgebrochen,
     ein Fehler hat das Einlesen oder eine Aktion beendet), oder das
     Protokoll konnte nicht geschrieben werden
)TEXT";
}

// Gives four lines, the last one ended like the others. For an executable /opt/w/warolin-cli that
// last line reads "Hilfedatei: /opt/w/Warolin.hlp".
std::string VersionText(FileSystem& fs) {
    // Empty when the executable's path cannot be had; that is no failure here, and the version is
    // still given in full. A path says only where the file is looked for, not that it exists.
    const std::string helpFile = ProgramHelpFile(fs);
    // WAROLIN_VERSION must be a string literal, since it is joined to its neighbours before any +
    // is evaluated. The brackets around the choice are needed because + binds more tightly than
    // ?:, and both branches give a std::string, "unbekannt" by conversion.
    return std::string(version::ProductName) + ' ' + version::ProductVersion + " (" +
           version::FileVersion + ", " + version::Comments + ")\n" + version::FileDescription +
           "\nWarolin " WAROLIN_VERSION "\n" +
           "Hilfedatei: " + (helpFile.empty() ? "unbekannt" : helpFile) + '\n';
}

} // namespace warolin
