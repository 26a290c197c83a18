// What the application object says about the program.
#pragma once

class QApplication;

namespace warolin {

/// Gives the application its title "Warolin" (the caption of the message
/// boxes it shows under its own name), the version and organisation of the
/// version record, its desktop entry "warolin" and the program icon, which
/// every window shows unless it has one of its own; makes the program's own
/// widgets known to screen readers (Accessible.h).
void SetUpApplication(QApplication& app);

} // namespace warolin
