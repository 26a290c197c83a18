// The program's three windows, created in their fixed order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform.h"
#include "info.h"
#include "listen.h"
#include "main.h"

namespace warolin {

class WindowDialogs;

struct Windows {
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TListenForm> ListenForm;
    std::unique_ptr<TAbout> About;
};

/// Creates the main window and runs its creation handler with `parameters`
/// (the command line after the program's name), then the control-lists
/// window and the About box, both hidden. The main window is not shown yet.
Windows CreateWindows(const std::vector<std::string>& parameters, WindowDialogs& dialogs,
                      FileSystem& fs = DefaultFileSystem());

/// Shows the main window centred, runs the message loop until the program
/// ends, then makes the help end (Help.h), whether or not help was shown.
/// Returns the exit status: 0, or for an unattended run 1 when something
/// failed and 2 when it could not run (TMainForm::ExitStatus).
int RunWindows(Windows& windows);

} // namespace warolin
