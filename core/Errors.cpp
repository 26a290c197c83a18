/*
 * Turns error codes into the German texts that users see, and builds the exceptions that carry
 * them. An error of a single entry goes through EntryMessage: the program's own reasons are worded
 * by their error category, while system errors are first mapped by ErrorCodeOf and then worded by
 * InOutMessage. That function uses a fixed sentence where OwnMessage has one, else the bare
 * number, and adds a reason in brackets where the sentence alone says too little. ReportText
 * closes the finished message with a full stop.
 */
#include "Errors.h"

#include "ErrorCodes.h"

namespace warolin {

EInOutError::EInOutError(int code) : Failure(InOutMessage(code)), code_(code) {}

// what() gets the plain message and detailed_ the one with the reason. The other constructor
// leaves detailed_ empty, and Detailed() then falls back to what().
EInOutError::EInOutError(int code, std::error_code cause, AccessSide side)
    : Failure(InOutMessage(code)), code_(code), detailed_(InOutMessage(code, cause, side)) {}

EListError::EListError() : Failure("Zeile kann nicht eingefügt werden") {}

ECancelled::ECancelled() : Failure("Abgebrochen") {}

// The root becomes part of the message only; Path() stays empty unless SetPath is called as well.
ERootChanged::ERootChanged(const std::string& root)
    : Failure("Das Verzeichnis ist nicht mehr das eingelesene: " + root) {}

namespace {

class EntryCategoryImpl : public std::error_category {
  public:
    const char* name() const noexcept override { return "warolin-entry"; }
    std::string message(int value) const override {
        // Without a default label, a compiler that checks switches over enums can report an
        // enumerator that has no text here.
        switch (static_cast<EntryErrc>(value)) {
        case EntryErrc::SourceChanged:
            return "Die Datei wurde während des Kopierens geändert";
        case EntryErrc::ShortCopy:
            return "Die Datei endete vor ihrer Größe; die Kopie wäre unvollständig";
        case EntryErrc::NotRegularFile:
            return "Keine gewöhnliche Datei (Gerät, FIFO oder Socket)";
        case EntryErrc::DirectoryBearsName:
            return "Am Ziel steht ein Verzeichnis dieses Namens";
        case EntryErrc::CopyChanged:
            return "Die Kopie fehlt oder wurde seit dem Kopieren verändert";
        case EntryErrc::ChangedSinceReading:
            return "Die Datei wurde seit dem Einlesen geändert";
        case EntryErrc::Cancelled:
            return "Abgebrochen";
        case EntryErrc::UnsafeName:
            return "Ungültiger Dateiname";
        case EntryErrc::PutBackAfterStop:
            return "Von einem abgebrochenen Lauf zurückgelegt, nicht gelöscht";
        case EntryErrc::OtherFileSystem:
            return "Anderes Dateisystem: nicht betreten";
        case EntryErrc::NameRefused:
            return "Name auf dem Ziel nicht erlaubt: vom Dateisystem abgelehnt";
        case EntryErrc::NameRefusedCharacter:
            return "Name auf dem Ziel nicht erlaubt: enthält eines der Zeichen : ? * \" < > | \\";
        case EntryErrc::NameRefusedEnding:
            return "Name auf dem Ziel nicht erlaubt: endet mit Punkt oder Leerzeichen";
        case EntryErrc::NameRefusedNonAscii:
            return "Name auf dem Ziel nicht erlaubt: enthält Umlaute oder andere Zeichen außerhalb "
                   "von "
                   "ASCII";
        case EntryErrc::LinkNotStored:
            return "Ziel speichert keine symbolischen Links";
        case EntryErrc::ParentNotMade:
            return "Das Verzeichnis darüber konnte auf dem Ziel nicht erstellt werden";
        case EntryErrc::ChecksumMismatch:
            return "Der Inhalt weicht von der protokollierten Prüfsumme ab";
        case EntryErrc::ArchiveCopyMissing:
            return "Die Archivkopie fehlt";
        case EntryErrc::ArchiveCopyChanged:
            return "Die Archivkopie wurde verändert: Größe oder Änderungszeit weichen vom "
                   "Protokoll ab";
        case EntryErrc::SourceNameTaken:
            return "Der Name in der Quelle ist inzwischen vergeben";
        case EntryErrc::TimesNotRecorded:
            return "Das Protokoll verzeichnet keine Änderungszeit der Kopie (ältere Version)";
        case EntryErrc::OutsideRun:
            return "Der Pfad liegt nicht unter den Verzeichnissen seines Laufs";
        case EntryErrc::NoCopyRecorded:
            return "Das Protokoll verzeichnet keine Kopie dieser Datei";
        }
        // Reached by values outside the enum, such as 0, which stands for no error.
        return "Unbekannter Fehler";
    }
};

} // namespace

// Error categories are compared by address, so there must be one single object. As a local static
// it is made on first use, even during the start-up of other static objects.
const std::error_category& EntryCategory() {
    static const EntryCategoryImpl category;
    return category;
}

// Together with the is_error_code_enum specialisation in the header, this lets an EntryErrc be
// returned or compared directly as a std::error_code.
std::error_code make_error_code(EntryErrc e) {
    return {static_cast<int>(e), EntryCategory()};
}

bool LeftOutOnPurpose(std::error_code ec) {
    // The comparison covers category and value, so a system error that happens to have the same
    // number does not match.
    return ec == EntryErrc::OtherFileSystem;
}

std::string EntryMessage(std::error_code ec, AccessSide side) {
    if (ec.category() == EntryCategory())
        return ec.message();
    // The subject is a file, so ENOENT gives code 2, "Datei nicht gefunden", and not 3. EACCES
    // with TargetWrite gives "Dateizugriff verweigert (Ziel nicht beschreibbar)".
    return InOutMessage(ErrorCodeOf(ec, ErrorSubject::File), ec, side);
}

namespace {

/// The message a code has of its own; null for those that say "I/O-Fehler <code>".
const char* OwnMessage(int code) {
    // A code added here also loses its bracketed reason in InOutMessage, which keeps that only for
    // code 5 and for codes without a sentence.
    switch (code) {
    case 2:
        return "Datei nicht gefunden";
    case 3:
        return "Ungültiger Dateiname";
    case 4:
        return "Zu viele Dateien geöffnet";
    case 5:
        return "Dateizugriff verweigert";
    case 100:
        return "Lesen nach Dateiende (EOF)";
    case 101:
        return "Kapazität der Diskette/Festplatte erschöpft";
    case 106:
        return "Ungültige numerische Eingabe";
    default:
        return nullptr;
    }
}

} // namespace

std::string InOutMessage(int code) {
    if (const char* own = OwnMessage(code))
        return own;
    return "I/O-Fehler " + std::to_string(code);
}

std::string InOutMessage(int code, std::error_code cause, AccessSide side) {
    // A message of its own says what happened, but for access denied, which
    // does not say to what.
    if (OwnMessage(code) && code != 5)
        return InOutMessage(code);
    // A timeout has no code of its own and arrives as 31, giving "I/O-Fehler 31
    // (Zeitüberschreitung)"; only the bracket tells it from the other errors that share 31.
    return InOutMessage(code) + " (" + ErrorReason(cause, side) + ")";
}

std::string ReportText(std::string_view message) {
    std::string text(message);
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and sort below "."; the
    // casts prevent that. "Abgebrochen" ends in "n" (110, above 46) and gets its stop, while a
    // message ending in a bracketed reason closes with ")" (41) and does not.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

} // namespace warolin
