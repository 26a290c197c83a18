#include "ErrorCodes.h"

#include <cerrno>

namespace warolin {

// The messages are keyed by the Windows error numbers the program was designed
// around. errno values are mapped onto them here and nowhere else:
//
//   ENOENT           2 for a file, 3 for a directory ("path not found")
//   ENOTDIR          3   a component of the path is no directory
//   EACCES, EPERM    5   access denied
//   EMFILE, ENFILE   4   too many open files
//   ENOSPC, EDQUOT 101   disk full (quota counts as full for the user)
//   EEXIST         183   the name exists already
//   ENAMETOOLONG   206   name too long
//   ELOOP         1921   too many links
//   ENOMEDIUM       21   device not ready
//   EIO             23   data error (CRC)
//   EROFS           19   medium is write protected
//   EBUSY, ETXTBSY  32   sharing violation: in use by another process
//   ENODEV, ENXIO   15   device not found
//   EXDEV           17   not the same device
//   ENOTEMPTY      145   directory not empty
//   EISDIR           5   Windows reports access denied for a directory used as a file
//   EINVAL          87   invalid parameter
//   ENOMEM           8   not enough memory
//   anything else   31   a device attached to the system is not functioning
int ErrorCodeOf(std::error_code ec, ErrorSubject subject) {
    if (ec.category() != std::generic_category() && ec.category() != std::system_category())
        return 31;
    switch (ec.value()) {
    case ENOENT:
        return subject == ErrorSubject::File ? 2 : 3;
    case ENOTDIR:
        return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
        return 5;
    case EMFILE:
    case ENFILE:
        return 4;
    case ENOSPC:
    case EDQUOT:
        return 101;
    case EEXIST:
        return 183;
    case ENAMETOOLONG:
        return 206;
    case ELOOP:
        return 1921;
    case ENOMEDIUM:
        return 21;
    case EIO:
        return 23;
    case EROFS:
        return 19;
    case EBUSY:
    case ETXTBSY:
        return 32;
    case ENODEV:
    case ENXIO:
        return 15;
    case EXDEV:
        return 17;
    case ENOTEMPTY:
        return 145;
    case EINVAL:
        return 87;
    case ENOMEM:
        return 8;
    default:
        return 31;
    }
}

namespace {

/// The reason of access denied, by the side it was about.
std::string AccessReason(int error, AccessSide side) {
    if (error == EISDIR) {
        switch (side) {
        case AccessSide::SourceRead:
        case AccessSide::SourceDelete:
            return "Quelle ist ein Verzeichnis";
        case AccessSide::TargetRead:
        case AccessSide::TargetWrite:
            return "Ziel ist ein Verzeichnis";
        case AccessSide::Unknown:
            break;
        }
        return "ist ein Verzeichnis";
    }
    switch (side) {
    case AccessSide::SourceRead:
        return "Quelle nicht lesbar";
    case AccessSide::TargetRead:
        return "Ziel nicht lesbar";
    case AccessSide::TargetWrite:
        return "Ziel nicht beschreibbar";
    case AccessSide::SourceDelete:
        return "Quelle nicht löschbar";
    case AccessSide::Unknown:
        break;
    }
    return error == EPERM ? "Vorgang nicht erlaubt" : "keine Berechtigung";
}

} // namespace

std::string ErrorReason(std::error_code ec, AccessSide side) {
    if (ec.category() != std::generic_category() && ec.category() != std::system_category())
        return "unbekannte Ursache";
    switch (ec.value()) {
    // Those ErrorCodeOf maps, in its order.
    case ENOENT:
        return "nicht vorhanden";
    case ENOTDIR:
        return "kein Verzeichnis";
    case EACCES:
    case EPERM:
    case EISDIR:
        return AccessReason(ec.value(), side);
    case EMFILE:
        return "zu viele offene Dateien im Programm";
    case ENFILE:
        return "zu viele offene Dateien im System";
    case ENOSPC:
        return "kein Platz mehr auf dem Datenträger";
    case EDQUOT:
        return "Kontingent überschritten";
    case EEXIST:
        return "Name schon vorhanden";
    case ENAMETOOLONG:
        return "Name zu lang";
    case ELOOP:
        return "zu viele Verweisebenen";
    case ENOMEDIUM:
        return "kein Datenträger eingelegt";
    case EIO:
        return "Ein-/Ausgabefehler des Datenträgers";
    case EROFS:
        return "schreibgeschützt";
    case EBUSY:
        return "in Benutzung";
    case ETXTBSY:
        return "Programmdatei in Benutzung";
    case ENODEV:
        return "Gerät nicht vorhanden";
    case ENXIO:
        return "Gerät oder Adresse nicht vorhanden";
    case EXDEV:
        return "nicht dasselbe Dateisystem";
    case ENOTEMPTY:
        return "Verzeichnis nicht leer";
    case EINVAL:
        return "ungültiges Argument";
    case ENOMEM:
        return "zu wenig Arbeitsspeicher";
    // Those that give 31, as far as a file system gives them.
    case ESTALE:
        return "veraltete Dateikennung, Netzlaufwerk neu verbunden";
    case ENOTCONN:
        return "Verbindung zum Dateisystem getrennt";
    case ETIMEDOUT:
        return "Zeitüberschreitung";
    case ECONNRESET:
    case ECONNABORTED:
        return "Verbindung abgebrochen";
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return "Rechner nicht erreichbar";
    case ENETDOWN:
    case ENETUNREACH:
        return "Netz nicht erreichbar";
    case EREMOTEIO:
        return "Ein-/Ausgabefehler auf dem entfernten Rechner";
    case EPROTO:
        return "Protokollfehler";
    case EFBIG:
        return "Datei zu groß für das Dateisystem";
    case EOVERFLOW:
        return "Wert zu groß";
    case EMLINK:
        return "zu viele Verweise auf die Datei";
    case EOPNOTSUPP:
        return "vom Dateisystem nicht unterstützt";
    case ENOSYS:
        return "Funktion nicht verfügbar";
    case EILSEQ:
        return "ungültige Zeichenfolge im Namen";
    case EAGAIN:
        return "vorübergehend nicht verfügbar";
    case EINTR:
        return "unterbrochen";
    case EBADF:
        return "ungültige Dateikennung";
    case EUCLEAN:
        return "Dateisystem beschädigt";
    case ENOLCK:
        return "keine Sperre verfügbar";
    case E2BIG:
        return "Argumente zu lang";
    case ERANGE:
        return "Ergebnis außerhalb des Bereichs";
    case ENODATA:
        return "keine Daten vorhanden";
    case EPIPE:
        return "Gegenstelle geschlossen";
    case ECANCELED:
        return "abgebrochen";
    default:
        return "Systemfehler " + std::to_string(ec.value());
    }
}

} // namespace warolin
