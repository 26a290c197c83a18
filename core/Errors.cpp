#include "Errors.h"

namespace warolin {

EInOutError::EInOutError(int code) : Failure(InOutMessage(code)), code_(code) {}

EListError::EListError() : Failure("Zeile kann nicht eingefügt werden") {}

std::string InOutMessage(int code) {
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
        return "I/O-Fehler " + std::to_string(code);
    }
}

std::string ReportText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

} // namespace warolin
